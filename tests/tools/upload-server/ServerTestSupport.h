#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// What the tests of glimra-upload-server share: the server as a process, PNGs, plain HTTP calls
// and Glimra's own uploader.
namespace glimra::test {

inline const QByteArray kKey = "k-alpha-7d1f0c2e9b4a4f35a8e1";

// A PNG of noise: as large as its pixels, different every time.
QByteArray noisePng(int side);
// A valid PNG start followed by random bytes: enough for the server, cheap at any size.
QByteArray pngOfSize(qint64 size);

struct HttpReply
{
    int status = 0;
    QByteArray body;
    // Names lower-cased.
    QMap<QByteArray, QByteArray> headers;
};

HttpReply request(QNetworkAccessManager &network, const QByteArray &method, const QUrl &url,
                  const QMap<QByteArray, QByteArray> &headers = {}, const QByteArray &body = {});

// Uploads with Glimra's HTTP uploader; the link, or the error's description.
QString uploadWithGlimra(QNetworkAccessManager &network, const QString &base, const QString &file,
                         const QByteArray &key = kKey);

// One server process on a free port of 127.0.0.1, started with these arguments besides --listen;
// stopped with SIGTERM at the end.
class ServerProcess
{
public:
    explicit ServerProcess(const QStringList &arguments);
    ~ServerProcess() { stop(); }

    bool running() const { return !m_base.isEmpty() && m_process.state() == QProcess::Running; }
    QString base() const { return m_base; }
    QUrl url(const QString &path) const { return QUrl(m_base + path); }
    quint16 port() const { return quint16(QUrl(m_base).port()); }
    qint64 pid() const { return m_process.processId(); }
    QByteArray errors();
    QByteArray accessLog();
    void signal(int number);
    // Exit code after SIGTERM, or -1 when it did not end.
    int stop();

private:
    QProcess m_process;
    QString m_base;
    QByteArray m_errors;
    QByteArray m_log;
};

} // namespace glimra::test
