/*
 * Tests how the app services are put together and how the delegate behaves. The environment
 * variables decide which capture and shortcut services get built. The runner and the environment
 * are built only once. The delegate answers hot key notifications, and launching restores the
 * upload provider before it registers hot keys. init gives each test its own temporary config
 * folder and capture folder and sets an API key. cleanup puts the four variables back and deletes
 * the provider secret from the keychain, so rows do not leak into one another.
 */
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include "capture/CaptureWorkflowRunner.h"
#include "capture/MacOSCaptureService.h"
#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/Logging.h"
#include "platform/NotificationHub.h"
#include "settings/MacOSKeychainService.h"
#include "shell/GlimraAppDelegate.h"
#include "shortcuts/MacOSShortcutService.h"
#include "stubs/Stubs.h"
#include "support/TestSupport.h"

using namespace glimra;

// The services and the delegate over the live composition: the real capture tool under the test
// X server, the keyring of the test bus, the defaults in a folder of the test's own.
class AppServicesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void compositions_data();
    void compositions();
    void runnerBuildsTheEnvironmentOnce();
    void hotKeyNotifications_data();
    void hotKeyNotifications();
    void launchRestoresThenRegisters_data();
    void launchRestoresThenRegisters();

private:
    LiveParts parts();
    void setOnboarded(bool complete);
    // Until the run the hot key started has ended.
    void waitForCaptureEnd(AppState &state);

    std::unique_ptr<QTemporaryDir> m_dir;
    QQmlEngine m_engine;
    // Holds one value per name, in the same order as the list in cleanup. A null value means the
    // variable was unset, and cleanup unsets it again.
    QByteArrayList m_savedEnvironment;
};

void AppServicesTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The order here must match the names list in cleanup, because cleanup restores the values by
    // index.
    m_savedEnvironment = {qgetenv("XDG_CONFIG_HOME"), qgetenv("GLIMRA_UPLOAD_API_KEY"),
                          qgetenv("XCODE_RUNNING_FOR_PLAYGROUNDS"), qgetenv("GLIMRA_UPLOAD_URL")};
    qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toUtf8());
    qputenv("GLIMRA_UPLOAD_API_KEY", "test-key");
    qunsetenv("XCODE_RUNNING_FOR_PLAYGROUNDS");
    DefaultsStore().setString(AppState::saveDirectoryKey, m_dir->filePath(QStringLiteral("Captures")));
}

void AppServicesTest::cleanup()
{
    const QList<const char *> names{"XDG_CONFIG_HOME", "GLIMRA_UPLOAD_API_KEY", "XCODE_RUNNING_FOR_PLAYGROUNDS",
                                    "GLIMRA_UPLOAD_URL"};
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (m_savedEnvironment[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], m_savedEnvironment[i]);
    }
    MacOSKeychainService keychain;
    // Removes any secret saved under providerAccount, as launchRestoresThenRegisters does, so the
    // next test starts without a stored provider.
    test::waitFor(keychain.deleteSecret(AppState::providerAccount));
}

LiveParts AppServicesTest::parts()
{
    LiveParts live;
    // Every service gets the test's one engine by reference, and that engine outlives each
    // AppServices. Bringing the main window to front does nothing here.
    live.qmlEngine = [this]() -> QQmlEngine & { return m_engine; };
    live.bringMainWindowToFront = [] {};
    live.captureToolPath = QStringLiteral(GLIMRA_SCREENCAPTURE);
    // As a preview host has them: XCODE_RUNNING_FOR_PLAYGROUNDS decides.
    live.previewEnvironment = &makePreviewEnvironment;
    return live;
}

void AppServicesTest::setOnboarded(bool complete)
{
    DefaultsStore().setBool(AppState::onboardingCompleteKey, complete);
}

void AppServicesTest::waitForCaptureEnd(AppState &state)
{
    QTRY_VERIFY_WITH_TIMEOUT(state.lastCaptureState().endsRun(), 20000);
}

// "<unset>" stands for an absent variable, which is different from an empty one. A key of only
// blanks and line breaks is refused like no key at all. Only "1" makes a preview host, so "true"
// without a key is refused. "0" with a key stays live.
void AppServicesTest::compositions_data()
{
    QTest::addColumn<QString>("previewVariable"); // "<unset>": absent
    QTest::addColumn<QString>("apiKey");          // "<unset>": absent
    QTest::addColumn<QString>("endpoint");        // GLIMRA_UPLOAD_URL; "<unset>": absent
    QTest::addColumn<QString>("outcome");         // "preview", "live", "own server" or "refused"
    const QString named = QStringLiteral("https://upload.example/v1");
    QTest::newRow("live") << "<unset>" << "key" << "<unset>" << "live";
    QTest::newRow("endpoint, no key") << "<unset>" << "<unset>" << named << "refused";
    QTest::newRow("endpoint, a key of blanks and line breaks") << "<unset>" << " \n\t" << named << "refused";
    QTest::newRow("no endpoint, no key: this computer's server") << "<unset>" << "<unset>" << "<unset>" << "own server";
    QTest::newRow("preview host") << "1" << "<unset>" << named << "preview";
    QTest::newRow("preview variable not 1") << "true" << "<unset>" << named << "refused";
    QTest::newRow("preview variable 0, key") << "0" << "key" << named << "live";
}

void AppServicesTest::compositions()
{
    QFETCH(QString, previewVariable);
    QFETCH(QString, apiKey);
    QFETCH(QString, endpoint);
    QFETCH(QString, outcome);
    if (previewVariable != QLatin1String("<unset>"))
        qputenv("XCODE_RUNNING_FOR_PLAYGROUNDS", previewVariable.toUtf8());
    if (apiKey == QLatin1String("<unset>"))
        qunsetenv("GLIMRA_UPLOAD_API_KEY");
    else
        qputenv("GLIMRA_UPLOAD_API_KEY", apiKey.toUtf8());
    if (endpoint == QLatin1String("<unset>"))
        qunsetenv("GLIMRA_UPLOAD_URL");
    else
        qputenv("GLIMRA_UPLOAD_URL", endpoint.toUtf8());

    // Refused rows expect the constructor to throw StartupRefusal carrying missingAPIKeyMessage.
    // If it returns normally, the row fails.
    if (outcome == QLatin1String("refused")) {
        try {
            AppServices services(parts());
            QFAIL("the services were built without a key");
        } catch (const StartupRefusal &refusal) {
            QCOMPARE(QString::fromUtf8(refusal.what()), AppServices::missingAPIKeyMessage);
        }
        return;
    }
    AppServices services(parts());
    const AppEnvironment &environment = services.environment();
    const bool live = outcome != QLatin1String("preview");
    // The dynamic casts test the concrete type: the live and own server rows get the MacOS
    // services, and the preview row gets others.
    QCOMPARE(dynamic_cast<MacOSCaptureService *>(&environment.captureService()) != nullptr, live);
    QCOMPARE(dynamic_cast<MacOSShortcutService *>(&environment.shortcutService()) != nullptr, live);
    QCOMPARE(services.usesOwnUploadServer(), outcome == QLatin1String("own server"));
    if (outcome == QLatin1String("preview")) {
        // A capture in the preview host fails at once, as the stub does.
        setOnboarded(true);
        // Starts a full screen capture and waits for the run to end. The run must end failed, with
        // the stub's message.
        services.captureWorkflowRunner().start(CaptureMode::fullScreen);
        waitForCaptureEnd(services.appState());
        QCOMPARE(services.appState().lastCaptureState(),
                 CaptureState::failed(AppError::captureFailed(QStringLiteral("StubCaptureService: not implemented"))));
    }
}

void AppServicesTest::runnerBuildsTheEnvironmentOnce()
{
    AppServices services(parts());
    CaptureWorkflowRunner &runner = services.captureWorkflowRunner();
    const AppEnvironment &environment = services.environment();
    // Repeated calls must return the same objects.
    QCOMPARE(&services.captureWorkflowRunner(), &runner);
    QCOMPARE(&services.environment(), &environment);
    // The bindings store of the environment is the one the hot keys read.
    CaptureShortcutBindings changed = CaptureShortcutBindings::defaults();
    // Key code 22 with control and shift replaces the full screen default. Registration must read
    // it from the same store the environment holds.
    changed.fullScreen = KeyboardShortcut{22, KeyboardShortcut::controlKey | KeyboardShortcut::shiftKey};
    test::waitFor(environment.shortcutBindingsStore().saveBindings(changed));
    test::waitFor(environment.shortcutService().registerShortcuts());
    auto &hotKeys = dynamic_cast<MacOSShortcutService &>(environment.shortcutService());
    // The hot key service holds three keys, so a probe of the changed binding finds it taken.
    // unregister releases the keys so that later tests can register them.
    QCOMPARE(hotKeys.activeHotKeys(), 3);
    QVERIFY(!hotKeys.probe(changed.fullScreen)); // taken by the service itself
    hotKeys.unregister();
}

// The shortcut ID 2 is accepted as unsigned, as int, or as a whole double, and means full screen.
// Each of these is rejected: 0 and 4, 0x100000002 (even though its low 32 bits are 2), the text
// "2", and 2.5. Without user info, the delegate logs nothing.
void AppServicesTest::hotKeyNotifications_data()
{
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<bool>("withUserInfo");
    QTest::addColumn<QVariant>("shortcutID"); // invalid: no such key
    QTest::addColumn<QString>("logLine");      // empty: nothing logged by the delegate
    const QString invalid = QStringLiteral("com.glimra.app.app error Hotkey ignored because shortcut ID was missing or invalid");
    QTest::newRow("full screen") << true << true << QVariant(2u) << "com.glimra.app.app info Hotkey starting capture mode=fullScreen";
    QTest::newRow("as a plain number") << true << true << QVariant(2) << "com.glimra.app.app info Hotkey starting capture mode=fullScreen";
    QTest::newRow("as a whole double") << true << true << QVariant(2.0) << "com.glimra.app.app info Hotkey starting capture mode=fullScreen";
    QTest::newRow("before onboarding") << false << true << QVariant(2u)
                                       << "com.glimra.app.app error Hotkey ignored because onboarding is not complete";
    QTest::newRow("id 0") << true << true << QVariant(0u) << invalid;
    QTest::newRow("id 4") << true << true << QVariant(4u) << invalid;
    QTest::newRow("id 2 beyond 32 bits") << true << true << QVariant(Q_UINT64_C(0x100000002)) << invalid;
    QTest::newRow("id as text") << true << true << QVariant(QStringLiteral("2")) << invalid;
    QTest::newRow("a fraction") << true << true << QVariant(2.5) << invalid;
    QTest::newRow("no id") << true << true << QVariant() << invalid;
    QTest::newRow("no user info") << true << false << QVariant() << "";
}

void AppServicesTest::hotKeyNotifications()
{
    QFETCH(bool, onboarded);
    QFETCH(bool, withUserInfo);
    QFETCH(QVariant, shortcutID);
    QFETCH(QString, logLine);
    setOnboarded(onboarded);
    GlimraAppDelegate delegate(parts());
    // Launch must finish before LogCapture starts, so messages from launch are not counted.
    delegate.applicationDidFinishLaunching();
    QTRY_VERIFY(delegate.hasFinishedLaunching());

    logging::LogCapture logs;
    QVariantMap userInfo;
    if (shortcutID.isValid())
        userInfo.insert(QStringLiteral("shortcutID"), shortcutID);
    NotificationHub::shared().post(MacOSShortcutService::triggeredNotification,
                                   withUserInfo ? std::optional(userInfo) : std::nullopt);
    // Gives the notification 50 ms to be handled. When a capture starts, the test waits for it to
    // end before counting lines.
    QTest::qWait(50);
    const bool starts = logLine.contains(QLatin1String("Hotkey starting"));
    if (starts)
        waitForCaptureEnd(delegate.services().appState());
    // Exactly the expected line carries the delegate's prefix, or none when logLine is empty.
    QCOMPARE(logs.matching(QStringLiteral("com.glimra.app.app ")), logLine.isEmpty() ? QStringList() : QStringList{logLine});
    // A started capture logs "Workflow started" exactly once and must end in success.
    QCOMPARE(logs.matching(QStringLiteral("Workflow started")).size(), starts ? 1 : 0);
    if (starts)
        QCOMPARE(delegate.services().appState().lastCaptureState().kind(), CaptureState::Case::success);
}

void AppServicesTest::launchRestoresThenRegisters_data()
{
    QTest::addColumn<bool>("onboarded");
    QTest::newRow("onboarding complete") << true;
    QTest::newRow("first launch") << false;
}

void AppServicesTest::launchRestoresThenRegisters()
{
    QFETCH(bool, onboarded);
    setOnboarded(onboarded);
    MacOSKeychainService keychain;
    // The secret is saved before the delegate is built. The constructor still reports the local
    // provider, and only launching restores customEndpoint.
    test::waitFor(keychain.saveSecret(QStringLiteral("customEndpoint"), AppState::providerAccount));

    GlimraAppDelegate delegate(parts());
    QCOMPARE(delegate.services().appState().activeUploadProvider(), UploadProviderType::local);
    delegate.applicationDidFinishLaunching();
    QTRY_VERIFY(delegate.hasFinishedLaunching());
    QCOMPARE(delegate.services().appState().activeUploadProvider(), UploadProviderType::customEndpoint);
    auto &hotKeys = dynamic_cast<MacOSShortcutService &>(delegate.services().environment().shortcutService());
    // Hot keys are registered, three of them, only when onboarding is complete. Otherwise none are
    // active.
    QCOMPARE(hotKeys.isRegistered(), onboarded);
    QCOMPARE(hotKeys.activeHotKeys(), onboarded ? 3 : 0);
    if (onboarded)
        hotKeys.unregister();
}

QTEST_MAIN(AppServicesTest)
#include "tst_appservices.moc"
