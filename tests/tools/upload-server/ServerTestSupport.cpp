#include "ServerTestSupport.h"

#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <csignal>
#include <cstring>

#include "core/AppError.h"
#include "support/TestSupport.h"
#include "upload/HTTPUploader.h"

namespace glimra::test {

QByteArray noisePng(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random->generate() | 0xff000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 100);
    return bytes;
}

QByteArray pngOfSize(qint64 size)
{
    QByteArray bytes = noisePng(2).left(33);
    const qint64 start = bytes.size();
    bytes.resize(size);
    for (qint64 i = start; i < size; i += 4) {
        const quint32 value = QRandomGenerator::global()->generate();
        std::memcpy(bytes.data() + i, &value, size_t(std::min<qint64>(4, size - i)));
    }
    return bytes;
}

HttpReply request(QNetworkAccessManager &network, const QByteArray &method, const QUrl &url,
                  const QMap<QByteArray, QByteArray> &headers, const QByteArray &body)
{
    QNetworkRequest request(url);
    for (auto it = headers.begin(); it != headers.end(); ++it)
        request.setRawHeader(it.key(), it.value());
    // A custom "HEAD" would wait for a body.
    QNetworkReply *reply = method == "HEAD" ? network.head(request) : network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        result.headers.insert(pair.first.toLower(), pair.second);
    reply->deleteLater();
    return result;
}

QString uploadWithGlimra(QNetworkAccessManager &network, const QString &base, const QString &file, const QByteArray &key)
{
    HTTPUploader uploader(network);
    try {
        return test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(file), QUrl(base), QString::fromUtf8(key)));
    } catch (const AppError &error) {
        return error.debugDescription();
    }
}

ServerProcess::ServerProcess(const QStringList &arguments)
{
    m_process.setProgram(QStringLiteral(GLIMRA_UPLOAD_SERVER));
    m_process.setReadChannel(QProcess::StandardError);
    m_process.setArguments(QStringList{"--listen", "127.0.0.1:0"} + arguments);
    m_process.start();
    m_process.waitForStarted();
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    while (m_process.state() == QProcess::Running && m_base.isEmpty()) {
        m_process.waitForReadyRead(200);
        m_errors += m_process.readAllStandardError();
        const auto match = listening.match(QString::fromUtf8(m_errors));
        if (match.hasMatch())
            m_base = match.captured(1);
    }
}

QByteArray ServerProcess::errors()
{
    m_errors += m_process.readAllStandardError();
    return m_errors;
}

QByteArray ServerProcess::accessLog()
{
    m_log += m_process.readAllStandardOutput();
    return m_log;
}

void ServerProcess::signal(int number)
{
    ::kill(pid_t(m_process.processId()), number);
}

int ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    m_process.terminate();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished();
        return -1;
    }
    accessLog();
    errors();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

} // namespace glimra::test
