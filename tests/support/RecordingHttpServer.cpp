/*
 * Serves HTTP/1.1 on the loopback address for tests. Each accepted socket gets a parser that
 * buffers bytes until a full request (headers plus a Content-Length body) is present, then records
 * it, emits requestRecorded and writes the next scripted reply. Every scripted reply except the
 * last is consumed, so the last one repeats, and an empty script falls back to linkReply. A reply
 * with declaredLength announces that length and closes the connection after writing; other replies
 * keep the connection alive for further requests.
 */
#include "support/RecordingHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace glimra::test {

namespace {

// Any status that is not listed gets a generic phrase; only the number matters to clients.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

} // namespace

RecordingHttpServer::Reply RecordingHttpServer::linkReply()
{
    return Reply{200, "{\"url\":\"https://example.test/s/abc\"}"};
}

// A fresh server answers every request with linkReply until script replaces the list.
RecordingHttpServer::RecordingHttpServer(QObject *parent) : QObject(parent), m_replies{linkReply()}
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Drains all pending connections on each signal, since several can queue before the slot
        // runs; each one counts toward connections().
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            serve(socket);
        }
    });
}

bool RecordingHttpServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

QByteArray RecordingHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

void RecordingHttpServer::serve(QTcpSocket *socket)
{
    // Per-connection parse state; several requests may arrive on one kept-alive connection.
    auto buffer = std::make_shared<QByteArray>();
    // The header is parsed again on every readyRead until the body is complete, so this flag keeps
    // 100 Continue from being sent twice for one request.
    auto continued = std::make_shared<bool>(false);
    // The socket deletes itself on disconnect, which also drops the lambda holding buffer and
    // continued.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, continued] {
        *buffer += socket->readAll();
        // Loops because one read can carry several pipelined requests; it returns as soon as the
        // buffer lacks a complete header or body.
        for (;;) {
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            // Splits on LF only; trimmed() then strips the CR left at the end of each line.
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.path = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // colon > 0 skips lines without a name before the colon.
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing Content-Length means an empty body.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (request.headers.value("expect").toLower() == "100-continue" && !*continued) {
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                *continued = true;
            }
            // Example: the header ends at offset 100 with Content-Length 10, so 114 bytes are
            // needed (100, plus 4 for the blank line, plus 10); with fewer, it waits for more.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            buffer->remove(0, headerEnd + 4 + length);
            *continued = false;
            m_requests.append(request);

            // takeFirst runs only while more than one reply remains, so a script of [A, B] answers
            // A, B, B, and so on.
            const Reply reply = m_replies.isEmpty() ? linkReply() : (m_replies.size() > 1 ? m_replies.takeFirst() : m_replies.first());
            QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
            // A 204 carries no body, so neither Content-Type nor Content-Length is sent.
            if (reply.status != 204) {
                response += "Content-Type: " + reply.contentType + "\r\n";
                response += "Content-Length: " + QByteArray::number(reply.declaredLength.value_or(reply.body.size())) + "\r\n";
            }
            for (const QByteArray &header : reply.headers)
                response += header + "\r\n";
            response += reply.declaredLength ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
            if (reply.status != 204)
                response += reply.body;
            // The request is recorded and the signal fires before the reply is written, whether or
            // not the reply is delayed.
            emit requestRecorded();
            const bool closeAfter = reply.declaredLength.has_value();
            // QPointer lets a delayed send notice that the socket was deleted after a disconnect.
            QPointer<QTcpSocket> target(socket);
            auto send = [target, response, closeAfter] {
                if (!target)
                    return;
                target->write(response);
                if (closeAfter)
                    target->disconnectFromHost();
            };
            // A delayed reply is written later from the event loop, while this loop goes on
            // parsing any further requests in the buffer.
            if (reply.delayMs > 0)
                QTimer::singleShot(reply.delayMs, this, send);
            else
                send();
        }
    });
}

} // namespace glimra::test
