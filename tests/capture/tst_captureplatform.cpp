// Hiding the program before a capture, on the test X server: the wait is for what the server
// confirms, only when a window of ours is on the screen, and a capture holds nothing of ours, with
// and without a window manager or a compositing manager.
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQmlEngine>
#include <QRasterWindow>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/AppState.h"
#include "capture/QtCapturePlatform.h"
#include "platform/DefaultsStore.h"
#include "settings/MacOSKeychainService.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// A picture no desktop shows by chance.
QImage testPattern(const QSize &size)
{
    // Each channel mixes the coordinates in its own way, so neighbouring pixels and rows differ.
    // The pattern depends only on the size, so a screen grab can be compared pixel for pixel with
    // testPattern of the same size.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7) & 0xff, (y * 5) & 0xff, ((x ^ y) * 3) & 0xff);
    }
    return image;
}

QImage screen()
{
    // Window id 0 grabs the whole screen; converting to RGB32 puts the grab in the same format as
    // testPattern, so the two compare equal when their pixels match.
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// For people to look at.
void saveArtifact(const QImage &image, const QString &name)
{
    // Without GLIMRA_TEST_ARTIFACTS set, nothing is written.
    const QString folder = qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

// The pattern over the whole screen, drawn by a process of its own (the program hides every
// window of its own process) that repaints whatever is exposed, as desktop programs do.
class PatternWindow : public QRasterWindow
{
public:
    // Managed: under a window manager, as its bottom window; else beside any manager.
    explicit PatternWindow(bool managed)
    {
        // Frameless at the screen's full size, so the pattern fills every pixel. When managed it
        // stays at the bottom; otherwise it bypasses the window manager and gets no frame.
        setFlags(Qt::Window | Qt::FramelessWindowHint
                 | (managed ? Qt::WindowStaysOnBottomHint : Qt::X11BypassWindowManagerHint));
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, testPattern(size())); }
};

int showPattern(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // argv[1] is "--pattern"; an optional argv[2] of "managed" picks the managed form of the
    // window.
    PatternWindow window(argc > 2 && std::strcmp(argv[2], "managed") == 0);
    window.show();
    return app.exec();
}

// A window of ours: one colour, nothing like the pattern.
class PlainWindow : public QRasterWindow
{
public:
    PlainWindow(const QRect &geometry, QColor colour) : m_colour(colour) { setGeometry(geometry); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), m_colour); }

private:
    QColor m_colour;
};

class X11
{
public:
    // Opens a connection of its own to the display named by DISPLAY and takes the root of the
    // first screen. Queries on it see the server's state, independent of Qt's connection.
    X11() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~X11() { xcb_disconnect(m_connection); }

    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char *name) const
    {
        // only_if_exists 0 lets the server create the atom; a failed reply gives XCB_ATOM_NONE.
        const auto cookie = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    }
    bool selectionOwned(const char *name) const
    {
        // Owned means the owner window is not XCB_WINDOW_NONE; a failed reply counts as not owned.
        xcb_get_selection_owner_reply_t *reply =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom(name)), nullptr);
        const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
        free(reply);
        return owned;
    }
    bool windowManagerRunning() const
    {
        // Reads one 32-bit window id from the root's _NET_SUPPORTING_WM_CHECK; exactly four bytes
        // of value count as a window manager running.
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        const bool running = reply && xcb_get_property_value_length(reply) == 4;
        free(reply);
        return running;
    }
    bool viewable(xcb_window_t window) const
    {
        xcb_get_window_attributes_reply_t *reply =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        // Viewable means mapped with all its ancestors mapped, so an unmapped window or a failed
        // request reads false.
        const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return result;
    }
    // Where the window shows on the screen, in the frame of a window manager where it has one.
    QRect onScreen(xcb_window_t window) const
    {
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        // Translating the window's origin to root coordinates gives its position on the screen
        // even when it sits inside a frame, where its own geometry is relative to that frame.
        xcb_translate_coordinates_reply_t *position = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
        QRect rect;
        // If either request fails, the rectangle is left empty.
        if (geometry && position)
            rect = QRect(position->dst_x, position->dst_y, geometry->width, geometry->height);
        free(geometry);
        free(position);
        return rect;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
};

// A window manager or compositing manager for the life of a test row.
class Manager
{
public:
    // "openbox", "xcompmgr" or "" for none.
    explicit Manager(const QString &name)
    {
        // No name starts no process, and m_ready stays true, so the no-manager rows pass the
        // readiness check.
        if (name.isEmpty())
            return;
        m_process.start(name, name == u"openbox" ? QStringList{QStringLiteral("--sm-disable")} : QStringList{});
        X11 x11;
        // Ready once the process runs and the server shows it at work: openbox by the
        // supporting-WM property on the root, any other name by owning _NET_WM_CM_S0. If that does
        // not happen within 20 seconds, m_ready is false.
        m_ready = QTest::qWaitFor(
            [&] {
                return m_process.state() == QProcess::Running
                       && (name == u"openbox" ? x11.windowManagerRunning() : x11.selectionOwned("_NET_WM_CM_S0"));
            },
            20000);
    }
    ~Manager()
    {
        // Terminates first and kills only if the process has not exited within 10 seconds, so no
        // manager outlives its row.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    bool isReady() const { return m_ready; }

private:
    QProcess m_process;
    bool m_ready = true;
};

} // namespace

class CapturePlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void nothingOnScreenNothingToWaitFor();
    void theWaitIsForTheirGoing_data();
    void theWaitIsForTheirGoing();
    void theWaitEndsAtItsLimitOrWhenCancelled_data();
    void theWaitEndsAtItsLimitOrWhenCancelled();
    void programWindowsAreNotInTheCapture_data();
    void programWindowsAreNotInTheCapture();

private:
    bool startPattern(bool managed = false);

    QQmlEngine m_engine;
    QProcess m_pattern;
};

void CapturePlatformTest::initTestCase()
{
    // Every check here talks to X through xcb, so other platforms skip the whole case.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    // Window rectangles from the server and pixels of the grab are compared in one frame, which
    // needs the primary screen at 0,0.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().topLeft(), QPoint(0, 0));
}

void CapturePlatformTest::cleanup()
{
    // Kills the pattern process after each test, so the next test starts without it.
    if (m_pattern.state() != QProcess::NotRunning) {
        m_pattern.kill();
        m_pattern.waitForFinished();
    }
}

bool CapturePlatformTest::startPattern(bool managed)
{
    // The child's output goes to this test's own output.
    m_pattern.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{QStringLiteral("--pattern")};
    if (managed)
        arguments.append(QStringLiteral("managed"));
    // Runs this same test binary with --pattern, which main routes to showPattern before any test
    // setup.
    m_pattern.start(QCoreApplication::applicationFilePath(), arguments);
    const QImage pattern = testPattern(QGuiApplication::primaryScreen()->geometry().size());
    // Returns false if the grab never equals the pattern within 20 seconds.
    return QTest::qWaitFor([&] { return screen() == pattern; }, 20000);
}

void CapturePlatformTest::nothingOnScreenNothingToWaitFor()
{
    QtCapturePlatform platform(m_engine);
    // Made and shown once, then closed, as a window the user closed.
    PlainWindow closed(QRect(100, 100, 300, 200), Qt::magenta);
    closed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&closed));
    // Hidden again before the call, so no window of ours is on the screen: none is counted, and an
    // empty wait counts as confirmed.
    closed.hide();
    const HiddenWindows hidden = test::waitFor(platform.hideApplication(std::chrono::hours(1), CancellationToken()));
    QCOMPARE(hidden.windows, 0);
    QVERIFY(hidden.confirmed);
}

void CapturePlatformTest::theWaitIsForTheirGoing_data()
{
    QTest::addColumn<QString>("manager");
    QTest::newRow("no window manager") << "";
    QTest::newRow("in a window manager's frames") << "openbox";
    QTest::newRow("compositing manager") << "xcompmgr";
}

void CapturePlatformTest::theWaitIsForTheirGoing()
{
    QFETCH(QString, manager);
    // The manager runs for the rest of the row, and its destructor stops it.
    const Manager running(manager);
    QVERIFY2(running.isReady(), qPrintable(manager + QStringLiteral(" did not start")));
    // The pattern window is managed only under openbox; with no manager, or with only xcompmgr, it
    // bypasses management.
    QVERIFY2(startPattern(manager == u"openbox"), "the pattern is not on the screen");

    // Two windows of ours, one partly over the other.
    PlainWindow lower(QRect(200, 150, 600, 400), Qt::magenta);
    PlainWindow upper(QRect(500, 350, 500, 300), Qt::cyan);
    lower.show();
    upper.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lower));
    QVERIFY(QTest::qWaitForWindowExposed(&upper));
    X11 x11;
    const QRect lowerRect = x11.onScreen(xcb_window_t(lower.winId()));
    const QRect upperRect = x11.onScreen(xcb_window_t(upper.winId()));
    // A window manager places them as it likes: somewhere the lower one shows.
    const QRegion lowerShows = QRegion(lowerRect) - upperRect;
    QVERIFY(!lowerShows.isEmpty());
    // A point from the visible part of the lower window must show magenta and the upper window's
    // centre must show cyan; QTRY_VERIFY retries until both are drawn.
    const QPoint inLower = lowerShows.begin()->center();
    QTRY_VERIFY(screen().pixel(inLower) == QColor(Qt::magenta).rgb()
                && screen().pixel(upperRect.center()) == QColor(Qt::cyan).rgb());

    QtCapturePlatform platform(m_engine);
    // Long enough never to be what ends it.
    const HiddenWindows hidden = test::waitFor(platform.hideApplication(std::chrono::hours(1), CancellationToken()));
    // Both windows are counted, and the wait ended because the server confirmed them gone, not
    // through the limit.
    QCOMPARE(hidden.windows, 2);
    QVERIFY(hidden.confirmed);
    // The server itself, asked on a separate connection, reports both unmapped.
    QVERIFY(!x11.viewable(xcb_window_t(lower.winId())));
    QVERIFY(!x11.viewable(xcb_window_t(upper.winId())));
    // Read at once: whatever showed them has been drawn again.
    const QImage after = screen();
    QVERIFY2(after == testPattern(after.size()), "the screen still holds pixels of the hidden windows");
}

void CapturePlatformTest::theWaitEndsAtItsLimitOrWhenCancelled_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("at its limit") << false;
    QTest::newRow("when cancelled") << true;
}

void CapturePlatformTest::theWaitEndsAtItsLimitOrWhenCancelled()
{
    QFETCH(bool, cancel);
    // Beneath ours, a window of another client that never draws: what ours showed stays.
    X11 other;
    const xcb_window_t beneath = xcb_generate_id(other.connection());
    const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(other.connection())).data;
    // The values follow the mask bits in order. No background pixmap means the server paints
    // nothing on exposure, and override-redirect 1 keeps any window manager from handling the
    // window.
    const quint32 values[] = {XCB_BACK_PIXMAP_NONE, 1};
    // It covers the whole root from 0,0 at the screen's full size, so it lies under every point of
    // ours.
    xcb_create_window(other.connection(), XCB_COPY_FROM_PARENT, beneath, root->root, 0, 0, root->width_in_pixels,
                      root->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(other.connection(), beneath);
    // The flush sends the create and the map; QTRY_VERIFY then waits until the window is viewable.
    xcb_flush(other.connection());
    QTRY_VERIFY(other.viewable(beneath));

    PlainWindow ours(QRect(300, 200, 400, 300), Qt::magenta);
    ours.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ours));
    // 500,350 lies inside ours (300 to 699 by 200 to 499), so the wait lasts until our window is
    // drawn.
    QTRY_COMPARE(screen().pixel(500, 350), QColor(Qt::magenta).rgb());

    QtCapturePlatform platform(m_engine);
    CancellationToken token;
    if (cancel)
        QTimer::singleShot(0, [token]() mutable { token.cancel(); });
    // Only the cancellation can end a wait of an hour; a short limit ends the other.
    const auto limit = cancel ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(50);
    const HiddenWindows hidden = test::waitFor(platform.hideApplication(limit, token));
    // In both rows the one window was hidden, but the wait ended by the limit or the cancel rather
    // than by confirmation.
    QCOMPARE(hidden.windows, 1);
    QVERIFY(!hidden.confirmed);
    // A round trip on the program's own connection: its unmap has reached the server.
    xcb_connection_t *own = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
    QVERIFY(!other.viewable(xcb_window_t(ours.winId())));
    // Removed so the window that never draws does not cover the screen in later rows.
    xcb_destroy_window(other.connection(), beneath);
    xcb_flush(other.connection());
}

void CapturePlatformTest::programWindowsAreNotInTheCapture_data()
{
    QTest::addColumn<QString>("manager");
    QTest::newRow("no compositing manager") << "";
    QTest::newRow("compositing manager") << "xcompmgr";
}

// The program as users run it: its capture window and a preview that stays (an upload that
// failed offers its retry) are up when the hot key is pressed.
void CapturePlatformTest::programWindowsAreNotInTheCapture()
{
    QFETCH(QString, manager);
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the private D-Bus session of the test command");
    const Manager running(manager);
    QVERIFY2(running.isReady(), qPrintable(manager + QStringLiteral(" did not start")));
    QVERIFY2(startPattern(), "the pattern is not on the screen");
    const QImage pattern = testPattern(QGuiApplication::primaryScreen()->geometry().size());

    QTemporaryDir folder;
    const QString captures = folder.filePath(QStringLiteral("captures"));
    // The path lies under the folder given as XDG_CONFIG_HOME below. It marks onboarding done and
    // sends captures into the temporary folder.
    DefaultsStore defaults(folder.filePath(QStringLiteral("config/Glimra/Glimra.conf")));
    defaults.setBool(AppState::onboardingCompleteKey, true);
    defaults.setString(AppState::saveDirectoryKey, captures);
    MacOSKeychainService keychain;
    {
        test::TemporaryDefaults scratch;
        AppState chosen(scratch.store());
        chosen.setActiveUploadProvider(UploadProviderType::customEndpoint);
        test::waitFor(chosen.persistUploadSettings(keychain));
    }
    // An endpoint that refuses every connection: each upload fails and the preview stays.
    QTcpServer closed;
    // Listening on a port the system picks and closing it at once leaves a local port with nothing
    // behind it, so connections to it are refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 refusingPort = closed.serverPort();
    closed.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_API_KEY"), QStringLiteral("test-key"));
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_URL"), QStringLiteral("http://127.0.0.1:%1").arg(refusingPort));
    QProcess program;
    QByteArray log;
    program.setProcessEnvironment(environment);
    // Standard error is collected as it arrives; the waits below search it for log lines and print
    // it when they time out.
    connect(&program, &QProcess::readyReadStandardError, this, [&] { log += program.readAllStandardError(); });
    program.start(QStringLiteral(GLIMRA_PROGRAM), {QStringLiteral("--background")});
    // True once the line appears at least the given number of times, so the second capture's
    // failure is told apart from the first by counting.
    const auto logged = [&](const char *line, int times) { return log.count(line) >= times; };
    QVERIFY2(QTest::qWaitFor([&] { return logged("Global hotkeys registered", 1); }, 30000), log.constData());

    // The first capture only brings up the preview that stays after its upload fails. Its file is
    // removed so that the folder later holds only the second capture.
    test::pressKeys(QStringLiteral("alt+shift+super+5"));
    QVERIFY2(QTest::qWaitFor([&] { return logged("Upload failed", 1); }, 30000), log.constData());
    for (const QString &file : QDir(captures).entryList({QStringLiteral("*.png")}))
        QFile::remove(QDir(captures).filePath(file));
    // The capture window, brought up by a second start.
    QProcess again;
    again.setProcessEnvironment(environment);
    again.start(QStringLiteral(GLIMRA_PROGRAM));
    // Only the second process's ending within 30 seconds is checked here; its windows are looked
    // for next.
    QVERIFY(again.waitForFinished(30000));

    // Both on the screen, drawn.
    const auto visible = [](const QString &title) {
        QProcess search;
        // xdotool prints the id of each visible window whose name matches exactly; toUInt gives 0
        // when nothing matches or more than one id is printed.
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), u'^' + title + u'$'});
        search.waitForFinished();
        return search.readAllStandardOutput().trimmed().toUInt();
    };
    quint32 main = 0;
    quint32 preview = 0;
    // The assignments keep the two ids once both are found; a 0 for either keeps the wait going.
    QVERIFY(QTest::qWaitFor([&] { return (main = visible(QStringLiteral("Glimra"))) && (preview = visible(QStringLiteral("Glimra preview"))); },
                            30000));
    X11 x11;
    const QRect mainRect = x11.onScreen(main);
    const QRect previewRect = x11.onScreen(preview);
    // Each window counts as drawn when its area of the screen differs from the same area of the
    // pattern.
    QVERIFY(QTest::qWaitFor([&] {
        const QImage now = screen();
        return now.copy(mainRect) != pattern.copy(mainRect) && now.copy(previewRect) != pattern.copy(previewRect);
    }, 30000));
    const QString row = manager.isEmpty() ? QStringLiteral("plain") : manager;
    saveArtifact(screen(), QStringLiteral("capture-with-windows-up-") + row + QStringLiteral(".png"));

    // The second capture, taken with both windows up; its upload fails too, and the second log
    // line marks it done.
    test::pressKeys(QStringLiteral("alt+shift+super+5"));
    QVERIFY2(QTest::qWaitFor([&] { return logged("Upload failed", 2); }, 30000), log.constData());
    const QStringList files = QDir(captures).entryList({QStringLiteral("*.png")});
    // Exactly one file, since the first capture's file was removed.
    QCOMPARE(files.size(), 1);
    const QImage captured = QImage(QDir(captures).filePath(files.constFirst())).convertToFormat(QImage::Format_RGB32);
    saveArtifact(captured, QStringLiteral("capture-with-windows-up-captured-") + row + QStringLiteral(".png"));
    // The saved picture equals the pattern, so no pixel of either program window got into it.
    QVERIFY2(captured == pattern, "the capture holds pixels of the program's windows");

    QProcess quit;
    quit.setProcessEnvironment(environment);
    // --quit is sent through a third start; if the background instance has not ended within 30
    // seconds, it is killed.
    quit.start(QStringLiteral(GLIMRA_PROGRAM), {QStringLiteral("--quit")});
    quit.waitForFinished(30000);
    if (!program.waitForFinished(30000))
        program.kill();
    test::waitFor(keychain.deleteSecret(AppState::providerAccount));
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--pattern") == 0)
        return showPattern(argc, argv);
    QGuiApplication app(argc, argv);
    CapturePlatformTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_captureplatform.moc"
