#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// What every upload over HTTP does with its reply: bounded reading, a clean release, and the
// server's text quoted safely in messages. Main thread.
namespace glimra::http {

inline constexpr int timeoutMs = 60 * 1000;
// Far more than any answer with a link needs; a larger one is not read further.
inline constexpr qint64 maxReplyBytes = 1024 * 1024;

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const;
};
using Reply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// A request as every upload and removal sends it: a time limit; redirects answered like any other
// status, never followed (they would carry keys or a signature elsewhere, or turn an upload into a
// GET); an uncompressed reply (Qt decompresses without checking that a reply is whole, and drops
// its length); and the program's name, so that server logs tell its requests apart.
QNetworkRequest request(const QUrl &address);

// Stops the reply and waits (a few seconds at most) until the event loop has deleted it, so that
// a caller may end its network manager as soon as the upload returns.
QCoro::Task<> release(Reply reply);

// The body as read so far, never more than the limit.
struct ReceivedBody
{
    QByteArray bytes;
    bool cut = false;
    void take(QNetworkReply *reply);
};
// Collects the reply's body as it arrives; a body over the limit aborts the reply.
std::shared_ptr<ReceivedBody> receiveBounded(QNetworkReply *reply);

// Why the reply brought no answer to read (the connection failed, or the body ended before its
// announced length), or nothing. Read once the reply has finished.
std::optional<QString> transportFailure(const QNetworkReply &reply, const ReceivedBody &received);

// The body as text for a message: valid UTF-8 only (else "Unknown server error"), cut to a
// readable length.
QString quotedBody(const ReceivedBody &received);

// Qt's error texts may quote the request's address, password included.
QString withoutPassword(QString text, const QUrl &address);

} // namespace glimra::http
