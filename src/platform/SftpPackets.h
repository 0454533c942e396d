#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Version 3 of the SFTP protocol, the requests an upload (and removing it) needs and the replies
// they get.
namespace glimra::sftp {

enum PacketType : quint8 {
    init = 1,
    version = 2,
    open = 3,
    close = 4,
    write = 6,
    remove = 13,
    mkdir = 14,
    realpath = 16,
    stat = 17,
    status = 101,
    handle = 102,
    name = 104,
    attrs = 105,
};

enum OpenFlags : quint32 { openRead = 0x01, openWrite = 0x02, openCreate = 0x08, openTruncate = 0x10 };

// Replies longer than this are refused: the largest answer an upload gets is a path.
constexpr quint32 kMaxReplyLength = 256 * 1024;

// A request: length, type, fields in order.
class Request
{
public:
    explicit Request(PacketType type, qsizetype reserve = 64);
    Request &u32(quint32 value);
    Request &u64(quint64 value);
    Request &string(QByteArrayView bytes);
    // No attributes: the server's defaults apply.
    Request &noAttributes() { return u32(0); }
    // The packet with its length in front.
    QByteArray finish();

private:
    QByteArray m_bytes;
};

struct Reply
{
    PacketType type{};
    // The request id; for a version reply, the server's version.
    quint32 id = 0;
    // status
    quint32 code = 0;
    QString message;
    QString language;
    // handle
    QByteArray handle;
    // name: the first name of the list
    QString name;
    // attrs: what the server told of the file, where it told it
    std::optional<quint32> permissions;
    std::optional<quint32> uid;
};

// Decodes one reply without its length prefix. Replies of other types keep only type and id.
// On a malformed packet: none, with the reason in error.
std::optional<Reply> decodeReply(QByteArrayView packet, QString *error);

} // namespace glimra::sftp
