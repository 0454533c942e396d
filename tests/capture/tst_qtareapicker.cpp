// The Qt area picker (the one of Wayland desktops) as it is drawn at the scales of the cases: the
// frozen picture lies on the screen in the screen's own pixels, not zoomed. Runs on the test X
// server; the picker runs in a child process started with each case's scale.
#include <QCoroTask>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstring>

#include "capture/QtAreaPicker.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// Every pixel has a colour of its own within a tile of 256: a zoom or shift changes them.
QRgb patternAt(int x, int y)
{
    return qRgb(x % 256, y % 256, (x / 256 + y / 256 * 8) * 8 % 256);
}

QImage pattern(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, patternAt(x, y));
    return image;
}

// The child: the picker over a picture of the screen's pixels; "shown" once it is drawn, cancelled
// when the parent closes the input.
int showPicker(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QImage frozen = pattern(screen->geometry().size() * screen->devicePixelRatio());
    QtAreaPicker picker;
    CancellationToken token;
    auto task = picker.pickArea(frozen, token);
    QWindow *shown = nullptr;
    if (!QTest::qWaitFor([&] {
            for (QWindow *window : QGuiApplication::topLevelWindows())
                if (window->isExposed())
                    shown = window;
            return shown != nullptr;
        }, 10000))
        return 1;
    QTest::qWait(300);
    std::printf("shown %dx%d\n", frozen.width(), frozen.height());
    std::fflush(stdout);
    char line[16];
    std::fgets(line, sizeof line, stdin);
    token.cancel();
    test::waitFor(std::move(task));
    return 0;
}

} // namespace

class QtAreaPickerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void frozenPictureInTheScreensPixels_data();
    void frozenPictureInTheScreensPixels();
};

void QtAreaPickerTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
}

void QtAreaPickerTest::frozenPictureInTheScreensPixels_data()
{
    QTest::addColumn<QString>("scale"); // QT_SCALE_FACTOR
    QTest::newRow("1") << "1";
    QTest::newRow("1.25") << "1.25";
    QTest::newRow("1.5") << "1.5";
    QTest::newRow("2") << "2";
}

void QtAreaPickerTest::frozenPictureInTheScreensPixels()
{
    QFETCH(QString, scale);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-picker")});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
    const QString shown = QString::fromUtf8(child.readLine()).trimmed();
    QVERIFY2(shown.startsWith(QLatin1String("shown ")), qPrintable(shown + QString::fromUtf8(child.readAllStandardError())));

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("screen.png"));
    QCOMPARE(QProcess::execute(QStringLiteral(GLIMRA_SCREENCAPTURE), {file}), 0);
    child.write("\n");
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(30000));
    const QImage screen = QImage(file).convertToFormat(QImage::Format_RGB32);
    const QString artifacts = qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS");
    if (!artifacts.isEmpty())
        screen.save(artifacts + QStringLiteral("/qt-area-picker-at-") + scale + QStringLiteral(".png"));

    // Dimmed, each pixel where its own is: the top left third, away from the pointer's magnifier
    // in the middle, holds the picture's pixels under the picker's shade.
    QImage dimmed = pattern(screen.size());
    QPainter(&dimmed).fillRect(dimmed.rect(), QColor(0, 0, 0, 128));
    const QRect checked(0, 0, screen.width() / 3, screen.height() / 3);
    for (int y = checked.top(); y <= checked.bottom(); ++y)
        for (int x = checked.left(); x <= checked.right(); ++x)
            if (screen.pixel(x, y) != dimmed.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("first wrong pixel at %1,%2").arg(x).arg(y)));
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--show-picker") == 0)
        return showPicker(argc, argv);
    QGuiApplication app(argc, argv);
    QtAreaPickerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtareapicker.moc"
