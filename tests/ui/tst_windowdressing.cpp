#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>

#include "support/QuickTestSupport.h"

using namespace glimra;

// The window dressing under a window manager that draws frames (openbox), started by the test on
// the test command's X server before the program connects, as in a desktop session: what the
// manager itself reports about the window decides.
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

class WindowDressingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void decorationsFollowOnboarding();
    void undecoratedWindowMovesByItsBackground();

private:
    // _NET_FRAME_EXTENTS as the window manager set them: left, right, top, bottom.
    QList<quint32> frameExtents() const { return m_x11->cardinals(xcb_window_t(m_window->winId()), "_NET_FRAME_EXTENTS"); }
    bool undecorated() const;

    std::unique_ptr<X11> m_x11;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void WindowDressingTest::initTestCase()
{
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        QSKIP("needs an X server");
    m_x11 = std::make_unique<X11>();
    QVERIFY2(m_x11->windowManagerRunning(), "openbox did not start");
}

void WindowDressingTest::init()
{
    m_engine = std::make_unique<QQmlEngine>();
    m_window = test::showQml(*m_engine, R"(
        import QtQuick
        import Glimra
        Window {
            property bool onboarding: true
            width: 420; height: 320
            WindowBackgroundConfigurator {
                anchors.fill: parent
                hidesWindowControls: onboarding
                backgroundColor: "#131313"
            }
        })");
    QVERIFY(m_window);
}

void WindowDressingTest::cleanup()
{
    m_window.reset();
    m_engine.reset();
}

bool WindowDressingTest::undecorated() const
{
    const QList<quint32> hints = m_x11->cardinals(xcb_window_t(m_window->winId()), "_MOTIF_WM_HINTS");
    return hints.size() > kMotifDecorations && (hints[0] & kMotifDecorationsFlag) && hints[kMotifDecorations] == 0;
}

void WindowDressingTest::decorationsFollowOnboarding()
{
    const WId id = m_window->winId();
    QCOMPARE(m_window->color(), QColor(QStringLiteral("#131313")));
    QVERIFY(undecorated());
    QTRY_COMPARE(frameExtents(), (QList<quint32>{0, 0, 0, 0}));

    // Onboarding completes: the same window gets its title bar and frame.
    m_window->setProperty("onboarding", false);
    QVERIFY(!undecorated());
    QTRY_VERIFY(frameExtents().size() == 4 && frameExtents()[2] > 0);
    QCOMPARE(m_window->winId(), id);
    QVERIFY(m_window->isVisible());
}

void WindowDressingTest::undecoratedWindowMovesByItsBackground()
{
    QTRY_COMPARE(frameExtents(), (QList<quint32>{0, 0, 0, 0}));
    const QPoint start = m_window->position();
    const QPoint background = m_window->mapToGlobal(QPoint(40, 40));
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(background.x()), QString::number(background.y())}));
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // The manager takes the pointer once it has the move request; motion before that is lost,
    // so keep moving until the window follows.
    const bool moved = QTest::qWaitFor([&] {
        xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("6"), QStringLiteral("4")});
        return m_window->position() != start;
    });
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QVERIFY(moved);
    QTRY_VERIFY(m_window->position().x() > start.x() && m_window->position().y() > start.y());
}

int main(int argc, char *argv[])
{
    std::unique_ptr<WindowManager> windowManager;
    if (qEnvironmentVariableIsSet("DISPLAY"))
        windowManager = std::make_unique<WindowManager>();
    QGuiApplication app(argc, argv);
    WindowDressingTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windowdressing.moc"
