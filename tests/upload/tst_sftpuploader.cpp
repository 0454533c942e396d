#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "app/AppError.h"
#include "app/Logging.h"
#include "support/TestSupport.h"
#include "upload/SFTPUploader.h"

using namespace glimra;

// Runs against the sshd that the test command starts on 127.0.0.1 (GLIMRA_TEST_SSH_*).
class SFTPUploaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pathRules_data();
    void pathRules();
    void landsAtThePathOfTheFolder_data();
    void landsAtThePathOfTheFolder();
    void missingParentIsNoSuchFile();
    void connectionFailures_data();
    void connectionFailures();
    void emptyPasswordContactsNothing();
    void testConnectionResolvesWithoutWriting();
    void changedHostKeyIsRefused();

private:
    SFTPTargetConfiguration target(const QString &remotePath) const;
    // The location, or the error's debug description.
    QString upload(const SFTPTargetConfiguration &target, const QString &password);
    QString testConnection(const QString &remotePath);
    QString makeServerFolder(const QString &relative);


    QString m_home;
    QString m_password;
    int m_port = 0;
    QTemporaryDir m_local;
    QString m_file;
    QString m_name;
    QString m_knownHosts;
    QStringList m_serverPaths;
    std::unique_ptr<logging::LogCapture> m_logs;
};

void SFTPUploaderTest::initTestCase()
{
    m_port = qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT");
    if (!m_port)
        QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
    m_home = qEnvironmentVariable("GLIMRA_TEST_SSH_HOME");
    m_password = qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD");
    m_knownHosts = m_local.filePath(QStringLiteral("state/Glimra/known_hosts"));
}

void SFTPUploaderTest::init()
{
    m_name = QStringLiteral("Glimra_window_%1.png").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    m_file = m_local.filePath(m_name);
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Larger than one write piece, so the chunked write is exercised.
    QByteArray bytes(200 * 1024 + 7, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 % 251);
    file.write(bytes);
    m_logs = std::make_unique<logging::LogCapture>();
}

void SFTPUploaderTest::cleanup()
{
    // The password must never reach a log line, whatever happened.
    QVERIFY(m_logs->matching(m_password).isEmpty());
    m_logs.reset();
    for (const QString &path : std::as_const(m_serverPaths)) {
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    m_serverPaths.clear();
}

SFTPTargetConfiguration SFTPUploaderTest::target(const QString &remotePath) const
{
    return {QStringLiteral("127.0.0.1"), m_port, qEnvironmentVariable("GLIMRA_TEST_SSH_USER"), remotePath};
}

QString SFTPUploaderTest::upload(const SFTPTargetConfiguration &t, const QString &password)
{
    SFTPUploader uploader(m_knownHosts);
    try {
        return test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(m_file), t, password));
    } catch (const AppError &error) {
        return error.debugDescription();
    }
}

QString SFTPUploaderTest::testConnection(const QString &remotePath)
{
    SFTPUploader uploader(m_knownHosts);
    try {
        test::waitFor(uploader.testConnection(target(remotePath), m_password));
        return QStringLiteral("ok");
    } catch (const AppError &error) {
        return error.debugDescription();
    }
}

QString SFTPUploaderTest::makeServerFolder(const QString &relative)
{
    const QString path = m_home + u'/' + relative;
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
    m_serverPaths.append(m_home + u'/' + relative.section(u'/', 0, 0));
    return path;
}

void SFTPUploaderTest::pathRules_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fallback");
    QTest::newRow("empty") << "" << "/" << "/a.png" << "a.png";
    QTest::newRow("blank") << " \n" << "/" << "/a.png" << "a.png";
    QTest::newRow("relative") << "uploads" << "/uploads" << "/uploads/a.png" << "/uploads/a.png";
    QTest::newRow("trailing slash") << "/uploads/" << "/uploads/" << "/uploads/a.png" << "/uploads/a.png";
    QTest::newRow("tilde kept") << "~/shots" << "/~/shots" << "/~/shots/a.png" << "/~/shots/a.png";
    // One left-to-right pass: "///" keeps a double slash.
    QTest::newRow("double slashes") << "//srv//x//" << "//srv//x//" << "/srv/x//a.png" << "/srv/x/a.png";
}

void SFTPUploaderTest::pathRules()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, dir);
    QFETCH(QString, file);
    QFETCH(QString, fallback);
    QCOMPARE(SFTPUploader::normalizeRemoteDirectory(remotePath), dir);
    QCOMPARE(SFTPUploader::remoteFilePath(dir, QStringLiteral("a.png")), file);
    QCOMPARE(SFTPUploader::fallbackPath(dir, QStringLiteral("a.png")), fallback);
}

void SFTPUploaderTest::landsAtThePathOfTheFolder_data()
{
    QTest::addColumn<QString>("remotePath"); // "<home>": the test user's home, "<dir>": a fresh name
    QTest::addColumn<QString>("precreate");  // folder made before the upload, or empty
    QTest::addColumn<QString>("folder");     // where the file lands, and the folder of the location
    // "/" is not writable for the user: the retry writes the bare name into the login folder,
    // while the location still names "/".
    QTest::newRow("empty") << "" << "" << "<home>";
    QTest::newRow("blank") << "  \n" << "" << "<home>";
    // A relative folder is taken from the root.
    QTest::newRow("relative") << "tmp/<dir>" << "" << "/tmp/<dir>";
    QTest::newRow("trailing slash") << "<home>/<dir>/" << "" << "<home>/<dir>";
    QTest::newRow("existing folder") << "<home>/<dir>" << "<home>/<dir>" << "<home>/<dir>";
    QTest::newRow("nested, one level made") << "<home>/<dir>/sub" << "<home>/<dir>" << "<home>/<dir>/sub";
}

void SFTPUploaderTest::landsAtThePathOfTheFolder()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, precreate);
    QFETCH(QString, folder);
    const QString dir = QStringLiteral("t-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    for (QString *text : {&remotePath, &precreate, &folder})
        text->replace(QLatin1String("<home>"), m_home).replace(QLatin1String("<dir>"), dir);
    if (!precreate.isEmpty()) {
        QDir().mkpath(precreate);
        QFile::setPermissions(precreate, QFileDevice::Permissions(0x7777));
    }
    const QString landed = folder + u'/' + m_name;
    m_serverPaths << landed << m_home + u'/' + dir << QStringLiteral("/tmp/") + dir;

    const QString result = upload(target(remotePath), m_password);
    const QString locationFolder = remotePath.trimmed().isEmpty() ? QString() : folder;
    QCOMPARE(result, QStringLiteral("sftp://127.0.0.1:") + QString::number(m_port) + locationFolder + u'/' + m_name);
    QVERIFY2(QFileInfo::exists(landed), qPrintable(landed));
    QFile original(m_file), copy(landed);
    QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), original.readAll());
    QVERIFY(m_logs->contains(QStringLiteral("com.glimra.app.sftp info SFTP upload succeeded endpoint=") + result));
}

void SFTPUploaderTest::missingParentIsNoSuchFile()
{
    const QString folder = m_home + QStringLiteral("/missing-") + QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral("/b");
    const QString result = upload(target(folder), m_password);
    QVERIFY2(result.startsWith(QLatin1String("uploadFailed(SSH_FX_NO_SUCH_FILE: ")), qPrintable(result));
    QCOMPARE(m_logs->matching(QStringLiteral("Retrying upload with fallbackPath=") + folder + u'/' + m_name).size(), 1);
    QCOMPARE(m_logs->matching(QStringLiteral("sftp error SFTP upload failed: code=SSH_FX_NO_SUCH_FILE message=")).size(), 1);
    QVERIFY(!QFileInfo::exists(folder));
}

void SFTPUploaderTest::connectionFailures_data()
{
    QTest::addColumn<bool>("wrongPassword");
    QTest::newRow("wrong password") << true;
    QTest::newRow("closed port") << false;
}

void SFTPUploaderTest::connectionFailures()
{
    QFETCH(bool, wrongPassword);
    SFTPTargetConfiguration t = target(QString());
    if (!wrongPassword) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        t.port = probe.serverPort();
    }
    const QString result = upload(t, wrongPassword ? m_password + QStringLiteral("x") : m_password);
    QVERIFY2(result.startsWith(QLatin1String("networkFailed(")) && result.size() > 16, qPrintable(result));
    QCOMPARE(m_logs->matching(QStringLiteral("com.glimra.app.sftp error SSH connect failed: ")).size(), 1);
    QVERIFY(!QFileInfo::exists(m_home + u'/' + m_name));
}

void SFTPUploaderTest::emptyPasswordContactsNothing()
{
    QCOMPARE(upload(target(QString()), QString()), QStringLiteral("invalidConfiguration(Missing SFTP password)"));
    QCOMPARE(testConnection(QString()).isEmpty(), false);
    SFTPUploader uploader(m_knownHosts);
    QVERIFY_THROWS_EXCEPTION(AppError, test::waitFor(uploader.testConnection(target(QString()), QString())));
    QVERIFY(m_logs->contains(QStringLiteral("com.glimra.app.sftp error SFTP upload failed: missing password")));
    QVERIFY(m_logs->contains(QStringLiteral("com.glimra.app.sftp error SFTP test connection failed: missing password")));
    QVERIFY(m_logs->matching(QStringLiteral("SFTP upload start")).isEmpty());
}

void SFTPUploaderTest::testConnectionResolvesWithoutWriting()
{
    const QString folder = makeServerFolder(QStringLiteral("probe-") + QUuid::createUuid().toString(QUuid::Id128).left(8));
    QCOMPARE(testConnection(folder), QStringLiteral("ok"));
    QVERIFY(QDir(folder).isEmpty());
    QVERIFY(m_logs->contains(QStringLiteral("com.glimra.app.sftp info SFTP test connection succeeded host=127.0.0.1")));

    // The server resolves a missing last component; a missing parent it cannot.
    const QString missing = folder + QStringLiteral("/not-there/deeper");
    const QString result = testConnection(missing);
    QVERIFY2(result.startsWith(QLatin1String("uploadFailed(SSH_FX_NO_SUCH_FILE: ")), qPrintable(result));
    QVERIFY(!QFileInfo::exists(missing));
}

void SFTPUploaderTest::changedHostKeyIsRefused()
{
    const QString folder = makeServerFolder(QStringLiteral("hk-") + QUuid::createUuid().toString(QUuid::Id128).left(8));
    QVERIFY(upload(target(folder), m_password).startsWith(QLatin1String("sftp://")));
    QFile known(m_knownHosts);
    QVERIFY(known.open(QIODevice::ReadOnly));
    const QByteArray recorded = known.readAll();
    known.close();
    QVERIFY2(recorded.startsWith("[127.0.0.1]:" + QByteArray::number(m_port) + " "), recorded.constData());

    // The server now presents another key than the one recorded on first use.
    QTemporaryDir keyDir;
    QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                               {"-q", "-t", "ed25519", "-N", "", "-f", keyDir.filePath(QStringLiteral("k"))}), 0);
    QFile otherKey(keyDir.filePath(QStringLiteral("k.pub")));
    QVERIFY(otherKey.open(QIODevice::ReadOnly));
    const QList<QByteArray> parts = otherKey.readAll().split(' ');
    QVERIFY(known.open(QIODevice::WriteOnly | QIODevice::Truncate));
    known.write("[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + parts[0] + ' ' + parts[1] + '\n');
    known.close();

    QFile::remove(folder + u'/' + m_name);
    const QString result = upload(target(folder), m_password);
    QVERIFY2(result.startsWith(QStringLiteral("networkFailed(The host key of 127.0.0.1:%1 has changed").arg(m_port)),
             qPrintable(result));
    QVERIFY(!QFileInfo::exists(folder + u'/' + m_name));
}

QTEST_GUILESS_MAIN(SFTPUploaderTest)
#include "tst_sftpuploader.moc"
