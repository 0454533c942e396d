/*
 * Parses OpenSSH known-hosts text and judges one server key against it. check walks the file line
 * by line, splitting each line into blank-separated fields and taking an optional @marker. It
 * matches the host field with namesHost, which covers globs, negations and hashed names. It then
 * validates the key type and base64 blob before comparing them with the presented key. A revoked
 * match ends the scan; otherwise a trusting line outranks damaged lines, which outrank other keys.
 * hostName and entryLine build the name and the line in the form check reads.
 */
#include "platform/KnownHosts.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QtEndian>

#include <algorithm>

namespace glimra::knownhosts {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Runs of blanks separate fields, so leading, trailing or doubled blanks never produce empty
// fields.
QList<QByteArrayView> fields(QByteArrayView line)
{
    QList<QByteArrayView> result;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start)
            result.append(line.sliced(start, i - start));
    }
    return result;
}

// OpenSSH's patterns: "*" any run of characters, "?" any one; host names compare without case.
bool globMatch(QByteArrayView pattern, QByteArrayView name)
{
    // Backtracking glob: starP and starN remember the last star and where the name stood, and each
    // mismatch lets the star absorb one more character. For "a*c" against "abbc", the star takes
    // nothing, then "b", then "bb", and then 'c' matches.
    qsizetype p = 0, n = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size()
                   && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty remainder of the name.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "|1|salt|hash": the HMAC-SHA1 of the name keyed with the salt, both in base64.
bool hashedMatch(QByteArrayView pattern, QByteArrayView name)
{
    // Skips the "|1|" prefix the caller already checked. A salt or hash that is not valid base64
    // makes the pattern match nothing.
    const QByteArrayView rest = pattern.sliced(3);
    const qsizetype bar = rest.indexOf('|');
    if (bar < 0)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(rest.first(bar).toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(rest.sliced(bar + 1).toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash)
        return false;
    return QMessageAuthenticationCode::hash(name.toByteArray(), *salt, QCryptographicHash::Sha1) == *hash;
}

bool namesHost(QByteArrayView patterns, QByteArrayView name)
{
    bool named = false;
    qsizetype start = 0;
    // The <= bound lets the text after the last comma, or the whole field when there is no comma,
    // be tried as a pattern.
    while (start <= patterns.size()) {
        qsizetype end = patterns.indexOf(',', start);
        if (end < 0)
            end = patterns.size();
        QByteArrayView pattern = patterns.sliced(start, end - start);
        const bool negated = pattern.startsWith('!');
        if (negated)
            pattern = pattern.sliced(1);
        const bool match = pattern.startsWith("|1|") ? hashedMatch(pattern, name) : globMatch(pattern, name);
        // A matching negated pattern rejects the host for the whole line, whatever else matched; a
        // negated pattern that does not match adds nothing.
        if (match && negated)
            return false;
        named = named || match;
        start = end + 1;
    }
    return named;
}

// A key blob is a run of length-prefixed fields that fills it exactly, the first being the type.
bool wellFormed(QByteArrayView blob, QByteArrayView type)
{
    // Each field is a four-byte big-endian length followed by that many bytes, and the first field
    // must equal the line's type. The length is compared in 64 bits so it cannot wrap. An empty
    // blob has no first field and fails.
    qsizetype at = 0;
    bool first = true;
    while (at < blob.size()) {
        if (blob.size() - at < 4)
            return false;
        const quint32 length = qFromBigEndian<quint32>(blob.data() + at);
        at += 4;
        if (length > quint64(blob.size() - at))
            return false;
        if (first && blob.sliced(at, length) != type)
            return false;
        first = false;
        at += length;
    }
    return !first;
}

bool printable(QByteArrayView text)
{
    // Type names must be visible ASCII; spaces, control characters and bytes from 0x7F up are
    // rejected whether char is signed or not.
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

} // namespace

QByteArray hostName(const QString &host, int port)
{
    const QByteArray name = host.toLower().toUtf8();
    // ("Example.org", 2222) gives "[example.org]:2222", while port 22 gives the bare lower-case
    // name.
    return port == 22 ? name : '[' + name + "]:" + QByteArray::number(port);
}

Check check(QByteArrayView file, const QByteArray &hostName, const HostKey &key)
{
    bool trusted = false;
    bool otherKey = false;
    int damagedLine = 0;
    int number = 0;
    qsizetype start = 0;
    while (start < file.size()) {
        qsizetype end = file.indexOf('\n', start);
        if (end < 0)
            end = file.size();
        QByteArrayView line = file.sliced(start, end - start);
        start = end + 1;
        ++number;
        // Drops the carriage return of CRLF files so the last field compares exactly.
        if (line.endsWith('\r'))
            line.chop(1);

        QList<QByteArrayView> parts = fields(line);
        if (parts.isEmpty() || parts[0].startsWith('#'))
            continue;
        QByteArrayView marker;
        if (parts[0].startsWith('@'))
            marker = parts.takeFirst();
        if (parts.isEmpty() || !namesHost(parts[0], hostName))
            continue;
        // Certificates are not used here, so an authority's key vouches for nothing.
        if (marker == "@cert-authority")
            continue;

        const auto blob = parts.size() >= 3 ? QByteArray::fromBase64Encoding(parts[2].toByteArray(),
                                                                             QByteArray::AbortOnBase64DecodingErrors)
                                            : QByteArray::FromBase64Result{};
        // A line naming the host counts as damaged when it lacks a valid base64 blob, has an
        // unprintable type or a blob not in wire form, or carries an unknown marker.
        const bool readable = blob && printable(parts[1]) && wellFormed(*blob, parts[1])
                              && (marker.isEmpty() || marker == "@revoked");
        if (!readable) {
            // Only the first damaged line is reported.
            if (!damagedLine)
                damagedLine = number;
            continue;
        }
        const bool same = parts[1] == key.type && *blob == key.blob;
        // A revoked match returns at once, even if an earlier line trusted the same key.
        if (marker == "@revoked") {
            if (same)
                return {Verdict::revoked, number};
            continue;
        }
        // Several lines may name the host: any exact match trusts, and any other key marks a
        // possible change.
        trusted = trusted || same;
        otherKey = otherKey || !same;
    }
    if (trusted)
        return {Verdict::trusted, 0};
    if (damagedLine)
        return {Verdict::damaged, damagedLine};
    return {otherKey ? Verdict::changed : Verdict::unknown, 0};
}

QByteArray entryLine(const QByteArray &hostName, const HostKey &key)
{
    // The host name and type are written unchanged and the blob as base64, in the plain unhashed
    // form that check reads back.
    return hostName + ' ' + key.type + ' ' + key.blob.toBase64() + '\n';
}

} // namespace glimra::knownhosts
