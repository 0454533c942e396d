#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace glimra::knownhosts {

// The name a host's lines carry: "host" on port 22, else "[host]:port"; lower case.
QByteArray hostName(const QString &host, int port);

// A public key as the server presented it: its type ("ssh-ed25519") and its wire form.
struct HostKey
{
    QByteArray type;
    QByteArray blob;
};

enum class Verdict {
    trusted, // a line for the host holds this key
    unknown, // no line names the host: first contact
    changed, // the host's lines hold other keys only
    damaged, // a line for the host cannot be read, so what it holds is not known
    revoked, // the key is marked @revoked for the host
};

struct Check
{
    Verdict verdict = Verdict::unknown;
    // The line (from 1) behind a damaged or revoked verdict.
    int line = 0;
};

// Reads known-hosts text in OpenSSH's format (plain or hashed host names, patterns with * and ?,
// negations, markers, blanks or tabs between fields, CRLF line ends) and judges the server's key.
Check check(QByteArrayView file, const QByteArray &hostName, const HostKey &key);

// The line that records the key for the host, with its line break.
QByteArray entryLine(const QByteArray &hostName, const HostKey &key);

} // namespace glimra::knownhosts
