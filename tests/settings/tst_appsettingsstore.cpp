/*
 * Exercises the launch-at-login store against a desktop entry file in a temporary folder and a
 * temporary defaults store. The store takes the defaults, the program path and the entry path.
 * setLaunchAtLogin writes or removes the entry and records the choice under launchAtLoginKey.
 * isLaunchAtLoginEnabled reports from the entry itself, so the recorded choice and the answer can
 * differ when writing fails. Every call returns an awaitable that test::waitFor drives to
 * completion, and log lines are checked through a LogCapture created before the calls that should
 * log.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "core/Logging.h"
#include "settings/MacOSAppSettingsStore.h"
#include "support/TestSupport.h"

using namespace glimra;

class AppSettingsStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void entryFollowsTheChoice();
    void entryIsValid_data();
    void entryIsValid();
    void hiddenEntryIsDisabled();
    void entryOfAnOlderVersionCounts();
    void disablingWithoutEntryLogsTheFailure();
    void unwritableFolderLogsTheFailure();
};

void AppSettingsStoreTest::entryFollowsTheChoice()
{
    QTemporaryDir dir;
    test::TemporaryDefaults defaults;
    const QString entry = dir.filePath(QStringLiteral("autostart/com.glimra.app.desktop"));
    MacOSAppSettingsStore store(defaults.store(), QStringLiteral("/usr/local/bin/glimra"), entry);
    // The entry's autostart folder does not exist yet, so the first registration also has to
    // create it.
    QVERIFY(!test::waitFor(store.isLaunchAtLoginEnabled()));

    // The capture starts here so that the lines compared are just those of the two changes that
    // follow.
    logging::LogCapture logs;
    test::waitFor(store.setLaunchAtLogin(true));
    QVERIFY(test::waitFor(store.isLaunchAtLoginEnabled()));
    QCOMPARE(defaults.store().boolValue(MacOSAppSettingsStore::launchAtLoginKey), true);
    test::waitFor(store.setLaunchAtLogin(false));
    QVERIFY(!test::waitFor(store.isLaunchAtLoginEnabled()));
    // Turning the option off deletes the file rather than marking it hidden.
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(defaults.store().boolValue(MacOSAppSettingsStore::launchAtLoginKey), false);
    QCOMPARE(logs.lines(), (QStringList{"com.glimra.app.settings-store info Registered launch at login",
                                        "com.glimra.app.settings-store info Unregistered launch at login"}));
}

void AppSettingsStoreTest::entryIsValid_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    // In a systemd scope named for the app ID, where there is one.
    QTest::newRow("plain") << "/usr/local/bin/glimra" << "Exec=/usr/local/bin/glimra --app-scope --background";
    // A path with a blank is quoted as a whole in the Exec line.
    QTest::newRow("blank in path") << "/opt/My Apps/glimra" << "Exec=\"/opt/My Apps/glimra\" --app-scope --background";
    // Inside quotes a percent sign is doubled, and a dollar sign gets a backslash that is itself
    // escaped. The file therefore holds two backslashes before the dollar, which the doubled
    // escaping in this C++ literal spells out.
    QTest::newRow("percent and dollar") << "/home/a/100%/$x/glimra"
                                        << "Exec=\"/home/a/100%%/\\\\$x/glimra\" --app-scope --background";
}

void AppSettingsStoreTest::entryIsValid()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.glimra.app.desktop"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray text = MacOSAppSettingsStore::desktopEntry(program);
    file.write(text);
    file.close();
    // Newlines on both sides make the Exec line match as a whole line, not as the prefix of a
    // longer one.
    QVERIFY2(text.contains("\n" + exec.toUtf8() + "\n"), text.constData());
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    QVERIFY(validate.waitForFinished());
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
    // Besides a zero exit code, the validator must print nothing, so warnings fail the test as
    // well as errors.
    QCOMPARE(validate.readAllStandardOutput(), QByteArray());
}

void AppSettingsStoreTest::hiddenEntryIsDisabled()
{
    QTemporaryDir dir;
    test::TemporaryDefaults defaults;
    const QString entry = dir.filePath(QStringLiteral("com.glimra.app.desktop"));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // With Hidden set, the entry counts as off even though its program matches. The blanks around
    // the equals sign must still be read as the Hidden key.
    file.write(MacOSAppSettingsStore::desktopEntry(QStringLiteral("/usr/bin/glimra")) + "Hidden = true\n");
    file.close();
    MacOSAppSettingsStore store(defaults.store(), QStringLiteral("/usr/bin/glimra"), entry);
    QVERIFY(!test::waitFor(store.isLaunchAtLoginEnabled()));
}

void AppSettingsStoreTest::entryOfAnOlderVersionCounts()
{
    // Written before --app-scope: it still starts Glimra (plain), and the switch shows it on.
    QTemporaryDir dir;
    test::TemporaryDefaults defaults;
    const QString entry = dir.filePath(QStringLiteral("com.glimra.app.desktop"));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Glimra\nComment=Screenshots to a link in one key press\n"
               "Exec=/usr/bin/glimra --background\nTerminal=false\nCategories=Utility;\nX-GNOME-Autostart-enabled=true\n");
    file.close();
    MacOSAppSettingsStore store(defaults.store(), QStringLiteral("/usr/bin/glimra"), entry);
    // The program path matches, so the entry counts as enabled even though its Exec line lacks the
    // current arguments.
    QVERIFY(test::waitFor(store.isLaunchAtLoginEnabled()));
    // Turned off and on again, it is written anew.
    test::waitFor(store.setLaunchAtLogin(false));
    QVERIFY(!QFile::exists(entry));
    test::waitFor(store.setLaunchAtLogin(true));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\nExec=/usr/bin/glimra --app-scope --background\n"));
}

void AppSettingsStoreTest::disablingWithoutEntryLogsTheFailure()
{
    QTemporaryDir dir;
    test::TemporaryDefaults defaults;
    const QString entry = dir.filePath(QStringLiteral("com.glimra.app.desktop"));
    MacOSAppSettingsStore store(defaults.store(), QStringLiteral("/usr/bin/glimra"), entry);
    logging::LogCapture logs;
    // Disabling with no entry is logged as an error naming the missing path, yet the stored choice
    // still becomes false.
    test::waitFor(store.setLaunchAtLogin(false));
    QCOMPARE(logs.lines(), QStringList{"com.glimra.app.settings-store error Launch at login unregister failed: No autostart entry at " + entry});
    QCOMPARE(defaults.store().boolValue(MacOSAppSettingsStore::launchAtLoginKey), false);
}

void AppSettingsStoreTest::unwritableFolderLogsTheFailure()
{
    test::TemporaryDefaults defaults;
    MacOSAppSettingsStore store(defaults.store(), QStringLiteral("/usr/bin/glimra"),
                                QStringLiteral("/proc/1/autostart/com.glimra.app.desktop"));
    logging::LogCapture logs;
    // No folder can be created under /proc/1, so registration fails. Only the start of the log
    // line is pinned down, because the detail after it is not fixed here.
    test::waitFor(store.setLaunchAtLogin(true));
    QCOMPARE(logs.matching(QStringLiteral("com.glimra.app.settings-store error Launch at login register failed: ")).size(), 1);
    QVERIFY(!test::waitFor(store.isLaunchAtLoginEnabled()));
    // The choice is recorded as true although no entry was written, which is why
    // isLaunchAtLoginEnabled, reading the entry, still answers false.
    QCOMPARE(defaults.store().boolValue(MacOSAppSettingsStore::launchAtLoginKey), true);
}

QTEST_GUILESS_MAIN(AppSettingsStoreTest)
#include "tst_appsettingsstore.moc"
