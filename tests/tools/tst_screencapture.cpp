#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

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
    void malformedOptions_data();
    void malformedOptions();
    void dragSelectsArea();
    void cancelLeavesNoFile_data();
    void cancelLeavesNoFile();
    void clickTakesWindow();

private:
    QString output(const QString &name) const { return m_dir.filePath(name); }
    int run(const QStringList &arguments, QString *stderrText = nullptr);
    // Starts the tool and waits for its overlay to take the pointer.
    bool startInteractive(QProcess &process, const QStringList &arguments);
    static void xdotool(const QStringList &arguments);
    // What the test windows show at a pixel.
    QRgb screenAt(int x, int y) const
    {
        return m_solid.geometry().contains(x, y) ? m_solid.colour.rgb() : patternAt(x, y);
    }

    QTemporaryDir m_dir;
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

bool ScreenCaptureToolTest::startInteractive(QProcess &process, const QStringList &arguments)
{
    process.start(QStringLiteral(GLIMRA_SCREENCAPTURE), arguments);
    if (!process.waitForStarted())
        return false;
    // The overlay is up once it holds the pointer: another grab then fails.
    for (int attempt = 0; attempt < 200; ++attempt) {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Glimra capture$")});
        search.waitForFinished();
        if (search.exitCode() == 0) {
            QTest::qWait(100);
            return true;
        }
        QTest::qWait(20);
    }
    return false;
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

void ScreenCaptureToolTest::dragSelectsArea()
{
    const QString file = output(QStringLiteral("area.png"));
    QProcess process;
    QVERIFY(startInteractive(process, {QStringLiteral("-i"), file}));
    xdotool({"mousemove", "300", "250", "mousedown", "1"});
    xdotool({"mousemove", "420", "330"});
    xdotool({"mousemove", "100", "100"});
    xdotool({"mouseup", "1"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QImage image(file);
    QCOMPARE(image.size(), QSize(200, 150));
    QCOMPARE(image.pixel(0, 0), patternAt(100, 100));
    QCOMPARE(image.pixel(199, 149), patternAt(299, 249));
}

void ScreenCaptureToolTest::cancelLeavesNoFile_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<QStringList>("input");
    QTest::newRow("escape while selecting") << QStringList{"-i"} << QStringList{"key", "Escape"};
    QTest::newRow("escape mid-drag") << QStringList{"-i"} << QStringList{"mousemove", "50", "50", "mousedown", "1", "mousemove", "90", "90", "key", "Escape"};
    QTest::newRow("right click") << QStringList{"-i"} << QStringList{"click", "3"};
    QTest::newRow("escape on window pick") << QStringList{"-W"} << QStringList{"key", "Escape"};
}

void ScreenCaptureToolTest::cancelLeavesNoFile()
{
    QFETCH(QStringList, mode);
    QFETCH(QStringList, input);
    const QString file = output(QStringLiteral("cancelled.png"));
    QProcess process;
    QVERIFY(startInteractive(process, mode << file));
    xdotool(input);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(!QFile::exists(file));
    xdotool({"mouseup", "1"});
}

void ScreenCaptureToolTest::clickTakesWindow()
{
    const QString file = output(QStringLiteral("window.png"));
    QProcess process;
    QVERIFY(startInteractive(process, {QStringLiteral("-W"), file}));
    xdotool({"mousemove", "650", "480"});
    xdotool({"click", "1"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QImage image(file);
    QCOMPARE(image.size(), QSize(300, 200));
    QCOMPARE(image.pixel(0, 0), m_solid.colour.rgb());
    QCOMPARE(image.pixel(299, 199), m_solid.colour.rgb());
}

QTEST_MAIN(ScreenCaptureToolTest)
#include "tst_screencapture.moc"
