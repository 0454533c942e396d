#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <optional>

namespace glimra::test {

// A small HTTP/1.1 server on 127.0.0.1 that records every request and answers with scripted
// replies (the last one repeats once the script runs out).
class RecordingHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        // Header names lower-cased.
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // Held back this long after the request arrived.
        int delayMs = 0;
        // Further header lines, e.g. "Location: http://...".
        QList<QByteArray> headers = {};
        // Announced as Content-Length instead of the body's size; the connection closes after the body.
        std::optional<qint64> declaredLength = {};
    };

    explicit RecordingHttpServer(QObject *parent = nullptr);

    // The reply of a fresh server: 200 with a share link.
    static Reply linkReply();

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    QByteArray baseUrl() const;

    void script(QList<Reply> replies) { m_replies = std::move(replies); }
    const QList<Request> &requests() const { return m_requests; }
    // Connections accepted since the last clear().
    int connections() const { return m_connections; }
    void clear()
    {
        m_requests.clear();
        m_connections = 0;
    }

signals:
    void requestRecorded();

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    QList<Reply> m_replies;
    QList<Request> m_requests;
    int m_connections = 0;
};

} // namespace glimra::test
