#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>

#include "core/AppState.h"
#include "platform/DefaultsStore.h"
#include "shell/GlimraApp.h"
#include "support/QuickTestSupport.h"

using namespace glimra;

// The program's two windows under a window manager that draws frames (openbox), started by the
// test on the test command's X server before the program connects, as in a desktop session: what
// the manager itself reports about a window decides.
namespace {

class X11
{
public:
    X11() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~X11() { xcb_disconnect(m_connection); }

    QList<quint32> cardinals(xcb_window_t window, const char *name) const
    {
        QList<quint32> values;
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 16);
        if (xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection, cookie, nullptr)) {
            if (reply->format == 32) {
                const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
                for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                    values.append(data[i]);
            }
            free(reply);
        }
        return values;
    }

    xcb_window_t root() const { return m_root; }
    bool windowManagerRunning() const { return !cardinals(m_root, "_NET_SUPPORTING_WM_CHECK").isEmpty(); }

    // A manager that has just taken the screen may still be setting up: it is ready once it has
    // managed a window (and set its WM_STATE).
    void waitUntilWindowManagerManages() const
    {
        const xcb_window_t probe = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, probe, m_root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(m_connection, probe);
        xcb_flush(m_connection);
        bool managed = false;
        for (int i = 0; i < 1000 && !managed; ++i) {
            managed = !cardinals(probe, "WM_STATE").isEmpty();
            if (!managed)
                QTest::qSleep(10);
        }
        xcb_destroy_window(m_connection, probe);
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char *name) const
    {
        const auto cookie = xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return result;
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
};

// openbox for the life of the test, stopped at its end.
class WindowManager
{
public:
    WindowManager()
    {
        X11 x11;
        if (x11.windowManagerRunning())
            return;
        char program[] = "openbox";
        char option[] = "--sm-disable";
        char *argv[] = {program, option, nullptr};
        if (posix_spawnp(&m_pid, program, nullptr, nullptr, argv, environ) != 0) {
            m_pid = 0;
            return;
        }
        // A bounded wait for a condition, not a measured delay.
        for (int i = 0; i < 1000 && !x11.windowManagerRunning(); ++i)
            QTest::qSleep(10);
        x11.waitUntilWindowManagerManages();
    }
    ~WindowManager()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = 0;
};

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr int kMotifDecorations = 2;
constexpr quint32 kMotifDecorationsFlag = 2;

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

class AppWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void decorationsFollowOnboarding();
    void undecoratedWindowMovesByItsBackground();
    void closedMainWindowComesBack();
    void engineGoesWithTheLastWindow();
    void settingsRequestRaisesTheOpenWindow();
    void windowsOpenReadyForTheKeyboard();
    void windowsOpenCentred();

private:
    // Made after the stored onboarding state is set.
    QQuickWindow *showMainWindow(bool onboarded);
    // _NET_FRAME_EXTENTS as the window manager set them: left, right, top, bottom.
    QList<quint32> frameExtents(QWindow *window) const
    {
        return m_x11->cardinals(xcb_window_t(window->winId()), "_NET_FRAME_EXTENTS");
    }
    bool undecorated(QWindow *window) const;
    static QObject *settingsModel(QQuickWindow *settings)
    {
        return test::findByName(settings->contentItem(), QStringLiteral("settingsView"))->property("viewModel").value<QObject *>();
    }
    // The managed windows from bottom to top.
    QList<quint32> stacking() const { return m_x11->cardinals(m_x11->root(), "_NET_CLIENT_LIST_STACKING"); }

    std::unique_ptr<X11> m_x11;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<GlimraApp> m_app;
};

void AppWindowsTest::initTestCase()
{
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        QSKIP("needs an X server");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the private D-Bus session of the test command");
    m_x11 = std::make_unique<X11>();
    QVERIFY2(m_x11->windowManagerRunning(), "openbox did not start");
    qputenv("GLIMRA_UPLOAD_API_KEY", "test-key");
    qunsetenv("XCODE_RUNNING_FOR_PLAYGROUNDS");
}

void AppWindowsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toUtf8());
}

void AppWindowsTest::cleanup()
{
    // Keyring calls still under way when the program goes would come back, in the next test's
    // event loop, to services that are gone: the settings window's finish first.
    if (QQuickWindow *settings = m_app ? m_app->windows().settingsWindow() : nullptr)
        QTRY_VERIFY(settingsModel(settings)->property("isLoaded").toBool());
    m_app.reset();
}

QQuickWindow *AppWindowsTest::showMainWindow(bool onboarded)
{
    DefaultsStore().setBool(AppState::onboardingCompleteKey, onboarded);
    m_app = std::make_unique<GlimraApp>();
    m_app->showMainWindow();
    QQuickWindow *window = m_app->windows().mainWindow();
    return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

bool AppWindowsTest::undecorated(QWindow *window) const
{
    const QList<quint32> hints = m_x11->cardinals(xcb_window_t(window->winId()), "_MOTIF_WM_HINTS");
    return hints.size() > kMotifDecorations && (hints[0] & kMotifDecorationsFlag) && hints[kMotifDecorations] == 0;
}

void AppWindowsTest::decorationsFollowOnboarding()
{
    QQuickWindow *window = showMainWindow(false);
    QVERIFY(window);
    const WId id = window->winId();
    QVERIFY(undecorated(window));
    QTRY_COMPARE(frameExtents(window), (QList<quint32>{0, 0, 0, 0}));

    // Onboarding completes: the same window gets its title bar and frame.
    m_app->appState().setOnboardingComplete(true);
    QVERIFY(!undecorated(window));
    QTRY_VERIFY(frameExtents(window).size() == 4 && frameExtents(window)[2] > 0);
    QCOMPARE(m_app->windows().mainWindow(), window);
    QCOMPARE(window->winId(), id);
    QVERIFY(window->isVisible());
}

void AppWindowsTest::undecoratedWindowMovesByItsBackground()
{
    QQuickWindow *window = showMainWindow(false);
    QVERIFY(window);
    QTRY_COMPARE(frameExtents(window), (QList<quint32>{0, 0, 0, 0}));
    const QPoint start = window->position();
    const QPoint background = window->mapToGlobal(QPoint(10, 10));
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(background.x()), QString::number(background.y())}));
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // The manager takes the pointer once it has the move request; motion before that is lost,
    // so keep moving until the window follows.
    const bool moved = QTest::qWaitFor([&] {
        xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("6"), QStringLiteral("4")});
        return window->position() != start;
    });
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QVERIFY(moved);
    QTRY_VERIFY(window->position().x() > start.x() && window->position().y() > start.y());
}

void AppWindowsTest::closedMainWindowComesBack()
{
    QQuickWindow *window = showMainWindow(true);
    QVERIFY(window);
    window->close();
    QTRY_VERIFY(!m_app->windows().mainWindow());

    // What a capture that needs the user does: the main window is made again.
    m_app->bringMainWindowToFront();
    QTRY_VERIFY(m_app->windows().mainWindow() && m_app->windows().mainWindow()->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(m_app->windows().mainWindow()));
}

// What the engine made and cached for windows that are gone goes with it once no window of it is
// left; the next window makes it anew and works as the first did.
void AppWindowsTest::engineGoesWithTheLastWindow()
{
    QQuickWindow *window = showMainWindow(true);
    QVERIFY(window);
    m_app->showSettingsWindow();
    QVERIFY(m_app->windows().settingsWindow());
    QTRY_VERIFY(settingsModel(m_app->windows().settingsWindow())->property("isLoaded").toBool());
    const QPointer<QQmlEngine> first(&m_app->windows().engine());
    window->close();
    QTRY_VERIFY(!m_app->windows().mainWindow());
    m_app->windows().settingsWindow()->close();
    QTRY_VERIFY(!m_app->windows().settingsWindow());
    QTRY_VERIFY_WITH_TIMEOUT(!first, 15000);

    m_app->showMainWindow();
    QQuickWindow *again = m_app->windows().mainWindow();
    QVERIFY(again);
    QVERIFY(QTest::qWaitForWindowExposed(again));
    QVERIFY(test::findByName(again->contentItem(), QStringLiteral("settingsButton")));
}

void AppWindowsTest::settingsRequestRaisesTheOpenWindow()
{
    QQuickWindow *main = showMainWindow(true);
    QVERIFY(main);
    // The capture window's gear opens it.
    QQuickItem *gear = nullptr;
    QTRY_VERIFY((gear = test::findByName(main->contentItem(), QStringLiteral("settingsButton"))));
    test::click(gear);
    QTRY_VERIFY(m_app->windows().settingsWindow());
    QQuickWindow *settings = m_app->windows().settingsWindow();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    QCOMPARE(settings->title(), QStringLiteral("Settings"));
    QVERIFY(settings->minimumSize().width() >= 480 && settings->minimumSize().height() >= 420);
    QTRY_COMPARE(stacking().value(stacking().size() - 1), quint32(settings->winId()));

    // The main window goes on top; asking for the settings again brings the same window back up.
    m_app->showMainWindow();
    QTRY_COMPARE(stacking().value(stacking().size() - 1), quint32(main->winId()));
    m_app->showSettingsWindow();
    QCOMPARE(m_app->windows().settingsWindow(), settings);
    QTRY_COMPARE(stacking().value(stacking().size() - 1), quint32(settings->winId()));
    QCOMPARE(stacking().count(quint32(settings->winId())), 1);
}

void AppWindowsTest::windowsOpenReadyForTheKeyboard()
{
    QQuickWindow *main = showMainWindow(true);
    QVERIFY(main);
    QTRY_VERIFY(main->isActive());
    QTRY_VERIFY(main->activeFocusItem());
    QCOMPARE(main->activeFocusItem()->property("text").toString(), QStringLiteral("Capture Full Screen"));

    m_app->showSettingsWindow();
    QQuickWindow *settings = m_app->windows().settingsWindow();
    QVERIFY(settings && QTest::qWaitForWindowExposed(settings));
    QTRY_VERIFY(settings->isActive());
    QTRY_VERIFY(settings->activeFocusItem());
    QCOMPARE(settings->activeFocusItem()->objectName(), QStringLiteral("launchAtLoginSwitch"));
    // Loaded before the window goes, so no keyring call outlives it.
    QTRY_VERIFY(settingsModel(settings)->property("isLoaded").toBool());

    // Escape ends what the focused control is doing before it closes the window: a shortcut field
    // that records, the destination list that is open.
    test::pressKeys(QStringLiteral("Tab"));
    QTRY_COMPARE(settings->activeFocusItem()->objectName(), QStringLiteral("notificationsSwitch"));
    test::pressKeys(QStringLiteral("Tab"));
    QTRY_COMPARE(settings->activeFocusItem()->objectName(), QStringLiteral("keyField"));
    QQuickItem *field = settings->activeFocusItem();
    const QString shortcut = field->property("text").toString();
    test::pressKeys(QStringLiteral("Return"));
    QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Press shortcut\u2026"));
    test::pressKeys(QStringLiteral("Escape"));
    QTRY_COMPARE(field->property("text").toString(), shortcut);
    QVERIFY(settings->isVisible());

    QQuickItem *picker = test::findByName(settings->contentItem(), QStringLiteral("destinationPicker"));
    QVERIFY(picker);
    // The other two shortcut fields and the capture delay come before it.
    for (int i = 0; i < 4; ++i)
        test::pressKeys(QStringLiteral("Tab"));
    QTRY_COMPARE(settings->activeFocusItem(), picker);
    test::pressKeys(QStringLiteral("space"));
    QObject *popup = picker->property("popup").value<QObject *>();
    QTRY_VERIFY(popup->property("opened").toBool());
    test::pressKeys(QStringLiteral("Escape"));
    QTRY_VERIFY(!popup->property("visible").toBool());
    QVERIFY(settings->isVisible());

    test::pressKeys(QStringLiteral("Escape"));
    QTRY_VERIFY(!m_app->windows().settingsWindow());
    QVERIFY(main->isVisible());
}

void AppWindowsTest::windowsOpenCentred()
{
    // Centred on the screen with the pointer (the only one here), give or take the window's frame.
    const auto centred = [](QWindow *window) {
        const QPoint offset = window->geometry().center() - window->screen()->availableGeometry().center();
        return qAbs(offset.x()) <= 16 && qAbs(offset.y()) <= 16;
    };
    QQuickWindow *main = showMainWindow(false);
    QVERIFY(main);
    QTRY_VERIFY2(centred(main), qPrintable(QStringLiteral("at %1,%2").arg(main->x()).arg(main->y())));
    m_app->showSettingsWindow();
    QQuickWindow *settings = m_app->windows().settingsWindow();
    QVERIFY(settings && QTest::qWaitForWindowExposed(settings));
    QTRY_VERIFY2(centred(settings), qPrintable(QStringLiteral("at %1,%2").arg(settings->x()).arg(settings->y())));
    // Of one size, so tiling desktops float them rather than stretch them.
    for (QWindow *window : {static_cast<QWindow *>(main), static_cast<QWindow *>(settings)}) {
        QCOMPARE(window->minimumSize(), window->size());
        QCOMPARE(window->maximumSize(), window->size());
    }
}

int main(int argc, char *argv[])
{
    std::unique_ptr<WindowManager> windowManager;
    if (qEnvironmentVariableIsSet("DISPLAY"))
        windowManager = std::make_unique<WindowManager>();
    QGuiApplication app(argc, argv);
    AppWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appwindows.moc"
