/*
 * Drives each onboarding page's Continue, Back and form actions through an OnboardingFixture, then
 * checks what reaches the keyring, the settings file, the autostart folder, the X server and the
 * log. init gives every slot a fresh fixture. build replaces it when a test needs a keyring that
 * refuses saves or a connection test it can hold open. The raw pointers cached from the fixture go
 * stale once it is reset. Slots jump to a page with goTo, await continueStep or a page's save
 * through test::waitFor, and then read the step, the messages and the stored accounts. Environment
 * variables from the test command supply the session bus, the display and the sshd, and slots skip
 * when these are absent.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QGuiApplication>
#include <QProcess>

#include <xcb/xcb.h>

#include "core/AppState.h"
#include "core/Logging.h"
#include "OnboardingFixture.h"
#include "platform/KeyPositions.h"
#include "platform/NotificationHub.h"
#include "settings/MacOSAppSettingsStore.h"
#include "support/RecordingHttpServer.h"
#include "support/S3TestStore.h"

using namespace glimra;

namespace {

// First line of every failed SFTP test message in these slots; the server's own reason follows
// after a newline, as the wrong-password and edit-during-test slots check.
const QString kNetworkMessage = QStringLiteral("A network error occurred. Check your connection and try again.");
// The same text appears as the form's test message and as the page's save error when a required
// SFTP field is empty, and no connection is tried.
const QString kRequired = QStringLiteral("Host, username, password, and remote folder are required.");

} // namespace

// Each page's work against the real services: the keyring of the test session, the sshd on
// 127.0.0.1, the autostart folder and the X server. Fakes stand in only to make a step fail or
// to hold a connection test open.
class OnboardingStepsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    // By QtTest's naming rule, each *_data slot supplies the rows for the slot with the same name
    // minus the suffix.
    void screenAccess_data();
    void screenAccess();
    void launchAtLoginFollowsTheSwitch_data();
    void launchAtLoginFollowsTheSwitch();
    void shortcutsContinue_data();
    void shortcutsContinue();
    void hostedDestinationEndsTheWalk();
    void hostedDestinationSaveFailureStays();
    void ownServerWrongThenRightPassword();
    void ownServerRulesForContinue();
    void editDuringTestClearsTheResultThenItArrives();
    void prefillFromTheStoredDestination_data();
    void prefillFromTheStoredDestination();
    void ownServerSaveFailureStays();
    void localFolderContinue_data();
    void localFolderContinue();
    void localFolderChecks();
    void localFolderSaveFailureStays();
    void secondContinueWhileWorkingIsIgnored();
    void backDuringWorkIsNotUndone();
    void ownBucketChecksBeforeTesting();
    void ownBucketSavedAfterItsTest_data();
    void ownBucketSavedAfterItsTest();
    void ownHttpServiceSavedAfterItsTest();

private:
    // Resets the old fixture before constructing the new one, so the old fixture is destroyed
    // before its replacement exists. The cached pointers are then taken afresh from the new one.
    // init calls this with both arguments empty.
    void build(std::shared_ptr<KeychainService> keychain = nullptr, CustomDestinationStep::ConnectionTest test = {})
    {
        m_fixture.reset();
        m_fixture = std::make_unique<test::OnboardingFixture>(std::move(keychain), std::move(test));
        // These pointers borrow from m_fixture, so they dangle after the next build or cleanup;
        // slots read them only while the current fixture lives.
        m_presenter = &m_fixture->presenter();
        m_state = &m_fixture->state();
        m_environment = &m_fixture->environment();
        m_keychain = &m_fixture->keychain();
        m_defaults = &m_fixture->defaults();
    }
    void goTo(OnboardingStep step) { m_fixture->goTo(step); }
    void fillOwnServer(const QString &password);
    static QString stored(const QString &account) { return test::OnboardingFixture::stored(account); }

    // Owns everything a slot drives; the raw pointers below point into it.
    std::unique_ptr<test::OnboardingFixture> m_fixture;
    OnboardingPresenter *m_presenter = nullptr;
    AppState *m_state = nullptr;
    AppEnvironment *m_environment = nullptr;
    KeychainService *m_keychain = nullptr;
    test::TemporaryDefaults *m_defaults = nullptr;
};

void OnboardingStepsTest::init()
{
    // A run without the test command's private session bus has no keyring to talk to, so the slot
    // reports a skip rather than a failure.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the private D-Bus session of the test command");
    build();
}

void OnboardingStepsTest::cleanup()
{
    // Destroying the fixture after each slot keeps keyring and settings state from one slot out of
    // the next.
    m_fixture.reset();
}

// Fills the SFTP form from the sshd variables. The host is padded with blanks and the username has
// a trailing newline, so saving slots can check that these are trimmed while the password stays
// exactly as given.
void OnboardingStepsTest::fillOwnServer(const QString &password)
{
    CustomDestinationStep *page = m_presenter->customDestination();
    SFTPFormModel *form = page->form();
    form->setHost(QStringLiteral(" 127.0.0.1 "));
    form->setPort(qEnvironmentVariable("GLIMRA_TEST_SSH_PORT"));
    form->setUsername(qEnvironmentVariable("GLIMRA_TEST_SSH_USER") + QStringLiteral("\n"));
    form->setRemotePath(qEnvironmentVariable("GLIMRA_TEST_SSH_HOME"));
    form->setPassword(password);
}

void OnboardingStepsTest::screenAccess_data()
{
    QTest::addColumn<QString>("display"); // empty: the test's X server
    QTest::addColumn<bool>("request");    // "Grant Access" pressed
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("logs");
    QTest::newRow("readable") << "" << false << true << "Enabled" << QStringList{};
    QTest::newRow("readable, asked") << "" << true << true << "Enabled"
                                     << QStringList{"com.glimra.app.onboarding info User requested screen recording permission"};
    // With the display these rows set, the passive check reports Not Enabled and logs nothing.
    // Asking instead logs the request and the attempt to open settings, and reports Needs an X11
    // Session.
    QTest::newRow("no display, never asked") << ":4242" << false << false << "Not Enabled" << QStringList{};
    QTest::newRow("no display, asked") << ":4242" << true << false << "Needs an X11 Session"
                                       << QStringList{"com.glimra.app.onboarding info User requested screen recording permission",
                                                      "com.glimra.app.permission info Opening System Settings for privacy permissions"};
}

void OnboardingStepsTest::screenAccess()
{
    QFETCH(QString, display);
    QFETCH(bool, request);
    QFETCH(bool, granted);
    QFETCH(QString, status);
    QFETCH(QStringList, logs);
    // The real display is required even for the override rows, because every row restores it and
    // the readable rows use it directly.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs the X server of the test command");
    // Saved so the real display can be put back right after the wait, before any QCOMPARE can
    // return early and leave the override in place for later slots.
    const QByteArray previous = qgetenv("DISPLAY");
    if (!display.isEmpty())
        qputenv("DISPLAY", display.toUtf8());

    PermissionsStep *step = m_presenter->permissions();
    logging::LogCapture capture;
    // A row that pressed Grant Access awaits requestScreenCapture; the other rows await the
    // passive checkScreenCapture.
    test::waitFor(request ? step->requestScreenCapture() : step->checkScreenCapture());
    qputenv("DISPLAY", previous);
    QCOMPARE(step->screenCaptureGranted(), granted);
    QCOMPARE(step->screenCaptureStatus(), status);
    // Only info lines are kept. The Requesting line is counted on its own, one when asked and none
    // otherwise. The rest are narrowed to onboarding and Opening lines and compared in order with
    // the row's list.
    QStringList seen = capture.matching(QStringLiteral(" info "));
    QCOMPARE(seen.filter(QStringLiteral("permission info Requesting")).size(), request ? 1 : 0);
    seen = seen.filter(QRegularExpression(QStringLiteral("onboarding|Opening")));
    QCOMPARE(seen, logs);
}

void OnboardingStepsTest::launchAtLoginFollowsTheSwitch_data()
{
    QTest::addColumn<bool>("entryBefore");
    QTest::addColumn<bool>("switchOn");
    QTest::newRow("on by default") << false << true;
    QTest::newRow("turned off") << true << false;
    QTest::newRow("off, never on") << false << false;
}

void OnboardingStepsTest::launchAtLoginFollowsTheSwitch()
{
    QFETCH(bool, entryBefore);
    QFETCH(bool, switchOn);
    AppSettingsStore &store = m_environment->settingsStore();
    // The turned-off row starts with an entry already written, so switching off must remove that
    // entry, not merely skip creating one.
    if (entryBefore)
        test::waitFor(store.setLaunchAtLogin(true));
    goTo(OnboardingStep::permissions);
    // In every row the switch starts on, whether or not an entry exists yet.
    QVERIFY(m_presenter->permissions()->launchAtLoginEnabled());
    m_presenter->permissions()->setLaunchAtLoginEnabled(switchOn);
    test::waitFor(m_presenter->continueStep());
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::shortcuts);
    // Three views must agree with the switch: the store's own answer, the autostart file and the
    // boolean under the store's launch-at-login key in the defaults file.
    QCOMPARE(test::waitFor(store.isLaunchAtLoginEnabled()), switchOn);
    QCOMPARE(QFile::exists(m_fixture->autostartEntry()), switchOn);
    QCOMPARE(m_defaults->store().boolValue(MacOSAppSettingsStore::launchAtLoginKey), switchOn);
}

void OnboardingStepsTest::shortcutsContinue_data()
{
    QTest::addColumn<QString>("change"); // to the default bindings
    QTest::addColumn<QString>("message"); // empty: saved, registered, and the walk moved on
    QTest::newRow("defaults") << "" << "";
    QTest::newRow("two equal") << "duplicate" << "Each shortcut must be unique.";
    QTest::newRow("the desktop's screenshot key") << "print"
                                                  << "Capture full screen conflicts with the desktop's screenshot key (Print).";
    QTest::newRow("grabbed by another program")
        << "taken" << "Capture window (Alt+Shift+Super+3) is already used by another app or the system.";
}

void OnboardingStepsTest::shortcutsContinue()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        QSKIP("needs the X server of the test command");

    // Each row differs from the default bindings in at most one binding, so only that row's check
    // can fail.
    CaptureShortcutBindings bindings = CaptureShortcutBindings::defaults();
    if (change == QLatin1String("duplicate"))
        bindings.window = bindings.selectedArea;
    if (change == QLatin1String("print"))
        bindings.fullScreen = reservedSystemShortcuts().first().shortcut;
    // Another client holds the window combination.
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    // The second connection is opened in every row but closed only after continueStep, so any grab
    // it makes is held while the page registers its hotkeys.
    if (change == QLatin1String("taken")) {
        // The grab is made on the root window with Mod4, Mod1 and Shift, the set the expected
        // message writes as Alt+Shift+Super. xcb_request_check returns null when the grab
        // succeeded, so the QVERIFY fails if this client could not take the key.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        // The window binding's key code is converted to the X server's keycode before the grab.
        const auto key = xcb_keycode_t(*KeyPositions::xKeycode(bindings.window.keyCode));
        QVERIFY(!xcb_request_check(other, xcb_grab_key_checked(other, 1, root,
                                                              XCB_MOD_MASK_4 | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT,
                                                              key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    }

    goTo(OnboardingStep::shortcuts);
    m_presenter->shortcutBindings()->setBindings(bindings);
    logging::LogCapture logs;
    test::waitFor(m_presenter->continueStep());
    xcb_disconnect(other);

    // An empty expected message marks a row that must save. Every later check flips on it: the
    // step, the stored bindings key, three live hotkeys and the saving log line.
    const bool saved = message.isEmpty();
    QCOMPARE(m_presenter->shortcutBindings()->conflictMessage().value_or(QString()), message);
    QCOMPARE(m_presenter->viewModel()->step(), saved ? OnboardingStep::destination : OnboardingStep::shortcuts);
    QCOMPARE(m_defaults->store().contains(QStringLiteral("com.glimra.shortcutBindings")), saved);
    QCOMPARE(m_fixture->shortcuts().activeHotKeys(), saved ? 3 : 0);
    QCOMPARE(logs.contains(QStringLiteral("com.glimra.app.onboarding info Saving shortcut bindings and registering global hotkeys")),
             saved);
    if (!saved)
        return;
    // A press reaches the program now.
    QList<quint32> pressed;
    // A hotkey press arrives as a notification whose userInfo carries shortcutID. The lambda
    // captures pressed by reference, and QTRY_COMPARE polls the event loop within this frame while
    // the lambda fills it.
    connect(&NotificationHub::shared(), &NotificationHub::posted, this, [&](const Notification &n) {
        if (n.userInfo)
            pressed.append(n.userInfo->value(QStringLiteral("shortcutID")).toUInt());
    });
    // Sends the chord through xdotool, where exit code 0 means the key went out. The slot expects
    // exactly one press reported, with shortcut ID 2.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+alt+shift+5")}), 0);
    QTRY_COMPARE(pressed, QList<quint32>{2});
}

void OnboardingStepsTest::hostedDestinationEndsTheWalk()
{
    // A destination saved before is replaced, and its password leaves the keyring.
    test::waitFor(m_keychain->saveSecret(QStringLiteral("sftp"), AppState::providerAccount));
    test::waitFor(m_keychain->saveSecret(QStringLiteral("old secret"), AppState::sftpPasswordAccount));
    goTo(OnboardingStep::destination);
    // appCloud is the choice the page starts on, so Continue saves the hosted destination without
    // anything being picked.
    QCOMPARE(m_presenter->selectedDestination(), DestinationChoice::appCloud);
    test::waitFor(m_presenter->continueStep());
    QVERIFY(m_state->onboardingComplete());
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::complete);
    // The hosted choice writes customEndpoint as the provider and empties the old SFTP password
    // account.
    QCOMPARE(stored(AppState::providerAccount), QStringLiteral("customEndpoint"));
    QCOMPARE(stored(AppState::sftpPasswordAccount), QStringLiteral("<none>"));
    // Reopening the defaults file shows that the saved onboarding step key is gone once the walk
    // has ended.
    QCOMPARE(m_defaults->reopen()->stringValue(AppState::onboardingStepKey), std::nullopt);
}

void OnboardingStepsTest::hostedDestinationSaveFailureStays()
{
    auto keychain = std::make_shared<test::RecordingKeychain>();
    // Counting from one, the keychain refuses saves from the first onward; the comment further
    // down on the value 2 shows this count, where the provider is written and the target is
    // refused.
    keychain->failSavesFrom = 1;
    build(keychain);
    goTo(OnboardingStep::destination);
    logging::LogCapture logs;
    test::waitFor(m_presenter->continueStep());
    // A failed save keeps the page, leaves onboarding incomplete, shows a retry message and logs
    // exactly one onboarding line carrying the keyring's error text.
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::destination);
    QVERIFY(!m_state->onboardingComplete());
    QCOMPARE(m_presenter->destinationErrorMessage(), QStringLiteral("Could not save destination. Try again."));
    QCOMPARE(logs.matching(QStringLiteral("onboarding")),
             QStringList{"com.glimra.app.onboarding error Failed saving upload configuration: Keyring Error"});

    // Choosing another destination clears the message on the way.
    m_presenter->setSelectedDestination(DestinationChoice::local);
    // The local choice reaches its configure page even though the keychain still refuses every
    // save.
    test::waitFor(m_presenter->continueStep());
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::configureLocal);
    QCOMPARE(m_presenter->destinationErrorMessage(), std::nullopt);
}

void OnboardingStepsTest::ownServerWrongThenRightPassword()
{
    if (!qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT"))
        QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
    const QString password = qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD");
    goTo(OnboardingStep::destination);
    m_presenter->setSelectedDestination(DestinationChoice::bringYourOwn);
    test::waitFor(m_presenter->continueStep());
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::configureCustomDestination);

    CustomDestinationStep *page = m_presenter->customDestination();
    SFTPFormModel *form = page->form();
    // The real password with a prefix, so the server is reached and denies access instead of the
    // connection failing.
    fillOwnServer(QStringLiteral("wrong ") + password);
    logging::LogCapture logs;
    QVERIFY(!test::waitFor(form->testConnection()));
    // The design's message, then the server's own reason on a line of its own.
    const QStringList lines = form->testConnectionMessage().value_or(QString()).split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), kNetworkMessage);
    QVERIFY2(lines.last().startsWith(QLatin1String("Access denied")), qPrintable(lines.last()));
    // testResult keeps false after a failed test, and Continue stays off until the form is edited.
    QCOMPARE(form->testResult(), false);
    QVERIFY(!m_presenter->canContinue());

    // The right password clears the failure; "Continue" tests once more and saves.
    form->setPassword(password);
    // Editing the password drops the old failure message at once, and Continue is on again before
    // any new test runs.
    QCOMPARE(form->testConnectionMessage(), std::nullopt);
    QVERIFY(m_presenter->canContinue());
    // This one await covers the repeated connection test and the save, and ends on the complete
    // step.
    test::waitFor(m_presenter->continueStep());
    QCOMPARE(form->testConnectionMessage(), QStringLiteral("Connection successful."));
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::complete);
    QVERIFY(m_state->onboardingComplete());

    // Saved trimmed, the password as typed, and only in the keyring.
    const SFTPTargetConfiguration target{QStringLiteral("127.0.0.1"), qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT"),
                                         qEnvironmentVariable("GLIMRA_TEST_SSH_USER"),
                                         qEnvironmentVariable("GLIMRA_TEST_SSH_HOME")};
    QCOMPARE(stored(AppState::providerAccount), QStringLiteral("sftp"));
    QCOMPARE(stored(AppState::sftpTargetAccount), QString::fromUtf8(target.toJson()));
    QCOMPARE(stored(AppState::sftpPasswordAccount), password);
    // The settings file is read as raw bytes to show that the password appears nowhere in it;
    // every captured log line is then checked the same way.
    QFile settings(m_defaults->filePath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains(password.toUtf8()));
    for (const QString &line : logs.lines())
        QVERIFY2(!line.contains(password), qPrintable(line));

    // The next launch reads the same destination back.
    AppState relaunched(m_defaults->store());
    // A fresh AppState over the same defaults loads provider, target and password from the
    // keyring, which proves that the saved data can be read back.
    test::waitFor(relaunched.loadUploadSettings(*m_keychain));
    QCOMPARE(relaunched.activeUploadProvider(), UploadProviderType::sftp);
    QCOMPARE(relaunched.sftpTarget(), target);
    QCOMPARE(relaunched.sftpPassword(), password);
}

void OnboardingStepsTest::ownServerRulesForContinue()
{
    // Jumping straight to the page shows the form's defaults: port 22 and folder /uploads, with
    // nothing else filled, so neither Continue nor a test is possible.
    goTo(OnboardingStep::configureCustomDestination);
    CustomDestinationStep *page = m_presenter->customDestination();
    SFTPFormModel *form = page->form();
    QCOMPARE(form->port(), QStringLiteral("22"));
    QCOMPARE(form->remotePath(), QStringLiteral("/uploads"));
    QVERIFY(!m_presenter->canContinue());
    QVERIFY(!form->canTestConnection());

    // A required field missing: the test says so without contacting anything.
    form->setHost(QStringLiteral("files.example.org"));
    form->setUsername(QStringLiteral("anna"));
    // The password is still empty, so the test fails with kRequired, and save reports the same
    // text as the page's error.
    QVERIFY(!test::waitFor(form->testConnection()));
    QCOMPARE(form->testConnectionMessage(), kRequired);
    QCOMPARE(form->testResult(), false);
    QVERIFY(!test::waitFor(page->save()));
    QCOMPARE(page->errorMessage(), kRequired);

    // Blanks alone are no host; a password of blanks is a password.
    form->setPassword(QStringLiteral("  "));
    // Continue turns on from the fields being present, before any test: the host and username
    // typed above plus this blank password.
    QVERIFY(m_presenter->canContinue());
    // A host of only whitespace counts as missing, unlike the blank password above.
    form->setHost(QStringLiteral(" \t"));
    QVERIFY(!m_presenter->canContinue());
    form->setHost(QStringLiteral("files.example.org"));

    // The HTTP service's form and the bucket's are empty: nothing to save.
    page->setSelectedOption(ConfigureDestinationOption::http);
    QVERIFY(!m_presenter->canContinue());
    page->setSelectedOption(ConfigureDestinationOption::s3);
    QVERIFY(!m_presenter->canContinue());
    // Switching back shows the SFTP text kept, so each option holds its own form state.
    page->setSelectedOption(ConfigureDestinationOption::sftp);
    QCOMPARE(form->host(), QStringLiteral("files.example.org"));
    QVERIFY(m_presenter->canContinue());
}

void OnboardingStepsTest::editDuringTestClearsTheResultThenItArrives()
{
    // Judging by its use here, calls into the held test wait until release is called, fail turns
    // the outcome into a refused connection, and calls counts the tests run.
    test::HeldConnectionTest held;
    build(nullptr, held.function());
    goTo(OnboardingStep::configureCustomDestination);
    CustomDestinationStep *page = m_presenter->customDestination();
    SFTPFormModel *form = page->form();
    fillOwnServer(QStringLiteral("secret"));

    QSignalSpy testSpy(form, &SFTPFormModel::testChanged);
    auto running = form->testConnection();
    // While the test is pending, the form reports that it is testing, refuses a second test and
    // keeps Continue off.
    QVERIFY(form->isTestingConnection());
    QVERIFY(!form->canTestConnection());
    QVERIFY(!m_presenter->canContinue());
    held.release();
    QVERIFY(test::waitFor(std::move(running)));
    QCOMPARE(form->testConnectionMessage(), QStringLiteral("Connection successful."));

    // An edit while the next test runs clears the old result; the new one still lands.
    held.hold();
    // The held test will now end as refused, giving kNetworkMessage plus "Connection refused" on
    // its own line.
    held.fail = true;
    running = form->testConnection();
    // Editing mid-test wipes the message and the result at once. The pending test's outcome is
    // still written when it finishes.
    form->setRemotePath(QStringLiteral("/srv/shots"));
    QCOMPARE(form->testConnectionMessage(), std::nullopt);
    QCOMPARE(form->testResult(), std::nullopt);
    held.release();
    QVERIFY(!test::waitFor(std::move(running)));
    QCOMPARE(form->testConnectionMessage(), kNetworkMessage + QStringLiteral("\nConnection refused"));
    // Two calls, one for each testConnection; the edit started none.
    QCOMPARE(held.calls, 2);
    QVERIFY(testSpy.count() > 0);
}

void OnboardingStepsTest::prefillFromTheStoredDestination_data()
{
    QTest::addColumn<QStringList>("typed"); // host, port, username, password, remote folder
    QTest::addColumn<QStringList>("shown");
    // The rows show the merge rule. An empty form takes every stored value. A typed host and
    // folder are kept, while port 22 is treated as untyped and becomes 2222. A typed 2022 stays. A
    // typed password leaves the whole form untouched.
    QTest::newRow("empty form") << QStringList{"", "22", "", "", "/uploads"}
                                << QStringList{"files.example.org", "2222", "anna", "stored pw", "/srv/shots"};
    QTest::newRow("typed host and folder stay") << QStringList{"other.example.org", "22", "", "", "/mine"}
                                                << QStringList{"other.example.org", "2222", "anna", "stored pw", "/mine"};
    QTest::newRow("typed port stays") << QStringList{"", "2022", "", "", "/uploads"}
                                      << QStringList{"files.example.org", "2022", "anna", "stored pw", "/srv/shots"};
    QTest::newRow("typed password: untouched") << QStringList{"", "22", "", "typed", "/uploads"}
                                               << QStringList{"", "22", "", "typed", "/uploads"};
}

void OnboardingStepsTest::prefillFromTheStoredDestination()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, shown);
    const SFTPTargetConfiguration target{QStringLiteral("files.example.org"), 2222, QStringLiteral("anna"),
                                         QStringLiteral("/srv/shots")};
    // The destination is persisted through the keychain and the defaults of the fixture's state,
    // so the relaunched state below finds it only in storage.
    m_state->setActiveUploadProvider(UploadProviderType::sftp);
    m_state->setSftpTarget(target);
    m_state->setSftpPassword(QStringLiteral("stored pw"));
    test::waitFor(m_state->persistUploadSettings(*m_keychain));
    // A fresh launch: nothing in memory until the page loads it.
    AppState relaunched(m_defaults->store());
    // A second presenter over the relaunched state, so its page starts with nothing loaded until
    // prefill runs.
    OnboardingPresenter presenter(*m_environment, relaunched, {});

    CustomDestinationStep *page = presenter.customDestination();
    SFTPFormModel *form = page->form();
    form->setHost(typed[0]);
    form->setPort(typed[1]);
    form->setUsername(typed[2]);
    form->setPassword(typed[3]);
    form->setRemotePath(typed[4]);
    // prefill runs after the typing, so the rows test the merge with what the user entered, not an
    // empty form.
    test::waitFor(page->prefill());
    QCOMPARE((QStringList{form->host(), form->port(), form->username(), form->password(), form->remotePath()}), shown);
}

void OnboardingStepsTest::ownServerSaveFailureStays()
{
    auto keychain = std::make_shared<test::RecordingKeychain>();
    keychain->failSavesFrom = 2; // the provider is written, the target is refused
    test::HeldConnectionTest held;
    build(keychain, held.function());
    goTo(OnboardingStep::configureCustomDestination);
    fillOwnServer(QStringLiteral("secret"));
    // Released before Continue, so the test passes at once and the save then fails on the target
    // write.
    held.release();
    logging::LogCapture logs;
    test::waitFor(m_presenter->continueStep());
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::configureCustomDestination);
    QCOMPARE(m_presenter->customDestination()->errorMessage(), QStringLiteral("Could not save credentials. Try again."));
    QCOMPARE(logs.matching(QStringLiteral("onboarding")),
             QStringList{"com.glimra.app.onboarding error Failed saving SFTP destination: Keyring Error"});
    // The form keeps what was typed; the test passed, so the next "Continue" saves at once.
    QCOMPARE(m_presenter->customDestination()->form()->host(), QStringLiteral(" 127.0.0.1 "));
    // Lifting the failure lets the next Continue save. held.calls staying at 1 shows that the
    // passed test was not run again for the unchanged form.
    keychain->failSavesFrom.reset();
    test::waitFor(m_presenter->continueStep());
    QCOMPARE(held.calls, 1);
    QVERIFY(m_state->onboardingComplete());
}

void OnboardingStepsTest::localFolderContinue_data()
{
    QTest::addColumn<QString>("typed"); // "<tmp>": a fresh folder; "~": the home of the test run
    QTest::addColumn<QString>("error"); // empty: saved and the walk ended
    QTest::newRow("default under home") << "~/Pictures/Glimra" << "";
    // The leading blank and the trailing newline must be trimmed, and the missing nested folders
    // created.
    QTest::newRow("missing folder is created") << " <tmp>/new/shots \n" << "";
    // /proc/1 is a folder an ordinary user cannot write, and nothing can be created under it, as
    // the next row relies on.
    QTest::newRow("cannot be written") << "/proc/1" << "Folder is not writable.";
    QTest::newRow("a file") << "<tmp>/file" << "Path must be a folder.";
    QTest::newRow("cannot be created") << "/proc/1/shots" << "Could not create folder at this path.";
}

void OnboardingStepsTest::localFolderContinue()
{
    QFETCH(QString, typed);
    QFETCH(QString, error);
    // Every row creates this file, though only the file row types its path.
    QFile file(m_fixture->path(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    typed.replace(QLatin1String("<tmp>"), m_fixture->path({}));
    // The expected path is the trimmed text with ~ replaced by the home path. For example,
    // "~/Pictures/X" becomes "<home>/Pictures/X".
    const QString expected = QString(typed).trimmed().replace(u'~', QDir::homePath());

    goTo(OnboardingStep::destination);
    m_presenter->setSelectedDestination(DestinationChoice::local);
    test::waitFor(m_presenter->continueStep());
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::configureLocal);
    LocalDestinationStep *page = m_presenter->localDestination();
    // The page starts on the same default path as the first row.
    QCOMPARE(page->localSavePath(), QStringLiteral("~/Pictures/Glimra"));
    page->setLocalSavePath(typed);
    test::waitFor(m_presenter->continueStep());

    QCOMPARE(page->localPathError().value_or(QString()), error);
    if (!error.isEmpty()) {
        QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::configureLocal);
        // On failure the field keeps the untrimmed text as typed, and no provider is stored.
        QCOMPARE(page->localSavePath(), typed);
        QCOMPARE(stored(AppState::providerAccount), QStringLiteral("<none>"));
        return;
    }
    QVERIFY(m_state->onboardingComplete());
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(stored(AppState::providerAccount), QStringLiteral("local"));
    // The stored save directory is the trimmed, expanded path, not the ~ form.
    QCOMPARE(m_defaults->reopen()->stringValue(AppState::saveDirectoryKey), expected);
}

void OnboardingStepsTest::localFolderChecks()
{
    goTo(OnboardingStep::configureLocal);
    LocalDestinationStep *page = m_presenter->localDestination();
    QFile file(m_fixture->path(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));

    // Leaving the field checks the text; typing again clears the message.
    page->setLocalSavePath(QStringLiteral("Pictures"));
    // A relative path blocks Continue at once, but its message appears only when the field loses
    // focus.
    QVERIFY(!m_presenter->canContinue());
    page->pathFieldLostFocus();
    QCOMPARE(page->localPathError(), QStringLiteral("Enter a path starting with ~ or /."));
    // Typing clears the message. A file path passes the quick form check and enables Continue, and
    // the folder check on focus loss then rejects it.
    page->setLocalSavePath(file.fileName());
    QCOMPARE(page->localPathError(), std::nullopt);
    QVERIFY(m_presenter->canContinue());
    page->pathFieldLostFocus();
    QCOMPARE(page->localPathError(), QStringLiteral("Path must be a folder."));
    // A missing folder passes the focus check and is not created there; creation waits for
    // Continue, as localFolderContinue shows.
    page->setLocalSavePath(m_fixture->path(QStringLiteral("later")));
    page->pathFieldLostFocus();
    QCOMPARE(page->localPathError(), std::nullopt);
    QVERIFY(!QFileInfo::exists(m_fixture->path(QStringLiteral("later"))));

    // A picked folder shows in its short form; a refused one leaves the text alone.
    const QString picked = QDir::home().filePath(QStringLiteral("Shots"));
    // Made under the real home so the page can shorten it to ~/Shots; it is removed at the end of
    // the slot.
    QVERIFY(QDir().mkpath(picked));
    page->applyChosenFolder(QUrl::fromLocalFile(picked));
    QCOMPARE(page->localSavePath(), QStringLiteral("~/Shots"));
    // An unwritable pick sets the error but keeps the path shown before.
    page->applyChosenFolder(QUrl::fromLocalFile(QStringLiteral("/proc/1")));
    QCOMPARE(page->localPathError(), QStringLiteral("Folder is not writable."));
    QCOMPARE(page->localSavePath(), QStringLiteral("~/Shots"));
    // A pick that does not exist gets the picker's own wording, which differs from the typed-path
    // messages.
    page->applyChosenFolder(QUrl::fromLocalFile(m_fixture->path(QStringLiteral("gone"))));
    QCOMPARE(page->localPathError(), QStringLiteral("Selected path is not a folder."));
    QDir(picked).removeRecursively();
}

void OnboardingStepsTest::localFolderSaveFailureStays()
{
    auto keychain = std::make_shared<test::RecordingKeychain>();
    keychain->failSavesFrom = 1;
    build(keychain);
    goTo(OnboardingStep::configureLocal);
    // The fixture's temporary folder exists, so the keyring failure alone stops this save.
    m_presenter->localDestination()->setLocalSavePath(m_fixture->path({}));
    logging::LogCapture logs;
    test::waitFor(m_presenter->continueStep());
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::configureLocal);
    QCOMPARE(m_presenter->localDestination()->errorMessage(), QStringLiteral("Could not save destination. Try again."));
    QCOMPARE(logs.matching(QStringLiteral("onboarding")),
             QStringList{"com.glimra.app.onboarding error Failed saving local destination: Keyring Error"});
}

void OnboardingStepsTest::secondContinueWhileWorkingIsIgnored()
{
    test::HeldConnectionTest held;
    build(nullptr, held.function());
    goTo(OnboardingStep::configureCustomDestination);
    fillOwnServer(QStringLiteral("secret"));
    // The first Continue is left pending on the held test.
    auto first = m_presenter->continueStep();
    QVERIFY(m_presenter->isWorking());
    QVERIFY(!m_presenter->canContinue());
    // The second Continue returns while the first still works, so it can be awaited before the
    // release.
    test::waitFor(m_presenter->continueStep());
    held.release();
    test::waitFor(std::move(first));
    // A single call shows that the ignored Continue started no test of its own.
    QCOMPARE(held.calls, 1);
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::complete);
}

void OnboardingStepsTest::backDuringWorkIsNotUndone()
{
    test::HeldConnectionTest held;
    build(nullptr, held.function());
    goTo(OnboardingStep::configureCustomDestination);
    fillOwnServer(QStringLiteral("secret"));
    auto running = m_presenter->continueStep();
    // Back is pressed while the save is pending; the save still runs to the end.
    m_presenter->goBack();
    held.release();
    test::waitFor(std::move(running));
    // The save went through, but the walk stays where the user went.
    QCOMPARE(m_presenter->viewModel()->step(), OnboardingStep::destination);
    QVERIFY(!m_state->onboardingComplete());
    QCOMPARE(stored(AppState::providerAccount), QStringLiteral("sftp"));
}

void OnboardingStepsTest::ownBucketChecksBeforeTesting()
{
    build();
    goTo(OnboardingStep::configureCustomDestination);
    CustomDestinationStep *page = m_presenter->customDestination();
    page->setSelectedOption(ConfigureDestinationOption::s3);
    S3FormModel *form = page->s3Form();
    // S3 form defaults: region, key prefix and a 24-hour link lifetime. Empty required fields fail
    // the test with requiredFields.
    QCOMPARE(form->region(), QStringLiteral("us-east-1"));
    QCOMPARE(form->keyPrefix(), QStringLiteral("glimra/"));
    QCOMPARE(form->linkLifetimeHours(), 24);
    QVERIFY(!m_presenter->canContinue());
    QVERIFY(!test::waitFor(form->testConnection()));
    QCOMPARE(form->testConnectionMessage(), S3FormMessages::requiredFields);

    form->setEndpoint(QStringLiteral("s3.example.org"));
    form->setBucket(QStringLiteral("shots"));
    form->setAccessKeyId(QStringLiteral("AKIDEXAMPLE"));
    form->setSecretKey(QStringLiteral("k"));
    // Continue turns on from endpoint, bucket, key id and secret being present, before any check
    // of their form.
    QVERIFY(m_presenter->canContinue());
    // A field the store could not use is named before anything is sent.
    QVERIFY(!test::waitFor(page->save()));
    // A host with no scheme is refused, with a message naming the endpoint. Continue turns off and
    // nothing is stored.
    QVERIFY2(form->testConnectionMessage().value_or(QString()).startsWith(QLatin1String("The endpoint must be")),
             qPrintable(form->testConnectionMessage().value_or(QString())));
    QVERIFY(!m_presenter->canContinue());
    QCOMPARE(stored(AppState::providerAccount), QStringLiteral("<none>"));

    // Public links need their base; the lifetime holds to an hour to seven days.
    form->setEndpoint(QStringLiteral("https://s3.example.org"));
    form->setPublicLinks(true);
    // Public links need a public base, so turning them on without one makes the form incomplete.
    QVERIFY(!form->isComplete());
    form->setPublicLinks(false);
    form->setLinkLifetimeHours(0);
    // Out-of-range lifetimes are clamped: 0 becomes 1, and 720 hours (24*30) becomes 168, which is
    // seven days.
    QCOMPARE(form->linkLifetimeHours(), 1);
    form->setLinkLifetimeHours(24 * 30);
    QCOMPARE(form->linkLifetimeHours(), 168);

    // SFTP's form is where it was.
    page->setSelectedOption(ConfigureDestinationOption::sftp);
    // This slot never filled the SFTP form, so Continue is off once it is shown again.
    QVERIFY(!m_presenter->canContinue());
}

void OnboardingStepsTest::ownBucketSavedAfterItsTest_data()
{
    QTest::addColumn<bool>("rightSecret");
    QTest::newRow("right secret") << true;
    QTest::newRow("wrong secret") << false;
}

void OnboardingStepsTest::ownBucketSavedAfterItsTest()
{
    QFETCH(bool, rightSecret);
    // Opens the S3-compatible store given to the test run, and the slot skips when there is none.
    const std::optional<test::S3TestStore> store = test::S3TestStore::open();
    if (!store)
        QSKIP(test::kNoS3Store);
    // A new bucket for each row; an empty name means it could not be made.
    const QString name = store->makeBucket(false);
    QVERIFY(!name.isEmpty());
    build();
    goTo(OnboardingStep::configureCustomDestination);
    CustomDestinationStep *page = m_presenter->customDestination();
    page->setSelectedOption(ConfigureDestinationOption::s3);
    S3FormModel *form = page->s3Form();
    // The trailing space checks that the endpoint is trimmed, because the stored target must equal
    // the store's own description of the bucket.
    form->setEndpoint(store->endpoint + u' ');
    form->setRegion(store->region);
    form->setBucket(name);
    form->setAccessKeyId(store->accessKey);
    // The right secret with a suffix, so the store rejects the request signature.
    const QString secret = rightSecret ? store->secretKey : store->secretKey + QStringLiteral("-not");
    form->setSecretKey(secret);

    // save runs the connection test first and stores only if it passes, so its result equals
    // rightSecret.
    QCOMPARE(test::waitFor(page->save()), rightSecret);
    if (!rightSecret) {
        const QString message = form->testConnectionMessage().value_or(QString());
        QVERIFY2(message.contains(QLatin1String("The store refused the signature: check the secret key (HTTP 403 "
                                                "SignatureDoesNotMatch: ")),
                 qPrintable(message));
        // A refused test leaves both the provider account and the secret account empty.
        QCOMPARE(stored(AppState::providerAccount), QStringLiteral("<none>"));
        QCOMPARE(stored(AppState::s3SecretKeyAccount), QStringLiteral("<none>"));
        return;
    }
    QCOMPARE(form->testConnectionMessage(), SFTPFormMessages::connectionSuccessful);
    QCOMPARE(stored(AppState::providerAccount), QStringLiteral("s3"));
    QCOMPARE(stored(AppState::s3SecretKeyAccount), secret);
    // The secret is kept out of the target JSON and lives in its own account.
    QVERIFY(!stored(AppState::s3TargetAccount).contains(secret));
    S3Configuration expected = store->bucket(name);
    // Parsing the stored target must give exactly the store's bucket configuration, and the state
    // in memory holds the same.
    QCOMPARE(S3Configuration::fromJson(stored(AppState::s3TargetAccount).toUtf8()), std::optional(expected));
    QCOMPARE(m_state->activeUploadProvider(), UploadProviderType::s3);
    QCOMPARE(m_state->s3Target(), std::optional(expected));
}

// The HTTP tile: a refused test keeps the walk on the page and saves nothing; a passing one saves
// the service, its key in the keyring's item of its own.
void OnboardingStepsTest::ownHttpServiceSavedAfterItsTest()
{
    // A local server whose replies the slot scripts before each save.
    test::RecordingHttpServer server;
    QVERIFY(server.listen());
    build();
    goTo(OnboardingStep::configureCustomDestination);
    CustomDestinationStep *page = m_presenter->customDestination();
    page->setSelectedOption(ConfigureDestinationOption::http);
    QVERIFY(!m_presenter->canContinue());
    CustomHTTPFormModel *form = page->customForm();
    form->setRequestURL(QString::fromLatin1(server.baseUrl()) + QStringLiteral("/upload"));
    form->setArguments(QStringLiteral("token=xt-5"));
    form->setLinkSource(int(LinkSource::jsonPath));
    form->setLinkValue(QStringLiteral("url"));
    // A URL, one argument, and a JSON path for the link are enough to enable Continue.
    QVERIFY(m_presenter->canContinue());

    // An HTML sign-in page with status 200 still fails, because the answer is not JSON; the
    // message quotes the body.
    server.script({test::RecordingHttpServer::Reply{200, "<html><head><title>Sign in</title></head></html>", "text/html"}});
    QVERIFY(!test::waitFor(page->save()));
    QCOMPARE(form->testConnectionMessage(),
             std::optional(QStringLiteral("The test upload failed: HTTP 200: The answer is not JSON: \"<html><head><title>Sign "
                                          "in</title></head></html>\".")));
    QVERIFY(!m_presenter->canContinue());
    QCOMPARE(stored(AppState::providerAccount), QStringLiteral("<none>"));

    // linkReply gives an answer the form accepts, so this save passes its test and stores.
    server.script({test::RecordingHttpServer::linkReply()});
    QVERIFY(test::waitFor(page->save()));
    QCOMPARE(stored(AppState::providerAccount), QStringLiteral("customHTTP"));
    // The argument's value goes into the secrets account and stays out of the target account, and
    // the parsed arguments in state hold token=xt-5.
    QVERIFY(stored(AppState::customSecretsAccount).contains(QStringLiteral("xt-5")));
    QVERIFY(!stored(AppState::customTargetAccount).contains(QStringLiteral("xt-5")));
    QCOMPARE(m_state->activeUploadProvider(), UploadProviderType::customHTTP);
    QVERIFY(m_state->customUploader());
    QCOMPARE(m_state->customUploader()->arguments, (CustomUploaderConfiguration::Fields{{"token", "xt-5"}}));
}

// QTEST_MAIN creates the application object and runs the slots; the slots reach that object
// through qGuiApp.
QTEST_MAIN(OnboardingStepsTest)
#include "tst_onboardingsteps.moc"
