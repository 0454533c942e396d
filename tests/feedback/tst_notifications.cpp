/*
 * Runs the notification service against a notification server script started for each test on the
 * test's D-Bus session. What the script displays is read from its standard output, one JSON object
 * per notice. Tests also write invoke lines to its input to act as a user pressing an action. Each
 * test gets a fresh temporary defaults store. noServerLosesOnlyTheNotice stops the server itself
 * to see a show fail.
 */
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "core/Services.h"
#include "feedback/MacOSClipboardService.h"
#include "platform/DesktopNotifications.h"
#include "support/TestSupport.h"

using namespace glimra;

// Lets UserNotice travel in a QVariant, which QTest::addColumn and QFETCH need.
Q_DECLARE_METATYPE(glimra::UserNotice)

// Notices through a notification server on the test's session bus, as a desktop shows them.
class NotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void noticesReachTheServer_data();
    void noticesReachTheServer();
    void retryActionRetriesThatFile();
    void turnedOffShowsNothing();
    void noServerLosesOnlyTheNotice();

private:
    // The notices the server showed so far, oldest first.
    QList<QJsonObject> shown();

    std::unique_ptr<QProcess> m_server;
    // All the server's output read so far; shown() reparses it in full on each call.
    QString m_output;
    std::unique_ptr<test::TemporaryDefaults> m_defaults;
};

void NotificationsTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the private D-Bus session of the test command");
}

void NotificationsTest::init()
{
    m_defaults = std::make_unique<test::TemporaryDefaults>();
    m_output.clear();
    m_server = std::make_unique<QProcess>();
    // The script's path comes from the build as GLIMRA_NOTIFICATION_SERVER.
    m_server->start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GLIMRA_NOTIFICATION_SERVER)});
    // Waits up to 20 s for the script to print ready, keeping everything read so that early output
    // stays in m_output. On a timeout, the script's standard error becomes the failure message.
    QVERIFY2(QTest::qWaitFor([&] {
                 m_output += QString::fromUtf8(m_server->readAllStandardOutput());
                 return m_output.contains(QStringLiteral("ready"));
             },
                             20000),
             m_server->readAllStandardError().constData());
}

void NotificationsTest::cleanup()
{
    // Needed because noServerLosesOnlyTheNotice calls cleanup() itself before QTest calls it
    // again.
    if (!m_server)
        return;
    // Closing its input lets the script end on its own; it is killed only if it has not exited
    // within 3 s.
    m_server->closeWriteChannel();
    if (!m_server->waitForFinished(3000))
        m_server->kill();
    m_server->waitForFinished();
    m_server.reset();
}

QList<QJsonObject> NotificationsTest::shown()
{
    m_output += QString::fromUtf8(m_server->readAllStandardOutput());
    QList<QJsonObject> notices;
    for (const QString &line : m_output.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        // Lines that are not JSON objects, such as ready, are skipped, so only notices are
        // counted.
        if (document.isObject())
            notices.append(document.object());
    }
    return notices;
}

void NotificationsTest::noticesReachTheServer_data()
{
    QTest::addColumn<UserNotice>("notice");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("actions");
    // A notice without a file to retry sends no actions.
    QTest::newRow("save failed") << UserNotice{QStringLiteral("Save Failed"),
                                               QStringLiteral("The screenshot was taken but could not be saved locally.\n"
                                                              "/mnt/full: No space left on device"),
                                               std::nullopt}
                                 << QStringLiteral("The screenshot was taken but could not be saved locally.\n"
                                                   "/mnt/full: No space left on device")
                                 << QStringList();
    // A notice carrying a file gets one action, listed as key then label (retry, Retry), the way
    // the desktop notifications spec lays actions out.
    QTest::newRow("upload failed, with a retry")
        << UserNotice{QStringLiteral("Network Error"), QStringLiteral("Connection refused"),
                      QUrl::fromLocalFile(QStringLiteral("/tmp/Glimra_full.png"))}
        << QStringLiteral("Connection refused") << QStringList{QStringLiteral("retry"), QStringLiteral("Retry")};
    // Many servers read bodies as markup: a server's words come through as they are.
    QTest::newRow("markup in the reason") << UserNotice{QStringLiteral("Upload Failed"),
                                                        QStringLiteral("HTTP 502: <b>Bad Gateway</b> & more"), std::nullopt}
                                          << QStringLiteral("HTTP 502: &lt;b&gt;Bad Gateway&lt;/b&gt; &amp; more")
                                          << QStringList();
}

void NotificationsTest::noticesReachTheServer()
{
    QFETCH(UserNotice, notice);
    QFETCH(QString, body);
    QFETCH(QStringList, actions);
    MacOSNotificationService service(m_defaults->store(), std::make_shared<DesktopNotifications>());
    service.notify(notice);
    // QTRY calls shown() again and again, each time reading new output, until the server has
    // printed one notice.
    QTRY_COMPARE(shown().size(), 1);
    const QJsonObject sent = shown().first();
    QCOMPARE(sent.value(QStringLiteral("app_name")).toString(), QStringLiteral("Glimra"));
    QCOMPARE(sent.value(QStringLiteral("summary")).toString(), notice.title);
    QCOMPARE(sent.value(QStringLiteral("body")).toString(), body);
    QCOMPARE(sent.value(QStringLiteral("actions")).toVariant().toStringList(), actions);
}

void NotificationsTest::retryActionRetriesThatFile()
{
    auto desktop = std::make_shared<DesktopNotifications>();
    MacOSNotificationService service(m_defaults->store(), desktop);
    QList<QUrl> retried;
    service.setRetryHandler([&](const QUrl &file) { retried.append(file); });
    const QUrl first = QUrl::fromLocalFile(QStringLiteral("/tmp/Glimra_a.png"));
    // A space and a # in the second name check that the URL handed back to the handler is the same
    // file.
    const QUrl second = QUrl::fromLocalFile(QStringLiteral("/tmp/Glimra b#1.png"));
    service.notify(UserNotice{QStringLiteral("Upload Failed"), QStringLiteral("x"), first});
    service.notify(UserNotice{QStringLiteral("Upload Failed"), QStringLiteral("y"), second});
    QTRY_COMPARE(shown().size(), 2);
    // The server's ids are known once it answered.
    QTest::qWait(100);

    // The user picks Retry on the second, then a key the program never offered on the first.
    m_server->write("invoke 2 retry\ninvoke 1 default\n");
    QTRY_COMPARE(retried, QList<QUrl>{second});
    // Waits on, so that a late retry from the default key on the first notice would show.
    QTest::qWait(200);
    QCOMPARE(retried, QList<QUrl>{second});
    // Another program's notification, its action included, is none of ours.
    m_server->write("invoke 7 retry\n");
    // Id 7 was never one of this service's notices, so its retry is ignored.
    QTest::qWait(200);
    QCOMPARE(retried.size(), 1);
}

void NotificationsTest::turnedOffShowsNothing()
{
    // Turned off in the store the service reads; nothing may arrive within 300 ms.
    m_defaults->store().setBool(NotificationService::enabledKey, false);
    MacOSNotificationService service(m_defaults->store(), std::make_shared<DesktopNotifications>());
    service.notify(UserNotice{QStringLiteral("Save Failed"), QStringLiteral("x"), std::nullopt});
    QTest::qWait(300);
    QCOMPARE(shown().size(), 0);
    // Turning it back on needs no new service: the next notify shows again.
    m_defaults->store().setBool(NotificationService::enabledKey, true);
    service.notify(UserNotice{QStringLiteral("Save Failed"), QStringLiteral("x"), std::nullopt});
    QTRY_COMPARE(shown().size(), 1);
}

void NotificationsTest::noServerLosesOnlyTheNotice()
{
    // Stops the server so nothing on the bus answers.
    cleanup();
    auto desktop = std::make_shared<DesktopNotifications>();
    QSignalSpy failed(desktop.get(), &DesktopNotifications::showFailed);
    MacOSNotificationService service(m_defaults->store(), desktop);
    service.notify(UserNotice{QStringLiteral("Save Failed"), QStringLiteral("x"), std::nullopt});
    QTRY_COMPARE(failed.size(), 1);
    // showFailed carries the notice's title as its first argument.
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Save Failed"));
}

// A core application is enough: no window is shown, only D-Bus traffic happens.
QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
