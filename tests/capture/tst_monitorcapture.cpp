// A full-screen capture of one of two monitors side by side, at the scales desktops hand to Qt
// programs: the file holds exactly the monitor's pixels. Runs on an X screen of its own, wide
// enough for both monitors (tests/support/with-wide-x-screen.sh); the program's side runs in a
// child process started with each case's scale settings.
#include <QCoroTask>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QCursor>
#include <QDir>
#include <QRegularExpression>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "capture/MacOSCaptureService.h"
#include "capture/QtCapturePlatform.h"
#include "core/AppError.h"
#include "feedback/MacOSCapturePreviewPresenter.h"
#include "feedback/QuickPreviewPanelHost.h"
#include "platform/DefaultsStore.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// The X screen size every case relies on: initTestCase skips unless the root window is exactly
// this size, and the cases split it into two monitors side by side, usually 1920 wide each.
constexpr QSize kScreen(3840, 1080);

// Every pixel of the screen has a colour of its own: a shift by one pixel in any direction, or a
// scaled copy, changes the colours at each edge.
QRgb patternAt(int x, int y)
{
    // Red is x modulo 256 and green is y modulo 256, and blue numbers the 256-pixel tile as tile
    // column plus 16 times tile row. For example, (300, 10) gives red 44, green 10, blue 1. The
    // screen has tile columns 0 to 14 and tile rows 0 to 4, so blue never goes past 78 and wraps
    // nowhere.
    return qRgb(x % 256, y % 256, (x / 256 + y / 256 * 16) % 256);
}

// Built once in initTestCase and kept as m_pattern.image. Every expected image in the cases is a
// copy of a rectangle of it, so screen coordinates and image coordinates are the same.
QImage pattern()
{
    // Format_RGB32 matches the format each capture is converted to, so QImage equality compares
    // pixel values directly.
    QImage image(kScreen, QImage::Format_RGB32);
    for (int y = 0; y < kScreen.height(); ++y)
        for (int x = 0; x < kScreen.width(); ++x)
            image.setPixel(x, y, patternAt(x, y));
    return image;
}

// A raster window that shows whatever image it holds. It serves as the full-screen pattern and as
// the clicked window in windowInItsOwnPixels.
class PatternWindow : public QRasterWindow
{
public:
    // Must be set before show(), since paintEvent reads it on the first expose.
    QImage image;

protected:
    // Draws the image with its top left at the window's origin; anything past the window's size is
    // clipped.
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, image); }
};

// The desktop as the program sees it, with the user's choice made in advance: the dialog has tests
// of its own.
class ChosenDisplayPlatform : public QtCapturePlatform
{
public:
    // The choice arrives from the child's command line and is kept until chooseDisplay is asked.
    ChosenDisplayPlatform(QQmlEngine &engine, int choice) : QtCapturePlatform(engine), m_choice(choice) {}

    // Shows no dialog. It prints each button title as a "title " line for the parent to compare,
    // then returns the stored choice straight away.
    QCoro::Task<std::optional<int>> chooseDisplay(QList<DisplayInfo> sortedDisplays) override
    {
        for (const QString &title : DisplayChoice::buttonTitles(sortedDisplays))
            std::printf("title %s\n", qPrintable(title));
        co_return m_choice;
    }

private:
    // The parent passes display minus one, so 0 stands for the left monitor A and 1 for the right
    // monitor B.
    int m_choice;
};

// The child: the capture service of the program with the live platform and tool.
int captureDisplay(int argc, char **argv)
{
    // Read before QGuiApplication is built, since the application object may remove its own
    // options from argv; main has already checked that argv[2] exists.
    const int choice = std::atoi(argv[2]);
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    // A fresh folder per run, so the defaults the capture reads start empty and are deleted when
    // the function returns.
    QTemporaryDir folder;
    DefaultsStore defaults(folder.filePath(QStringLiteral("Glimra.conf")));
    // GLIMRA_SCREENCAPTURE is a build-time string naming the capture tool; the same tool is run
    // directly by the parent's cases.
    MacOSCaptureService service(QStringLiteral(GLIMRA_SCREENCAPTURE), defaults,
                                std::make_shared<ChosenDisplayPlatform>(engine, choice));
    try {
        // Blocks until the capture task ends. The parent expects the titles printed by
        // chooseDisplay to come before the "file " line.
        const QUrl file = test::waitFor(service.capture(CaptureMode::fullScreen, CancellationToken()));
        // The parent takes the path after the "file " prefix, loads it and then deletes it.
        std::printf("file %s\n", qPrintable(file.toLocalFile()));
    } catch (const AppError &error) {
        // An AppError becomes a "failed " line and exit code 1; the parent shows stdout and stderr
        // together when the code is not 0.
        std::printf("failed %s\n", qPrintable(error.errorDescription()));
        return 1;
    }
    return 0;
}

// The child: the floating preview of a capture, shown until the test ends the process. Prints the
// panel's size in the program's units once it is up.
int showPreview(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    MacOSCapturePreviewPresenter presenter;
    // The host must be set before showPreview so the panel has a window to show in.
    presenter.setHost(std::make_unique<QuickPreviewPanelHost>(presenter, engine));
    // A long fallback delay keeps the panel up while the parent measures it; the parent ends the
    // child with kill rather than waiting for a dismissal.
    presenter.setFallbackDismissDelay(600000);
    // argv[2] is the PNG the parent wrote; fromLocal8Bit keeps paths in the local encoding intact.
    presenter.showPreview(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    const QSize panel = presenter.panelSize();
    std::printf("panel %dx%d\n", panel.width(), panel.height());
    // stdout to a pipe is block-buffered, and app.exec() does not return on its own, so without
    // the flush the parent would never see the line it waits for.
    std::fflush(stdout);
    return app.exec();
}

} // namespace

// One test object runs every case in this process against the X screen. The full-screen pattern
// window stays up through all cases, and the program's side runs in child processes of this same
// binary or in the capture tool.
class MonitorCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachMonitorExactly_data();
    void eachMonitorExactly();
    void areaAcrossTheBorder_data();
    void areaAcrossTheBorder();
    void windowInItsOwnPixels_data();
    void windowInItsOwnPixels();
    void displayChoiceOnThePointersMonitor_data();
    void displayChoiceOnThePointersMonitor();
    void previewOnThePointersMonitor_data();
    void previewOnThePointersMonitor();
    void cleanupTestCase();

private:
    // The monitors as named rectangles, left to right.
    static bool arrange(const QList<QPair<QString, QRect>> &monitors);
    // Runs xrandr to completion and returns stdout followed by stderr, so that a failed request
    // shows its message in the VERIFY output.
    static QString xrandr(const QStringList &arguments);
    // Whether the process holds the pointer (the picker's overlay is up): our own grab then fails.
    static bool pointerTakenBy(const QProcess &process);
    // Checks the size first, then the whole image in one go; only on a difference does it scan
    // rows top to bottom to report the first wrong pixel, and QFAIL ends the case there.
    static void compareWithPattern(const QImage &captured, const QImage &wanted);
    // What another client reads of the whole screen is the pattern.
    bool screenShowsPattern() const;

    // Covers the whole screen for the entire run, so any capture of the screen reads the pattern
    // unless another window lies over it.
    PatternWindow m_pattern;
    QStringList m_monitors;
};

QString MonitorCaptureTest::xrandr(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xrandr"), arguments);
    // Waits with QProcess's default timeout; the output is read whatever the exit status.
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Removes earlier user-set monitors, adds the given ones, and returns whether xrandr then lists
// exactly that many monitors.
bool MonitorCaptureTest::arrange(const QList<QPair<QString, QRect>> &monitors)
{
    for (const QString &line : xrandr({QStringLiteral("--listmonitors")}).split(u'\n')) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        // Monitor lines read like "0: +*name ..."; those whose name starts with '+' belong to an
        // output and are left alone. The header "Monitors: N" also ends its first word with ':'
        // but has only two words, so the size check skips it.
        if (words.size() >= 3 && words[0].endsWith(u':') && !words[1].startsWith(u'+'))
            xrandr({QStringLiteral("--delmonitor"), words[1]});
    }
    bool first = true;
    for (const auto &[name, rect] : monitors) {
        // The first monitor takes the screen's output, so that the output's own monitor makes way.
        const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                     .arg(rect.width())
                                     .arg(rect.width() / 4)
                                     .arg(rect.height())
                                     .arg(rect.height() / 4)
                                     .arg(rect.x())
                                     .arg(rect.y());
        // The physical size given is a quarter of the pixel size in millimetres; for example,
        // 1920x1080 at 0,0 becomes "1920/480x1080/270+0+0".
        xrandr({QStringLiteral("--setmonitor"), name, geometry, first ? QStringLiteral("screen") : QStringLiteral("none")});
        first = false;
    }
    const QString listed = xrandr({QStringLiteral("--listmonitors")});
    // For two rectangles the list must begin "Monitors: 2"; a leftover monitor of the output would
    // raise the count and fail the check.
    return listed.startsWith(QStringLiteral("Monitors: %1\n").arg(monitors.size()));
}

// Runs the capture tool as a separate X client on the whole screen and compares its PNG with the
// pattern. It returns false if the tool exits with a nonzero code.
bool MonitorCaptureTest::screenShowsPattern() const
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("screen.png"));
    if (QProcess::execute(QStringLiteral(GLIMRA_SCREENCAPTURE), {file}) != 0)
        return false;
    return QImage(file).convertToFormat(QImage::Format_RGB32) == m_pattern.image;
}

void MonitorCaptureTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    const QRect root = QGuiApplication::primaryScreen()->virtualGeometry();
    if (root.size() != kScreen)
        QSKIP("needs a 3840x1080 X screen: run through tests/support/with-wide-x-screen.sh");
    m_pattern.image = pattern();
    // Frameless and bypassing the window manager, so the window sits exactly at the screen's
    // origin with no decorations shifting the pattern.
    m_pattern.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    m_pattern.setGeometry(QRect(QPoint(0, 0), kScreen));
    m_pattern.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_pattern));
    // Being exposed does not yet mean painted on the screen, so this polls for up to 20 s until an
    // outside client reads the full pattern.
    QTRY_VERIFY_WITH_TIMEOUT(screenShowsPattern(), 20000);
}

void MonitorCaptureTest::cleanupTestCase()
{
    // Deletes the two names every case gives to arrange.
    xrandr({QStringLiteral("--delmonitor"), QStringLiteral("A")});
    xrandr({QStringLiteral("--delmonitor"), QStringLiteral("B")});
}

void MonitorCaptureTest::eachMonitorExactly_data()
{
    QTest::addColumn<int>("leftWidth");     // A from x = 0, B the rest of the screen
    QTest::addColumn<QString>("variable");  // a scale setting of Qt programs, or Xft.dpi
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("display");       // 1 or 2, left to right

    // Each setting runs once per display, giving 18 rows from nine settings.
    const struct
    {
        const char *name;
        int leftWidth;
        const char *variable;
        const char *value;
    } settings[] = {
        {"unscaled", 1920, "", ""},
        {"QT_SCALE_FACTOR=1.5", 1920, "QT_SCALE_FACTOR", "1.5"},
        {"QT_SCALE_FACTOR=2", 1920, "QT_SCALE_FACTOR", "2"},
        {"QT_SCALE_FACTOR=1.25", 1920, "QT_SCALE_FACTOR", "1.25"},
        {"A=1;B=2", 1920, "QT_SCREEN_SCALE_FACTORS", "A=1;B=2"},
        {"A=2;B=1", 1920, "QT_SCREEN_SCALE_FACTORS", "A=2;B=1"},
        {"Xft.dpi 144", 1920, "Xft.dpi", "144"},
        // Sizes the scale does not divide: no rounding at either edge.
        {"1366 wide at 1.5", 1366, "QT_SCALE_FACTOR", "1.5"},
        {"1366 wide, A=1.25;B=1.75", 1366, "QT_SCREEN_SCALE_FACTORS", "A=1.25;B=1.75"},
    };
    for (const auto &setting : settings) {
        for (int display = 1; display <= 2; ++display)
            QTest::addRow("%s, display %d", setting.name, display)
                << setting.leftWidth << QString::fromLatin1(setting.variable) << QString::fromLatin1(setting.value) << display;
    }
}

void MonitorCaptureTest::eachMonitorExactly()
{
    QFETCH(int, leftWidth);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(int, display);
    // For example, leftWidth 1366 gives A as x 0 to 1365 and B as 2474 pixels wide from x 1366.
    const QRect left(0, 0, leftWidth, kScreen.height());
    const QRect right(leftWidth, 0, kScreen.width() - leftWidth, kScreen.height());
    QVERIFY2(arrange({{QStringLiteral("A"), left}, {QStringLiteral("B"), right}}),
             qPrintable(xrandr({QStringLiteral("--listmonitors")})));
    // Confirms, polling up to 20 s, that the screen still reads as the pattern after the monitors
    // have changed.
    QTRY_VERIFY_WITH_TIMEOUT(screenShowsPattern(), 20000);

    // The child starts from this process's environment with every scale variable removed,
    // including the QT_FONT_DPI that main sets. Only the case's own setting then applies, and the
    // unscaled rows pass none.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    environment.remove(QStringLiteral("QT_FONT_DPI"));
    // Xft.dpi is not an environment variable but a resource on the root window that X clients read
    // at start. For value 144 the property is set to the string "Xft.dpi:\t144\n".
    if (variable == QLatin1String("Xft.dpi"))
        QCOMPARE(QProcess::execute(QStringLiteral("xprop"), {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                                                             "Xft.dpi:\t" + value + "\n"}),
                 0);
    else if (!variable.isEmpty())
        environment.insert(variable, value);
    QProcess child;
    child.setProcessEnvironment(environment);
    // Starts this same binary in its capture role; display 1 becomes choice 0.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--capture-display"), QString::number(display - 1)});
    const bool finished = child.waitForFinished(60000);
    // The resource is removed before the finish is checked, so a child that timed out does not
    // leave the dpi setting for later cases.
    if (variable == QLatin1String("Xft.dpi"))
        QProcess::execute(QStringLiteral("xprop"), {"-root", "-remove", "RESOURCE_MANAGER"});
    QVERIFY(finished);
    // stdout is read first so it can be joined with stderr in the failure message.
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output + QString::fromUtf8(child.readAllStandardError())));

    QStringList titles;
    QString file;
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("title ")))
            titles.append(line.mid(6));
        else if (line.startsWith(QLatin1String("file ")))
            file = line.mid(5);
    }
    // The titles must name the monitors left to right, whatever the scale.
    QCOMPARE(titles, (QStringList{QStringLiteral("Display 1: A"), QStringLiteral("Display 2: B")}));
    const QImage captured = QImage(file).convertToFormat(QImage::Format_RGB32);
    QFile::remove(file);
    // The capture must be the monitor's rectangle of the screen at full pixel size. For example,
    // display 2 with leftWidth 1366 must be 2474x1080 taken from x 1366.
    compareWithPattern(captured, m_pattern.image.copy(display == 1 ? left : right));
}

// Polls by trying to grab the pointer on the root window itself: ALREADY_GRABBED means another
// client holds it. It makes up to 1000 attempts 10 ms apart and stops early once the process is no
// longer running.
bool MonitorCaptureTest::pointerTakenBy(const QProcess &process)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    for (int attempt = 0; attempt < 1000 && process.state() == QProcess::Running; ++attempt) {
        // XCB replies are allocated with malloc, so the reply is released with std::free; a null
        // reply counts as not grabbed.
        std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&std::free)> grab(
            xcb_grab_pointer_reply(connection,
                                   xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                    XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                   nullptr),
            &std::free);
        if (grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED)
            return true;
        // A successful test grab is released at once and flushed to the server, so it cannot block
        // the tool's own grab on the next round.
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        // Lets the event loop run between attempts, so the process state is current.
        QTest::qWait(10);
    }
    return false;
}

void MonitorCaptureTest::compareWithPattern(const QImage &captured, const QImage &wanted)
{
    QCOMPARE(captured.size(), wanted.size());
    if (captured == wanted)
        return;
    for (int y = 0; y < wanted.height(); ++y)
        for (int x = 0; x < wanted.width(); ++x)
            if (captured.pixel(x, y) != wanted.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("first wrong pixel at %1,%2 of the capture").arg(x).arg(y)));
}

void MonitorCaptureTest::areaAcrossTheBorder_data()
{
    QTest::addColumn<QString>("scales"); // QT_SCREEN_SCALE_FACTORS
    QTest::addColumn<QRect>("area");
    // From the pixel pressed on to the pixel released on, both included.
    const QRect across(1800, 500, 300, 200);
    // The area runs from x 1800 to 2099, so the border at 1920 lies inside it.
    QTest::newRow("A=1;B=2") << "A=1;B=2" << across;
    QTest::newRow("A=2;B=1") << "A=2;B=1" << across;
    QTest::newRow("A=1.25;B=1.5") << "A=1.25;B=1.5" << across;
    // Two columns, x 1919 and 1920: the last pixel of A and the first of B.
    QTest::newRow("A=1.5;B=1.5, the border column alone") << "A=1.5;B=1.5" << QRect(1919, 10, 2, 1070);
    // From 0,0 to 3839,1079: both monitors whole.
    QTest::newRow("A=1;B=2, the whole screen") << "A=1;B=2" << QRect(QPoint(0, 0), kScreen);
}

// The picker over both monitors, each at its own scale: the file holds the screen's own pixels of
// the area on both sides of the border.
void MonitorCaptureTest::areaAcrossTheBorder()
{
    QFETCH(QString, scales);
    QFETCH(QRect, area);
    QVERIFY(arrange({{QStringLiteral("A"), QRect(0, 0, 1920, 1080)}, {QStringLiteral("B"), QRect(1920, 0, 1920, 1080)}}));
    QTRY_VERIFY_WITH_TIMEOUT(screenShowsPattern(), 20000);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("area.png"));
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), scales);
    tool.setProcessEnvironment(environment);
    // The tool runs with the case's per-monitor scales and is driven below through the pointer.
    tool.start(QStringLiteral(GLIMRA_SCREENCAPTURE), {QStringLiteral("-i"), file});
    QVERIFY(tool.waitForStarted());
    // The tool must hold the pointer before xdotool moves it, or the press would reach another
    // window.
    QVERIFY(pointerTakenBy(tool));
    const auto xdotool = [](const QString &arguments) {
        return QProcess::execute(QStringLiteral("xdotool"), arguments.split(u' '));
    };
    // Presses on the area's first pixel and releases on right(), bottom(), which for QRect are the
    // last pixels included. For across, that means pressing at 1800,500 and releasing at 2099,699,
    // giving a 300x200 file.
    QCOMPARE(xdotool(QStringLiteral("mousemove %1 %2").arg(area.left()).arg(area.top())), 0);
    QCOMPARE(xdotool(QStringLiteral("mousedown 1")), 0);
    // A move through the centre puts motion between the press and the release.
    QCOMPARE(xdotool(QStringLiteral("mousemove %1 %2").arg(area.center().x()).arg(area.center().y())), 0);
    QCOMPARE(xdotool(QStringLiteral("mousemove %1 %2").arg(area.right()).arg(area.bottom())), 0);
    QCOMPARE(xdotool(QStringLiteral("mouseup 1")), 0);
    // Return confirms the selection; the tool then writes the file and exits within the 20 s
    // allowed.
    QCOMPARE(xdotool(QStringLiteral("key Return")), 0);
    QVERIFY(tool.waitForFinished(20000));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    compareWithPattern(QImage(file).convertToFormat(QImage::Format_RGB32), m_pattern.image.copy(area));
}

void MonitorCaptureTest::windowInItsOwnPixels_data()
{
    QTest::addColumn<QString>("scales"); // QT_SCREEN_SCALE_FACTORS
    QTest::addColumn<QRect>("window");
    // Odd sizes, such as 601x401, that a factor of 2 does not divide.
    QTest::newRow("on B at 2") << "A=1;B=2" << QRect(2500, 200, 601, 401);
    QTest::newRow("across the border, A=1;B=2") << "A=1;B=2" << QRect(1700, 300, 500, 400);
    QTest::newRow("across the border, A=1.25;B=1.5") << "A=1.25;B=1.5" << QRect(1619, 301, 603, 397);
}

// A window clicked on is saved in its own pixels on a scaled monitor, and whole where it spans two.
void MonitorCaptureTest::windowInItsOwnPixels()
{
    QFETCH(QString, scales);
    QFETCH(QRect, window);
    QVERIFY(arrange({{QStringLiteral("A"), QRect(0, 0, 1920, 1080)}, {QStringLiteral("B"), QRect(1920, 0, 1920, 1080)}}));
    // The window shows its own part of the pattern in the pattern's other corner's colours, so that
    // a capture of the screen around it, or of the wrong rectangle, differs.
    PatternWindow shown;
    // Mirrored both ways, the window's content differs from the pattern it covers, so a capture of
    // the screen instead of the window would not match.
    shown.image = m_pattern.image.copy(window).mirrored(true, true);
    shown.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    shown.setGeometry(window);
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    // A short wait after exposure gives the window time to be painted before the tool reads it.
    QTest::qWait(200);

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("window.png"));
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), scales);
    tool.setProcessEnvironment(environment);
    // The tool runs with the case's scales; its selection is a single click on the window.
    tool.start(QStringLiteral(GLIMRA_SCREENCAPTURE), {QStringLiteral("-W"), file});
    QVERIFY(tool.waitForStarted());
    QVERIFY(pointerTakenBy(tool));
    const QPoint inside = window.center();
    // One xdotool call moves to the window's centre and clicks there.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(inside.x()), QString::number(inside.y()),
                                                            QStringLiteral("click"), QStringLiteral("1")}),
             0);
    QVERIFY(tool.waitForFinished(20000));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    // The file must hold the window's own image at its full pixel size, e.g. 603x397 for the
    // mixed-scale row.
    compareWithPattern(QImage(file).convertToFormat(QImage::Format_RGB32), shown.image);
}

void MonitorCaptureTest::displayChoiceOnThePointersMonitor_data()
{
    QTest::addColumn<QRect>("monitor");
    QTest::newRow("pointer on A") << QRect(0, 0, 1920, 1080);
    QTest::newRow("pointer on B") << QRect(1920, 0, 1920, 1080);
}

// The choice comes up where the user works, and Escape there cancels it.
void MonitorCaptureTest::displayChoiceOnThePointersMonitor()
{
    QFETCH(QRect, monitor);
    QVERIFY(arrange({{QStringLiteral("A"), QRect(0, 0, 1920, 1080)}, {QStringLiteral("B"), QRect(1920, 0, 1920, 1080)}}));
    // Qt in this process must see both new screens before the pointer's screen can decide where
    // the dialog goes.
    QTRY_COMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(monitor.center().x()),
                                                            QString::number(monitor.center().y())}),
             0);
    // Waits until this process reports the pointer on the wanted monitor.
    QTRY_VERIFY(monitor.contains(QCursor::pos()));
    QQmlEngine engine;
    QtCapturePlatform platform(engine);
    // The outer optional tells whether the coroutine has finished; the inner one is its result,
    // with nullopt for a cancel.
    std::optional<std::optional<int>> chosen;
    auto run = [&]() -> QCoro::Task<> { chosen = co_await platform.chooseDisplay(platform.displays()); };
    auto task = run();
    QQuickWindow *dialog = nullptr;
    // The dialog is taken to be whichever QQuickWindow is visible; this process shows no other.
    QTRY_VERIFY([&] {
        for (QWindow *window : QGuiApplication::topLevelWindows())
            if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
                dialog = quick;
        return dialog != nullptr;
    }());
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // The dialog's whole geometry must lie on the pointer's monitor, not just its corner.
    QVERIFY2(monitor.contains(dialog->geometry()),
             qPrintable(QStringLiteral("the choice is at %1,%2").arg(dialog->x()).arg(dialog->y())));
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    QTRY_VERIFY(chosen.has_value());
    // Escape must end the choice with no display.
    QCOMPARE(*chosen, std::nullopt);
}

void MonitorCaptureTest::previewOnThePointersMonitor_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("monitor");
    QTest::addColumn<qreal>("scale");
    // The scale column is the factor of the monitor under the pointer. QT_SCALE_FACTOR 1.5 applies
    // to both monitors, while "A=2;B=1" with the pointer on B gives 1.
    QTest::newRow("unscaled, pointer on A") << QString() << QString() << 0 << 1.0;
    QTest::newRow("unscaled, pointer on B") << QString() << QString() << 1 << 1.0;
    QTest::newRow("A=1;B=2, pointer on B") << "QT_SCREEN_SCALE_FACTORS" << "A=1;B=2" << 1 << 2.0;
    QTest::newRow("A=1;B=2, pointer on A") << "QT_SCREEN_SCALE_FACTORS" << "A=1;B=2" << 0 << 1.0;
    QTest::newRow("A=2;B=1, pointer on B") << "QT_SCREEN_SCALE_FACTORS" << "A=2;B=1" << 1 << 1.0;
    QTest::newRow("150 %, pointer on B") << "QT_SCALE_FACTOR" << "1.5" << 1 << 1.5;
}

// The preview comes up in the corner of the monitor the user works on, at that monitor's scale:
// its size on the screen is its size in the program's units times the monitor's factor.
void MonitorCaptureTest::previewOnThePointersMonitor()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(int, monitor);
    QFETCH(qreal, scale);
    const QList<QRect> monitors{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
    QVERIFY(arrange({{QStringLiteral("A"), monitors[0]}, {QStringLiteral("B"), monitors[1]}}));
    const QPoint pointer = monitors[monitor].center();
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(pointer.x()),
                                                            QString::number(pointer.y())}),
             0);
    QTemporaryDir folder;
    const QString capture = folder.filePath(QStringLiteral("capture.png"));
    // An 800x500 piece of the pattern serves as the capture the preview shows.
    QVERIFY(m_pattern.image.copy(0, 0, 800, 500).save(capture));

    // QT_FONT_DPI is not removed here, so the child keeps the 96 that main set.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    if (!variable.isEmpty())
        environment.insert(variable, value);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-preview"), capture});
    // The child runs until killed, so the guard ends it on every way out of the case, including a
    // failed check.
    auto stop = qScopeGuard([&child] {
        child.kill();
        child.waitForFinished();
    });
    QVERIFY(child.waitForStarted());
    // Waits up to 20 s for the child's first line, or stops early if it ends first.
    QVERIFY(QTest::qWaitFor([&child] { return child.canReadLine() || child.state() != QProcess::Running; }, 20000));
    const QString line = QString::fromUtf8(child.readLine()).trimmed();
    QVERIFY2(line.startsWith(QLatin1String("panel ")), qPrintable(line + QString::fromUtf8(child.readAllStandardError())));
    // A line such as "panel 320x200" becomes the size in the program's units.
    const QStringList size = line.mid(6).split(u'x');
    const QSize panel(size[0].toInt(), size[1].toInt());

    // Where the X server has the panel, once its slide has ended.
    auto onScreen = [] {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                 QStringLiteral("^Glimra preview$"), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")});
        search.waitForFinished();
        QMap<QString, int> values;
        for (const QString &pair : QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            values.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1).toInt());
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")), values.value(QStringLiteral("WIDTH")),
                     values.value(QStringLiteral("HEIGHT")));
    };
    QRect shown;
    // For example, a 400x300 panel at a factor of 1.5 must measure 600x450 on the screen; toSize
    // rounds to whole pixels.
    const QSize expected = (QSizeF(panel) * scale).toSize();
    // Polls until the panel has its full size, lies wholly on the pointer's monitor, and has its
    // bottom right corner within 200 pixels of the monitor's.
    QVERIFY2(QTest::qWaitFor([&] {
                 shown = onScreen();
                 return shown.size() == expected && monitors[monitor].contains(shown)
                     && shown.bottom() > monitors[monitor].bottom() - 200 && shown.right() > monitors[monitor].right() - 200;
             }, 20000),
             qPrintable(QStringLiteral("the panel (%1x%2 units) is %3x%4 at %5,%6").arg(panel.width()).arg(panel.height())
                            .arg(shown.width()).arg(shown.height()).arg(shown.x()).arg(shown.y())));
    // To be looked at: the panel as the screen shows it, sharp at each scale.
    const QString artifacts = qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(artifacts);
    // Every run of other characters becomes one dash, so "A=1;B=2, pointer on B" becomes
    // "A-1-B-2-pointer-on-B".
    QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    // Captures exactly the panel's rectangle as x,y,w,h; the exit code is not checked, so this
    // picture never fails the case.
    QProcess::execute(QStringLiteral(GLIMRA_SCREENCAPTURE),
                      {QStringLiteral("-R"), QStringLiteral("%1,%2,%3,%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height()),
                       QStringLiteral("%1/preview-%2.png").arg(artifacts, name)});
}

int main(int argc, char **argv)
{
    // Child roles are picked before QGuiApplication is built here; each role builds its own
    // application object.
    if (argc > 2 && std::strcmp(argv[1], "--capture-display") == 0)
        return captureDisplay(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--show-preview") == 0)
        return showPreview(argc, argv);
    // The pattern stays in the screen's own pixels while a case changes Xft.dpi.
    qputenv("QT_FONT_DPI", "96");
    QGuiApplication app(argc, argv);
    MonitorCaptureTest test;
    // Runs every slot of the test object against the test's own command line.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_monitorcapture.moc"
