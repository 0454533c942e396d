/*
 * Integration tests for SFTPUploader, run against a local sshd whose port, home, user, password
 * and host key come from GLIMRA_TEST_SSH_* variables. The suite skips when no port is given.
 * Before each test, init makes a fresh local file, a known_hosts path that does not exist yet, and
 * a log capture. After each test, cleanup checks that the password never reached a log line and
 * deletes the server paths the test registered. Helpers wrap the uploader's calls and turn an
 * AppError into its debug description, so outcomes compare as plain text. A TcpRelay between
 * uploader and server adds delay, or stalls after 100 KiB, to exercise timeouts, cancellation and
 * thread use. Pending and startUpload let a test watch an upload that is still running.
 */
#include <QDir>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <unistd.h>

#include "core/AppError.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"
#include "upload/SFTPUploader.h"

using namespace glimra;

// Runs against the sshd that the test command starts on 127.0.0.1 (GLIMRA_TEST_SSH_*).
class SFTPUploaderTest : public QObject
{
    Q_OBJECT

private slots:
    // Reads the sshd settings once for the whole test case. Without a port every test is skipped.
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
    void knownHosts_data();
    void knownHosts();
    void portOutOfRange_data();
    void portOutOfRange();
    void hostNameProblems_data();
    void hostNameProblems();
    void failedWriteReportsTheServerStatus();
    void longLinkCarriesTheWholeFile();
    void stalledTransferFailsAfterTheTimeout();
    void cancellingStopsTheTransfer();
    void stuckUploadsLeaveThePoolFree();
    void connectionsLeaveNothingOpen();
    void removeFileTakesTheUploadOff();

private:
    // Builds a target for the local sshd and its test user, pointing at the given remote folder.
    SFTPTargetConfiguration target(const QString &remotePath) const;
    // The location, or the error's debug description.
    QString upload(const SFTPTargetConfiguration &target, const QString &password);
    // Returns "ok" when the probe succeeds, or the error's debug description, so callers compare
    // one string.
    QString testConnection(const QString &remotePath);
    // Creates the folder on the server side, opens it to everyone and registers its top component
    // for cleanup.
    QString makeServerFolder(const QString &relative);
    // A folder of a new name: the prefix and a few random characters.
    QString freshServerFolder(const QString &prefix);
    // A fresh folder reached through the relay, which is made to die once 100 KiB went into it;
    // port 0 when the relay cannot listen.
    SFTPTargetConfiguration deadLinkTarget(test::TcpRelay &relay, const QString &prefix);
    // The outcome of an upload started now, known once done is true.
    struct Pending
    {
        // Either the location, "cancelled", or the error's debug description.
        QString outcome;
        // Set only after outcome has been written, so readers that poll it see a complete result.
        bool done = false;
        // Holds the watching coroutine that fills outcome and done.
        QCoro::Task<> task;
    };
    // Starts the upload without waiting for it; the returned Pending is filled in as the upload
    // ends.
    std::unique_ptr<Pending> startUpload(SFTPUploader &uploader, const SFTPTargetConfiguration &target,
                                         CancellationToken token);


    // The test user's home as a local path. The tests inspect server files directly, so the server
    // and the test share one filesystem.
    QString m_home;
    QString m_password;
    int m_port = 0;
    // Holds the local file and every per-test known_hosts path for the whole test case.
    QTemporaryDir m_local;
    QString m_file;
    QString m_name;
    QString m_knownHosts;
    // Top-level server paths that cleanup deletes; entries that were never created are simply not
    // found.
    QStringList m_serverPaths;
    // Recreated for every test so each test's log assertions see only its own lines.
    std::unique_ptr<logging::LogCapture> m_logs;
};

void SFTPUploaderTest::initTestCase()
{
    // qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, which triggers
    // the skip.
    m_port = qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT");
    if (!m_port)
        QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
    m_home = qEnvironmentVariable("GLIMRA_TEST_SSH_HOME");
    m_password = qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD");
}

// Runs before every test row and gives each row its own file name, host-key file and log capture.
void SFTPUploaderTest::init()
{
    // Each test starts without recorded host keys.
    m_knownHosts = m_local.filePath(QStringLiteral("state-%1/Glimra/known_hosts").arg(QUuid::createUuid().toString(QUuid::Id128)));
    // Eight hex characters make the name unique, so files uploaded by different tests never
    // collide in a shared folder.
    m_name = QStringLiteral("Glimra_window_%1.png").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    m_file = m_local.filePath(m_name);
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Larger than one write piece, so the chunked write is exercised.
    QByteArray bytes(200 * 1024 + 7, '\0');
    // The value i*31%251 repeats every 251 bytes, which no power-of-two piece size divides. A
    // piece written at the wrong offset therefore changes the content. For example, byte 1 is 31
    // and byte 9 is 279%251=28.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 % 251);
    file.write(bytes);
    m_logs = std::make_unique<logging::LogCapture>();
}

// Runs after every row, including failed ones, so server files do not leak into later rows.
void SFTPUploaderTest::cleanup()
{
    // The password must never reach a log line, whatever happened.
    QVERIFY(m_logs->matching(m_password).isEmpty());
    // The capture is dropped before deleting, so cleanup's own work is not recorded for the next
    // test.
    m_logs.reset();
    // Registered paths can be whole folder trees or single uploaded files, so each kind is removed
    // its own way.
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
    // Aggregate order is host, port, user, remote path; tests then overwrite single fields such as
    // port or host.
    return {QStringLiteral("127.0.0.1"), m_port, qEnvironmentVariable("GLIMRA_TEST_SSH_USER"), remotePath};
}

QString SFTPUploaderTest::upload(const SFTPTargetConfiguration &t, const QString &password)
{
    // A new uploader for each call, but with the test's known_hosts path, so a key recorded by the
    // first call is checked by the later ones.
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
    // Example: relative "probe-1a2b3c4d" becomes "<home>/probe-1a2b3c4d".
    const QString path = m_home + u'/' + relative;
    QDir().mkpath(path);
    // In Qt's flag encoding 0x7777 grants read, write and execute to owner, user, group and
    // others, so the server user can write into the folder.
    QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
    // Only the first component is registered, so removing it takes the whole tree. For example,
    // "a/b/c" registers "<home>/a".
    m_serverPaths.append(m_home + u'/' + relative.section(u'/', 0, 0));
    return path;
}

QString SFTPUploaderTest::freshServerFolder(const QString &prefix)
{
    // Example: prefix "hk-" gives a folder like "<home>/hk-" followed by eight hex characters.
    return makeServerFolder(prefix + QUuid::createUuid().toString(QUuid::Id128).left(8));
}

SFTPTargetConfiguration SFTPUploaderTest::deadLinkTarget(test::TcpRelay &relay, const QString &prefix)
{
    // The stall limit is set before listening, so every relayed connection dies after 100 KiB of
    // upload.
    relay.stallAfter(100 * 1024);
    SFTPTargetConfiguration t = target(freshServerFolder(prefix));
    // Port 0 marks a relay that could not listen; every caller verifies a non-zero port first.
    t.port = relay.listen() ? relay.port() : 0;
    return t;
}

void SFTPUploaderTest::pathRules_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fallback");
    // An empty path means the root, and the fallback is the bare name, which the server resolves
    // in the login folder.
    QTest::newRow("empty") << "" << "/" << "/a.png" << "a.png";
    QTest::newRow("blank") << " \n" << "/" << "/a.png" << "a.png";
    // A relative path is anchored at the root, and the fallback equals the primary path.
    QTest::newRow("relative") << "uploads" << "/uploads" << "/uploads/a.png" << "/uploads/a.png";
    // The normalized directory keeps its trailing slash, yet the file path does not double it.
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
    // The later two calls take the expected normalized directory, not the raw input, so each
    // function is checked on its own.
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
    // Only the parent exists beforehand, so the uploader must create the last folder itself.
    QTest::newRow("nested, one level made") << "<home>/<dir>/sub" << "<home>/<dir>" << "<home>/<dir>/sub";
}

void SFTPUploaderTest::landsAtThePathOfTheFolder()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, precreate);
    QFETCH(QString, folder);
    // One fresh name per row, e.g. "t-" plus eight hex characters, shared by all three columns.
    const QString dir = QStringLiteral("t-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    // Replaces the placeholders in all three columns. For example, "<home>/<dir>/sub" becomes
    // "<home>/t-…/sub".
    for (QString *text : {&remotePath, &precreate, &folder})
        text->replace(QLatin1String("<home>"), m_home).replace(QLatin1String("<dir>"), dir);
    if (!precreate.isEmpty()) {
        QDir().mkpath(precreate);
        QFile::setPermissions(precreate, QFileDevice::Permissions(0x7777));
    }
    const QString landed = folder + u'/' + m_name;
    // Registers the landed file and both roots a row may create under, whichever this row uses.
    m_serverPaths << landed << m_home + u'/' + dir << QStringLiteral("/tmp/") + dir;

    const QString result = upload(target(remotePath), m_password);
    const QString locationFolder = remotePath.trimmed().isEmpty() ? QString() : folder;
    QCOMPARE(result, QStringLiteral("sftp://127.0.0.1:") + QString::number(m_port) + locationFolder + u'/' + m_name);
    QVERIFY2(QFileInfo::exists(landed), qPrintable(landed));
    QFile original(m_file), copy(landed);
    QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    // Byte-for-byte comparison of the 200 KiB file proves every written piece arrived in order.
    QCOMPARE(copy.readAll(), original.readAll());
    // The success log carries the same location string the call returned.
    QVERIFY(m_logs->contains(QStringLiteral("com.glimra.app.sftp info SFTP upload succeeded endpoint=") + result));
}

void SFTPUploaderTest::missingParentIsNoSuchFile()
{
    // Two levels are missing, "missing-…" and "b", so neither the primary write nor the retry can
    // succeed.
    const QString folder = m_home + QStringLiteral("/missing-") + QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral("/b");
    const QString result = upload(target(folder), m_password);
    // The error reported comes from the last attempt, with the server's status name leading the
    // message.
    QVERIFY2(result.startsWith(QLatin1String("uploadFailed(SSH_FX_NO_SUCH_FILE: ")), qPrintable(result));
    // Exactly one retry is logged, and it targets folder/name, the fallback for a non-root folder.
    QCOMPARE(m_logs->matching(QStringLiteral("Retrying upload with fallbackPath=") + folder + u'/' + m_name).size(), 1);
    QCOMPARE(m_logs->matching(QStringLiteral("sftp error SFTP upload failed: code=SSH_FX_NO_SUCH_FILE message=")).size(), 1);
    // The uploader creates no folders on the way when more than one level is missing.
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
        // The probe takes a free local port and closes it when the block ends, so the upload meets
        // a refused connection.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        t.port = probe.serverPort();
    }
    const QString result = upload(t, wrongPassword ? m_password + QStringLiteral("x") : m_password);
    // "networkFailed(" plus ")" is 15 characters; requiring more than 16 demands an actual message
    // inside.
    QVERIFY2(result.startsWith(QLatin1String("networkFailed(")) && result.size() > 16, qPrintable(result));
    QCOMPARE(m_logs->matching(QStringLiteral("com.glimra.app.sftp error SSH connect failed: ")).size(), 1);
    // A failed connection leaves nothing in the login folder.
    QVERIFY(!QFileInfo::exists(m_home + u'/' + m_name));
}

void SFTPUploaderTest::emptyPasswordContactsNothing()
{
    QCOMPARE(upload(target(QString()), QString()), QStringLiteral("invalidConfiguration(Missing SFTP password)"));
    QCOMPARE(testConnection(QString()).isEmpty(), false);
    SFTPUploader uploader(m_knownHosts);
    // Calls the uploader directly with an empty password, since the helper always passes the real
    // one.
    QVERIFY_THROWS_EXCEPTION(AppError, test::waitFor(uploader.testConnection(target(QString()), QString())));
    QVERIFY(m_logs->contains(QStringLiteral("com.glimra.app.sftp error SFTP upload failed: missing password")));
    QVERIFY(m_logs->contains(QStringLiteral("com.glimra.app.sftp error SFTP test connection failed: missing password")));
    // No "upload start" line proves the empty password was rejected before any connection was
    // made.
    QVERIFY(m_logs->matching(QStringLiteral("SFTP upload start")).isEmpty());
}

void SFTPUploaderTest::testConnectionResolvesWithoutWriting()
{
    const QString folder = freshServerFolder(QStringLiteral("probe-"));
    QCOMPARE(testConnection(folder), QStringLiteral("ok"));
    // A successful probe writes nothing into the folder it checks.
    QVERIFY(QDir(folder).isEmpty());
    QVERIFY(m_logs->contains(QStringLiteral("com.glimra.app.sftp info SFTP test connection succeeded host=127.0.0.1")));

    // The server resolves a missing last component; a missing parent it cannot.
    const QString missing = folder + QStringLiteral("/not-there/deeper");
    const QString result = testConnection(missing);
    QVERIFY2(result.startsWith(QLatin1String("uploadFailed(SSH_FX_NO_SUCH_FILE: ")), qPrintable(result));
    QVERIFY(!QFileInfo::exists(missing));

    // A missing last component resolves, but no upload could land there: the test says so.
    const QString last = folder + QStringLiteral("/not-yet");
    const QString lastResult = testConnection(last);
    QVERIFY2(lastResult.startsWith(QLatin1String("uploadFailed(SSH_FX_NO_SUCH_FILE: ")), qPrintable(lastResult));
    QVERIFY(!QFileInfo::exists(last));

    // A file where the folder should be, or a folder closed to writing for everyone.
    QFile file(folder + QStringLiteral("/a-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The probe distinguishes a file in the folder's place from a missing folder.
    QCOMPARE(testConnection(file.fileName()), QStringLiteral("uploadFailed(") + file.fileName() + QStringLiteral(" is not a folder)"));
    const QString closed = folder + QStringLiteral("/closed");
    QVERIFY(QDir().mkpath(closed));
    // Owner read+execute gives 5, group nothing gives 0, others read+execute gives 5: mode 0505,
    // with no write bit for anyone.
    QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther));
    QCOMPARE(testConnection(closed), QStringLiteral("uploadFailed(") + closed + QStringLiteral(" is not writable (mode 0505))"));
    // Only "a-file" and "closed" remain, so none of the probes left anything behind.
    QVERIFY(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size() == 2);
}

void SFTPUploaderTest::changedHostKeyIsRefused()
{
    const QString folder = freshServerFolder(QStringLiteral("hk-"));
    // The first upload trusts the unknown key and records it in the test's known_hosts file.
    QVERIFY(upload(target(folder), m_password).startsWith(QLatin1String("sftp://")));
    QFile known(m_knownHosts);
    QVERIFY(known.open(QIODevice::ReadOnly));
    const QByteArray recorded = known.readAll();
    known.close();
    // A non-default port is recorded in the bracketed "[host]:port key" form.
    QVERIFY2(recorded.startsWith("[127.0.0.1]:" + QByteArray::number(m_port) + " "), recorded.constData());

    // The server now presents another key than the one recorded on first use.
    QTemporaryDir keyDir;
    // An ed25519 key pair with an empty passphrase, written as "k" and "k.pub" in a temporary
    // folder.
    QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                               {"-q", "-t", "ed25519", "-N", "", "-f", keyDir.filePath(QStringLiteral("k"))}), 0);
    QFile otherKey(keyDir.filePath(QStringLiteral("k.pub")));
    QVERIFY(otherKey.open(QIODevice::ReadOnly));
    // A public key line splits on spaces into type, base64 key and comment; the first two are
    // used.
    const QList<QByteArray> parts = otherKey.readAll().split(' ');
    QVERIFY(known.open(QIODevice::WriteOnly | QIODevice::Truncate));
    known.write("[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + parts[0] + ' ' + parts[1] + '\n');
    known.close();

    // The first upload is removed so the later check shows the refused upload wrote nothing.
    QFile::remove(folder + u'/' + m_name);
    const QString result = upload(target(folder), m_password);
    QVERIFY2(result.startsWith(QStringLiteral("networkFailed(The host key of 127.0.0.1:%1 has changed").arg(m_port)),
             qPrintable(result));
    QVERIFY(!QFileInfo::exists(folder + u'/' + m_name));
}

namespace {

// Returns empty on any open failure, so a missing file, an unreadable file and an empty file give
// the same result.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int openDescriptors()
{
    // Counts this process's open descriptors through /proc on Linux. The System flag also lists
    // entries that link to sockets and pipes.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace

std::unique_ptr<SFTPUploaderTest::Pending> SFTPUploaderTest::startUpload(SFTPUploader &uploader,
                                                                         const SFTPTargetConfiguration &t,
                                                                         CancellationToken token)
{
    // Allocated on the heap so the pointer given to the coroutine stays valid while the unique_ptr
    // itself is moved.
    auto pending = std::make_unique<Pending>();
    // Everything comes in as parameters rather than captures. The coroutine frame keeps its
    // parameters, while a lambda's captures would die with the lambda object at the end of the
    // statement.
    auto watch = [](QCoro::Task<QString> upload, Pending *into) -> QCoro::Task<> {
        try {
            into->outcome = co_await std::move(upload);
        } catch (const CancellationError &) {
            // Cancellation gets its own outcome, so tests can tell it apart from a reported error.
            into->outcome = QStringLiteral("cancelled");
        } catch (const AppError &error) {
            into->outcome = error.debugDescription();
        }
        into->done = true;
    };
    pending->task = watch(uploader.uploadFile(QUrl::fromLocalFile(m_file), t, m_password, token), pending.get());
    return pending;
}

void SFTPUploaderTest::knownHosts_data()
{
    // In the file: <name> the host's name, <key> the server's key, <other> another key.
    QTest::addColumn<QByteArray>("known"); // "-": no file; "/": a folder in its place
    QTest::addColumn<QString>("outcome");  // "ok", or the error; <path> the file, <where> host:port
    QTest::addColumn<bool>("recorded");    // the key was added to the file

    // With no file, the key is trusted on first use and the file is created with one line.
    QTest::newRow("no file") << QByteArray("-") << "ok" << true;
    // The last line lacks a newline, so one must be added before the new host line is appended.
    QTest::newRow("other hosts, last line unended") << QByteArray("example.org <other>") << "ok" << true;
    QTest::newRow("recorded") << QByteArray("<name> <key>\n") << "ok" << false;
    QTest::newRow("recorded, CRLF") << QByteArray("<name> <key>\r\n") << "ok" << false;
    QTest::newRow("recorded, tabs") << QByteArray("<name>\t<key>\n") << "ok" << false;
    // A comma list with a wildcard port matches the bracketed name; the trailing comment is
    // ignored.
    QTest::newRow("recorded for a pattern") << QByteArray("other.org,[127.0.0.1]:* <key> comment\n") << "ok" << false;
    // An OpenSSH hashed name matches only when the HMAC of the host name is computed and compared.
    QTest::newRow("recorded, hashed name") << QByteArray("<hashed> <key>\n") << "ok" << false;
    // The negation excludes this host from the wildcard, so the other key does not apply and
    // first-use trust follows.
    QTest::newRow("other key, host negated") << QByteArray("*,!<name> <other>\n") << "ok" << true;

    const QString changed = QStringLiteral("networkFailed(The host key of <where> has changed since the last connection; "
                                           "refusing to connect. If the server was reinstalled, remove its line from <path>.)");
    // A line for this host with a different key refuses the connection and leaves the file
    // untouched.
    QTest::newRow("changed") << QByteArray("<name> <other>\n") << changed << false;
    QTest::newRow("changed, CRLF") << QByteArray("# mine\n<name> <other>\r\n") << changed << false;
    QTest::newRow("changed, tabs") << QByteArray("<name>\t<other>\n") << changed << false;

    const QString damaged = QStringLiteral("networkFailed(Line %1 of the known hosts file <path> is meant for <where> but "
                                           "cannot be read; refusing to connect. Mend or remove that line.)");
    QTest::newRow("cut base64 character") << QByteArray("<name> <cutkey>\n") << damaged.arg(1) << false;
    QTest::newRow("trailing NUL") << QByteArray("example.org <other>\n<name> <key>", 30) + QByteArray("\0\n", 2) << damaged.arg(2) << false;
    // A key type with no key after it is damaged as well, not skipped.
    QTest::newRow("type without key") << QByteArray("<name> ssh-ed25519\n") << damaged.arg(1) << false;
    QTest::newRow("revoked") << QByteArray("<name> <key>\n@revoked <name> <key>\n")
                             << "networkFailed(The host key of <where> is marked as revoked on line 2 of <path>; refusing to connect.)"
                             << false;
    // The trailing '*' makes the comparison a prefix check, since the system's error text follows.
    QTest::newRow("a folder in its place") << QByteArray("/")
                                           << "networkFailed(The known hosts file <path> cannot be read (*" << false;
    // This row's file is made write-only later, so reading it fails.
    QTest::newRow("unreadable") << QByteArray("<name> <key>\n") << "networkFailed(The known hosts file <path> cannot be read (*"
                                << false;
}

// Only a file that is not there, or one without a line for the host, leads to trusting the key
// on first use; what cannot be read is never taken for "not recorded".
void SFTPUploaderTest::knownHosts()
{
    QFETCH(QByteArray, known);
    QFETCH(QString, outcome);
    QFETCH(bool, recorded);
    // Root ignores file permissions, so the unreadable row would read fine.
    if (QByteArray(QTest::currentDataTag()) == "unreadable" && ::geteuid() == 0)
        QSKIP("root reads a file of mode 0200");

    // The server's public key file, split into type and base64 key.
    const QList<QByteArray> serverKey = fileContent(qEnvironmentVariable("GLIMRA_TEST_SSH_HOST_KEY")).trimmed().split(' ');
    QTemporaryDir keyDir;
    QCOMPARE(QProcess::execute(QStringLiteral("ssh-keygen"),
                               {"-q", "-t", "ed25519", "-N", "", "-f", keyDir.filePath(QStringLiteral("k"))}),
             0);
    const QList<QByteArray> otherKey = fileContent(keyDir.filePath(QStringLiteral("k.pub"))).trimmed().split(' ');
    const QByteArray name = "[127.0.0.1]:" + QByteArray::number(m_port);
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233");
    // The OpenSSH hashed form: "|1|", the base64 salt, "|", then the base64 HMAC-SHA1 of the name
    // keyed with that salt.
    const QByteArray hashed = "|1|" + salt.toBase64() + '|'
                              + QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64();
    QByteArray cut = serverKey[1];
    // Drops the middle character, e.g. a 68-character key keeps 67, which is no longer a multiple
    // of four and cannot be decoded.
    cut.remove(cut.size() / 2, 1);
    known.replace("<name>", name)
        .replace("<hashed>", hashed)
        .replace("<key>", serverKey[0] + ' ' + serverKey[1])
        .replace("<cutkey>", serverKey[0] + ' ' + cut)
        .replace("<other>", otherKey[0] + ' ' + otherKey[1]);

    const QString path = m_local.filePath(QStringLiteral("kh-%1/known_hosts").arg(QUuid::createUuid().toString(QUuid::Id128)));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // "/" puts a folder where the file should be, and "-" leaves no file at all.
    if (known == "/") {
        QDir().mkpath(path);
    } else if (known != "-") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(known);
        file.close();
        if (QByteArray(QTest::currentDataTag()) == "unreadable")
            QFile::setPermissions(path, QFileDevice::WriteOwner);
    }
    // Taken before the upload, so any change the uploader makes can be measured against it.
    const QByteArray before = fileContent(path);

    const QString folder = freshServerFolder(QStringLiteral("kh-"));
    SFTPUploader uploader(path);
    QString result;
    try {
        result = test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(m_file), target(folder), m_password));
    } catch (const AppError &error) {
        result = error.debugDescription();
    }
    outcome.replace(QLatin1String("<path>"), path).replace(QLatin1String("<where>"), QStringLiteral("127.0.0.1:%1").arg(m_port));
    // An "ok" outcome only needs a location; a '*' outcome is a prefix; anything else must match
    // exactly.
    if (outcome == QLatin1String("ok"))
        QVERIFY2(result.startsWith(QLatin1String("sftp://")), qPrintable(result));
    else if (outcome.endsWith(u'*'))
        QVERIFY2(result.startsWith(outcome.chopped(1)), qPrintable(result));
    else
        QCOMPARE(result, outcome);
    // The file lands exactly when the host key was accepted.
    QCOMPARE(QFileInfo::exists(folder + u'/' + m_name), outcome == QLatin1String("ok"));

    if (known == "/")
        return;
    // Makes the file readable again so its content can be compared after the unreadable row.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray expected = before;
    if (recorded) {
        if (!expected.isEmpty() && !expected.endsWith('\n'))
            expected += '\n';
        expected += name + ' ' + serverKey[0] + ' ' + serverKey[1] + '\n';
    }
    QCOMPARE(fileContent(path), expected);
}

void SFTPUploaderTest::portOutOfRange_data()
{
    QTest::addColumn<qint64>("offset"); // added to the port of a listening server
    QTest::addColumn<qint64>("port");   // used when offset is 0
    // Narrowed to 32 bits this value becomes the listening port again, e.g. 4294967296+40000
    // becomes 40000.
    QTest::newRow("2^32 above a listening port") << (qint64(1) << 32) << qint64(0);
    // Narrowed to 16 bits it likewise wraps back to the listening port.
    QTest::newRow("2^16 above a listening port") << (qint64(1) << 16) << qint64(0);
    QTest::newRow("zero") << qint64(0) << qint64(0);
    QTest::newRow("negative") << qint64(0) << qint64(-22);
    QTest::newRow("largest") << qint64(0) << std::numeric_limits<qint64>::max();
}

// The range is checked before the port is narrowed: no value wraps around to a real port.
void SFTPUploaderTest::portOutOfRange()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, port);
    // The server that a wrapped-around port would reach; it must see no connection.
    QTcpServer listening;
    QVERIFY(listening.listen(QHostAddress::LocalHost));
    if (offset)
        port = offset + listening.serverPort();
    SFTPTargetConfiguration t = target(QString());
    t.port = port;
    const QString message = QStringLiteral("Invalid port %1 (ports are 1 to 65535)").arg(port);
    QCOMPARE(upload(t, m_password), QStringLiteral("networkFailed(%1)").arg(message));
    QVERIFY(m_logs->contains(QStringLiteral("com.glimra.app.sftp error SSH connect failed: ") + message));
    // Lets the event loop run once so a connection attempt, had one been made, would show up as
    // pending.
    QTest::qWait(0);
    QVERIFY(!listening.hasPendingConnections());
}

void SFTPUploaderTest::hostNameProblems_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason");
    QTest::newRow("line break") << "127.0.0.1\n"
                                << "The host name \"127.0.0.1\n\" contains a line break or another control character";
    QTest::newRow("blank in front") << " 127.0.0.1" << "The host name \" 127.0.0.1\" begins or ends with a blank";
    QTest::newRow("blank at the end") << "127.0.0.1 " << "The host name \"127.0.0.1 \" begins or ends with a blank";
    QTest::newRow("hash sign") << "127.0.0.1#2" << "\"127.0.0.1#2\" is not a valid host name or address";
    QTest::newRow("blank inside") << "my host" << "\"my host\" is not a valid host name or address";
    // An empty host gets its own message instead of the validity check.
    QTest::newRow("empty") << "" << "Hostname required";
}

void SFTPUploaderTest::hostNameProblems()
{
    QFETCH(QString, host);
    QFETCH(QString, reason);
    SFTPTargetConfiguration t = target(QString());
    t.host = host;
    QCOMPARE(upload(t, m_password), QStringLiteral("networkFailed(%1)").arg(reason));
    // One line, whatever the host holds.
    const QStringList lines = m_logs->matching(QStringLiteral("SSH connect failed: "));
    QCOMPARE(lines.size(), 1);
    // The line break inside the host must not split the log entry.
    QVERIFY(!lines[0].contains(u'\n'));
}

// /dev/full takes the open and refuses every write: the server's status is the answer, and the
// many writes in flight end in one failure, not a success.
void SFTPUploaderTest::failedWriteReportsTheServerStatus()
{
    // The local copy is named "full" so the upload into /dev targets /dev/full.
    const QString full = m_local.filePath(QStringLiteral("full"));
    QFile::remove(full);
    // The 200 KiB content takes several write pieces, so several writes are in flight when the
    // server refuses them.
    QVERIFY(QFile::copy(m_file, full));
    SFTPUploader uploader(m_knownHosts);
    QString result;
    try {
        result = test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(full), target(QStringLiteral("/dev")), m_password));
    } catch (const AppError &error) {
        result = error.debugDescription();
    }
    QVERIFY2(result.startsWith(QLatin1String("uploadFailed(SSH_FX_FAILURE: ")), qPrintable(result));
    // One primary failure and one final failure are logged, however many writes were refused.
    QCOMPARE(m_logs->matching(QStringLiteral("Primary upload path failed: code=SSH_FX_FAILURE message=")).size(), 1);
    QCOMPARE(m_logs->matching(QStringLiteral("SFTP upload failed: code=SSH_FX_FAILURE message=")).size(), 1);
}

// Over a link with a 40 ms round trip many writes are in flight at once; every byte still lands.
void SFTPUploaderTest::longLinkCarriesTheWholeFile()
{
    // Forwards every connection to the sshd.
    test::TcpRelay relay{quint16(m_port)};
    // 20 ms each way makes a 40 ms round trip.
    relay.setOneWayDelay(std::chrono::milliseconds(20));
    QVERIFY(relay.listen());
    // 3 MiB plus 11 bytes, with a pattern of period 253, so a lost or shifted piece shows up in
    // the comparison.
    QByteArray bytes(3 * 1024 * 1024 + 11, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 253);
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const QString folder = freshServerFolder(QStringLiteral("link-"));
    SFTPTargetConfiguration t = target(folder);
    t.port = relay.port();
    // The location names the relay's port, because that is the port the uploader connected to.
    QCOMPARE(upload(t, m_password), QStringLiteral("sftp://127.0.0.1:%1%2/%3").arg(relay.port()).arg(folder, m_name));
    QCOMPARE(fileContent(folder + u'/' + m_name), bytes);
}

// The link dies mid-write with more to send than the server's window allows: the write that waits
// for the window is given up as well.
void SFTPUploaderTest::stalledTransferFailsAfterTheTimeout()
{
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Far more than the 100 KiB the relay lets through.
    file.write(QByteArray(3 * 1024 * 1024, 'x'));
    file.close();
    test::TcpRelay relay{quint16(m_port)};
    const SFTPTargetConfiguration t = deadLinkTarget(relay, QStringLiteral("stall-"));
    QVERIFY(t.port);
    // The second argument is the no-progress timeout; two seconds keeps the row short.
    SFTPUploader uploader(m_knownHosts, std::chrono::seconds(2));
    QString result;
    try {
        result = test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(m_file), t, m_password));
    } catch (const AppError &error) {
        result = error.debugDescription();
    }
    QCOMPARE(result, QStringLiteral("networkFailed(The transfer made no progress for 2 seconds)"));
    // Exactly one failure line, carrying the same text as the error.
    QCOMPARE(m_logs->matching(QStringLiteral("com.glimra.app.sftp error SFTP upload failed: ")),
             QStringList{"com.glimra.app.sftp error SFTP upload failed: The transfer made no progress for 2 seconds"});
    // The connection is given up, not left hanging.
    QTRY_COMPARE(relay.openConnections(), 0);
}

void SFTPUploaderTest::cancellingStopsTheTransfer()
{
    test::TcpRelay relay{quint16(m_port)};
    const SFTPTargetConfiguration t = deadLinkTarget(relay, QStringLiteral("cancel-"));
    QVERIFY(t.port);
    // Two minutes is longer than the test waits, so only the cancellation can end the upload in
    // time.
    SFTPUploader uploader(m_knownHosts, std::chrono::seconds(120));
    CancellationToken token;
    const auto pending = startUpload(uploader, t, token);
    // Waits up to 20 s until the relay has cut the stream after 100 KiB, so the upload is really
    // stuck.
    QTRY_COMPARE_WITH_TIMEOUT(relay.stalledConnections(), 1, 20000);
    QVERIFY(!pending->done);
    // The upload is cancelled only after it is shown still running.
    token.cancel();
    QTRY_VERIFY(pending->done);
    QCOMPARE(pending->outcome, QStringLiteral("cancelled"));
    QTRY_COMPARE(relay.openConnections(), 0);
    // A cancelled upload logs no failure.
    QVERIFY(m_logs->matching(QStringLiteral("SFTP upload failed")).isEmpty());
}

// Uploads stuck on a dead link hold no thread of the shared pool that saving captures uses.
void SFTPUploaderTest::stuckUploadsLeaveThePoolFree()
{
    test::TcpRelay relay{quint16(m_port)};
    const SFTPTargetConfiguration t = deadLinkTarget(relay, QStringLiteral("pool-"));
    QVERIFY(t.port);
    SFTPUploader uploader(m_knownHosts, std::chrono::seconds(120));
    CancellationToken token;
    // One more upload than the pool has threads. If each stuck upload held a pool thread, the
    // background job below would never run.
    const int stuck = QThreadPool::globalInstance()->maxThreadCount() + 1;
    std::vector<std::unique_ptr<Pending>> uploads;
    for (int i = 0; i < stuck; ++i)
        uploads.push_back(startUpload(uploader, t, token));
    // All connections must be stuck before the pool is tested.
    QTRY_COMPARE_WITH_TIMEOUT(relay.stalledConnections(), stuck, 30000);

    auto save = [] { return 42; };
    // The background job finishes while every upload is still stuck.
    QCOMPARE(test::waitFor(runInBackground(std::move(save))), 42);
    for (const auto &upload : uploads)
        QVERIFY(!upload->done);

    // The one shared token ends all uploads at once.
    token.cancel();
    for (const auto &upload : uploads)
        QTRY_VERIFY(upload->done);
    QTRY_COMPARE(relay.openConnections(), 0);
}

// Each call closes what it opened, on success and on failure.
void SFTPUploaderTest::connectionsLeaveNothingOpen()
{
    const QString folder = freshServerFolder(QStringLiteral("fd-"));
    // The first upload is outside the count, so one-time openings such as creating the known_hosts
    // file are not mistaken for leaks.
    QVERIFY(upload(target(folder), m_password).startsWith(QLatin1String("sftp://")));
    const int before = openDescriptors();
    QVERIFY(upload(target(folder), m_password).startsWith(QLatin1String("sftp://")));
    QVERIFY(upload(target(folder), m_password + u'x').startsWith(QLatin1String("networkFailed(")));
    QVERIFY(upload(target(folder + QStringLiteral("/missing/deeper")), m_password).startsWith(QLatin1String("uploadFailed(")));
    QCOMPARE(testConnection(folder), QStringLiteral("ok"));
    // Polled, so descriptors closed slightly later still count as closed.
    QTRY_COMPARE(openDescriptors(), before);
}

void SFTPUploaderTest::removeFileTakesTheUploadOff()
{
    // The prefix contains a blank, so the remote path has a space in it.
    const QString folder = freshServerFolder(QStringLiteral("remove "));
    const QString location = upload(target(folder), m_password);
    // Maps the returned sftp location to the plain remote path of the file.
    const QString remote = clipboardText({location, UploadProviderType::sftp});
    QCOMPARE(remote, folder + u'/' + m_name);
    QVERIFY(QFile::exists(remote));
    SFTPUploader uploader(m_knownHosts);
    const auto removal = [&](const QString &password) {
        try {
            // removeFile gives true when it deleted the file and false when nothing was there.
            return test::waitFor(uploader.removeFile(remote, target(folder), password)) ? QStringLiteral("removed")
                                                                                           : QStringLiteral("gone");
        } catch (const AppError &error) {
            return error.debugDescription();
        }
    };
    // A wrong password fails at connection and leaves the file in place.
    QVERIFY(removal(QStringLiteral("wrong ") + m_password).startsWith(QStringLiteral("networkFailed(")));
    QVERIFY(QFile::exists(remote));
    QCOMPARE(removal(m_password), QStringLiteral("removed"));
    QVERIFY(!QFile::exists(remote));
    // Removed already: nothing is left to do, and that is no failure.
    QCOMPARE(removal(m_password), QStringLiteral("gone"));
    // A folder is no upload: the server's refusal comes back as it is.
    const QString refused = [&] {
        try {
            test::waitFor(uploader.removeFile(folder, target(folder), m_password));
            return QStringLiteral("removed");
        } catch (const AppError &error) {
            return error.debugDescription();
        }
    }();
    // The server's status name comes back, and the folder stays.
    QVERIFY2(refused.startsWith(QStringLiteral("uploadFailed(SSH_FX_")), qPrintable(refused));
    QVERIFY(QFileInfo(folder).isDir());
}

// Runs the tests without a GUI; the moc include provides the meta-object code that Q_OBJECT needs
// in this .cpp file.
QTEST_GUILESS_MAIN(SFTPUploaderTest)
#include "tst_sftpuploader.moc"
