/*
 * Tests how MacOSShortcutService registers, validates and handles presses. It runs first against
 * FakeEventManager, an in-memory EventHotKeyManager, and then against XcbEventHotKeyManager on a
 * real X server driven by xdotool. init gives each test fresh temporary defaults, a store over
 * them, a fake manager and a service built on both, so no registration carries over between tests.
 * Presses reach the service through the handler it installs with the manager. NotificationRecorder
 * collects the shortcut IDs the service posts to NotificationHub, while LogCapture checks the
 * exact log lines.
 */
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include "core/Logging.h"
#include "platform/KeyPositions.h"
#include "platform/NotificationHub.h"
#include "platform/XcbEventHotKeyManager.h"
#include "shortcuts/MacOSShortcutService.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// An event manager in memory: refuses combinations it is told are taken, and its own.
class FakeEventManager : public EventHotKeyManager
{
public:
    // Combinations that registerEventHotKey refuses, as if another client held them.
    QList<KeyboardShortcut> takenElsewhere;
    // Live registrations, keyed by the ref handed out, each with its combination and the ID the
    // service gave.
    QMap<EventHotKeyRef, QPair<KeyboardShortcut, EventHotKeyID>> registered;
    QMap<EventHandlerRef, Handler> handlers;
    // One counter feeds both handler refs and hot-key refs, so within a test no ref value is
    // handed out twice.
    quint64 next = 1;

    int installEventHandler(Handler handler, EventHandlerRef *ref) override
    {
        *ref = next++;
        handlers.insert(*ref, std::move(handler));
        return HotKeyStatus::noErr;
    }
    // Removing an unknown ref reports paramErr, and unregisterEventHotKey does the same.
    int removeEventHandler(EventHandlerRef ref) override { return handlers.remove(ref) ? 0 : HotKeyStatus::paramErr; }
    int registerEventHotKey(quint32 keyCode, quint32 modifiers, EventHotKeyID id,
                            std::optional<EventHotKeyRef> *ref) override
    {
        // A combination already held by any registration is refused before takenElsewhere is
        // checked, and both cases give eventHotKeyExistsErr.
        const KeyboardShortcut shortcut{keyCode, modifiers};
        for (const auto &entry : std::as_const(registered)) {
            if (entry.first == shortcut)
                return HotKeyStatus::eventHotKeyExistsErr;
        }
        if (takenElsewhere.contains(shortcut))
            return HotKeyStatus::eventHotKeyExistsErr;
        *ref = next++;
        // ref points to an optional, so **ref is the value just assigned to it.
        registered.insert(**ref, {shortcut, id});
        return HotKeyStatus::noErr;
    }
    int unregisterEventHotKey(EventHotKeyRef ref) override { return registered.remove(ref) ? 0 : HotKeyStatus::paramErr; }
    int getEventParameter(const HotKeyEvent &event, EventHotKeyID *id) override
    {
        // An event without directObject gives eventNotHandledErr and leaves id untouched.
        if (!event.directObject)
            return HotKeyStatus::eventNotHandledErr;
        *id = *event.directObject;
        return HotKeyStatus::noErr;
    }
    // Simulates a key press by passing the event to every installed handler. It returns the last
    // handler's status, or eventNotHandledErr when none is installed.
    int press(std::optional<EventHotKeyID> id)
    {
        const HotKeyEvent event{id};
        int status = HotKeyStatus::eventNotHandledErr;
        for (const Handler &handler : std::as_const(handlers))
            status = handler(&event);
        return status;
    }
};

// Collects shortcutID from each glimra.shortcutTriggered notification that carries user info, in
// the order posted; other notifications are ignored.
class NotificationRecorder : public QObject
{
public:
    QList<quint32> ids;
    NotificationRecorder()
    {
        connect(&NotificationHub::shared(), &NotificationHub::posted, this, [this](const Notification &n) {
            if (n.name == QLatin1String("glimra.shortcutTriggered") && n.userInfo)
                ids.append(n.userInfo->value(QStringLiteral("shortcutID")).toUInt());
        });
    }
};

// Whole log lines: category, level and text must all match.
const QString kRegistered = QStringLiteral("com.glimra.app.shortcut info Global hotkeys registered (3 shortcuts)");
const QString kUnregistered = QStringLiteral("com.glimra.app.shortcut info Global hotkeys unregistered");

} // namespace

class ShortcutServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void registerTwiceAndUnregister();
    void refusedRegistrationKeepsTheOthers();
    void validationReleasesOrRestores();
    void validationWhileUnregisteredOnlyComputes();
    void pressesPostTheirMode_data();
    void pressesPostTheirMode();
    void reloadRegistersTheSavedBindings();
    void realHotKeysUnderX();
    void printKeyUnderX();

private:
    std::unique_ptr<test::TemporaryDefaults> m_defaults;
    // Shared pointers, so the test can inspect the manager and write to the store while the
    // service uses them.
    std::shared_ptr<UserDefaultsShortcutBindingsStore> m_store;
    std::shared_ptr<FakeEventManager> m_manager;
    std::unique_ptr<MacOSShortcutService> m_service;
};

// QtTest runs this before every test function. All four members are replaced, so each test starts
// unregistered with a new store and manager.
void ShortcutServiceTest::init()
{
    m_defaults = std::make_unique<test::TemporaryDefaults>();
    m_store = std::make_shared<UserDefaultsShortcutBindingsStore>(m_defaults->store());
    m_manager = std::make_shared<FakeEventManager>();
    m_service = std::make_unique<MacOSShortcutService>(m_store, m_manager);
}

// Unregistering first and registering a second time both skip with a debug line. A single handler
// serves all three hot keys.
void ShortcutServiceTest::registerTwiceAndUnregister()
{
    logging::LogCapture logs;
    m_service->unregister();
    test::waitFor(m_service->registerShortcuts());
    test::waitFor(m_service->registerShortcuts());
    QCOMPARE(m_manager->registered.size(), 3);
    QCOMPARE(m_manager->handlers.size(), 1);
    QList<quint32> ids;
    for (const auto &entry : std::as_const(m_manager->registered)) {
        QCOMPARE(entry.second.signature, fourCharCode("GLMR"));
        ids.append(entry.second.id);
    }
    // The registered map is ordered by ref, and refs grow with each registration, so this list is
    // in registration order.
    QCOMPARE(ids, (QList<quint32>{2, 1, 3})); // full screen, selected area, window
    m_service->unregister();
    QVERIFY(m_manager->registered.isEmpty());
    QVERIFY(m_manager->handlers.isEmpty());
    QCOMPARE(logs.lines(), (QStringList{
        QString::fromUtf8("com.glimra.app.shortcut debug unregister() called but hotkeys not registered \u2014 skipping"),
        kRegistered,
        QString::fromUtf8("com.glimra.app.shortcut debug register() called but hotkeys already registered \u2014 skipping"),
        kUnregistered}));
}

void ShortcutServiceTest::refusedRegistrationKeepsTheOthers()
{
    // Refusing the window combination still leaves the service registered with the other two.
    m_manager->takenElsewhere.append(CaptureShortcutBindings::defaults().window);
    logging::LogCapture logs;
    test::waitFor(m_service->registerShortcuts());
    QVERIFY(m_service->isRegistered());
    QCOMPARE(m_service->activeHotKeys(), 2);
    QCOMPARE(logs.lines(), (QStringList{"com.glimra.app.shortcut error Failed to register hotkey mode=window status=-9878",
                                        kRegistered}));
}

void ShortcutServiceTest::validationReleasesOrRestores()
{
    test::waitFor(m_service->registerShortcuts());
    // Its own registrations are not conflicts: released, and left released.
    QCOMPARE(test::waitFor(m_service->validateBindings(CaptureShortcutBindings::defaults())), std::nullopt);
    QVERIFY(m_service->isRegistered());
    // Validation released every hot key, but the handler stays installed.
    QVERIFY(m_manager->registered.isEmpty());
    QCOMPARE(m_manager->handlers.size(), 1);

    // A problem restores the stored bindings.
    test::waitFor(m_service->reloadBindings());
    CaptureShortcutBindings duplicate = CaptureShortcutBindings::defaults();
    // Copying selectedArea into window makes two modes share one combination.
    duplicate.window = duplicate.selectedArea;
    QCOMPARE(test::waitFor(m_service->validateBindings(duplicate)), QStringLiteral("Each shortcut must be unique."));
    // After the failed check, all three stored bindings are registered again.
    QCOMPARE(m_service->activeHotKeys(), 3);
    QCOMPARE(m_manager->registered.size(), 3);
}

void ShortcutServiceTest::validationWhileUnregisteredOnlyComputes()
{
    m_manager->takenElsewhere.append(CaptureShortcutBindings::defaults().selectedArea);
    const auto message = test::waitFor(m_service->validateBindings(CaptureShortcutBindings::defaults()));
    QCOMPARE(message, "Capture selected area (Alt+Shift+Super+4) is already used by another app or the system.");
    QVERIFY(m_manager->registered.isEmpty());
    QVERIFY(!m_service->isRegistered());
}

// IDs 1 to 3 map to the three modes. ID 0, ID 4 or an event with no ID returns the status in the
// second column and posts nothing.
void ShortcutServiceTest::pressesPostTheirMode_data()
{
    QTest::addColumn<int>("id"); // -1: no identifier in the event
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("mode");
    QTest::newRow("selected area") << 1 << 0 << "selectedArea";
    QTest::newRow("full screen") << 2 << 0 << "fullScreen";
    QTest::newRow("window") << 3 << 0 << "window";
    QTest::newRow("id 0") << 0 << -9874 << "";
    QTest::newRow("id 4") << 4 << -9874 << "";
    QTest::newRow("no identifier") << -1 << -9874 << "";
}

void ShortcutServiceTest::pressesPostTheirMode()
{
    QFETCH(int, id);
    QFETCH(int, status);
    QFETCH(QString, mode);
    test::waitFor(m_service->registerShortcuts());
    NotificationRecorder recorder;
    logging::LogCapture logs;
    // The signature is XXXX rather than the GLMR the service registers with. Rows 1 to 3 still
    // post, so only the numeric id picks the mode.
    const auto identifier = id < 0 ? std::nullopt : std::optional(EventHotKeyID{fourCharCode("XXXX"), quint32(id)});
    // press returns the status from the service's handler, which is the only one installed.
    QCOMPARE(m_manager->press(identifier), status);
    // A posted notification carries the same ID as the press.
    QCOMPARE(recorder.ids, mode.isEmpty() ? QList<quint32>{} : QList<quint32>{quint32(id)});
    QCOMPARE(logs.lines(), mode.isEmpty() ? QStringList{}
                                          : QStringList{"com.glimra.app.shortcut info Hotkey triggered mode=" + mode});
}

void ShortcutServiceTest::reloadRegistersTheSavedBindings()
{
    test::waitFor(m_service->registerShortcuts());
    CaptureShortcutBindings custom = CaptureShortcutBindings::defaults();
    // A non-default full screen combination; validation must pass before it is saved.
    custom.fullScreen = KeyboardShortcut{122, 0x1000};
    QCOMPARE(test::waitFor(m_service->validateBindings(custom)), std::nullopt);
    test::waitFor(m_store->saveBindings(custom));
    logging::LogCapture logs;
    test::waitFor(m_service->reloadBindings());
    // Reloading unregisters the old set and registers the saved one.
    QCOMPARE(logs.lines(), (QStringList{kUnregistered, kRegistered}));
    bool found = false;
    for (const auto &entry : std::as_const(m_manager->registered))
        found = found || (entry.first == custom.fullScreen && entry.second.id == 2);
    QVERIFY(found);

    // Stored bindings that fail validation are skipped.
    custom.window = custom.fullScreen;
    // Saved straight to the store, bypassing validateBindings, so the reload meets a duplicate.
    test::waitFor(m_store->saveBindings(custom));
    logs.clear();
    test::waitFor(m_service->reloadBindings());
    // The restore registers the stored (duplicate) bindings as they are: the second one is refused.
    QCOMPARE(logs.lines(), (QStringList{"com.glimra.app.shortcut error Failed to register hotkey mode=window status=-9878",
                                        "com.glimra.app.shortcut error Skipped hotkey update because shortcut validation failed"}));
}

// Pairs the real XCB manager with a second X connection that grabs one default combination. Keys
// are then pressed with xdotool to see which grabs fire, before validation, during it and after
// it.
void ShortcutServiceTest::realHotKeysUnderX()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        QSKIP("needs an X server");
    auto manager = std::make_shared<XcbEventHotKeyManager>();
    MacOSShortcutService service(m_store, manager);

    // Another client holds the window combination (the 3 key with Super, Alt and Shift).
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    // The grab goes on the first screen's root window, so it applies to key presses over the whole
    // screen.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const auto threeKey = KeyPositions::xKeycode(20);
    // xcb_request_check returns null when the grab request raised no error, so the other client
    // now owns the combination.
    QVERIFY(!xcb_request_check(other, xcb_grab_key_checked(other, 1, root,
                                                          XCB_MOD_MASK_4 | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT,
                                                          xcb_keycode_t(*threeKey), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));

    logging::LogCapture logs;
    test::waitFor(service.registerShortcuts());
    // The service's grab of the same combination fails and is logged, while the other two still
    // register.
    QVERIFY(logs.contains(QStringLiteral("com.glimra.app.shortcut error Failed to register hotkey mode=window status=-9878")));
    QCOMPARE(service.activeHotKeys(), 2);

    NotificationRecorder recorder;
    // QProcess::execute returns xdotool's exit code, where 0 means the keys were sent. This
    // combination posts ID 2.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+alt+shift+5")}), 0);
    QTRY_COMPARE(recorder.ids, QList<quint32>{2});
    // With Num Lock on the grab still matches.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Num_Lock")});
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+alt+shift+4")}), 0);
    QTRY_COMPARE(recorder.ids, (QList<quint32>{2, 1}));
    // Toggles Num Lock back so later presses run with the lock state as it was.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Num_Lock")});

    // Validation while registered: our own grabs are released for the probe, the other
    // client's grab is named, and the stored bindings are grabbed again.
    const auto message = test::waitFor(service.validateBindings(CaptureShortcutBindings::defaults()));
    QCOMPARE(message, "Capture window (Alt+Shift+Super+3) is already used by another app or the system.");
    QCOMPARE(service.activeHotKeys(), 2);
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+alt+shift+5")}), 0);
    // The stored grabs are back in place: the full screen combination fires again.
    QTRY_COMPARE(recorder.ids, (QList<quint32>{2, 1, 2}));

    // Once the other client lets go, the same bindings pass and stay released until reloaded.
    xcb_disconnect(other);
    QCOMPARE(test::waitFor(service.validateBindings(CaptureShortcutBindings::defaults())), std::nullopt);
    // After a passing validation every grab is released, so no key fires until reloadBindings
    // runs.
    QCOMPARE(service.activeHotKeys(), 0);
    test::waitFor(service.reloadBindings());
    QCOMPARE(service.activeHotKeys(), 3);
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+alt+shift+3")}), 0);
    QTRY_COMPARE(recorder.ids, (QList<quint32>{2, 1, 2, 3}));
    // Releases the service's grabs at the end of the test.
    service.unregister();
}

// A Print key binding with cmdKey validates, registers and fires when xdotool sends super+Print.
// The same key with Shift is refused with the message below.
void ShortcutServiceTest::printKeyUnderX()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        QSKIP("needs an X server");
    CaptureShortcutBindings bindings = CaptureShortcutBindings::defaults();
    bindings.fullScreen = {KeyPositions::printKey, KeyboardShortcut::cmdKey};
    test::waitFor(m_store->saveBindings(bindings));
    MacOSShortcutService service(m_store, std::make_shared<XcbEventHotKeyManager>());
    NotificationRecorder recorder;

    // Validation passes for this set, so reloadBindings registers all three from the store saved
    // above.
    QCOMPARE(test::waitFor(service.validateBindings(bindings)), std::nullopt);
    test::waitFor(service.reloadBindings());
    QCOMPARE(service.activeHotKeys(), 3);
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+Print")}), 0);
    QTRY_COMPARE(recorder.ids, QList<quint32>{2});

    // Only the modifier changes, and validation now reports a conflict instead of passing.
    bindings.fullScreen.carbonModifiers = KeyboardShortcut::shiftKey;
    QCOMPARE(test::waitFor(service.validateBindings(bindings)),
             QStringLiteral("Capture full screen conflicts with the desktop's screenshot key (Shift+Print)."));
    service.unregister();
}

QTEST_MAIN(ShortcutServiceTest)
#include "tst_shortcutservice.moc"
