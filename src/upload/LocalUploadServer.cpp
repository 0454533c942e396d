#include "upload/LocalUploadServer.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QCoroTimer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpSocket>

#include <sys/prctl.h>
#include <csignal>

#include "core/AppError.h"
#include "core/Logging.h"

namespace glimra {

namespace {

constexpr quint16 kDefaultPort = 48080;
const QString kServerName = QStringLiteral("glimra-upload-server");

QString configFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + kServerName;
}

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + kServerName;
}

quint16 configuredPort()
{
    bool ok = false;
    const uint port = qEnvironmentVariable("GLIMRA_LOCAL_SERVER_PORT").toUInt(&ok);
    // A value that is not a number, 0, or above 65535 falls back to the default. For example,
    // "70000" gives the default and "8080" gives 8080.
    return ok && port > 0 && port < 65536 ? quint16(port) : kDefaultPort;
}

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // Owner-only access. A folder whose permissions cannot be set this way fails just like one
    // that cannot be made.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The first line of the keys file, made on first use: 32 random bytes, base64url without padding.
std::optional<QString> keyForThisComputer()
{
    const QString folder = configFolder();
    if (!makePrivateFolder(folder))
        return std::nullopt;
    const QString path = folder + QStringLiteral("/keys");
    QFile existing(path);
    // An existing key is reused when its first line is not empty after trimming, and its
    // permissions are tightened again on each reuse.
    if (existing.open(QIODevice::ReadOnly)) {
        const QString key = QString::fromUtf8(existing.readLine()).trimmed();
        existing.close();
        if (!key.isEmpty()) {
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            return key;
        }
    }
    QByteArray bytes(32, Qt::Uninitialized);
    // 32 bytes are filled as 8 random 32-bit words; unpadded base64url turns them into a
    // 43-character key.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QByteArray key =
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // QSaveFile writes to a temporary file and replaces the keys file only on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(key + '\n');
    if (!file.commit())
        return std::nullopt;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return QString::fromLatin1(key);
}

// True when anything accepts a TCP connection on the local port within 2 seconds, whatever program
// it is.
QCoro::Task<bool> answers(quint16 port)
{
    QTcpSocket socket;
    const QHostAddress localhost(QHostAddress::LocalHost);
    co_return co_await qCoro(socket).connectToHost(localhost, port, QIODevice::ReadWrite, std::chrono::milliseconds(2000));
}

// Whether the server on the port takes this key: an upload without a file is a 400 to it (a 401
// or 403 to a server with other keys), and nothing of the key leaves this computer.
QCoro::Task<bool> takesKey(quint16 port, QString key)
{
    QTcpSocket socket;
    const QHostAddress localhost(QHostAddress::LocalHost);
    if (!co_await qCoro(socket).connectToHost(localhost, port, QIODevice::ReadWrite, std::chrono::milliseconds(2000)))
        co_return false;
    const QByteArray request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                               + "\r\nAuthorization: Bearer " + key.toUtf8()
                               + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    socket.write(request);
    QByteArray answer;
    // Reads until the status line is complete, the peer closes, or 2 seconds pass without data.
    // Only the status code is checked, so an answer starting "HTTP/1.1 401 " gives false.
    while (!answer.contains("\r\n") && socket.state() == QAbstractSocket::ConnectedState) {
        if (!co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(2000)))
            break;
        answer += socket.readAll();
    }
    answer += socket.readAll();
    co_return answer.startsWith("HTTP/1.1 400 ") || answer.startsWith("HTTP/1.0 400 ");
}

} // namespace

QString LocalUploadServer::findProgram()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        dir + u'/' + kServerName,
        dir + QStringLiteral("/../libexec/glimra/") + kServerName,
        // The build tree: src/glimra beside tools/upload-server/.
        dir + QStringLiteral("/../tools/upload-server/") + kServerName,
    };
    // The candidates are tried in order and the first executable file wins. Otherwise PATH is
    // searched, which gives an empty string when nothing is found; start then refuses to launch.
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return QStandardPaths::findExecutable(kServerName);
}

LocalUploadServer::LocalUploadServer(QString program) : m_program(std::move(program)) {}

LocalUploadServer::~LocalUploadServer()
{
    stop();
}

bool LocalUploadServer::ownsRunningServer() const
{
    return m_child && m_child->state() != QProcess::NotRunning;
}

QString LocalUploadServer::logFile() const
{
    return dataFolder() + QStringLiteral("/server.log");
}

void LocalUploadServer::stop()
{
    if (!m_child)
        return;
    // Asks the child to end and waits up to 5 seconds, then kills it and waits up to 2 more. Both
    // waits block the calling thread.
    if (m_child->state() != QProcess::NotRunning) {
        m_child->terminate();
        if (!m_child->waitForFinished(5000)) {
            m_child->kill();
            m_child->waitForFinished(2000);
        }
        qCInfo(lcHttpUpload, "Stopped this computer's upload server");
    }
    // The endpoint is forgotten even when the child had already exited, so the next ensureRunning
    // starts again.
    m_child.reset();
    m_endpoint.reset();
}

QCoro::Task<LocalUploadServer::Endpoint> LocalUploadServer::ensureRunning()
{
    // Callers arriving during a start poll every 50 ms until it ends, then reuse its endpoint if
    // it still answers.
    while (m_starting)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    if (m_endpoint && co_await answers(quint16(m_endpoint->url.port())))
        co_return *m_endpoint;
    m_starting = true;
    // m_starting is cleared on failure too, or every later caller would wait forever.
    try {
        const Endpoint endpoint = co_await start();
        m_starting = false;
        m_endpoint = endpoint;
        co_return endpoint;
    } catch (...) {
        m_starting = false;
        throw;
    }
}

QCoro::Task<LocalUploadServer::Endpoint> LocalUploadServer::start()
{
    const std::optional<QString> key = keyForThisComputer();
    if (!key)
        throw AppError::invalidConfiguration(QStringLiteral("Cannot write the key of this computer's upload server in ")
                                             + configFolder());
    quint16 port = configuredPort();
    // Another session's server with this key is shared; another user's (or anything else) is not.
    while (co_await answers(port)) {
        if (co_await takesKey(port, *key)) {
            qCInfo(lcHttpUpload, "Uploads go to this computer's server at 127.0.0.1:%u (already running)", port);
            co_return Endpoint{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), *key};
        }
        if (port == 65535)
            throw AppError::invalidConfiguration(QStringLiteral("No free port for this computer's upload server"));
        ++port;
    }
    if (m_program.isEmpty())
        throw AppError::invalidConfiguration(kServerName + QStringLiteral(" was not found beside Glimra or on PATH"));
    const QString data = dataFolder();
    if (!makePrivateFolder(data))
        throw AppError::invalidConfiguration(QStringLiteral("Cannot create ") + data);

    // Any earlier child is ended before it is replaced.
    if (m_child)
        stop();
    m_child = std::make_unique<QProcess>();
    m_child->setProgram(m_program);
    m_child->setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                           QStringLiteral("--storage"), data + QStringLiteral("/captures"), QStringLiteral("--keys"),
                           configFolder() + QStringLiteral("/keys")});
    // Standard output truncates the log file on each start; standard error appends to the same
    // file.
    m_child->setStandardOutputFile(logFile());
    m_child->setStandardErrorFile(logFile(), QIODevice::Append);
    m_child->setStandardInputFile(QProcess::nullDevice());
    // Ends with the program even when the program is killed.
    m_child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_child->start();
    if (!m_child->waitForStarted(5000))
        throw AppError::invalidConfiguration(QStringLiteral("Cannot start ") + m_program + QStringLiteral(": ")
                                             + m_child->errorString());
    // Up to 100 tries, 100 ms apart, each connect waiting up to 2 seconds. Tries stop at once if
    // the child exits, and it is then stopped and the log named.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (m_child->state() == QProcess::NotRunning)
            break;
        if (co_await answers(port)) {
            qCInfo(lcHttpUpload, "Started this computer's upload server at 127.0.0.1:%u (log: %s)", port,
                   qUtf8Printable(logFile()));
            co_return Endpoint{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), *key};
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    stop();
    throw AppError::invalidConfiguration(QStringLiteral("This computer's upload server did not start (see ")
                                         + logFile() + u')');
}

} // namespace glimra
