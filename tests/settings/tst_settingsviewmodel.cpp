/*
 * Drives SettingsViewModel end to end against live services: a keyring service name unique to each
 * test, the test command's SSH server, X key grabs, an S3 store and a loopback HTTP server, all
 * under a fresh temporary HOME and XDG_CONFIG_HOME. init builds the defaults store, AppState,
 * keychain, bindings store and shortcut service, puts them into an AppEnvironment, and then builds
 * a model whose connection tests call the real uploaders. cleanup tears these down with the model
 * first and deletes the seven keyring accounts the model can write. Most tests call saveBefore to
 * write what an earlier run would have stored, then load the model and edit it. They then compare
 * what it shows through shownDestination, its save-button state and the keyring items. Data-driven
 * tests pair a _data function with rows that the test function reads through QFETCH.
 */
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <xcb/xcb.h>

#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/CaptureDelay.h"
#include "core/EditorSettings.h"
#include "platform/KeyPositions.h"
#include "platform/NotificationHub.h"
#include "platform/XcbEventHotKeyManager.h"
#include "settings/MacOSAppSettingsStore.h"
#include "settings/MacOSKeychainService.h"
#include "settings/SettingsViewModel.h"
#include "shortcuts/MacOSShortcutService.h"
#include "shortcuts/ShortcutRecorder.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"
#include "stubs/Stubs.h"
#include "support/S3TestStore.h"
#include "support/TestSupport.h"
#include "support/RecordingHttpServer.h"
#include "upload/CustomHTTPUploader.h"
#include "upload/S3Uploader.h"
#include "upload/SFTPUploader.h"

using namespace glimra;

// The view model over the real services: the keyring of the test session, the test command's
// sshd on 127.0.0.1, the X server's key grabs and the autostart folder of a private config home.
namespace {

using Choice = SettingsDestinationChoice;

// First line of a failed SFTP test's message; failedTestSavesNothing expects the underlying reason
// on a second line beneath it.
const QString kNetworkMessage = QStringLiteral("A network error occurred. Check your connection and try again.");
// What the model reports when an SFTP test or save is tried with a required field empty; it is
// both the test message and the save message.
const QString kRequired = QStringLiteral("Host, username, password, and remote folder are required.");
// Target written by saveBefore for "sftp" and "broken-sftp"; loadsWhatIsSaved expects it back as
// "sftp.example.com 22 deploy /srv/up".
const SFTPTargetConfiguration kExampleTarget{QStringLiteral("sftp.example.com"), 22, QStringLiteral("deploy"),
                                             QStringLiteral("/srv/up")};
// Saved with kExampleTarget; saveButton types it back after another value to check that an
// identical password counts as unchanged.
const QString kExamplePassword = QStringLiteral("s3cret");

// Maps a step value such as "sftp" back to its choice by comparing rawValue for each listed
// choice; any other name, including http, which is not among the four tried, gives nullopt.
std::optional<Choice> choiceNamed(const QString &name)
{
    for (const Choice choice : {Choice::appCloud, Choice::local, Choice::sftp, Choice::s3}) {
        if (rawValue(choice) == name)
            return choice;
    }
    return std::nullopt;
}

// What the window shows of the destination, in one line.
QString shownDestination(const SettingsViewModel &model)
{
    // Fields are joined with single spaces and are not trimmed, so empty fields leave runs of
    // blanks: an empty SFTP password gives a trailing space, as in "sftp h.example 2200 u /x ",
    // and an empty S3 form gives "s3" followed by four spaces.
    switch (model.selectedDestination()) {
    case Choice::appCloud: return QStringLiteral("appCloud");
    // The path is shown as the model holds it, so a folder under home appears with ~ rather than
    // expanded, as in "local ~/Shots".
    case Choice::local: return QStringLiteral("local ") + model.localSavePath();
    case Choice::sftp:
        return QStringList{QStringLiteral("sftp"), model.sftpHost(), model.sftpPort(), model.sftpUsername(),
                           model.sftpRemotePath(), model.sftpPassword()}
            .join(u' ');
    case Choice::s3: {
        const S3FormModel &form = *model.s3Form();
        return QStringList{QStringLiteral("s3"), form.endpoint(), form.bucket(), form.accessKeyId(), form.secretKey()}
            .join(u' ');
    }
    case Choice::http: {
        const CustomHTTPFormModel &form = *model.customForm();
        return QStringList{QStringLiteral("http"), form.requestURL(), form.headers()}.join(u' ');
    }
    }
    // Reached only when selectedDestination returns a value outside the five cases handled above.
    return {};
}

S3Configuration exampleBucket()
{
    S3Configuration bucket;
    bucket.endpoint = QStringLiteral("https://s3.example.org");
    bucket.bucket = QStringLiteral("shots");
    bucket.accessKeyId = QStringLiteral("AKIDEXAMPLE");
    return bucket;
}

// Collects the shortcutID of each glimra.shortcutTriggered notification posted on the shared hub
// while it lives, so a test can tell which hot key fired. Create it before pressing keys, because
// a connection made later does not see notifications that were already posted.
class NotificationRecorder : public QObject
{
public:
    QList<quint32> ids;
    NotificationRecorder()
    {
        connect(&NotificationHub::shared(), &NotificationHub::posted, this, [this](const Notification &n) {
            // Notifications with another name or without userInfo are ignored.
            if (n.name == QLatin1String("glimra.shortcutTriggered") && n.userInfo)
                ids.append(n.userInfo->value(QStringLiteral("shortcutID")).toUInt());
        });
    }
};

// "super+alt+shift+7" for xdotool.
QString xdotoolName(const KeyboardShortcut &shortcut)
{
    // Carbon modifier bits map to xdotool names: cmdKey becomes super and optionKey becomes alt.
    // The order of the appends fixes the order in the result, whatever bits are set.
    QStringList parts;
    if (shortcut.carbonModifiers & KeyboardShortcut::controlKey)
        parts << QStringLiteral("ctrl");
    if (shortcut.carbonModifiers & KeyboardShortcut::cmdKey)
        parts << QStringLiteral("super");
    if (shortcut.carbonModifiers & KeyboardShortcut::optionKey)
        parts << QStringLiteral("alt");
    if (shortcut.carbonModifiers & KeyboardShortcut::shiftKey)
        parts << QStringLiteral("shift");
    parts << KeyboardShortcut::keyName(shortcut.keyCode).toLower();
    return parts.join(u'+');
}

bool press(const KeyboardShortcut &shortcut)
{
    // Sends the chord through the real X server by running xdotool key. The result is true only on
    // exit code 0. QProcess::execute returns -2 when xdotool cannot start and -1 when it crashes,
    // and both read as false.
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), xdotoolName(shortcut)}) == 0;
}

} // namespace

// Qt Test runs the private slots in declaration order. It calls init before and cleanup after each
// test function, once per data row for the data-driven ones, and calls initTestCase once before
// them all.
class SettingsViewModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadsWhatIsSaved_data();
    void loadsWhatIsSaved();
    void switchingKeepsEachDraft();
    void saveButton_data();
    void saveButton();
    void sftpSaveNeedsTheFields();
    void failedTestSavesNothing_data();
    void failedTestSavesNothing();
    void testedServerIsSaved();
    void editDuringTestVoidsItsResult();
    void localFolderSave_data();
    void localFolderSave();
    void chosenFolder_data();
    void chosenFolder();
    void shortcutChanges_data();
    void shortcutChanges();
    void changesBeforeLoadStartNothing();
    void recordingSuspendsTheHotKeys();
    void launchAtLogin_data();
    void launchAtLogin();
    void goingAwayMidTaskIsSafe();
    void captureDelay_data();
    void captureDelay();
    void editorSettings_data();
    void editorSettings();
    void testedBucketIsSaved();
    void testedCustomServiceIsSaved();
    void importedFileWaitsForReview();

private:
    // Writes a destination the way an earlier run would have: "appCloud", "s3", "local:FOLDER",
    // "sftp" (the example server), "sftp-real" (the test sshd), "broken-sftp", or "" (nothing).
    void saveBefore(const QString &saved);
    // Skips the current test unless GLIMRA_TEST_SSH_PORT holds a non-zero integer;
    // qEnvironmentVariableIntValue gives 0 for a missing or non-numeric value.
    void requireServer();
    SFTPTargetConfiguration realTarget(const QString &remotePath) const;
    void select(Choice choice);
    QString keychainItem(const QString &account);
    // Rebuilds only the view model over the existing environment, state and defaults, so a new
    // model sees what the previous one saved, as a later window would.
    void makeModel();

    // Keyring service name, unique per test, so the items of one test never meet those of another.
    QString m_service;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<test::TemporaryDefaults> m_defaults;
    std::unique_ptr<AppState> m_state;
    std::shared_ptr<MacOSKeychainService> m_keychain;
    std::shared_ptr<UserDefaultsShortcutBindingsStore> m_bindings;
    std::shared_ptr<MacOSShortcutService> m_shortcuts;
    std::unique_ptr<AppEnvironment> m_environment;
    // The uploaders outlive each model; the connection-test lambdas in makeModel capture this and
    // call them.
    SFTPUploader m_uploader;
    QNetworkAccessManager m_network;
    // Declared after m_network, so the network manager it is handed is already constructed;
    // members initialise in declaration order.
    S3Uploader m_s3Uploader{m_network};
    CustomHTTPUploader m_customUploader{m_network};
    // Declared last, so it is destroyed before the uploaders it calls through the connection
    // tests.
    std::unique_ptr<SettingsViewModel> m_model;
};

// QSKIP here skips every test of the class, because init builds the keychain service on the
// session bus and the X hot-key manager for each of them.
void SettingsViewModelTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the private D-Bus session of the test command");
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        QSKIP("needs an X server");
}

// Both environment variables are set before anything is built. QDir::homePath, the autostart entry
// path and the ~ expansion in saveBefore therefore all resolve inside the temporary folder.
void SettingsViewModelTest::init()
{
    // Each test in a home of its own: its folders, its autostart entry, its keyring items.
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", m_home->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_home->filePath(QStringLiteral(".config")).toUtf8());
    // Id128 writes the UUID as 32 hex digits without braces or dashes, giving a fresh service name
    // each time.
    m_service = QStringLiteral("com.glimra.test.") + QUuid::createUuid().toString(QUuid::Id128);
    m_defaults = std::make_unique<test::TemporaryDefaults>();
    m_state = std::make_unique<AppState>(m_defaults->store());
    m_keychain = std::make_shared<MacOSKeychainService>(m_service);
    m_bindings = std::make_shared<UserDefaultsShortcutBindingsStore>(m_defaults->store());
    // Hot keys go through XcbEventHotKeyManager, so they are real X grabs that xdotool presses and
    // other X clients can collide with.
    m_shortcuts = std::make_shared<MacOSShortcutService>(m_bindings, std::make_shared<XcbEventHotKeyManager>());
    // Starts from stubServices and swaps in real ones only for the shortcut service, keychain and
    // settings store.
    AppEnvironment::Services services = stubServices(m_bindings);
    services.shortcutService = m_shortcuts;
    services.keychainService = m_keychain;
    // Settings store over the same defaults store, given a fixed program path; launchAtLogin
    // observes it only through whether its entry file exists.
    services.settingsStore = std::make_shared<MacOSAppSettingsStore>(m_defaults->store(), QStringLiteral("/usr/bin/glimra"));
    m_environment = std::make_unique<AppEnvironment>(std::move(services));
    makeModel();
}

void SettingsViewModelTest::makeModel()
{
    // Each lambda forwards to a real uploader, so a connection test made through the model reaches
    // the test sshd, the S3 store or the loopback HTTP server.
    ConnectionTests tests{[this](SFTPTargetConfiguration target, QString password) {
                              return m_uploader.testConnection(std::move(target), std::move(password));
                          },
                          [this](S3Configuration bucket, QString secretKey) {
                              return m_s3Uploader.testConnection(std::move(bucket), std::move(secretKey));
                          },
                          [this](CustomUploaderConfiguration service) {
                              return m_customUploader.testConnection(std::move(service));
                          }};
    // The model holds the environment, state and defaults store by reference; cleanup resets
    // m_model before any of them so they outlive it.
    m_model = std::make_unique<SettingsViewModel>(*m_environment, *m_state, m_defaults->store(), std::move(tests));
}

void SettingsViewModelTest::cleanup()
{
    // The model goes first, before the services it refers to are released below.
    m_model.reset();
    // Releases the X grabs this test made so the next test's registration does not collide with
    // them.
    m_shortcuts->unregister();
    // Deletes all seven accounts the model can write, whether or not this test wrote them, and
    // waits for each deletion before moving on.
    for (const QString &account : {AppState::providerAccount, AppState::sftpTargetAccount, AppState::sftpPasswordAccount,
                                   AppState::s3TargetAccount, AppState::s3SecretKeyAccount, AppState::customTargetAccount,
                                   AppState::customSecretsAccount})
        test::waitFor(m_keychain->deleteSecret(account));
    // The environment is released before the shortcut service and keychain it shares; m_state and
    // m_defaults are replaced by the next init.
    m_environment.reset();
    m_shortcuts.reset();
    m_keychain.reset();
}

void SettingsViewModelTest::requireServer()
{
    if (!qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT"))
        QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
}

SFTPTargetConfiguration SettingsViewModelTest::realTarget(const QString &remotePath) const
{
    return SFTPTargetConfiguration{QStringLiteral("127.0.0.1"), qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT"),
                                   qEnvironmentVariable("GLIMRA_TEST_SSH_USER"), remotePath};
}

void SettingsViewModelTest::saveBefore(const QString &saved)
{
    // An empty name writes nothing, so the model loads with no stored destination;
    // loadsWhatIsSaved then expects the default local ~/Pictures/Glimra.
    if (saved.isEmpty())
        return;
    // A separate AppState over the same defaults store plays the earlier run; only what it
    // persists reaches the model.
    AppState earlier(m_defaults->store());
    if (saved == QLatin1String("appCloud")) {
        // App Cloud is stored as the provider customEndpoint, which is why later checks read
        // "customEndpoint" from the provider account.
        earlier.setActiveUploadProvider(UploadProviderType::customEndpoint);
    } else if (saved == QLatin1String("s3")) {
        // Only the provider is set, with no bucket; loadsWhatIsSaved expects the model to open on
        // App Cloud for this case.
        earlier.setActiveUploadProvider(UploadProviderType::s3);
    } else if (saved == QLatin1String("s3-bucket")) {
        earlier.setActiveUploadProvider(UploadProviderType::s3);
        earlier.setS3Target(exampleBucket());
        earlier.setS3SecretKey(QStringLiteral("k"));
    } else if (saved.startsWith(QLatin1String("local:"))) {
        earlier.setActiveUploadProvider(UploadProviderType::local);
        // mid(6) drops the six characters of "local:", and every ~ in the rest becomes the home
        // path, so "local:~/Shots" stores HOME/Shots.
        QString folder = saved.mid(6);
        folder.replace(u'~', QDir::homePath());
        earlier.setCaptureSaveDirectoryPath(folder);
    } else if (saved == QLatin1String("sftp") || saved == QLatin1String("broken-sftp")) {
        earlier.setActiveUploadProvider(UploadProviderType::sftp);
        earlier.setSftpTarget(kExampleTarget);
        earlier.setSftpPassword(kExamplePassword);
    } else if (saved == QLatin1String("sftp-real")) {
        earlier.setActiveUploadProvider(UploadProviderType::sftp);
        // Uses the sshd's home folder as the remote path, with the real password.
        earlier.setSftpTarget(realTarget(qEnvironmentVariable("GLIMRA_TEST_SSH_HOME")));
        earlier.setSftpPassword(qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD"));
    }
    // Writes the provider, target and secrets to the keyring and waits, so the model's load sees
    // them.
    test::waitFor(earlier.persistUploadSettings(*m_keychain));
    // The valid target is persisted first and only then replaced, so the provider and password
    // stay while the target item cannot be read back; loadsWhatIsSaved expects the default local
    // folder.
    if (saved == QLatin1String("broken-sftp")) // a target whose port is text
        test::waitFor(m_keychain->saveSecret(QStringLiteral("{\"host\":\"h\",\"port\":\"22\",\"username\":\"u\",\"remotePath\":\"/\"}"),
                                             AppState::sftpTargetAccount));
}

// Passes the current selection as the old choice, as the window would, and waits until the switch
// has finished.
void SettingsViewModelTest::select(Choice choice)
{
    test::waitFor(m_model->destinationChanged(m_model->selectedDestination(), choice));
}

QString SettingsViewModelTest::keychainItem(const QString &account)
{
    if (!test::waitFor(m_keychain->hasSecret(account)))
        return QStringLiteral("<none>");
    return test::waitFor(m_keychain->readSecret(account));
}

// Each row pairs what saveBefore writes with the single line shownDestination should give after
// load.
void SettingsViewModelTest::loadsWhatIsSaved_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing saved") << "" << "local ~/Pictures/Glimra";
    QTest::newRow("App Cloud") << "appCloud" << "appCloud";
    QTest::newRow("S3 without bucket opens on App Cloud") << "s3" << "appCloud";
    QTest::newRow("S3 bucket") << "s3-bucket" << "s3 https://s3.example.org shots AKIDEXAMPLE k";
    QTest::newRow("local folder under home") << "local:~/Shots" << "local ~/Shots";
    QTest::newRow("local folder elsewhere") << "local:/srv/shots" << "local /srv/shots";
    QTest::newRow("SFTP") << "sftp" << "sftp sftp.example.com 22 deploy /srv/up s3cret";
    QTest::newRow("SFTP target unreadable") << "broken-sftp" << "local ~/Pictures/Glimra";
}

void SettingsViewModelTest::loadsWhatIsSaved()
{
    QFETCH(QString, saved);
    QFETCH(QString, shown);
    saveBefore(saved);
    // Whatever was saved, a freshly loaded model has nothing unsaved, its save button off, no
    // messages and the default shortcuts.
    test::waitFor(m_model->load());
    QVERIFY(m_model->isLoaded());
    QCOMPARE(shownDestination(*m_model), shown);
    QVERIFY(!m_model->saveButtonEnabled());
    QVERIFY(!m_model->hasUnsavedChanges());
    QCOMPARE(m_model->sftpTestMessage(), std::nullopt);
    QCOMPARE(m_model->destinationSaveMessage(), std::nullopt);
    QCOMPARE(m_model->shortcuts()->bindings(), CaptureShortcutBindings::defaults());
}

// Each destination keeps its own draft and its messages across switches: the local path with its
// error, and the SFTP fields with their test message.
void SettingsViewModelTest::switchingKeepsEachDraft()
{
    saveBefore(QStringLiteral("appCloud"));
    test::waitFor(m_model->load());
    select(Choice::local);
    // "Drafts" is relative, so validating it gives the ~ or / error.
    m_model->editLocalSavePath(QStringLiteral("Drafts"));
    m_model->validateLocalPath();
    QCOMPARE(m_model->localPathError(), QStringLiteral("Enter a path starting with ~ or /."));
    select(Choice::sftp);
    m_model->editSftpHost(QStringLiteral("h.example"));
    m_model->editSftpPort(QStringLiteral("2200"));
    m_model->editSftpUsername(QStringLiteral("u"));
    m_model->editSftpRemotePath(QStringLiteral("/x"));
    // Without a password the test stops before the network, with its message.
    QVERIFY(!test::waitFor(m_model->testSFTPConnection()));
    QCOMPARE(m_model->sftpTestMessage(), kRequired);

    // Switching back shows the relative draft and its error again without re-validating.
    select(Choice::local);
    QCOMPARE(shownDestination(*m_model), QStringLiteral("local Drafts"));
    QCOMPARE(m_model->localPathError(), QStringLiteral("Enter a path starting with ~ or /."));
    select(Choice::appCloud);
    select(Choice::sftp);
    // The trailing space is the empty password.
    QCOMPARE(shownDestination(*m_model), QStringLiteral("sftp h.example 2200 u /x "));
    QCOMPARE(m_model->sftpTestMessage(), kRequired);
    QCOMPARE(m_model->sftpTestSucceeded(), false);
    // The local draft survived the trip through App Cloud and SFTP.
    QCOMPARE(m_model->drafts().localSavePath, QStringLiteral("Drafts"));
    // Nothing was saved by switching.
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("customEndpoint"));
}

void SettingsViewModelTest::saveButton_data()
{
    QTest::addColumn<QString>("saved");
    // Steps: "select:CHOICE", "local:TEXT" (HOME: the home folder), "blur", "host:", "port:",
    // "user:", "password:", "path:".
    QTest::addColumn<QStringList>("steps");
    // unsaved is the expected hasUnsavedChanges and enabled the expected saveButtonEnabled after
    // the steps. An unsaved change does not always enable Save: a changed SFTP server needs a
    // passing test, and an invalid local folder keeps it off.
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("App Cloud unchanged") << "appCloud" << QStringList{} << false << false;
    QTest::newRow("App Cloud saved, SFTP picked with an empty form")
        << "appCloud" << QStringList{"select:sftp"} << true << true;
    QTest::newRow("App Cloud saved, Local picked") << "appCloud" << QStringList{"select:local"} << true << true;
    QTest::newRow("App Cloud saved, Local with a relative folder")
        << "appCloud" << QStringList{"select:local", "local:Pictures/Shots"} << true << false;
    // The saved ~ folder typed out in full under HOME counts as the same folder.
    QTest::newRow("Local saved, same folder written out")
        << "local:~/Pictures/Glimra" << QStringList{"local:HOME/Pictures/Glimra"} << false << false;
    QTest::newRow("Local saved, another folder") << "local:~/Shots" << QStringList{"local:/tmp/elsewhere"} << true << true;
    QTest::newRow("Local saved, unwritable folder")
        << "local:~/Shots" << QStringList{"local:/proc/1", "blur"} << true << false;
    QTest::newRow("Local saved, relative folder") << "local:~/Shots" << QStringList{"local:Shots", "blur"} << true << false;
    QTest::newRow("Local saved, App Cloud picked") << "local:~/Shots" << QStringList{"select:appCloud"} << true << true;
    QTest::newRow("SFTP saved, password retyped")
        << "sftp" << QStringList{"password:other", "password:" + kExamplePassword} << false << false;
    // Blanks around the host, a leading zero in the port and even a non-numeric port are expected
    // to leave nothing unsaved.
    QTest::newRow("SFTP saved, host with blanks around it")
        << "sftp" << QStringList{"host:  sftp.example.com "} << false << false;
    QTest::newRow("SFTP saved, port with a leading zero") << "sftp" << QStringList{"port:022"} << false << false;
    QTest::newRow("SFTP saved, port not a number") << "sftp" << QStringList{"port:abc"} << false << false;
    // A different host or port is unsaved, but Save stays off until a connection test passes.
    QTest::newRow("SFTP saved, another host, untested") << "sftp" << QStringList{"host:other.example.com"} << true << false;
    QTest::newRow("SFTP saved, another port, untested") << "sftp" << QStringList{"port:2200"} << true << false;
    QTest::newRow("SFTP saved, empty password") << "sftp" << QStringList{"password:"} << true << false;
    // Choosing another destination enables Save at once.
    QTest::newRow("SFTP saved, App Cloud picked") << "sftp" << QStringList{"select:appCloud"} << true << true;
    // Going away and back restores the saved SFTP draft, so nothing is unsaved.
    QTest::newRow("SFTP saved, Local picked and back")
        << "sftp" << QStringList{"select:local", "select:sftp"} << false << false;
}

void SettingsViewModelTest::saveButton()
{
    QFETCH(QString, saved);
    QFETCH(QStringList, steps);
    QFETCH(bool, unsaved);
    QFETCH(bool, enabled);
    saveBefore(saved);
    test::waitFor(m_model->load());
    // section(':', 0, 0) is the verb and section(':', 1) everything after the first colon, so a
    // value may itself contain colons; HOME in the value becomes the home path.
    for (const QString &step : std::as_const(steps)) {
        const QString verb = step.section(u':', 0, 0);
        const QString value = step.section(u':', 1).replace(QLatin1String("HOME"), QDir::homePath());
        // Dereferences choiceNamed, so a select step must name one of the four choices it tries.
        if (verb == QLatin1String("select"))
            select(*choiceNamed(value));
        else if (verb == QLatin1String("local"))
            m_model->editLocalSavePath(value);
        else if (verb == QLatin1String("blur"))
            m_model->validateLocalPath();
        else if (verb == QLatin1String("host"))
            m_model->editSftpHost(value);
        else if (verb == QLatin1String("port"))
            m_model->editSftpPort(value);
        else if (verb == QLatin1String("user"))
            m_model->editSftpUsername(value);
        else if (verb == QLatin1String("password"))
            m_model->editSftpPassword(value);
        else if (verb == QLatin1String("path"))
            m_model->editSftpRemotePath(value);
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    QCOMPARE(m_model->hasUnsavedChanges(), unsaved);
    QCOMPARE(m_model->saveButtonEnabled(), enabled);
}

// Save is enabled for an empty SFTP form because it is a different destination, yet saving reports
// kRequired and leaves the saved provider untouched.
void SettingsViewModelTest::sftpSaveNeedsTheFields()
{
    saveBefore(QStringLiteral("appCloud"));
    test::waitFor(m_model->load());
    select(Choice::sftp);
    QVERIFY(m_model->saveButtonEnabled());
    QVERIFY(!m_model->canTestSFTPConnection());
    test::waitFor(m_model->saveDestination());
    QCOMPARE(m_model->destinationSaveMessage(), kRequired);
    QCOMPARE(m_model->destinationSaveSucceeded(), false);
    QCOMPARE(m_state->activeUploadProvider(), UploadProviderType::customEndpoint);
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("customEndpoint"));
}

void SettingsViewModelTest::failedTestSavesNothing_data()
{
    QTest::addColumn<bool>("wrongPassword");
    QTest::newRow("password refused") << true;
    QTest::newRow("nothing listening") << false;
}

// With the right server and a wrong password, or with a port nothing answers on, Save runs the
// test, fails and writes nothing.
void SettingsViewModelTest::failedTestSavesNothing()
{
    QFETCH(bool, wrongPassword);
    requireServer();
    saveBefore(QStringLiteral("appCloud"));
    test::waitFor(m_model->load());
    select(Choice::sftp);
    SFTPTargetConfiguration target = realTarget(qEnvironmentVariable("GLIMRA_TEST_SSH_HOME"));
    if (!wrongPassword) {
        // Listens only to obtain a free local port; closed is destroyed at the end of the if
        // block, so by the time of the test nothing listens there.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        target.port = closed.serverPort();
    }
    m_model->editSftpHost(target.host);
    m_model->editSftpPort(QString::number(target.port));
    m_model->editSftpUsername(target.username);
    m_model->editSftpPassword(wrongPassword ? QStringLiteral("not-the-password") : QStringLiteral("any"));
    m_model->editSftpRemotePath(target.remotePath);

    // Saving without a test runs it first; its failure is the save's message too.
    test::waitFor(m_model->saveDestination());
    // The design's message, and the reason beneath it.
    const QStringList lines = m_model->sftpTestMessage().value_or(QString()).split(u'\n');
    // The message has exactly two lines: the fixed text and the reason.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), kNetworkMessage);
    QVERIFY2(lines.last().contains(wrongPassword ? QStringLiteral("Access denied") : QStringLiteral("Connection refused")),
             qPrintable(lines.last()));
    QCOMPARE(m_model->sftpTestSucceeded(), false);
    QCOMPARE(m_model->destinationSaveMessage(), m_model->sftpTestMessage());
    QCOMPARE(m_model->destinationSaveSucceeded(), false);
    QCOMPARE(m_state->activeUploadProvider(), UploadProviderType::customEndpoint);
    QCOMPARE(m_state->sftpTarget(), std::nullopt);
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("customEndpoint"));
    QCOMPARE(keychainItem(AppState::sftpTargetAccount), QStringLiteral("<none>"));
    QCOMPARE(keychainItem(AppState::sftpPasswordAccount), QStringLiteral("<none>"));
    QVERIFY(m_model->saveButtonEnabled()); // another attempt stays possible
}

// A saved, tested server stays saved until its draft changes. A new spelling of the path needs a
// fresh test, and saving App Cloud removes the server, after which Save on SFTP tests the retyped
// fields before storing them.
void SettingsViewModelTest::testedServerIsSaved()
{
    requireServer();
    const QString home = qEnvironmentVariable("GLIMRA_TEST_SSH_HOME");
    saveBefore(QStringLiteral("sftp-real"));
    test::waitFor(m_model->load());
    QVERIFY(!m_model->saveButtonEnabled());

    // The same server, another spelling of the folder: not saved before a test passes.
    m_model->editSftpRemotePath(QStringLiteral("  ") + home + QStringLiteral("/ "));
    QVERIFY(!m_model->saveButtonEnabled());
    // While the test runs, no second test can start and recomputing the button keeps it off.
    auto running = m_model->testSFTPConnection();
    QVERIFY(m_model->isTestingSFTPConnection());
    QVERIFY(!m_model->canTestSFTPConnection());
    m_model->updateSaveButtonEnabled();
    QVERIFY(!m_model->saveButtonEnabled());
    QVERIFY(test::waitFor(std::move(running)));
    QCOMPARE(m_model->sftpTestMessage(), QStringLiteral("Connection successful."));
    // The passed test counts for Save only once the drafts are stashed and the button is
    // recomputed.
    m_model->stashDrafts(Choice::sftp);
    m_model->updateSaveButtonEnabled();
    QVERIFY(m_model->saveButtonEnabled());

    test::waitFor(m_model->saveDestination());
    QCOMPARE(m_model->destinationSaveMessage(), QStringLiteral("Saved"));
    QCOMPARE(m_model->destinationSaveSucceeded(), true);
    // The saved values in their stored form; no test result after the save.
    QCOMPARE(m_model->sftpRemotePath(), home + u'/');
    QCOMPARE(m_model->sftpTestMessage(), std::nullopt);
    QVERIFY(!m_model->saveButtonEnabled());
    // The target item is the JSON of the configuration, compared byte for byte.
    QCOMPARE(keychainItem(AppState::sftpTargetAccount), QString::fromUtf8(realTarget(home + u'/').toJson()));
    QCOMPARE(keychainItem(AppState::sftpPasswordAccount), qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD"));

    // App Cloud saved: nothing of the server is kept. Picking SFTP again starts from an empty
    // form, and Save tests what was typed before saving it.
    select(Choice::appCloud);
    // Saving App Cloud deletes the SFTP target item.
    test::waitFor(m_model->saveDestination());
    QCOMPARE(keychainItem(AppState::sftpTargetAccount), QStringLiteral("<none>"));
    select(Choice::sftp);
    // The empty form shows port 22 and remote path /uploads, with host, user and password empty.
    QCOMPARE(shownDestination(*m_model), QStringLiteral("sftp  22  /uploads "));
    const SFTPTargetConfiguration target = realTarget(home);
    m_model->editSftpHost(target.host);
    m_model->editSftpPort(QString::number(target.port));
    m_model->editSftpUsername(target.username);
    m_model->editSftpPassword(qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD"));
    m_model->editSftpRemotePath(target.remotePath);
    QVERIFY(m_model->saveButtonEnabled());
    // The untested fields are tested first and saved because the test passes.
    test::waitFor(m_model->saveDestination());
    QCOMPARE(m_model->destinationSaveMessage(), QStringLiteral("Saved"));
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("sftp"));
    QCOMPARE(keychainItem(AppState::sftpTargetAccount), QString::fromUtf8(target.toJson()));
}

// An edit made while a test runs voids it: the future yields false and neither a result nor a
// message is kept, so Save stays off.
void SettingsViewModelTest::editDuringTestVoidsItsResult()
{
    requireServer();
    saveBefore(QStringLiteral("sftp-real"));
    test::waitFor(m_model->load());
    // A path different from the saved one makes a test necessary.
    m_model->editSftpRemotePath(QStringLiteral("/"));
    auto running = m_model->testSFTPConnection();
    QVERIFY(m_model->isTestingSFTPConnection());
    // Typed while the server is being asked about the old values.
    m_model->editSftpUsername(QStringLiteral("someone-else"));
    QVERIFY(!test::waitFor(std::move(running)));
    QVERIFY(!m_model->isTestingSFTPConnection());
    QCOMPARE(m_model->sftpTestSucceeded(), std::nullopt);
    QCOMPARE(m_model->sftpTestMessage(), std::nullopt);
    m_model->updateSaveButtonEnabled();
    QVERIFY(!m_model->saveButtonEnabled());
}

void SettingsViewModelTest::localFolderSave_data()
{
    // blurError is what validateLocalPath shows on leaving the field, saveMessage the save's
    // message, and shownAfter the path the model holds afterwards, trimmed.
    QTest::addColumn<QString>("typed"); // "TMP" is a fresh folder, "~" the home folder
    QTest::addColumn<QString>("blurError");
    QTest::addColumn<QString>("saveMessage");
    QTest::addColumn<QString>("shownAfter");
    QTest::newRow("missing absolute folder") << "TMP/a/b" << "" << "Saved" << "TMP/a/b";
    QTest::newRow("missing folder under home, blanks around")
        << "  ~/Shots/new " << "" << "Saved" << "~/Shots/new";
    QTest::newRow("regular file") << "TMP/file" << "Path must be a folder." << "Path must be a folder." << "TMP/file";
    QTest::newRow("unwritable folder") << "/proc/1" << "Folder is not writable." << "Folder is not writable." << "/proc/1";
}

void SettingsViewModelTest::localFolderSave()
{
    QFETCH(QString, typed);
    QFETCH(QString, blurError);
    QFETCH(QString, saveMessage);
    QFETCH(QString, shownAfter);
    // A fresh folder holding an empty regular file named file, used by the TMP rows.
    QTemporaryDir tmp;
    QFile file(tmp.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    typed.replace(QLatin1String("TMP"), tmp.path());
    shownAfter.replace(QLatin1String("TMP"), tmp.path());

    saveBefore(QStringLiteral("appCloud"));
    test::waitFor(m_model->load());
    select(Choice::local);
    m_model->editLocalSavePath(typed);
    m_model->validateLocalPath();
    QCOMPARE(m_model->localPathError().value_or(QString()), blurError);
    // The ~ form expanded to the home path gives the folder to look for on disk.
    const QString absolute = QString(shownAfter).replace(u'~', QDir::homePath());
    if (blurError.isEmpty()) // leaving the field creates nothing
        QVERIFY(!QFileInfo::exists(absolute));

    // Saving creates a missing folder, so after "Saved" the folder exists.
    test::waitFor(m_model->saveDestination());
    QCOMPARE(m_model->destinationSaveMessage(), saveMessage);
    QCOMPARE(m_model->localSavePath(), shownAfter);
    const bool saved = saveMessage == QLatin1String("Saved");
    QCOMPARE(m_model->destinationSaveSucceeded(), saved);
    QCOMPARE(keychainItem(AppState::providerAccount), saved ? QStringLiteral("local") : QStringLiteral("customEndpoint"));
    if (saved) {
        QVERIFY(QFileInfo(absolute).isDir());
        // The defaults store holds the expanded absolute path, not the ~ form the model shows.
        QCOMPARE(m_defaults->store().stringValue(AppState::saveDirectoryKey), absolute);
        QVERIFY(!m_model->saveButtonEnabled());
    } else {
        // A refused save puts its message in the field's error as well.
        QCOMPARE(m_model->localPathError(), saveMessage);
        QCOMPARE(m_defaults->store().stringValue(AppState::saveDirectoryKey), std::nullopt);
    }
}

void SettingsViewModelTest::chosenFolder_data()
{
    QTest::addColumn<QString>("chosen"); // "TMP" is a fresh folder
    QTest::addColumn<QString>("error");
    QTest::newRow("writable folder") << "TMP" << "";
    QTest::newRow("a file") << "TMP/file" << "Selected path is not a folder.";
    QTest::newRow("read-only folder") << "/proc/1" << "Folder is not writable.";
}

// Applies a folder as a picker returns it, over a relative path already flagged by validation.
void SettingsViewModelTest::chosenFolder()
{
    QFETCH(QString, chosen);
    QFETCH(QString, error);
    // Created under home, so a chosen folder shows with ~: HOME/chosen-abc123 becomes
    // ~/chosen-abc123.
    QTemporaryDir tmp(QDir::home().filePath(QStringLiteral("chosen-XXXXXX")));
    QFile file(tmp.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    chosen.replace(QLatin1String("TMP"), tmp.path());

    saveBefore(QStringLiteral("appCloud"));
    test::waitFor(m_model->load());
    select(Choice::local);
    m_model->editLocalSavePath(QStringLiteral("Pictures"));
    m_model->validateLocalPath();
    m_model->applyChosenFolder(QUrl::fromLocalFile(chosen));
    QCOMPARE(m_model->localPathError().value_or(QString()), error);
    if (error.isEmpty()) {
        // mid(home path size) cuts the home prefix and keeps the slash after it.
        QCOMPARE(m_model->localSavePath(), u'~' + chosen.mid(QDir::homePath().size()));
        QVERIFY(m_model->saveButtonEnabled());
    } else {
        // A refused folder leaves the typed text in place and Save off.
        QCOMPARE(m_model->localSavePath(), QStringLiteral("Pictures"));
        QVERIFY(!m_model->saveButtonEnabled());
    }
}

void SettingsViewModelTest::shortcutChanges_data()
{
    // Only the full-screen key code changes; message is the expected conflict text, empty when the
    // change is accepted.
    QTest::addColumn<int>("fullScreenKey"); // the new full-screen key, with the defaults' modifiers
    QTest::addColumn<bool>("grabbedElsewhere");
    QTest::addColumn<QString>("message");
    const quint32 mask = CaptureShortcutBindings::defaults().fullScreen.carbonModifiers;
    const quint32 sevenKey = 26;
    const quint32 eightKey = 28;
    QTest::newRow("same as selected area") << 21 << false << "Each shortcut must be unique.";
    // Another X client grabs the key first, so the message names the mode and the edited
    // shortcut's displayString.
    QTest::newRow("held by another X client")
        << int(sevenKey) << true
        << "Capture full screen (" + KeyboardShortcut{sevenKey, mask}.displayString()
               + ") is already used by another app or the system.";
    QTest::newRow("free") << int(eightKey) << false << "";
}

void SettingsViewModelTest::shortcutChanges()
{
    QFETCH(int, fullScreenKey);
    QFETCH(bool, grabbedElsewhere);
    QFETCH(QString, message);
    const CaptureShortcutBindings old = CaptureShortcutBindings::defaults();
    CaptureShortcutBindings edited = old;
    edited.fullScreen.keyCode = quint32(fullScreenKey);

    // A second X connection stands for another client; the scope guard disconnects it when the
    // test ends, which drops any grab it holds.
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    auto disconnect = qScopeGuard([other] { xcb_disconnect(other); });
    if (grabbedElsewhere) {
        // Grabs the edited key's X keycode on the first screen's root window with mod4, mod1 and
        // shift; xcb_request_check returns null when the grab succeeded.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        const auto keycode = KeyPositions::xKeycode(edited.fullScreen.keyCode);
        QVERIFY(!xcb_request_check(other, xcb_grab_key_checked(other, 1, root,
                                                              XCB_MOD_MASK_4 | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT,
                                                              xcb_keycode_t(*keycode), XCB_GRAB_MODE_ASYNC,
                                                              XCB_GRAB_MODE_ASYNC)));
    }
    // The defaults are grabbed before load, so the edit replaces live grabs.
    test::waitFor(m_shortcuts->registerShortcuts());
    test::waitFor(m_model->load());

    // As the editor changes it: the view model validates and applies on its own.
    m_model->shortcuts()->setShortcut(CaptureMode::fullScreen, edited.fullScreen);
    const bool accepted = message.isEmpty();
    // Waits until the message, the stored bindings and three active hot keys agree: the edited
    // bindings when accepted, the old ones otherwise. The count stays three either way.
    const auto settled = [&] {
        return m_model->shortcuts()->conflictMessage().value_or(QString()) == message
               && test::waitFor(m_bindings->loadBindings()) == (accepted ? edited : old)
               && m_shortcuts->activeHotKeys() == 3;
    };
    QTRY_VERIFY(settled());
    // A refused key does not stay in the field: it shows the key in force, the message says why.
    QTRY_COMPARE(m_model->shortcuts()->bindings(), accepted ? edited : old);
    // The full-screen hot key that works is the stored one.
    NotificationRecorder recorder;
    // Only the key in force fires, giving a single notification with ID 2.
    QVERIFY(press(accepted ? edited.fullScreen : old.fullScreen));
    QTRY_COMPARE(recorder.ids, QList<quint32>{2});
}

// Changes made before load are dropped by it: a duplicate binding raises no conflict, and a
// destination picked early gives way to the saved SFTP.
void SettingsViewModelTest::changesBeforeLoadStartNothing()
{
    saveBefore(QStringLiteral("sftp"));
    CaptureShortcutBindings duplicate = CaptureShortcutBindings::defaults();
    duplicate.window = duplicate.selectedArea;
    m_model->shortcuts()->setBindings(duplicate);
    m_model->selectDestinationRequested(Choice::local);
    // Before load the selection switches at once.
    QCOMPARE(m_model->selectedDestination(), Choice::local);
    test::waitFor(m_model->load());
    QCOMPARE(m_model->shortcuts()->conflictMessage(), std::nullopt);
    QCOMPARE(m_model->shortcuts()->bindings(), CaptureShortcutBindings::defaults());
    QCOMPARE(m_model->selectedDestination(), Choice::sftp);
    QVERIFY(!m_model->saveButtonEnabled());
}

void SettingsViewModelTest::recordingSuspendsTheHotKeys()
{
    test::waitFor(m_shortcuts->registerShortcuts());
    test::waitFor(m_model->load());
    QCOMPARE(m_shortcuts->activeHotKeys(), 3);
    const CaptureShortcutBindings keys = CaptureShortcutBindings::defaults();
    NotificationRecorder captures;

    // While a field records, Glimra's other keys start nothing: they are the recorder's to take.
    auto recorder = std::make_unique<ShortcutRecorder>();
    recorder->setBindings(m_model->shortcuts());
    recorder->setMode(CaptureMode::fullScreen);
    // Starting to record releases all three grabs.
    recorder->toggle();
    QVERIFY(recorder->isRecording());
    QCOMPARE(m_shortcuts->activeHotKeys(), 0);
    QVERIFY(press(keys.selectedArea));
    // A fixed wait, because the check is that no notification arrives.
    QTest::qWait(300);
    QCOMPARE(captures.ids, QList<quint32>());

    // Stopping gives them back; so does a field that goes away while recording.
    recorder->toggle();
    // Stopping restores all three, and the area key fires again with ID 1.
    QCOMPARE(m_shortcuts->activeHotKeys(), 3);
    QVERIFY(press(keys.selectedArea));
    QTRY_COMPARE(captures.ids, QList<quint32>{1});
    recorder->toggle();
    QCOMPARE(m_shortcuts->activeHotKeys(), 0);
    // Destroying the recorder while it records gives the hot keys back, as stopping does.
    recorder.reset();
    QCOMPARE(m_shortcuts->activeHotKeys(), 3);
}

void SettingsViewModelTest::launchAtLogin_data()
{
    QTest::addColumn<bool>("enabledBefore");
    QTest::addColumn<bool>("request");
    QTest::addColumn<bool>("folderBlocked"); // a file where the autostart folder belongs
    QTest::addColumn<bool>("enabledAfter");
    QTest::addColumn<QString>("error");
    QTest::newRow("switched on") << false << true << false << true << "";
    QTest::newRow("switched off") << true << false << false << false << "";
    QTest::newRow("refused") << false << true << true << false << "Could not update Open at login.";
}

void SettingsViewModelTest::launchAtLogin()
{
    QFETCH(bool, enabledBefore);
    QFETCH(bool, request);
    QFETCH(bool, folderBlocked);
    QFETCH(bool, enabledAfter);
    QFETCH(QString, error);
    // The entry must lie under the temporary HOME set in init, so the test writes only there.
    const QString entry = MacOSAppSettingsStore::defaultEntryPath();
    QVERIFY(entry.startsWith(m_home->path()));
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral(".config"))));
    if (enabledBefore)
        test::waitFor(m_environment->settingsStore().setLaunchAtLogin(true));
    if (folderBlocked) {
        // A file where the entry's folder belongs, so writing the entry fails; it is created by
        // opening it for writing and closed at the end of the if block.
        QFile blocker(QFileInfo(entry).path());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    test::waitFor(m_model->load());
    QCOMPARE(m_model->launchAtLoginEnabled(), enabledBefore);

    test::waitFor(m_model->updateLaunchAtLogin(request));
    QCOMPARE(m_model->launchAtLoginEnabled(), enabledAfter);
    QCOMPARE(m_model->launchAtLoginError().value_or(QString()), error);
    // The entry file exists exactly when the model reports the option on.
    QCOMPARE(QFileInfo(entry).isFile(), enabledAfter);
}

// Destroys the model while its load is still pending, then checks that the keyring still answers
// and that a new model loads normally.
void SettingsViewModelTest::goingAwayMidTaskIsSafe()
{
    saveBefore(QStringLiteral("sftp"));
    // Starts the load without waiting for it.
    m_model->loadRequested();
    m_model.reset();
    // The keyring answers in order: the abandoned load's calls are answered before these.
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("sftp"));
    makeModel();
    test::waitFor(m_model->load());
    QCOMPARE(m_model->selectedDestination(), Choice::sftp);
}

void SettingsViewModelTest::captureDelay_data()
{
    QTest::addColumn<QString>("stored"); // in the settings file before; empty: nothing
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<int>("index");
    // The four usual choices; a stored value outside them is added in order of seconds.
    const QStringList usual{"None", "3 s", "5 s", "10 s"};
    QTest::newRow("none by default") << QString() << usual << 0;
    QTest::newRow("five seconds") << "5" << usual << 2;
    QTest::newRow("a delay of the command line's range") << "42" << QStringList{"None", "3 s", "5 s", "10 s", "42 s"} << 4;
    QTest::newRow("one second, in order") << "1" << QStringList{"None", "1 s", "3 s", "5 s", "10 s"} << 1;
    // A damaged value is no delay, and breaks nothing.
    QTest::newRow("past the limit") << "61" << usual << 0;
    QTest::newRow("below zero") << "-3" << usual << 0;
    QTest::newRow("not a number") << "soon" << usual << 0;
}

void SettingsViewModelTest::captureDelay()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, choices);
    QFETCH(int, index);
    // Written before makeModel, which reads the delay when the model is built, without a load.
    if (!stored.isEmpty())
        m_defaults->store().setString(CaptureDelay::key, stored);
    makeModel();
    QCOMPARE(m_model->captureDelayChoices(), choices);
    QCOMPARE(m_model->captureDelayIndex(), index);

    // Choosing stores the seconds at once; None stores nothing.
    QSignalSpy changed(m_model.get(), &SettingsViewModel::changed);
    // Looked up because the position of "10 s" depends on the row: 3 usually, 4 when "1 s" comes
    // before it.
    const int tenSeconds = int(choices.indexOf(QStringLiteral("10 s")));
    m_model->setCaptureDelayIndex(tenSeconds);
    QCOMPARE(CaptureDelay::stored(m_defaults->store()), 10);
    // Once 10 is stored, an extra choice from the old value may drop out, so the expected index is
    // taken from the current list.
    QCOMPARE(m_model->captureDelayIndex(), int(m_model->captureDelayChoices().indexOf(QStringLiteral("10 s"))));
    QCOMPARE(changed.size(), 1);
    // None removes the key, and the list returns to the usual four.
    m_model->setCaptureDelayIndex(0);
    QCOMPARE(CaptureDelay::stored(m_defaults->store()), 0);
    QVERIFY(!m_defaults->store().contains(CaptureDelay::key));
    QCOMPARE(m_model->captureDelayChoices(), (QStringList{"None", "3 s", "5 s", "10 s"}));
    QCOMPARE(changed.size(), 2);
    // An index outside the list changes nothing.
    m_model->setCaptureDelayIndex(-1);
    m_model->setCaptureDelayIndex(99);
    QCOMPARE(changed.size(), 2);
    QVERIFY(!m_defaults->store().contains(CaptureDelay::key));
}

void SettingsViewModelTest::editorSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("edit before upload") << EditorSettings::editBeforeUploadKey;
    QTest::newRow("replace the original") << EditorSettings::replaceOriginalKey;
}

void SettingsViewModelTest::editorSettings()
{
    QFETCH(QString, key);
    // Pick the getter and setter for the row's key.
    const auto value = [this, &key] {
        return key == EditorSettings::editBeforeUploadKey ? m_model->editBeforeUpload() : m_model->replaceOriginal();
    };
    const auto set = [this, &key](bool on) {
        if (key == EditorSettings::editBeforeUploadKey)
            m_model->setEditBeforeUpload(on);
        else
            m_model->setReplaceOriginal(on);
    };
    // Off by default: the capture goes out as taken, the original is kept.
    makeModel();
    QVERIFY(!m_model->editBeforeUpload());
    QVERIFY(!m_model->replaceOriginal());
    QSignalSpy changed(m_model.get(), &SettingsViewModel::changed);
    set(true);
    QVERIFY(value());
    QCOMPARE(m_defaults->store().boolValue(key), std::optional<bool>(true));
    QCOMPARE(changed.size(), 1);
    // Only the one turned on.
    QCOMPARE(m_model->editBeforeUpload() && m_model->replaceOriginal(), false);
    set(true);
    QCOMPARE(changed.size(), 1);
    // Kept for the next start.
    makeModel();
    QVERIFY(value());
    QSignalSpy changedAgain(m_model.get(), &SettingsViewModel::changed);
    set(false);
    QVERIFY(!value());
    // Turning off removes the key rather than storing false.
    QVERIFY(!m_defaults->store().contains(key));
    QCOMPARE(changedAgain.size(), 1);
    // A damaged value is off.
    m_defaults->store().setString(key, QStringLiteral("perhaps"));
    makeModel();
    QVERIFY(!value());
}

void SettingsViewModelTest::testedBucketIsSaved()
{
    // Without an S3 store the test is skipped; makeBucket gives the new bucket's name, empty on
    // failure.
    const std::optional<test::S3TestStore> store = test::S3TestStore::open();
    if (!store)
        QSKIP(test::kNoS3Store);
    const QString name = store->makeBucket(false);
    QVERIFY(!name.isEmpty());
    saveBefore(QStringLiteral("sftp"));
    test::waitFor(m_model->load());
    select(Choice::s3);
    // Nothing of a bucket is saved: an empty form.
    QCOMPARE(shownDestination(*m_model), QStringLiteral("s3    "));
    S3FormModel *form = m_model->s3Form();
    form->setEndpoint(store->endpoint);
    form->setRegion(store->region);
    form->setBucket(name);
    form->setAccessKeyId(store->accessKey);
    // A wrong secret makes Save's own test fail with the store's SignatureDoesNotMatch error, and
    // the provider stays sftp.
    form->setSecretKey(store->secretKey + QStringLiteral("-not"));
    // Another destination than the one saved: Save tests first.
    QVERIFY(m_model->saveButtonEnabled());
    test::waitFor(m_model->saveDestination());
    QCOMPARE(m_model->destinationSaveSucceeded(), false);
    QVERIFY2(m_model->destinationSaveMessage().value_or(QString()).contains(QLatin1String("SignatureDoesNotMatch")),
             qPrintable(m_model->destinationSaveMessage().value_or(QString())));
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("sftp"));

    form->setSecretKey(store->secretKey);
    // A passing test on the form itself lets the next Save store the bucket.
    QVERIFY(test::waitFor(form->testConnection()));
    QVERIFY(m_model->saveButtonEnabled());
    test::waitFor(m_model->saveDestination());
    QCOMPARE(m_model->destinationSaveSucceeded(), true);
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("s3"));
    QCOMPARE(keychainItem(AppState::s3SecretKeyAccount), store->secretKey);
    // Saving S3 leaves no SFTP password behind.
    QCOMPARE(keychainItem(AppState::sftpPasswordAccount), QStringLiteral("<none>"));
    QVERIFY(!m_model->hasUnsavedChanges());
    QVERIFY(!m_model->saveButtonEnabled());

    // A later window opens on the bucket.
    makeModel();
    test::waitFor(m_model->load());
    QCOMPARE(m_model->selectedDestination(), Choice::s3);
    QCOMPARE(m_model->s3Form()->bucket(), name);
    QVERIFY(!m_model->hasUnsavedChanges());
}

// A service of the user's own, on a loopback server: refused, then tested and saved with its key in
// the keyring's items of its own; a later window opens on it.
void SettingsViewModelTest::testedCustomServiceIsSaved()
{
    test::RecordingHttpServer server;
    QVERIFY(server.listen());
    saveBefore(QStringLiteral("sftp"));
    test::waitFor(m_model->load());
    select(Choice::http);
    QCOMPARE(shownDestination(*m_model), QStringLiteral("http  "));
    CustomHTTPFormModel *form = m_model->customForm();
    form->setRequestURL(QString::fromLatin1(server.baseUrl()) + QStringLiteral("/api/upload"));
    form->setHeaders(QStringLiteral("X-Api-Key: ck-9"));
    form->setLinkSource(int(LinkSource::jsonPath));
    form->setLinkValue(QStringLiteral("url"));
    // Replies go out in script order: 403 for the test Save runs, then the link reply for the
    // form's own test.
    server.script({test::RecordingHttpServer::Reply{403, R"({"error":"bad key"})"}, test::RecordingHttpServer::linkReply()});
    // Another destination than the one saved: Save tests first.
    QVERIFY(m_model->saveButtonEnabled());
    test::waitFor(m_model->saveDestination());
    QCOMPARE(m_model->destinationSaveSucceeded(), false);
    // The failure message carries the status and the reply body.
    QCOMPARE(m_model->destinationSaveMessage(), std::optional(QStringLiteral("The test upload failed: HTTP 403: {\"error\":\"bad key\"}")));
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("sftp"));

    QVERIFY(test::waitFor(form->testConnection()));
    QCOMPARE(form->testConnectionMessageText(), QStringLiteral("Test upload succeeded: https://example.test/s/abc"));
    QVERIFY(m_model->saveButtonEnabled());
    test::waitFor(m_model->saveDestination());
    QCOMPARE(m_model->destinationSaveSucceeded(), true);
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("customHTTP"));
    // The header holding the key goes into the secrets item, not the target item.
    QVERIFY(keychainItem(AppState::customSecretsAccount).contains(QStringLiteral("ck-9")));
    QVERIFY(!keychainItem(AppState::customTargetAccount).contains(QStringLiteral("ck-9")));
    QCOMPARE(keychainItem(AppState::sftpPasswordAccount), QStringLiteral("<none>"));
    QVERIFY(!m_model->hasUnsavedChanges());
    // The settings file holds none of it.
    QFile settings(m_defaults->filePath());
    // Passes either when the settings file cannot be opened or when it holds no ck-9.
    QVERIFY(!settings.open(QIODevice::ReadOnly) || !settings.readAll().contains("ck-9"));

    makeModel();
    test::waitFor(m_model->load());
    QCOMPARE(m_model->selectedDestination(), Choice::http);
    QCOMPARE(m_model->customForm()->headers(), QStringLiteral("X-Api-Key: ck-9"));
    QVERIFY(!m_model->hasUnsavedChanges());
}

// glimra --import-uploader: the window opens on the HTTP form, filled; nothing is saved.
void SettingsViewModelTest::importedFileWaitsForReview()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("own.sxcu")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An uploader file with a name, URL, headers, file field and a {json:url} link.
    file.write(R"({"Name": "own", "RequestURL": "https://up.example/api", "Headers": {"Authorization": "Bearer t"},
                  "FileFormName": "file", "URL": "{json:url}"})");
    file.close();
    // "local" matches none of the branches in saveBefore, so an unchanged AppState is persisted,
    // and the provider account then reads "local".
    saveBefore(QStringLiteral("local"));
    // Asked for before the window had loaded.
    m_model->importUploaderRequested(QUrl::fromLocalFile(file.fileName()));
    // The import is applied once load completes, opening the filled HTTP form.
    test::waitFor(m_model->load());
    QCOMPARE(shownDestination(*m_model), QStringLiteral("http https://up.example/api Authorization: Bearer t"));
    QCOMPARE(m_model->customForm()->fileMessage(), QStringLiteral("Imported \u201cown\u201d: review the values, then test and save."));
    // Filled but unsaved: the keyring keeps the local provider and has no custom target.
    QVERIFY(m_model->hasUnsavedChanges());
    QCOMPARE(keychainItem(AppState::providerAccount), QStringLiteral("local"));
    QCOMPARE(keychainItem(AppState::customTargetAccount), QStringLiteral("<none>"));
}

// QTEST_MAIN creates the GUI application object that qGuiApp in initTestCase needs, then runs the
// class; the moc include supplies the Q_OBJECT code for this file's class.
QTEST_MAIN(SettingsViewModelTest)
#include "tst_settingsviewmodel.moc"
