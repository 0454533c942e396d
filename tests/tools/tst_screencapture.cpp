#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <functional>
#include <memory>

// Runs glimra-screencapture against the test X server, with known pixels on screen.
namespace {

// Every pixel tells where it is: red = x mod 256, green = y mod 256.
QRgb patternAt(int x, int y)
{
    return qRgb(x % 256, y % 256, (x / 256 + y / 256 * 8) * 8 % 256);
}

class PatternWindow : public QRasterWindow
{
public:
    QImage image;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, image);
    }
};

class SolidWindow : public QRasterWindow
{
public:
    QColor colour;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), colour); }
};

} // namespace

class ScreenCaptureToolTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void regionGivesExactPixels_data();
    void regionGivesExactPixels();
    void wholeScreen();
    void regionInDesktopCoordinatesOnHighDensity();
    void pixelRegionWhateverTheScale_data();
    void pixelRegionWhateverTheScale();
    void malformedOptions_data();
    void malformedOptions();
    void picking_data();
    void picking();
    void windowWithoutItsShadow();
    void overlayShowsTheChoice();
    void cleanup();

private:
    QString output(const QString &name) const { return m_dir.filePath(name); }
    int run(const QStringList &arguments, QString *stderrText = nullptr);
    // Starts the tool and waits for its overlay to take the pointer.
    bool startInteractive(const QStringList &arguments);
    // Runs "a b c; d e" as xdotool calls; "wait-pointer X Y" waits for the tool's own pointer moves.
    static void play(const QString &script);
    static void xdotool(const QStringList &arguments);
    // Checks the outcome of an interactive run: exactly the pixels of the expected area, or none.
    void expectResult(const QString &file, const QRect &expected);
    // Grabs the screen as another client sees it until the overlay shows what is asked.
    QImage screenOnceShowing(const std::function<bool(const QImage &)> &condition);
    void saveArtifact(const QImage &image, const QString &name) const;
    // What the test windows show at a pixel.
    QRgb screenAt(int x, int y) const
    {
        return m_solid.geometry().contains(x, y) ? m_solid.colour.rgb() : patternAt(x, y);
    }

    QTemporaryDir m_dir;
    QProcess m_tool;
    PatternWindow m_pattern;
    SolidWindow m_solid;
};

void ScreenCaptureToolTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    const QSize screen = QGuiApplication::primaryScreen()->size();
    QImage image(screen, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            image.setPixel(x, y, patternAt(x, y));
    m_pattern.image = image;
    m_pattern.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    m_pattern.setGeometry(QRect(QPoint(0, 0), screen));
    m_pattern.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_pattern));

    m_solid.colour = QColor(0x12, 0x9a, 0x4e);
    m_solid.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    m_solid.setGeometry(500, 400, 300, 200);
    m_solid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_solid));
    QTest::qWait(200); // let both windows reach the server's screen
}

int ScreenCaptureToolTest::run(const QStringList &arguments, QString *stderrText)
{
    QProcess process;
    process.start(QStringLiteral(GLIMRA_SCREENCAPTURE), arguments);
    if (!process.waitForFinished(20000))
        return -1;
    if (stderrText)
        *stderrText = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void ScreenCaptureToolTest::xdotool(const QStringList &arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

bool ScreenCaptureToolTest::startInteractive(const QStringList &arguments)
{
    // The tool freezes what is on screen: the test picture must be back whole after the last
    // overlay, which our windows repaint only when they get to it.
    m_pattern.update();
    m_solid.update();
    const QImage shown = screenOnceShowing([this](const QImage &image) {
        for (int y = 0; y < image.height(); y += 37)
            for (int x = 0; x < image.width(); x += 41)
                if (image.pixel(x, y) != screenAt(x, y))
                    return false;
        return true;
    });
    if (shown.isNull())
        return false;
    m_tool.start(QStringLiteral(GLIMRA_SCREENCAPTURE), arguments);
    if (!m_tool.waitForStarted())
        return false;
    // The overlay is ready once it holds the pointer: a grab of our own then fails.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    for (int attempt = 0; attempt < 1000 && m_tool.state() == QProcess::Running; ++attempt) {
        std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&std::free)> grab(
            xcb_grab_pointer_reply(connection,
                                   xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                    XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                   nullptr),
            &std::free);
        if (grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED)
            return true;
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        QTest::qWait(10);
    }
    return false;
}

void ScreenCaptureToolTest::play(const QString &script)
{
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.first() != QLatin1String("wait-pointer")) {
            xdotool(words);
            continue;
        }
        const QString wanted = QStringLiteral("x:%1 y:%2 ").arg(words[1], words[2]);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QProcess where;
                where.start(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")});
                where.waitForFinished();
                return QString::fromUtf8(where.readAllStandardOutput()).startsWith(wanted);
            }(),
            10000);
    }
}

void ScreenCaptureToolTest::expectResult(const QString &file, const QRect &expected)
{
    QVERIFY(m_tool.waitForFinished(10000));
    QCOMPARE(m_tool.exitStatus(), QProcess::NormalExit);
    if (expected.isNull()) {
        QCOMPARE(m_tool.exitCode(), 1);
        QVERIFY(!QFile::exists(file));
        return;
    }
    QCOMPARE(m_tool.exitCode(), 0);
    const QImage image(file);
    QCOMPARE(image.size(), expected.size());
    const QPoint corners[] = {{0, 0}, {expected.width() - 1, 0}, {0, expected.height() - 1},
                              {expected.width() - 1, expected.height() - 1}, {expected.width() / 2, expected.height() / 2}};
    for (const QPoint &at : corners)
        QCOMPARE(image.pixel(at), screenAt(expected.x() + at.x(), expected.y() + at.y()));
}

QImage ScreenCaptureToolTest::screenOnceShowing(const std::function<bool(const QImage &)> &condition)
{
    QImage image;
    for (int attempt = 0; attempt < 500; ++attempt) {
        image = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        if (condition(image))
            return image;
        QTest::qWait(20);
    }
    return {};
}

void ScreenCaptureToolTest::saveArtifact(const QImage &image, const QString &name) const
{
    const QString folder = qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + name);
}

void ScreenCaptureToolTest::cleanup()
{
    if (m_tool.state() != QProcess::NotRunning) {
        m_tool.kill();
        m_tool.waitForFinished();
    }
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
}

void ScreenCaptureToolTest::regionGivesExactPixels_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("inside") << "110,120,50,40" << QRect(110, 120, 50, 40);
    QTest::newRow("over the bottom right edge") << "1900,1000,100,100" << QRect(1900, 1000, 20, 80);
    QTest::newRow("over the top left edge") << "-10,-20,50,60" << QRect(0, 0, 40, 40);
    QTest::newRow("explicit plus signs") << "+5,+6,+7,+8" << QRect(5, 6, 7, 8);
    QTest::newRow("whole screen and far beyond") << "-1000000000,-1000000000,2147483647,2147483647"
                                                 << QRect(0, 0, 1920, 1080);
}

void ScreenCaptureToolTest::regionGivesExactPixels()
{
    QFETCH(QString, region);
    QFETCH(QRect, expected);
    const QString file = output(QStringLiteral("region.png"));
    QCOMPARE(run({QStringLiteral("-R"), region, file}), 0);
    const QImage image(file);
    QCOMPARE(image.size(), expected.size());
    for (int y = 0; y < expected.height(); y += 7)
        for (int x = 0; x < expected.width(); x += 7)
            QCOMPARE(image.pixel(x, y), screenAt(expected.x() + x, expected.y() + y));
    QCOMPARE(image.pixel(expected.width() - 1, expected.height() - 1), screenAt(expected.right(), expected.bottom()));
}

void ScreenCaptureToolTest::wholeScreen()
{
    const QString file = output(QStringLiteral("full.png"));
    QCOMPARE(run({file}), 0);
    const QImage image(file);
    QCOMPARE(image.size(), QGuiApplication::primaryScreen()->size());
    QCOMPARE(image.pixel(0, 0), patternAt(0, 0));
    QCOMPARE(image.pixel(1919, 1079), patternAt(1919, 1079));
    QCOMPARE(image.pixel(600, 500), m_solid.colour.rgb());
}

void ScreenCaptureToolTest::regionInDesktopCoordinatesOnHighDensity()
{
    // At 192 dpi the desktop counts two device pixels per coordinate unit.
    QCOMPARE(QProcess::execute(QStringLiteral("xprop"), {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                                         "RESOURCE_MANAGER", "Xft.dpi:\t192\n"}), 0);
    const QString file = output(QStringLiteral("hidpi.png"));
    const int status = run({QStringLiteral("-R"), QStringLiteral("10,20,50,40"), file});
    QProcess::execute(QStringLiteral("xprop"), {"-root", "-remove", "RESOURCE_MANAGER"});
    QCOMPARE(status, 0);
    const QImage image(file);
    QCOMPARE(image.size(), QSize(100, 80));
    QCOMPARE(image.pixel(0, 0), patternAt(20, 40));
    QCOMPARE(image.pixel(99, 79), patternAt(119, 119));
}

void ScreenCaptureToolTest::pixelRegionWhateverTheScale_data()
{
    QTest::addColumn<QString>("resources");
    QTest::addColumn<QString>("scaleFactor");
    QTest::newRow("unscaled") << "" << "";
    QTest::newRow("192 dpi") << "Xft.dpi:\t192\n" << "";
    QTest::newRow("144 dpi and QT_SCALE_FACTOR=2") << "Xft.dpi:\t144\n" << "2";
}

// -P names the screen's own pixels: no scale of the desktop moves or resizes them.
void ScreenCaptureToolTest::pixelRegionWhateverTheScale()
{
    QFETCH(QString, resources);
    QFETCH(QString, scaleFactor);
    if (!resources.isEmpty())
        QCOMPARE(QProcess::execute(QStringLiteral("xprop"), {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                                             "RESOURCE_MANAGER", resources}), 0);
    const QString file = output(QStringLiteral("pixels.png"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!scaleFactor.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GLIMRA_SCREENCAPTURE), {QStringLiteral("-P"), QStringLiteral("1277,3,643,1077"), file});
    const bool finished = process.waitForFinished(20000);
    if (!resources.isEmpty())
        QProcess::execute(QStringLiteral("xprop"), {"-root", "-remove", "RESOURCE_MANAGER"});
    QVERIFY(finished);
    QCOMPARE(process.exitCode(), 0);
    const QImage image(file);
    QCOMPARE(image.size(), QSize(643, 1077));
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            QCOMPARE(image.pixel(x, y), screenAt(1277 + x, 3 + y));
    QCOMPARE(image.pixel(642, 1076), screenAt(1919, 1079));
}

void ScreenCaptureToolTest::malformedOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no output") << QStringList{};
    QTest::newRow("unknown option") << QStringList{"-x", "OUT"};
    QTest::newRow("region missing") << QStringList{"-R", "OUT"};
    QTest::newRow("region with three numbers") << QStringList{"-R", "1,2,3", "OUT"};
    QTest::newRow("region with blank") << QStringList{"-R", "1, 2,3,4", "OUT"};
    QTest::newRow("zero width") << QStringList{"-R", "1,2,0,4", "OUT"};
    QTest::newRow("negative height") << QStringList{"-R", "1,2,3,-4", "OUT"};
    QTest::newRow("fraction") << QStringList{"-R", "1.5,2,3,4", "OUT"};
    QTest::newRow("five numbers") << QStringList{"-R", "1,2,3,4,5", "OUT"};
    QTest::newRow("trailing comma") << QStringList{"-R", "1,2,3,4,", "OUT"};
    QTest::newRow("sign alone") << QStringList{"-R", "-,2,3,4", "OUT"};
    // Wider than 32 bits: once wrapped, these took the top-left corner or a small area.
    QTest::newRow("x past 32 bits") << QStringList{"-R", "4294967296,0,100,100", "OUT"};
    QTest::newRow("width past 32 bits") << QStringList{"-R", "0,0,4294967396,100", "OUT"};
    QTest::newRow("x past 64 bits") << QStringList{"-R", "18446744073709551716,0,100,100", "OUT"};
    QTest::newRow("many digits") << QStringList{"-R", "0,0,100," + QString(400, '9'), "OUT"};
    QTest::newRow("below 32 bits") << QStringList{"-R", "-2147483649,0,100,100", "OUT"};
    // Fits, but shows nothing of the screen.
    QTest::newRow("right of the screen") << QStringList{"-R", "2147483647,0,2147483647,100", "OUT"};
    QTest::newRow("left of the screen") << QStringList{"-R", "-2147483648,0,2147483647,100", "OUT"};
    QTest::newRow("just past the corner") << QStringList{"-R", "1920,1080,10,10", "OUT"};
    QTest::newRow("ends at the left edge") << QStringList{"-R", "-50,10,50,10", "OUT"};
    QTest::newRow("two modes") << QStringList{"-i", "-W", "OUT"};
    QTest::newRow("pixel region missing") << QStringList{"-P", "OUT"};
    QTest::newRow("pixel region with a fraction") << QStringList{"-P", "0,0,1.5,4", "OUT"};
    QTest::newRow("pixel region off the screen") << QStringList{"-P", "1920,0,10,10", "OUT"};
    QTest::newRow("region and pixel region") << QStringList{"-R", "1,2,3,4", "-P", "1,2,3,4", "OUT"};
    QTest::newRow("two outputs") << QStringList{"OUT", "OTHER"};
}

void ScreenCaptureToolTest::malformedOptions()
{
    QFETCH(QStringList, arguments);
    const QString file = output(QStringLiteral("malformed.png"));
    QFile::remove(file);
    arguments.replaceInStrings(QStringLiteral("OUT"), file);
    QString errors;
    QCOMPARE(run(arguments, &errors), 2);
    QVERIFY(errors.startsWith(QLatin1String("glimra-screencapture: ")));
    QVERIFY(!QFile::exists(file));
}

void ScreenCaptureToolTest::picking_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QRect>("expected"); // null: cancelled
    const auto area = [](const char *name) -> QTestData & { return QTest::newRow(name) << QStringLiteral("-i"); };
    const auto window = [](const char *name) -> QTestData & { return QTest::newRow(name) << QStringLiteral("-W"); };
    const QString drag = QStringLiteral("mousemove 100 100; mousedown 1; mousemove 200 150; mousemove 300 200; mouseup 1;");
    const QRect dragged(100, 100, 201, 101);
    // Both the pixel pressed on and the pixel released on belong to the area.
    area("drag, Enter") << drag + "key Return" << dragged;
    area("drag, keypad Enter") << drag + "key KP_Enter" << dragged;
    area("drag up and left, Enter")
        << "mousemove 300 250; mousedown 1; mousemove 420 330; mousemove 100 100; mouseup 1; key Return"
        << QRect(100, 100, 201, 151);
    area("corner to corner takes the whole screen")
        << "mousemove 0 0; mousedown 1; mousemove 900 500; mousemove 1919 1079; mouseup 1; key Return"
        << QRect(0, 0, 1920, 1080);
    area("drag, double click inside") << drag + "mousemove 200 150; click --repeat 2 --delay 1 1" << dragged;
    area("drag, double click outside") << drag + "mousemove 900 900; click --repeat 2 --delay 1 1" << dragged;
    area("drag, arrows move the released corner")
        << drag + "key Left Left Up; key shift+Right; key Return" << QRect(100, 100, 209, 100);
    area("drag, Shift+arrows by ten") << drag + "key shift+Down shift+Down shift+Left; key Return"
                                               << QRect(100, 100, 191, 121);
    area("corner nudged past the anchor turns the area over")
        << "mousemove 100 100; mousedown 1; mousemove 103 102; mouseup 1; key shift+Left; key Return"
        << QRect(93, 100, 8, 3);
    area("arrows move the pointer before a drag")
        << "mousemove 500 500; key Left shift+Up; wait-pointer 499 490; mousedown 1; mousemove 600 600; mouseup 1;"
           "key Return"
        << QRect(499, 490, 102, 111);
    area("keyboard alone") << "mousemove 50 60; key Return; key shift+Right shift+Right Right;"
                                       "key shift+Down Down Down; key Return"
                                    << QRect(50, 60, 22, 13);
    area("keyboard alone, one pixel") << "mousemove 7 9; key Return Return" << QRect(7, 9, 1, 1);
    area("nudges stop at the screen's edge")
        << "mousemove 1915 1075; key Return; key shift+Right shift+Down; key Return" << QRect(1915, 1075, 5, 5);
    area("a side dragged outwards")
        << drag + "mousemove 300 150; mousedown 1; mousemove 320 160; mousemove 350 170; mouseup 1; key Return"
        << QRect(100, 100, 251, 101);
    area("a corner dragged inwards")
        << drag + "mousemove 100 100; mousedown 1; mousemove 140 130; mousemove 150 120; mouseup 1; key Return"
        << QRect(150, 120, 151, 81);
    area("moved by dragging inside")
        << drag + "mousemove 200 150; mousedown 1; mousemove 220 160; mousemove 250 170; mouseup 1; key Return"
        << QRect(150, 120, 201, 101);
    area("moved against the screen's edge")
        << drag + "mousemove 200 150; mousedown 1; mousemove 150 100; mousemove 0 0; mouseup 1; key Return"
        << QRect(0, 0, 201, 101);
    area("a click outside keeps the area") << drag + "mousemove 800 800; click 1; key Return" << dragged;
    area("a new drag replaces the area")
        << drag + "mousemove 800 800; mousedown 1; mousemove 850 820; mouseup 1; key Return" << QRect(800, 800, 51, 21);
    area("Enter before any choice starts at the pointer")
        << "mousemove 640 480; key Return; key Right Down; key Return" << QRect(640, 480, 2, 2);
    area("escape while choosing") << "key Escape" << QRect();
    area("escape mid-drag") << "mousemove 50 50; mousedown 1; mousemove 90 90; key Escape" << QRect();
    area("escape after nudges") << drag + "key Left Left; key Escape" << QRect();
    area("right click") << "click 3" << QRect();
    area("right click with an area") << drag + "click 3" << QRect();
    window("click a window") << "mousemove 650 480; click 1" << QRect(500, 400, 300, 200);
    window("Enter on the window under the pointer") << "mousemove 799 599; key Return"
                                                           << QRect(500, 400, 300, 200);
    window("arrows move the pointer onto the window")
        << "mousemove 495 400; key shift+Right; wait-pointer 505 400; key Return" << QRect(500, 400, 300, 200);
    window("click beside it takes the window behind") << "mousemove 20 20; click 1" << QRect(0, 0, 1920, 1080);
    window("escape on a window") << "key Escape" << QRect();
    window("right click on a window") << "mousemove 650 480; click 3" << QRect();
}

void ScreenCaptureToolTest::picking()
{
    QFETCH(QString, mode);
    QFETCH(QString, script);
    QFETCH(QRect, expected);
    const QString file = output(QStringLiteral("picked.png"));
    QFile::remove(file);
    QVERIFY(startInteractive({mode, file}));
    play(script);
    expectResult(file, expected);
}

void ScreenCaptureToolTest::windowWithoutItsShadow()
{
    // Left, right, top and bottom shadow widths, as a toolkit drawing its own frame sets them.
    const QString window = QString::number(m_solid.winId());
    QCOMPARE(QProcess::execute(QStringLiteral("xprop"), {"-id", window, "-f", "_GTK_FRAME_EXTENTS", "32c", "-set",
                                                         "_GTK_FRAME_EXTENTS", "10,20,30,40"}),
             0);
    const QString file = output(QStringLiteral("unshadowed.png"));
    const bool started = startInteractive({QStringLiteral("-W"), file});
    if (started)
        play(QStringLiteral("mousemove 650 480; click 1"));
    QProcess::execute(QStringLiteral("xprop"), {"-id", window, "-remove", "_GTK_FRAME_EXTENTS"});
    QVERIFY(started);
    expectResult(file, QRect(510, 430, 270, 130));
}

void ScreenCaptureToolTest::overlayShowsTheChoice()
{
    // Outside the choice the frozen screen is dimmed to about half; inside it is untouched.
    const auto dimmed = [](QRgb shown, QRgb original) {
        const auto near = [](int a, int b) { return std::abs(a - b / 2) <= 2; };
        return near(qRed(shown), qRed(original)) && near(qGreen(shown), qGreen(original))
               && near(qBlue(shown), qBlue(original));
    };
    const QString file = output(QStringLiteral("shown.png"));

    QVERIFY(startInteractive({QStringLiteral("-i"), file}));
    play(QStringLiteral("mousemove 700 500"));
    // Guide lines through the pointer across the screen, the rest dimmed.
    const auto onGuide = [&](const QImage &image, int x, int y) {
        return qGray(image.pixel(x, y)) > qGray(screenAt(x, y)) / 2 + 40;
    };
    QImage shown = screenOnceShowing(
        [&](const QImage &image) { return onGuide(image, 700, 1000) && onGuide(image, 1800, 500); });
    QVERIFY(!shown.isNull());
    saveArtifact(shown, QStringLiteral("picker-before-drag.png"));
    QVERIFY(dimmed(shown.pixel(300, 900), screenAt(300, 900)));
    QVERIFY(dimmed(shown.pixel(701, 1000), screenAt(701, 1000)));

    play(QStringLiteral("mousedown 1; mousemove 900 600; mousemove 1000 700"));
    // Once the far corner shows untouched, the frame for the last motion is on screen.
    shown = screenOnceShowing([&](const QImage &image) { return image.pixel(1000, 700) == screenAt(1000, 700); });
    QVERIFY(!shown.isNull());
    saveArtifact(shown, QStringLiteral("picker-during-drag.png"));
    for (const QPoint &inside : {QPoint(700, 500), QPoint(1000, 700), QPoint(710, 690), QPoint(990, 510)})
        QCOMPARE(shown.pixel(inside), screenAt(inside.x(), inside.y()));
    for (const QPoint &outside : {QPoint(690, 600), QPoint(1005, 600), QPoint(850, 490), QPoint(300, 900)})
        QVERIFY2(dimmed(shown.pixel(outside), screenAt(outside.x(), outside.y())),
                 qPrintable(QStringLiteral("%1,%2").arg(outside.x()).arg(outside.y())));
    // The magnifier near the pointer shows the pointer's pixel enlarged: a block of its one colour
    // (no two pixels of the test picture share a colour).
    const QRgb pointerPixel = screenAt(1000, 700);
    const auto blockOfPointerPixel = [&](int x, int y) {
        for (int dy = 0; dy < 5; ++dy)
            for (int dx = 0; dx < 5; ++dx)
                if (shown.pixel(x + dx, y + dy) != pointerPixel)
                    return false;
        return true;
    };
    bool enlarged = false;
    for (int y = 700; y < 950 && !enlarged; ++y)
        for (int x = 1000; x < 1250 && !enlarged; ++x)
            enlarged = blockOfPointerPixel(x, y);
    QVERIFY(enlarged);
    play(QStringLiteral("mouseup 1; key Escape"));
    expectResult(file, QRect());

    QVERIFY(startInteractive({QStringLiteral("-W"), file}));
    play(QStringLiteral("mousemove 650 480"));
    // The window under the pointer bright, everything else dimmed.
    // Until the pointer's move arrives, the window under it may still be the full-screen one.
    shown = screenOnceShowing([&](const QImage &image) {
        return image.pixel(650, 480) == m_solid.colour.rgb() && dimmed(image.pixel(300, 300), screenAt(300, 300));
    });
    QVERIFY(!shown.isNull());
    saveArtifact(shown, QStringLiteral("picker-window.png"));
    QCOMPARE(shown.pixel(505, 405), m_solid.colour.rgb());
    QCOMPARE(shown.pixel(794, 594), m_solid.colour.rgb());
    QVERIFY(dimmed(shown.pixel(300, 300), screenAt(300, 300)));
    QVERIFY(dimmed(shown.pixel(900, 300), screenAt(900, 300)));
    play(QStringLiteral("key Escape"));
    expectResult(file, QRect());
}

QTEST_MAIN(ScreenCaptureToolTest)
#include "tst_screencapture.moc"
