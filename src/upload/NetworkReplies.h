#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// What the uploaders over HTTP share in handling a reply: ending it safely, reading a bounded
// body, and quoting what the server said.
namespace glimra::replies {

// Far more than any JSON or XML reply needs; a larger reply is not read further.
inline constexpr qint64 kMaxReplyBytes = 1024 * 1024;

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        // Nothing may call back into a coroutine frame that is gone; an unfinished request stops.
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
};
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Stops the reply and waits (a few seconds at most) until the event loop has deleted it. Deleting
// it at once instead is what a network manager ended by its owner does, and that is the crash.
QCoro::Task<> release(ReplyPointer reply);

// A reply cut at the size limit may end inside a character; that partial character is dropped.
QByteArrayView withoutPartialCharacter(QByteArrayView bytes);
std::optional<QString> decodeUtf8(QByteArrayView bytes);
// Cut to 500 characters, with an ellipsis when cut.
QString quoted(QString text);
// Qt's error texts may quote the request's address, password included.
QString withoutPassword(QString text, const QUrl &address);
// Failures of the connection itself, as opposed to the HTTP statuses Qt also reports as errors.
bool isTransportError(QNetworkReply::NetworkError error);
// A body that ended before its announced length. Qt reports the cut connection as an error only
// for some statuses.
bool endedEarly(const QNetworkReply &reply, qint64 received);

// The body as read so far, never more than the limit.
struct ReceivedBody
{
    QByteArray bytes;
    bool cut = false;

    void take(QNetworkReply *reply);
};

// Collects the reply's body as it arrives; a body over the limit aborts the reply.
std::shared_ptr<ReceivedBody> receiveBounded(QNetworkReply *reply);

} // namespace glimra::replies
