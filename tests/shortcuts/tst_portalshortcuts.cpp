/*
 * Exercises PortalShortcutService and GlobalShortcutsPortal over D-Bus against a python3 script
 * started by StandInPortal. The script claims the portal name on the test's session bus, prints a
 * ready line, and then prints one JSON object on stdout for each method call it receives. The test
 * steers the script by writing lines such as activate, change and quit to its stdin, and reads
 * back its calls to check which portal methods ran and in what order. Service results reach the
 * test through NotificationHub, which watch() tallies into a Triggered, and through
 * ShortcutBindingsDraft, the view model fed by the service.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "core/Logging.h"
#include "platform/GlobalShortcutsPortal.h"
#include "platform/KeyPositions.h"
#include "platform/NotificationHub.h"
#include "platform/ScreenshotPortal.h"
#include "shortcuts/MacOSShortcutService.h"
#include "shortcuts/PortalShortcutService.h"
#include "shortcuts/ShortcutBindingsDraft.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// The stand-in portal of tests/support on the test's own bus; its calls, one JSON object a line.
class StandInPortal
{
public:
    // portalVersion: the xdg-desktop-portal release it stands for (1.16.0 when empty).
    explicit StandInPortal(int version, const QStringList &bound = {}, const QString &portalVersion = {})
    {
        // Errors go through to the test's own stderr, while stdout stays a pipe that carries the
        // ready line and the calls.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The first argument is the script path, taken from the GLIMRA_SHORTCUTS_PORTAL
        // definition.
        QStringList arguments{QStringLiteral(GLIMRA_SHORTCUTS_PORTAL)};
        if (!portalVersion.isEmpty())
            arguments << QStringLiteral("--portal-version=") + portalVersion;
        // Arguments are the script, the optional --portal-version option, the interface version,
        // then each pre-bound entry in id=trigger form, such as capture-full=Print.
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments + QStringList{QString::number(version)} + bound);
    }
    ~StandInPortal()
    {
        // Closing stdin lets the script end on its own; it is killed only if it is still running
        // after five seconds.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    bool waitUntilReady()
    {
        // The comma expression reads any pending output on each poll and then yields m_ready, so
        // the wait ends once the ready line has arrived or after twenty seconds.
        return QTest::qWaitFor([this] { return readLines(), m_ready; }, 20000);
    }
    // The script reads commands line by line, so each command gets a trailing newline.
    void send(const QByteArray &line) { m_process.write(line + '\n'); }
    // The calls so far, by method name.
    QStringList calls()
    {
        readLines();
        QStringList names;
        for (const QJsonObject &call : std::as_const(m_calls))
            names.append(call.value(QStringLiteral("call")).toString());
        return names;
    }
    QJsonObject lastCall(const QString &name)
    {
        readLines();
        // Searches from the newest call backwards, so the latest call of that name wins; an empty
        // object means the call was never made.
        for (auto it = m_calls.crbegin(); it != m_calls.crend(); ++it) {
            if (it->value(QStringLiteral("call")).toString() == name)
                return *it;
        }
        return {};
    }
    void quit()
    {
        send("quit");
        // Waits for the script to exit, so that its portal name leaves the bus before the caller
        // goes on.
        m_process.waitForFinished(10000);
    }

private:
    void readLines()
    {
        // Only complete lines are consumed, and a partial line stays buffered until the next read.
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line == "ready") {
                m_ready = true;
                continue;
            }
            // Output that isn't a JSON object with a call member is dropped.
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.contains(QStringLiteral("call")))
                m_calls.append(object);
        }
    }

    QProcess m_process;
    // Set once by the ready line and never cleared.
    bool m_ready = false;
    QList<QJsonObject> m_calls;
};

// Filled by watch(): the shortcut IDs of trigger notifications in arrival order, and the number of
// change notifications.
struct Triggered
{
    QList<quint32> ids;
    int changes = 0;
};

} // namespace

// The Wayland shortcuts through the desktop portal's GlobalShortcuts, against a stand-in portal
// that speaks the documented interface (versions 1 and 2), and one without it.
class PortalShortcutsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void portalTriggers_data();
    void portalTriggers();
    void bindsAndActivates_data();
    void bindsAndActivates();
    void withoutTheInterfaceNothingIsCalled();
    void registersTheAppIdWhereThePortalAsks_data();
    void registersTheAppIdWhereThePortalAsks();
    void portalThatGoesAway();

private:
    // Counts what the hub posts while the context lives.
    void watch(Triggered &seen, QObject &context);
};

void PortalShortcutsTest::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus of the test's own");
    QVERIFY2(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")),
             "a real portal holds the name on this bus");
}

void PortalShortcutsTest::watch(Triggered &seen, QObject &context)
{
    // The context object owns the connection. Each caller declares its QObject after its
    // Triggered, so the connection ends before the captured reference dangles.
    connect(&NotificationHub::shared(), &NotificationHub::posted, &context, [&seen](const Notification &notification) {
        // Trigger notifications without userInfo are ignored, and the shortcutID value is read as
        // an unsigned integer.
        if (notification.name == MacOSShortcutService::triggeredNotification && notification.userInfo)
            seen.ids.append(notification.userInfo->value(QStringLiteral("shortcutID")).toUInt());
        if (notification.name == PortalShortcutService::changedNotification)
            ++seen.changes;
    });
}

void PortalShortcutsTest::portalTriggers_data()
{
    QTest::addColumn<quint32>("keyCode");
    QTest::addColumn<quint32>("modifiers");
    QTest::addColumn<QString>("trigger");
    // Triggers use the portal's spelling: 0x0800 becomes ALT, 0x0200 SHIFT and 0x0100 LOGO, joined
    // with + before the key.
    QTest::newRow("the area's default") << 21u << 0x0B00u << "ALT+SHIFT+LOGO+4";
    QTest::newRow("control and shift") << 21u << 0x1200u << "CTRL+SHIFT+4";
    QTest::newRow("a letter, in lower case") << 0u << 0x1000u << "CTRL+a";
    QTest::newRow("a function key alone") << 122u << 0u << "F1";
    // Punctuation is spelled by its key name, so position 24 becomes equal rather than =.
    QTest::newRow("punctuation by its key name") << 24u << 0x0100u << "LOGO+equal";
    QTest::newRow("print") << quint32(KeyPositions::printKey) << 0x0200u << "SHIFT+Print";
    // A position without a name gives an empty trigger, so the bind request carries no preference
    // for it.
    QTest::newRow("a key without a name: the desktop chooses") << 200u << 0x1000u << "";
}

void PortalShortcutsTest::portalTriggers()
{
    QFETCH(quint32, keyCode);
    QFETCH(quint32, modifiers);
    QFETCH(QString, trigger);
    QCOMPARE(portalTrigger(KeyboardShortcut{keyCode, modifiers}), trigger);
}

void PortalShortcutsTest::bindsAndActivates_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("boundBefore");
    QTest::newRow("version 1") << 1 << QStringList{};
    QTest::newRow("version 2") << 2 << QStringList{};
    // The script starts with capture-full already bound to Print, as though an earlier session had
    // kept it.
    QTest::newRow("version 1, bound by an earlier session") << 1 << QStringList{"capture-full=Print"};
}

void PortalShortcutsTest::bindsAndActivates()
{
    QFETCH(int, version);
    QFETCH(QStringList, boundBefore);
    StandInPortal stand(version, boundBefore);
    QVERIFY(stand.waitUntilReady());
    test::TemporaryDefaults defaults;
    auto store = std::make_shared<UserDefaultsShortcutBindingsStore>(defaults.store());
    // Only selectedArea differs from the defaults, so the bind request shows the saved value, not
    // the default, reaching the portal.
    CaptureShortcutBindings chosen = CaptureShortcutBindings::defaults();
    chosen.selectedArea = KeyboardShortcut{21, KeyboardShortcut::controlKey | KeyboardShortcut::shiftKey};
    test::waitFor(store->saveBindings(chosen));
    auto portal = std::make_shared<GlobalShortcutsPortal>();
    PortalShortcutService service(store, portal);
    Triggered seen;
    QObject watching;
    watch(seen, watching);

    logging::LogCapture logs;
    // Registration goes through the whole portal handshake, and the log line reports the interface
    // version the script offered.
    test::waitFor(service.registerShortcuts());
    QVERIFY2(logs.contains(QStringLiteral("com.glimra.app.shortcut info Global shortcuts bound through the desktop portal (version ")
                           + QString::number(version) + QStringLiteral(", 3 shortcuts)")),
             qPrintable(logs.lines().join(u'\n')));
    // The script must see exactly these four calls in order: Get for the interface version, then
    // session creation, the listing of existing shortcuts, and a single bind.
    QCOMPARE(stand.calls(), (QStringList{"Get", "CreateSession", "ListShortcuts", "BindShortcuts"}));
    const QJsonObject bind = stand.lastCall(QStringLiteral("BindShortcuts"));
    QVERIFY(bind.value(QStringLiteral("session_ok")).toBool());
    // The compact JSON of the bind request fixes the ids, descriptions and preferred triggers
    // exactly, and each trigger follows portalTrigger for the saved binding.
    QCOMPARE(QJsonDocument(bind.value(QStringLiteral("shortcuts")).toArray()).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"description":"Capture selected area","id":"capture-area","preferred_trigger":"CTRL+SHIFT+4"},)"
                        R"({"description":"Capture full screen","id":"capture-full","preferred_trigger":"ALT+SHIFT+LOGO+5"},)"
                        R"({"description":"Capture window","id":"capture-window","preferred_trigger":"ALT+SHIFT+LOGO+3"}])"));
    QVERIFY(service.desktopBinds());
    // What the desktop bound, as it describes it: an earlier binding stays.
    const QMap<CaptureMode, QString> triggers = service.boundTriggers();
    QCOMPARE(triggers.value(CaptureMode::selectedArea), QStringLiteral("CTRL+SHIFT+4"));
    QCOMPARE(triggers.value(CaptureMode::fullScreen),
             boundBefore.isEmpty() ? QStringLiteral("ALT+SHIFT+LOGO+5") : QStringLiteral("Print"));
    // Binding posts changedNotification at least once.
    QVERIFY(seen.changes > 0);
    // The shortcut pages' view model shows them, window first.
    ShortcutBindingsDraft draft;
    draft.setDesktopShortcuts(&service);
    QVERIFY(draft.desktopBinds());
    // The order is window, selected area, full screen, matching desktopTriggerTitles.
    QCOMPARE(draft.desktopTriggers(),
             (QStringList{"ALT+SHIFT+LOGO+3", "CTRL+SHIFT+4", boundBefore.isEmpty() ? "ALT+SHIFT+LOGO+5" : "Print"}));
    QCOMPARE(draft.desktopTriggerTitles(), (QStringList{"Capture window", "Capture selected area", "Capture full screen"}));
    // The spy is created after setup, so only later changes count.
    QSignalSpy draftChanged(&draft, &ShortcutBindingsDraft::desktopShortcutsChanged);

    // A press the desktop reports starts the capture as the X11 hot key does.
    stand.send("activate capture-window");
    stand.send("activate capture-area");
    stand.send("activate capture-nothing");
    // Each id maps to a shortcut number in arrival order, capture-window to 3 and capture-area to
    // 1, while the unknown id adds nothing and is only logged.
    QTRY_COMPARE(seen.ids, (QList<quint32>{3, 1}));
    QTRY_VERIFY(logs.contains(QStringLiteral("com.glimra.app.shortcut warning The desktop portal activated an unknown shortcut capture-nothing")));

    // The user changed a key in the desktop's settings.
    const int changesBefore = seen.changes;
    stand.send("change capture-full Ctrl+Print");
    // The new trigger is kept verbatim as the portal sends it, so its spelling differs from the
    // CTRL form that was requested.
    QTRY_COMPARE(service.boundTriggers().value(CaptureMode::fullScreen), QStringLiteral("Ctrl+Print"));
    QVERIFY(seen.changes > changesBefore);
    QVERIFY(draftChanged.size() > 0);
    QCOMPARE(draft.desktopTriggers().last(), QStringLiteral("Ctrl+Print"));

    // The desktop's own settings only where the version has them; never called on version 1.
    QCOMPARE(service.canConfigureInDesktop(), version >= 2);
    QCOMPARE(draft.canConfigureInDesktop(), version >= 2);
    // configureInDesktop is called on every version, and on version 1 it must make no portal call.
    draft.configureInDesktop();
    if (version >= 2)
        QTRY_COMPARE(stand.calls().last(), QStringLiteral("ConfigureShortcuts"));
    // A fixed wait gives any ConfigureShortcuts call time to arrive before its absence is checked.
    QTest::qWait(200);
    QCOMPARE(stand.calls().contains(QStringLiteral("ConfigureShortcuts")), version >= 2);

    // Registering again (after the settings saved) binds nothing twice.
    test::waitFor(service.registerShortcuts());
    // BindShortcuts stays at one call across both registrations.
    QCOMPARE(stand.calls().count(QStringLiteral("BindShortcuts")), 1);
}

void PortalShortcutsTest::withoutTheInterfaceNothingIsCalled()
{
    // Version 0 makes the script hold the portal name without offering the GlobalShortcuts
    // interface.
    StandInPortal stand(0);
    QVERIFY(stand.waitUntilReady());
    test::TemporaryDefaults defaults;
    auto portal = std::make_shared<GlobalShortcutsPortal>();
    PortalShortcutService service(std::make_shared<UserDefaultsShortcutBindingsStore>(defaults.store()), portal);
    logging::LogCapture logs;
    test::waitFor(service.registerShortcuts());
    // The portal object reports a missing interface as version 0.
    QCOMPARE(portal->version(), 0u);
    QVERIFY(!service.desktopBinds());
    QVERIFY(!service.canConfigureInDesktop());
    QVERIFY(!service.configureInDesktop());
    // The pages keep the commands to bind.
    ShortcutBindingsDraft draft;
    draft.setDesktopShortcuts(&service);
    QVERIFY(!draft.desktopBinds());
    // With nothing bound, the draft has no triggers to show.
    QCOMPARE(draft.desktopTriggers(), QStringList());
    QVERIFY(logs.contains(QStringLiteral("com.glimra.app.shortcut info Global hotkeys are not available in a Wayland session; "
                                         "bind \"glimra --capture area\", \"--capture full\" and \"--capture window\" in "
                                         "the desktop's keyboard settings")));
    // With version 0 and the default portal version, the script must record no call at all, not
    // even Register.
    QTest::qWait(200);
    QCOMPARE(stand.calls(), QStringList());

    // No portal on the bus at all: the same.
    stand.quit();
    // Waits until the name is released, so the next service finds no portal on the bus.
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")));
    // With no portal on the bus, registration completes even with a null store and binds nothing.
    PortalShortcutService alone(nullptr, std::make_shared<GlobalShortcutsPortal>());
    test::waitFor(alone.registerShortcuts());
    QVERIFY(!alone.desktopBinds());
}

void PortalShortcutsTest::registersTheAppIdWhereThePortalAsks_data()
{
    QTest::addColumn<QString>("portalVersion");
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("calls");
    // The call sequence expected whenever the interface is offered.
    const QStringList session{"Get", "CreateSession", "ListShortcuts", "BindShortcuts"};
    // Before 1.19.4 the portal reads the ID from the systemd scope: Register is never called.
    QTest::newRow("Debian 12's portal, 1.16") << "1.16.0" << 1 << session;
    QTest::newRow("1.19.3") << "1.19.3" << 1 << session;
    // From this version on, Register comes before every other call.
    QTest::newRow("1.19.4: registered before the first call") << "1.19.4" << 1 << (QStringList{"Register"} + session);
    QTest::newRow("1.21 with version 2") << "1.21.0" << 2 << (QStringList{"Register"} + session);
    // With version 0, the app ID is still registered, but no other call follows.
    QTest::newRow("1.19.4 without global shortcuts") << "1.19.4" << 0 << QStringList{"Register"};
}

void PortalShortcutsTest::registersTheAppIdWhereThePortalAsks()
{
    QFETCH(QString, portalVersion);
    QFETCH(int, version);
    QFETCH(QStringList, calls);
    StandInPortal stand(version, {}, portalVersion);
    QVERIFY(stand.waitUntilReady());
    test::TemporaryDefaults defaults;
    PortalShortcutService service(std::make_shared<UserDefaultsShortcutBindingsStore>(defaults.store()),
                                  std::make_shared<GlobalShortcutsPortal>());
    logging::LogCapture logs;
    test::waitFor(service.registerShortcuts());
    // desktopBinds is true exactly when the script offers the interface.
    QCOMPARE(service.desktopBinds(), version > 0);
    // The stand-in's lines reach this process with its event loop.
    QTRY_COMPARE(stand.calls(), calls);
    const bool registers = calls.contains(QStringLiteral("Register"));
    if (registers) {
        const QJsonObject registered = stand.lastCall(QStringLiteral("Register"));
        // The app ID sent with Register is com.glimra.app.
        QCOMPARE(registered.value(QStringLiteral("app_id")).toString(), QStringLiteral("com.glimra.app"));
        // The stand-in refuses it after any other call, as the portal does.
        QVERIFY(!registered.contains(QStringLiteral("refused")));
    }
    // The portal's info line appears only when Register ran.
    QCOMPARE(logs.contains(QStringLiteral("com.glimra.app.portal info Registered with the desktop portal as com.glimra.app")),
             registers);

    // Once for this portal, whoever asks next.
    GlobalShortcutsPortal another;
    // A new GlobalShortcutsPortal must probe the same interface version, and ScreenshotPortal also
    // queries the same portal; neither may send Register a second time.
    QCOMPARE(test::waitFor(another.probe()), uint(version));
    ScreenshotPortal screenshots;
    test::waitFor(screenshots.isAvailable());
    QCOMPARE(stand.calls().count(QStringLiteral("Register")), registers ? 1 : 0);
}

void PortalShortcutsTest::portalThatGoesAway()
{
    StandInPortal stand(1);
    QVERIFY(stand.waitUntilReady());
    test::TemporaryDefaults defaults;
    auto portal = std::make_shared<GlobalShortcutsPortal>();
    PortalShortcutService service(std::make_shared<UserDefaultsShortcutBindingsStore>(defaults.store()), portal);
    test::waitFor(service.registerShortcuts());
    QVERIFY(service.desktopBinds());
    Triggered seen;
    QObject watching;
    watch(seen, watching);
    logging::LogCapture logs;
    // Quitting removes the portal name from the bus while the service still holds its bindings.
    stand.quit();
    // The service notices that the name has left, clears its bound triggers and posts a change
    // notification.
    QTRY_VERIFY(!service.desktopBinds());
    QCOMPARE(service.boundTriggers(), (QMap<CaptureMode, QString>{}));
    QVERIFY(seen.changes > 0);
    QVERIFY(logs.contains(QStringLiteral("com.glimra.app.shortcut warning The desktop portal went away: its global "
                                         "shortcuts are gone until Glimra starts again")));
    // Once the portal is gone, opening the desktop's settings returns false.
    QVERIFY(!service.configureInDesktop());
}

// The GUI-less main is enough here, since nothing in this test needs a display.
QTEST_GUILESS_MAIN(PortalShortcutsTest)
#include "tst_portalshortcuts.moc"
