#include "upload/HttpReply.h"

#include <QCoroTimer>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

namespace glimra::http {

namespace {

// Server text quoted in messages and log lines is cut to this many characters.
constexpr qsizetype kMaxQuotedText = 500;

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

// Failures of the connection itself, as opposed to the HTTP statuses Qt also reports as errors.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError)
           || error == QNetworkReply::ProtocolFailure;
}

} // namespace

QNetworkRequest request(const QUrl &address)
{
    QNetworkRequest request(address);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Glimra/" GLIMRA_VERSION));
    return request;
}

void ReplyDeleter::operator()(QNetworkReply *reply) const
{
    // Nothing may call back into a coroutine frame that is gone; an unfinished request stops.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
}

QCoro::Task<> release(Reply reply)
{
    QPointer<QNetworkReply> gone(reply.get());
    reply.reset();
    for (int wait = 0; gone && wait < 5000; ++wait)
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
}

void ReceivedBody::take(QNetworkReply *reply)
{
    if (cut)
        return;
    bytes += reply->read(maxReplyBytes - bytes.size());
    if (reply->bytesAvailable() > 0)
        cut = true;
}

std::shared_ptr<ReceivedBody> receiveBounded(QNetworkReply *reply)
{
    reply->setReadBufferSize(maxReplyBytes);
    auto received = std::make_shared<ReceivedBody>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, received] {
        received->take(reply);
        if (received->cut)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    return received;
}

std::optional<QString> transportFailure(const QNetworkReply &reply, const ReceivedBody &received)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!received.cut && isTransportError(reply.error()))
        return reply.errorString();
    if (!status.isValid() && reply.error() != QNetworkReply::NoError)
        return reply.errorString();
    // Qt reports a connection cut before the announced length as an error only for some statuses.
    const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!received.cut && status.isValid() && declared.isValid() && received.bytes.size() < declared.toLongLong())
        return QStringLiteral("The connection closed before the whole reply arrived");
    return std::nullopt;
}

QString quotedBody(const ReceivedBody &received)
{
    const QByteArrayView bytes = received.cut ? withoutPartialCharacter(received.bytes) : QByteArrayView(received.bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QStringLiteral("Unknown server error");
    if (text.size() <= kMaxQuotedText)
        return text;
    qsizetype length = kMaxQuotedText;
    if (text[length - 1].isHighSurrogate())
        --length;
    text.truncate(length);
    return text + QChar(0x2026);
}

QString withoutPassword(QString text, const QUrl &address)
{
    if (address.password().isEmpty())
        return text;
    for (const QUrl::FormattingOptions form : {QUrl::FormattingOptions(QUrl::PrettyDecoded), QUrl::FormattingOptions(QUrl::FullyEncoded)})
        text.replace(address.toString(form), address.toString(form | QUrl::RemovePassword));
    return text;
}

} // namespace glimra::http
