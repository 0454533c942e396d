#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

#include "capture/GlimraUploadConfiguration.h"
#include "core/AppError.h"
#include "core/AppState.h"
#include "platform/DefaultsStore.h"
#include "ServerTestSupport.h"
#include "settings/MacOSKeychainService.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"

// The first run of `glimra.sh run` in a build without an endpoint of its own: the script's own
// logic, in a temporary home, starts glimra-upload-server with a key made for this computer, and
// the glimra program, given that endpoint and key, uploads a capture whose link serves it.
using namespace glimra;
using namespace glimra::test;

namespace {

// The information file of a build whose configuration names the hosted address and no key.
const QByteArray kShippedInfo = "GlimraUploadURL = https://upload.glimra.app/v1\nGlimraUploadAPIKey = \n";

int modeOf(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

class LocalServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstRunUploadsToLocalServer();
    void configuredBuildStartsNothing_data();
    void configuredBuildStartsNothing();
    void portTakenByAnotherServer_data();
    void portTakenByAnotherServer();

private:
    // Runs the script's logic as `glimra.sh run` does, until stop(); false when it handed over
    // nothing in time.
    bool start(const QMap<QString, QString> &environment = {});
    void stop();
    QString home(const QString &path) const { return m_home.filePath(path); }
    QString keysFile() const { return home(QStringLiteral(".config/glimra-upload-server/keys")); }
    bool serverAnswers() const;

    std::unique_ptr<QTemporaryDir> m_temporary;
    QDir m_home;
    QString m_info;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_script;
    // What the script handed to Glimra.
    QString m_url;
    QString m_key;
    QNetworkAccessManager m_network;
};

void LocalServerTest::init()
{
    m_temporary = std::make_unique<QTemporaryDir>();
    m_home = QDir(m_temporary->path());
    m_info = home(QStringLiteral("Glimra.info"));
    QFile info(m_info);
    QVERIFY(info.open(QIODevice::WriteOnly) && info.write(kShippedInfo) == kShippedInfo.size());
    // A port of its own, so that the test never meets a real session's server.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    m_port = probe.serverPort();
}

void LocalServerTest::cleanup()
{
    stop();
    qunsetenv("GLIMRA_UPLOAD_URL");
}

bool LocalServerTest::start(const QMap<QString, QString> &environment)
{
    m_script = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("GLIMRA_UPLOAD_URL"));
    env.remove(QStringLiteral("GLIMRA_UPLOAD_API_KEY"));
    // A session of its own: the test run's mark would have its end stop the whole test run.
    env.remove(QStringLiteral("GLIMRA_SESSION_MARK"));
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("GLIMRA_LOCAL_SERVER_PORT"), QString::number(m_port));
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    m_script->setProcessEnvironment(env);
    m_script->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_script->start(QStringLiteral("bash"),
                    {"-c",
                     "set -euo pipefail\n"
                     "source \"$0/scripts/lib/session.sh\"\n"
                     "session_begin glimra-run-test\n"
                     "source \"$0/scripts/lib/local-upload-server.sh\"\n"
                     "local_upload_server_start \"$1\" \"$2\"\n"
                     "printf 'url=%s\\nkey=%s\\n' \"${GLIMRA_UPLOAD_URL:-}\" \"${GLIMRA_UPLOAD_API_KEY:-}\"\n"
                     "read -r _ || true\n",
                     QStringLiteral(GLIMRA_SOURCE_DIR), QStringLiteral(GLIMRA_UPLOAD_SERVER), m_info});
    QByteArray output;
    while (!output.contains("key=") || !output.endsWith('\n')) {
        if (!m_script->waitForReadyRead(60000))
            return false;
        output += m_script->readAllStandardOutput();
    }
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("url="))
            m_url = QString::fromUtf8(line.mid(4));
        else if (line.startsWith("key="))
            m_key = QString::fromUtf8(line.mid(4));
    }
    return true;
}

void LocalServerTest::stop()
{
    if (!m_script)
        return;
    m_script->closeWriteChannel();
    if (!m_script->waitForFinished(30000))
        m_script->kill();
    m_script.reset();
}

bool LocalServerTest::serverAnswers() const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    return socket.waitForConnected(2000);
}

void LocalServerTest::firstRunUploadsToLocalServer()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    QVERIFY(!QFile::exists(keysFile()));
    QVERIFY(start());
    QCOMPARE(m_url, QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    QVERIFY2(m_key.size() >= 43, qPrintable(m_key));
    QFile keys(keysFile());
    QVERIFY(keys.open(QIODevice::ReadOnly));
    QCOMPARE(keys.readAll().trimmed(), m_key.toUtf8());
    QCOMPARE(modeOf(keysFile()), 0600);
    QCOMPARE(modeOf(QFileInfo(keysFile()).path()), 0700);

    // Glimra after onboarding with "App Cloud" chosen, started with what the script handed over.
    const QString captures = home(QStringLiteral("Captures"));
    DefaultsStore defaults(home(QStringLiteral(".config/Glimra/Glimra.conf")));
    defaults.setString(AppState::saveDirectoryKey, captures);
    defaults.setBool(AppState::onboardingCompleteKey, true);
    MacOSKeychainService keychain;
    {
        test::TemporaryDefaults scratch;
        AppState chosen(scratch.store());
        chosen.setActiveUploadProvider(UploadProviderType::customEndpoint);
        test::waitFor(chosen.persistUploadSettings(keychain));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_URL"), m_url);
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_API_KEY"), m_key);
    QProcess glimra;
    glimra.setProcessEnvironment(environment);
    glimra.start(QStringLiteral(GLIMRA_PROGRAM), {QStringLiteral("--background")});
    QByteArray log;
    QObject::connect(&glimra, &QProcess::readyReadStandardError, [&] { log += glimra.readAllStandardError(); });
    QVERIFY2(QTest::qWaitFor([&] { return log.contains("Global hotkeys registered"); }, 30000), log);
    test::pressKeys(QStringLiteral("alt+shift+super+5"));
    QVERIFY2(QTest::qWaitFor([&] { return log.contains("Workflow succeeded"); }, 60000), log);

    // The link on the clipboard serves exactly the saved capture.
    const QStringList saved = QDir(captures).entryList({QStringLiteral("*.png")}, QDir::Files);
    QCOMPARE(saved.size(), 1);
    QFile capture(QDir(captures).filePath(saved.first()));
    QVERIFY(capture.open(QIODevice::ReadOnly));
    const QByteArray bytes = capture.readAll();
    const QString link = QString::fromUtf8(test::readClipboard(QStringLiteral("UTF8_STRING")));
    QVERIFY2(link.startsWith(m_url + QStringLiteral("/f/")), qPrintable(link));
    QVERIFY(request(m_network, "GET", QUrl(link)).body == bytes);
    glimra.terminate();
    QVERIFY(glimra.waitForFinished(30000));
    test::waitFor(keychain.deleteSecret(AppState::providerAccount));

    // The session's end stops the server; the next run keeps the key, and the link works again.
    stop();
    QVERIFY(!serverAnswers());
    const QString firstKey = m_key;
    QVERIFY(start());
    QCOMPARE(m_key, firstKey);
    QVERIFY(request(m_network, "GET", QUrl(link)).body == bytes);
}

void LocalServerTest::configuredBuildStartsNothing_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::newRow("key in Glimra.info") << QByteArray(kShippedInfo).replace("Key = ", "Key = k-shipped") << ""
                                        << "";
    QTest::newRow("key in the environment") << kShippedInfo << "GLIMRA_UPLOAD_API_KEY" << "k-own";
    QTest::newRow("address in the environment") << kShippedInfo << "GLIMRA_UPLOAD_URL" << "https://shots.example.test";
}

void LocalServerTest::configuredBuildStartsNothing()
{
    QFETCH(QByteArray, info);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFile file(m_info);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(info) == info.size());
    file.close();
    QMap<QString, QString> environment;
    if (!variable.isEmpty())
        environment.insert(variable, value);
    QVERIFY(start(environment));
    QCOMPARE(variable == QLatin1String("GLIMRA_UPLOAD_URL") ? m_url : m_key, value);
    QVERIFY(!serverAnswers());
    QVERIFY(!QFile::exists(keysFile()));

    if (variable == QLatin1String("GLIMRA_UPLOAD_URL")) {
        // The address given at run time stands for the one in Glimra.info.
        qputenv("GLIMRA_UPLOAD_URL", value.toUtf8());
        QCOMPARE(GlimraUploadConfiguration(m_info).resolveEndpointURL(), QUrl(value));
        qputenv("GLIMRA_UPLOAD_URL", "not a url");
        QVERIFY_THROWS_EXCEPTION(AppError, GlimraUploadConfiguration(m_info).resolveEndpointURL());
    }
}

void LocalServerTest::portTakenByAnotherServer_data()
{
    QTest::addColumn<bool>("sameKey");
    QTest::newRow("another session of this user: shared") << true;
    QTest::newRow("another user's server: another port") << false;
}

void LocalServerTest::portTakenByAnotherServer()
{
    QFETCH(bool, sameKey);
    const QString keys = home(QStringLiteral("other-keys"));
    QFile other(keys);
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write(kKey + "\n") > 0);
    other.close();
    ServerProcess taken({"--storage", home(QStringLiteral("other-captures")), "--keys", keys});
    QVERIFY(taken.running());
    m_port = taken.port();
    if (sameKey) {
        QVERIFY(QDir().mkpath(QFileInfo(keysFile()).path()));
        QVERIFY(QFile::copy(keys, keysFile()));
    }
    QVERIFY(start());
    QCOMPARE(QUrl(m_url).port() == m_port, sameKey);
    // Whichever server the script handed over takes the key it handed over.
    const QString png = home(QStringLiteral("capture.png"));
    QFile file(png);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(noisePng(8)) > 0);
    file.close();
    const QString link = uploadWithGlimra(m_network, m_url, png, m_key.toUtf8());
    QVERIFY2(link.startsWith(m_url + QStringLiteral("/f/")), qPrintable(link));
}

QTEST_MAIN(LocalServerTest)
#include "tst_localserver.moc"
