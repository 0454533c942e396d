/*
 * Encodes SFTP request packets and decodes the replies a client needs. Request builds a packet in
 * one buffer: four placeholder bytes for the length, the type byte, then big-endian fields in call
 * order, and finish writes the length last. decodeReply checks each field against the bytes left
 * through Reader. It keeps only what the reply types handled here carry and reports the first
 * malformation as text.
 */
#include "platform/SftpPackets.h"

#include <QtEndian>

namespace glimra::sftp {

Request::Request(PacketType type, qsizetype reserve)
{
    // The 5 covers the length field and the type byte, so reserve counts the payload only.
    m_bytes.reserve(reserve + 5);
    m_bytes.append(4, '\0');
    m_bytes.append(char(type));
}

Request &Request::u32(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    m_bytes.append(bytes, 4);
    return *this;
}

Request &Request::u64(quint64 value)
{
    char bytes[8];
    qToBigEndian(value, bytes);
    m_bytes.append(bytes, 8);
    return *this;
}

Request &Request::string(QByteArrayView bytes)
{
    u32(quint32(bytes.size()));
    m_bytes.append(bytes);
    return *this;
}

QByteArray Request::finish()
{
    // The length excludes its own four bytes: a type plus a u32 id makes 9 bytes, so 5 is written.
    qToBigEndian(quint32(m_bytes.size() - 4), m_bytes.data());
    return std::move(m_bytes);
}

namespace {

class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}

    std::optional<quint32> u32()
    {
        // Too few bytes leaves the position unchanged.
        if (m_bytes.size() - m_at < 4)
            return std::nullopt;
        const quint32 value = qFromBigEndian<quint32>(m_bytes.data() + m_at);
        m_at += 4;
        return value;
    }

    std::optional<QByteArrayView> string()
    {
        const auto length = u32();
        // A length past the remaining bytes fails, but the length's own four bytes stay consumed.
        // This matters only for the optional status fields.
        if (!length || *length > quint64(m_bytes.size() - m_at))
            return std::nullopt;
        const QByteArrayView value = m_bytes.sliced(m_at, *length);
        m_at += *length;
        return value;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

} // namespace

std::optional<Reply> decodeReply(QByteArrayView packet, QString *error)
{
    // error may be null; the reason is then dropped.
    const auto fail = [error](const char *what) -> std::optional<Reply> {
        if (error)
            *error = QStringLiteral("The SFTP server sent a malformed reply (%1)").arg(QLatin1String(what));
        return std::nullopt;
    };
    if (packet.isEmpty())
        return fail("empty packet");
    Reply reply;
    reply.type = PacketType(quint8(packet[0]));
    Reader reader(packet.sliced(1));
    const auto id = reader.u32();
    if (!id)
        return fail("no request id");
    reply.id = *id;

    switch (reply.type) {
    case status: {
        const auto code = reader.u32();
        if (!code)
            return fail("status without a code");
        reply.code = *code;
        // Version 3 servers may leave out the message and the language tag.
        if (const auto message = reader.string()) {
            reply.message = QString::fromUtf8(*message);
            if (const auto language = reader.string())
                reply.language = QString::fromUtf8(*language);
        }
        break;
    }
    case handle: {
        const auto value = reader.string();
        if (!value)
            return fail("handle cut short");
        if (value->isEmpty() || value->size() > 256)
            return fail("handle of a length the protocol does not allow");
        reply.handle = value->toByteArray();
        break;
    }
    case name: {
        const auto count = reader.u32();
        // Only the first name is kept; the rest of the list, and each entry's long name and
        // attributes, are not read.
        if (!count || *count == 0)
            return fail("name list without names");
        const auto first = reader.string();
        if (!first)
            return fail("name cut short");
        reply.name = QString::fromUtf8(*first);
        break;
    }
    case attrs: {
        const auto flags = reader.u32();
        if (!flags)
            return fail("attributes without flags");
        // Size, owner, permissions, in the order the flags give them; the rest is not needed.
        if (*flags & 0x1) {
            // The 64-bit size is skipped as two u32 reads.
            if (!reader.u32() || !reader.u32())
                return fail("attributes cut short");
        }
        if (*flags & 0x2) {
            const auto uid = reader.u32();
            // The group id after the owner is read and dropped.
            if (!uid || !reader.u32())
                return fail("attributes cut short");
            reply.uid = *uid;
        }
        if (*flags & 0x4) {
            const auto permissions = reader.u32();
            if (!permissions)
                return fail("attributes cut short");
            reply.permissions = *permissions;
        }
        break;
    }
    // Other types keep only the type and id.
    default:
        break;
    }
    return reply;
}

} // namespace glimra::sftp
