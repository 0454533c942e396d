#include "upload/NetworkReplies.h"

#include <QCoroTimer>
#include <QPointer>
#include <QStringDecoder>

#include <chrono>

namespace glimra::replies {

namespace {

// Server text quoted in messages and log lines is cut to this many characters.
constexpr qsizetype kMaxQuotedText = 500;

} // namespace


// Stops the reply and waits (a few seconds at most) until the event loop has deleted it. Deleting
// it at once instead is what a network manager ended by its owner does, and that is the crash.
QCoro::Task<> release(ReplyPointer reply)
{
    QPointer<QNetworkReply> gone(reply.get());
    reply.reset();
    for (int wait = 0; gone && wait < 5000; ++wait)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
}

// A reply cut at the size limit may end inside a character; that partial character is dropped.
QByteArrayView withoutPartialCharacter(QByteArrayView bytes)
{
    qsizetype start = bytes.size();
    for (int back = 0; back < 4 && start > 0; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[start - 1]);
        --start;
        if ((byte & 0xC0) != 0x80) {
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return bytes.size() - start < length ? bytes.first(start) : bytes;
        }
    }
    return bytes;
}

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString quoted(QString text)
{
    if (text.size() <= kMaxQuotedText)
        return text;
    qsizetype length = kMaxQuotedText;
    if (text[length - 1].isHighSurrogate())
        --length;
    text.truncate(length);
    return text + QChar(0x2026);
}

// Qt's error texts may quote the request's address, password included.
QString withoutPassword(QString text, const QUrl &address)
{
    if (address.password().isEmpty())
        return text;
    for (const QUrl::FormattingOptions form : {QUrl::FormattingOptions(QUrl::PrettyDecoded), QUrl::FormattingOptions(QUrl::FullyEncoded)})
        text.replace(address.toString(form), address.toString(form | QUrl::RemovePassword));
    return text;
}

// Failures of the connection itself, as opposed to the HTTP statuses Qt also reports as errors.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError)
           || error == QNetworkReply::ProtocolFailure;
}

// A body that ended before its announced length. Qt reports the cut connection as an error only
// for some statuses.
bool endedEarly(const QNetworkReply &reply, qint64 received)
{
    const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
    return declared.isValid() && received < declared.toLongLong();
}

void ReceivedBody::take(QNetworkReply *reply)
{
    if (cut)
        return;
    bytes += reply->read(kMaxReplyBytes - bytes.size());
    if (reply->bytesAvailable() > 0)
        cut = true;
}

// Collects the reply's body as it arrives; a body over the limit aborts the reply.
std::shared_ptr<ReceivedBody> receiveBounded(QNetworkReply *reply)
{
    reply->setReadBufferSize(kMaxReplyBytes);
    auto received = std::make_shared<ReceivedBody>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, received] {
        received->take(reply);
        if (received->cut)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    return received;
}

} // namespace glimra::replies
