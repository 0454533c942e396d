// Glimra's Wayland side against a real desktop: a headless sway with the desktop portals, started
// by tests/support/with-wayland-session.sh. Each test is a Wayland client of that desktop.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlEngine>
#include <QRasterWindow>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>

#include <unistd.h>

#include "capture/QtAreaPicker.h"
#include "capture/QtCapturePlatform.h"
#include "capture/WaylandCaptureService.h"
#include "core/AppError.h"
#include "core/AppState.h"
#include "core/PlatformWords.h"
#include "feedback/ClickToCopy.h"
#include "feedback/WaylandClipboardService.h"
#include "platform/DefaultsStore.h"
#include "platform/ScreenshotPortal.h"
#include "platform/WaylandScreenCopy.h"
#include "settings/MacOSKeychainService.h"
#include "shell/ApplicationBus.h"
#include "support/TestSupport.h"
#include "support/VirtualPointer.h"

using namespace glimra;

namespace {

const QSize kOutput(1920, 1080);
// Longer than anything here takes on a loaded machine, shorter than the test's own limit.
constexpr std::chrono::seconds kBound(20);

// Every pixel different from its neighbours, so that a shifted or scaled picture shows.
QImage testPattern(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 3 + y) & 0xff, (y * 5 + x / 7) & 0xff, (x ^ y) & 0xff);
    }
    return image;
}

// The test pattern full screen; says "ready" once the compositor has shown a frame of it. A line
// "swap" on standard input shows it with red and blue swapped, and it says "swapped" once shown.
class PatternWindow : public QRasterWindow
{
public:
    PatternWindow()
    {
        connect(&m_input, &QSocketNotifier::activated, this, [this] {
            char buffer[256];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0) {
                m_input.setEnabled(false);
                return;
            }
            if (QByteArray(buffer, int(count)).contains("swap")) {
                m_swapped = true;
                m_sayShown = true;
                update();
            }
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).drawImage(0, 0, m_swapped ? testPattern(size()).rgbSwapped() : testPattern(size()));
        if (m_sayShown) {
            m_sayShown = false;
            m_announceSwap = true;
            requestUpdate();
        }
        if (!m_painted) {
            m_painted = true;
            requestUpdate();
        }
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && m_painted && !m_ready) {
            m_ready = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
        if (event->type() == QEvent::UpdateRequest && m_announceSwap) {
            m_announceSwap = false;
            std::printf("swapped\n");
            std::fflush(stdout);
        }
        return QRasterWindow::event(event);
    }

private:
    QSocketNotifier m_input{STDIN_FILENO, QSocketNotifier::Read};
    bool m_painted = false;
    bool m_ready = false;
    bool m_swapped = false;
    bool m_sayShown = false;
    bool m_announceSwap = false;
};

// Full screen, or ("tiled") as an ordinary window, which fills an output it is alone on.
int showPatternWindow(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    PatternWindow window;
    window.setTitle(QStringLiteral("pattern"));
    if (argc > 2 && qstrcmp(argv[2], "tiled") == 0)
        window.show();
    else
        window.showFullScreen();
    return app.exec();
}

// A window that copies a waiting capture when clicked, as the preview does.
class ClickTarget : public QRasterWindow
{
public:
    explicit ClickTarget(ClickToCopy &clickToCopy) : m_clickToCopy(clickToCopy) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::darkCyan); }
    void mousePressEvent(QMouseEvent *) override { m_clickToCopy.copyNow(); }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Enter)
            pointerInside = true;
        return QRasterWindow::event(event);
    }

public:
    bool pointerInside = false;

private:
    ClickToCopy &m_clickToCopy;
};

QRect rectOf(const QJsonObject &rect)
{
    return QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                 rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
}

// Sway's node of the window of that title, from its tree of windows; "floating" tells whether it
// was found among the floating ones.
QJsonObject findWindowNode(const QJsonObject &node, const QString &title, bool *floating = nullptr)
{
    if (node.value(QStringLiteral("name")).toString() == title)
        return node;
    for (const QString &children : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")}) {
        for (const QJsonValue &child : node.value(children).toArray()) {
            const QJsonObject found = findWindowNode(child.toObject(), title, floating);
            if (!found.isEmpty()) {
                if (floating && children == QLatin1String("floating_nodes")
                    && child.toObject().value(QStringLiteral("name")).toString() == title)
                    *floating = true;
                return found;
            }
        }
    }
    return {};
}

QJsonObject windowNode(const QString &title, bool *floating = nullptr)
{
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!swaymsg.waitForFinished(20000))
        return {};
    return findWindowNode(QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object(), title, floating);
}

// Where sway shows a window of that title.
QRect windowOnScreen(const QString &title)
{
    return rectOf(windowNode(title).value(QStringLiteral("rect")).toObject());
}

bool swaymsg(const QString &command)
{
    return QProcess::execute(QStringLiteral("swaymsg"), {command}) == 0;
}

// The whole desktop as grim reads it.
// The first output's pixels (with one output, the desktop's).
QImage grimScreen()
{
    QProcess grim;
    grim.start(QStringLiteral("grim"), {QStringLiteral("-o"), QStringLiteral("HEADLESS-1"), QStringLiteral("-t"),
                                        QStringLiteral("ppm"), QStringLiteral("-")});
    if (!grim.waitForFinished(20000))
        return {};
    return QImage::fromData(grim.readAllStandardOutput()).convertToFormat(QImage::Format_RGB32);
}

// A picture of the whole desktop for people to look at (not compared).
void saveScreen(const QString &name)
{
    const QString folder = qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS");
    if (!folder.isEmpty())
        QProcess::execute(QStringLiteral("grim"), {QDir(folder).filePath(name)});
}

} // namespace

class WaylandSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fullScreenIsThePixelsOnScreen_data();
    void fullScreenIsThePixelsOnScreen();
    void areaThroughOurPickerByKeyboard();
    void windowCapture_data();
    void windowCapture();
    void clipboardThroughDataControl();
    void programCapturesFromTheCommandLine_data();
    void programCapturesFromTheCommandLine();
    void withoutDataControlTheCopyWaitsForAClick();
    void windowsFloatAtTheirOwnSize_data();
    void windowsFloatAtTheirOwnSize();
    void programWindowsAreNotInTheCapture();
    void windowCaptureWithoutAPickerIsRefusedVisibly();
    void programDelayedCapture_data();
    void programDelayedCapture();
    void programCancelledCountdownLeavesNoFile();
    void programShortcutThroughThePortal();
    // Last: sway 1.7 cannot take an output away again once made.
    void fullScreenOfOneOutputBesideAnotherScale_data();
    void fullScreenOfOneOutputBesideAnotherScale();
    void pickerOnEveryOutput();
    void cleanup();

private:
    WaylandCaptureService::Parts parts(bool portalPicksWindows = false, bool screenCopy = false);
    QByteArray paste(const QString &type);
    // Until the compositor shows it whole, at the output's size given.
    bool startPatternWindow(bool tiled = false, QSize output = kOutput);
    QImage captured(const QUrl &file);

    test::TemporaryDefaults m_defaults;
    QTemporaryDir m_dir;
    QQmlEngine m_engine;
    QProcess m_pattern;
    QProcess m_keyboard;
};

namespace {

// The real program, a Wayland client of the session like any other, with a settings folder and
// a captures folder of its own, onboarding done and the local destination.
class Program
{
public:
    Program(const QString &folder, const QStringList &extraEnvironment, bool onboarded = true)
    {
        DefaultsStore defaults(folder + QStringLiteral("/config/Glimra/Glimra.conf"));
        defaults.setBool(AppState::onboardingCompleteKey, onboarded);
        defaults.setString(AppState::saveDirectoryKey, folder + QStringLiteral("/captures"));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
        m_environment.insert(QStringLiteral("GLIMRA_UPLOAD_API_KEY"), QStringLiteral("test-key"));
        for (const QString &setting : extraEnvironment)
            m_environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    }
    ~Program()
    {
        run({QStringLiteral("--quit")});
        if (m_running.state() != QProcess::NotRunning && !m_running.waitForFinished(20000))
            m_running.kill();
        m_running.waitForFinished();
    }

    bool start(const QStringList &arguments)
    {
        m_running.setProcessEnvironment(m_environment);
        m_running.setProcessChannelMode(QProcess::ForwardedChannels);
        m_running.start(QStringLiteral("glimra"), arguments);
        // Until it holds the name, a later start would become the running Glimra itself.
        return QTest::qWaitFor(
            [&] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(ApplicationBus::serviceName).value()
                       || m_running.state() == QProcess::NotRunning;
            },
            30000)
               && m_running.state() != QProcess::NotRunning;
    }
    int run(const QStringList &arguments)
    {
        QProcess later;
        later.setProcessEnvironment(m_environment);
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(QStringLiteral("glimra"), arguments);
        if (!QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, 30000)) {
            later.kill();
            later.waitForFinished();
            return -1;
        }
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    }
    // A later start that runs on beside the test (a capture that waits for its outcome).
    std::unique_ptr<QProcess> begin(const QStringList &arguments)
    {
        auto later = std::make_unique<QProcess>();
        later->setProcessEnvironment(m_environment);
        later->setProcessChannelMode(QProcess::ForwardedChannels);
        later->start(QStringLiteral("glimra"), arguments);
        return later;
    }
    // As run, with what the command said on standard error.
    std::pair<int, QString> runCapturingErrors(const QStringList &arguments)
    {
        QProcess later;
        later.setProcessEnvironment(m_environment);
        later.start(QStringLiteral("glimra"), arguments);
        if (!QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, 60000)) {
            later.kill();
            later.waitForFinished();
            return {-1, QString()};
        }
        return {later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1,
                QString::fromUtf8(later.readAllStandardError())};
    }

private:
    QProcessEnvironment m_environment;
    QProcess m_running;
};

} // namespace

void WaylandSessionTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        QSKIP("needs a Wayland desktop (tests/support/with-wayland-session.sh)");
    words::displayServer() = DisplayServer::wayland;
    // The headless desktop has no keyboard of its own: the seat gains one with each wtype and
    // loses it when wtype ends. Keys that come before this program has made its keyboard for the
    // new seat are dropped by the compositor, and the window that had the focus hears of a keyboard
    // only after it was shown. A keyboard that stays, as on a real desktop, for the whole test.
    m_keyboard.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("86400000")});
    QVERIFY2(m_keyboard.waitForStarted(), "wtype did not start");
}

void WaylandSessionTest::cleanupTestCase()
{
    if (m_keyboard.state() != QProcess::NotRunning) {
        m_keyboard.kill();
        m_keyboard.waitForFinished();
    }
}

void WaylandSessionTest::cleanup()
{
    swaymsg(QStringLiteral("output HEADLESS-1 transform normal"));
    if (m_pattern.state() != QProcess::NotRunning) {
        m_pattern.kill();
        m_pattern.waitForFinished();
    }
}

WaylandCaptureService::Parts WaylandSessionTest::parts(bool portalPicksWindows, bool screenCopy)
{
    WaylandCaptureService::Parts parts;
    parts.platform = std::make_shared<QtCapturePlatform>(m_engine);
    parts.portal = std::make_shared<ScreenshotPortal>();
    parts.picker = std::make_shared<QtAreaPicker>();
    if (screenCopy)
        parts.screenCopy = std::make_shared<WaylandScreenCopy>();
    parts.portalPicksWindows = portalPicksWindows;
    return parts;
}

bool WaylandSessionTest::startPatternWindow(bool tiled, QSize output)
{
    QStringList arguments{QStringLiteral("--pattern-window")};
    if (tiled)
        arguments.append(QStringLiteral("tiled"));
    m_pattern.start(QCoreApplication::applicationFilePath(), arguments);
    // Its first frame may come before the compositor has given it the whole output.
    const QImage pattern = testPattern(output);
    return QTest::qWaitFor([&] { return m_pattern.canReadLine() || m_pattern.state() == QProcess::NotRunning; },
                           20000)
           && m_pattern.readLine().trimmed() == "ready" && QTest::qWaitFor([&] { return grimScreen() == pattern; }, 20000);
}

QImage WaylandSessionTest::captured(const QUrl &file)
{
    QImage image(file.toLocalFile());
    QFile::remove(file.toLocalFile());
    return image.convertToFormat(QImage::Format_RGB32);
}

QByteArray WaylandSessionTest::paste(const QString &type)
{
    QProcess wlPaste;
    wlPaste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    // Our event loop must keep running to serve the paste.
    if (!QTest::qWaitFor([&] { return wlPaste.state() == QProcess::NotRunning; }, 20000))
        return "<no answer>";
    return wlPaste.readAllStandardOutput();
}

namespace {

// The desktop with the user's display choice made in advance (the dialog has tests of its own).
class ChosenDisplayPlatform : public QtCapturePlatform
{
public:
    ChosenDisplayPlatform(QQmlEngine &engine, int choice) : QtCapturePlatform(engine), m_choice(choice) {}
    QCoro::Task<std::optional<int>> chooseDisplay(QList<DisplayInfo>) override { co_return m_choice; }

private:
    int m_choice;
};

// The outputs' names but the first.
QStringList addedOutputs()
{
    QProcess outputs;
    outputs.start(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_outputs")});
    outputs.waitForFinished(20000);
    QStringList names;
    for (const QJsonValue &output : QJsonDocument::fromJson(outputs.readAllStandardOutput()).array()) {
        const QString name = output.toObject().value(QStringLiteral("name")).toString();
        if (name != u"HEADLESS-1")
            names.append(name);
    }
    return names;
}

} // namespace

void WaylandSessionTest::fullScreenOfOneOutputBesideAnotherScale_data()
{
    QTest::addColumn<QString>("scale"); // of the second output, right of the first
    QTest::newRow("1") << "1";
    QTest::newRow("1.25") << "1.25";
    QTest::newRow("1.5") << "1.5";
    QTest::newRow("2") << "2";
}

// The output at scale 1 beside one at a larger scale: its own pixels, not the desktop's picture
// enlarged to the finer scale.
void WaylandSessionTest::fullScreenOfOneOutputBesideAnotherScale()
{
    QFETCH(QString, scale);
    // One second output for every case, at the case's scale.
    if (addedOutputs().isEmpty())
        QVERIFY(swaymsg(QStringLiteral("create_output")));
    const QStringList added = addedOutputs();
    QCOMPARE(added.size(), 1);
    QVERIFY(swaymsg(QStringLiteral("output %1 mode 1920x1080 position 1920 0 scale %2").arg(added.first(), scale)));
    QVERIFY(swaymsg(QStringLiteral("focus output HEADLESS-1")));
    QTRY_COMPARE(QGuiApplication::screens().size(), 2);
    QVERIFY2(startPatternWindow(), "the test pattern window did not come up");
    saveScreen(QStringLiteral("two-outputs-at-") + scale + QStringLiteral(".png"));

    WaylandCaptureService::Parts chosen = parts(false, true);
    chosen.platform = std::make_shared<ChosenDisplayPlatform>(m_engine, 0);
    WaylandCaptureService service(m_defaults.store(), chosen);
    const auto file = test::waitFor(service.capture(CaptureMode::fullScreen, CancellationToken()), kBound);
    QVERIFY2(file, "the full-screen capture did not end");
    const QImage image = captured(*file);
    QCOMPARE(image.size(), kOutput);
    QVERIFY2(image == testPattern(kOutput), "the capture is not the output's pixels");
}

namespace {

// The outputs sway shows a window of that title on, fullscreen, from its tree.
QStringList fullscreenOutputsOf(const QJsonObject &node, const QString &title, const QString &output = {})
{
    const QString here = node.value(QStringLiteral("type")).toString() == u"output" ? node.value(QStringLiteral("name")).toString() : output;
    QStringList found;
    if (node.value(QStringLiteral("name")).toString() == title && node.value(QStringLiteral("fullscreen_mode")).toInt() == 1)
        found.append(here);
    for (const QString &children : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")})
        for (const QJsonValue &child : node.value(children).toArray())
            found += fullscreenOutputsOf(child.toObject(), title, here);
    return found;
}

// An output's pixels as grim reads them.
QImage grimOutput(const QString &name)
{
    QProcess grim;
    grim.start(QStringLiteral("grim"), {QStringLiteral("-o"), name, QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
    if (!grim.waitForFinished(20000))
        return {};
    return QImage::fromData(grim.readAllStandardOutput()).convertToFormat(QImage::Format_RGB32);
}

int meanBrightness(const QImage &image)
{
    qint64 sum = 0;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            sum += qGray(image.pixel(x, y));
    const qint64 samples = qint64((image.height() + 6) / 7) * ((image.width() + 6) / 7);
    return samples ? int(sum / samples) : -1;
}

} // namespace

// With two outputs, the area picker covers each one with a window of its own, fullscreen there,
// and each shows the dimmed frozen screen (not both windows on the focused output, the other left
// as it was).
void WaylandSessionTest::pickerOnEveryOutput()
{
    if (addedOutputs().isEmpty())
        QVERIFY(swaymsg(QStringLiteral("create_output")));
    const QStringList added = addedOutputs();
    QCOMPARE(added.size(), 1);
    QVERIFY(swaymsg(QStringLiteral("output %1 mode 1920x1080 position 1920 0 scale 1.5").arg(added.first())));
    QVERIFY(swaymsg(QStringLiteral("focus output HEADLESS-1")));
    QTRY_COMPARE(QGuiApplication::screens().size(), 2);
    QVERIFY2(startPatternWindow(), "the test pattern window did not come up");
    const QStringList outputs{QStringLiteral("HEADLESS-1"), added.first()};
    QList<int> before;
    for (const QString &output : outputs)
        before.append(meanBrightness(grimOutput(output)));

    WaylandCaptureService service(m_defaults.store(), parts(false, true));
    CancellationToken token;
    auto capture = service.capture(CaptureMode::selectedArea, token);
    auto closePicker = qScopeGuard([&] {
        token.cancel();
        Q_UNUSED(QTest::qWaitFor([] { return !QGuiApplication::focusWindow(); }, 5000));
    });
    const auto pickers = [] {
        int exposed = 0;
        for (QWindow *window : QGuiApplication::topLevelWindows())
            exposed += window->title() == u"Glimra capture" && window->isExposed();
        return exposed;
    };
    QVERIFY(QTest::qWaitFor([&] { return pickers() == 2; }, 20000));
    QStringList placed;
    QVERIFY2(QTest::qWaitFor([&] {
                 QProcess tree;
                 tree.start(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
                 tree.waitForFinished(20000);
                 placed = fullscreenOutputsOf(QJsonDocument::fromJson(tree.readAllStandardOutput()).object(), QStringLiteral("Glimra capture"));
                 placed.sort();
                 return placed == QStringList{outputs[0], outputs[1]};
             }, 20000),
             qPrintable(QStringLiteral("the pickers are fullscreen on: ") + placed.join(QStringLiteral(", "))));
    // Each output shows its picker: the frozen screen, dimmed.
    for (int i = 0; i < outputs.size(); ++i) {
        int now = -1;
        QVERIFY2(QTest::qWaitFor([&] { return (now = meanBrightness(grimOutput(outputs[i]))) < before[i] - 20; }, 20000),
                 qPrintable(QStringLiteral("%1 shows no picker: brightness %2, before %3").arg(outputs[i]).arg(now).arg(before[i])));
    }
    saveScreen(QStringLiteral("wayland-area-picker-two-outputs.png"));
    token.cancel();
    QTRY_COMPARE(pickers(), 0);
}

void WaylandSessionTest::fullScreenIsThePixelsOnScreen_data()
{
    QTest::addColumn<bool>("screenCopy");
    QTest::addColumn<QString>("transform");
    QTest::newRow("the compositor's screen copy") << true << "normal";
    QTest::newRow("screen copy, output turned") << true << "90";
    QTest::newRow("screen copy, output flipped and turned") << true << "flipped-270";
    QTest::newRow("the portal") << false << "normal";
}

void WaylandSessionTest::fullScreenIsThePixelsOnScreen()
{
    QFETCH(bool, screenCopy);
    QFETCH(QString, transform);
    QVERIFY(swaymsg(QStringLiteral("output HEADLESS-1 transform ") + transform));
    const QSize output = transform == u"normal" ? kOutput : kOutput.transposed();
    QVERIFY2(startPatternWindow(false, output), "the test pattern window did not come up");
    WaylandCaptureService service(m_defaults.store(), parts(false, screenCopy));
    const auto file = test::waitFor(service.capture(CaptureMode::fullScreen, CancellationToken()), kBound);
    QVERIFY2(file, "the full-screen capture did not end");
    const QImage image = captured(*file);
    QCOMPARE(image.size(), output);
    QVERIFY2(image == testPattern(output), "the capture is not the pattern on screen");
    const auto permission = test::waitFor(service.checkPermission(), kBound);
    QVERIFY2(permission, "the permission check did not end");
    QCOMPARE(*permission, PermissionState::granted);
}

void WaylandSessionTest::areaThroughOurPickerByKeyboard()
{
    QVERIFY2(startPatternWindow(), "the test pattern window did not come up");
    WaylandCaptureService service(m_defaults.store(), parts());
    CancellationToken token;
    auto capture = service.capture(CaptureMode::selectedArea, token);
    // A picker that never gets its keys is closed, not left over the next test.
    auto closePicker = qScopeGuard([&] {
        token.cancel();
        Q_UNUSED(QTest::qWaitFor([] { return !QGuiApplication::focusWindow(); }, 5000));
    });
    // The picker opens in front over the frozen screen and has the keyboard.
    QVERIFY(QTest::qWaitFor([] {
        QWindow *focus = QGuiApplication::focusWindow();
        return focus && focus->title() == u"Glimra capture" && focus->isExposed();
    }, 20000));
    // Enter starts at the picker's pointer (the middle), the arrows take the corner 100 right, 50 down.
    QStringList keys{QStringLiteral("-s"), QStringLiteral("200"), QStringLiteral("-k"), QStringLiteral("Return"),
                     QStringLiteral("-M"), QStringLiteral("shift")};
    for (int i = 0; i < 10; ++i)
        keys << QStringLiteral("-k") << QStringLiteral("Right");
    for (int i = 0; i < 5; ++i)
        keys << QStringLiteral("-k") << QStringLiteral("Down");
    keys << QStringLiteral("-m") << QStringLiteral("shift");
    QProcess wtype;
    wtype.start(QStringLiteral("wtype"), keys);
    QVERIFY(QTest::qWaitFor([&] { return wtype.state() == QProcess::NotRunning; }, 20000));
    saveScreen(QStringLiteral("wayland-area-picker.png"));
    wtype.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("200"), QStringLiteral("-k"), QStringLiteral("Return")});
    const auto file = test::waitFor(std::move(capture), kBound);
    QVERIFY2(file, "the picker did not end on Enter: its keys did not arrive");
    closePicker.dismiss();
    const QImage image = captured(*file);
    QVERIFY(QTest::qWaitFor([&] { return wtype.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(image.size(), QSize(101, 51));
    const QPoint middle = QRect(QPoint(0, 0), kOutput).center();
    QVERIFY2(image == testPattern(kOutput).copy(QRect(middle, QSize(101, 51))), "the area is not the chosen pixels");
}

void WaylandSessionTest::windowCapture_data()
{
    QTest::addColumn<bool>("portalPicksWindows");
    // sway's portal drags out an area instead (our stand-in slurp answers 100,100 640x480).
    QTest::newRow("the portal's dialog picks") << true;
    QTest::newRow("no window picking here") << false;
}

void WaylandSessionTest::windowCapture()
{
    QFETCH(bool, portalPicksWindows);
    QVERIFY2(startPatternWindow(), "the test pattern window did not come up");
    WaylandCaptureService service(m_defaults.store(), parts(portalPicksWindows));
    if (!portalPicksWindows) {
        try {
            if (!test::waitFor(service.capture(CaptureMode::window, CancellationToken()), kBound))
                QFAIL("the window capture did not end");
            QFAIL("a window capture succeeded without a way to pick the window");
        } catch (const AppError &error) {
            QCOMPARE(error, AppError::captureFailed(words::windowCaptureUnavailable()));
        }
        return;
    }
    const auto file = test::waitFor(service.capture(CaptureMode::window, CancellationToken()), kBound);
    QVERIFY2(file, "the window capture did not end");
    QVERIFY(captured(*file) == testPattern(kOutput).copy(100, 100, 640, 480));
}

void WaylandSessionTest::clipboardThroughDataControl()
{
    const QString file = m_dir.filePath(QStringLiteral("capture.png"));
    QVERIFY(testPattern(QSize(64, 48)).save(file));
    QFile reader(file);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const QByteArray bytes = reader.readAll();

    auto clickToCopy = std::make_shared<ClickToCopy>();
    WaylandClipboardService service(clickToCopy, true);
    const QString text = QString::fromUtf8("https://example.test/s/\xC3\xA5" "bc");
    // Nothing of ours had any input: only data-control can do this.
    QVERIFY2(test::waitFor(service.copyCapture(QUrl::fromLocalFile(file), text), kBound), "the copy did not end");
    QVERIFY(!clickToCopy->isWaiting());
    QCOMPARE(paste(QStringLiteral("image/png")), bytes);
    QCOMPARE(QString::fromUtf8(paste(QStringLiteral("text/plain;charset=utf-8"))), text);
    QCOMPARE(QString::fromUtf8(paste(QStringLiteral("text/plain"))), text);
}

void WaylandSessionTest::withoutDataControlTheCopyWaitsForAClick()
{
    const QString file = m_dir.filePath(QStringLiteral("click.png"));
    QVERIFY(testPattern(QSize(32, 32)).save(file));
    QFile reader(file);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const QByteArray bytes = reader.readAll();
    const QString text = QStringLiteral("/home/user/Pictures/Glimra/click.png");

    auto clickToCopy = std::make_shared<ClickToCopy>();
    WaylandClipboardService service(clickToCopy, false);
    try {
        if (!test::waitFor(service.copyCapture(QUrl::fromLocalFile(file), text), kBound))
            QFAIL("the copy did not end");
        QFAIL("a copy was reported that the desktop could not take");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::clipboardFailed);
    }
    QVERIFY(clickToCopy->isWaiting());
    QVERIFY(QString::fromUtf8(paste(QStringLiteral("text/plain"))) != text);

    auto pointer = test::VirtualPointer::create();
    QVERIFY2(pointer, "the compositor offers no virtual pointer");
    ClickTarget target(*clickToCopy);
    target.setTitle(QStringLiteral("click target"));
    target.resize(400, 300);
    target.show();
    QVERIFY(QTest::qWaitForWindowExposed(&target));
    // Alone on its workspace the window fills the output: the middle is on it.
    const QPoint middle(kOutput.width() / 2, kOutput.height() / 2);
    pointer->moveTo(middle, kOutput);
    QVERIFY(QTest::qWaitFor([&] { return target.pointerInside; }, 20000));
    pointer->click(middle, kOutput);
    QVERIFY(QTest::qWaitFor([&] { return !clickToCopy->isWaiting(); }, 20000));
    // Qt hands the compositor the new clipboard on its next turn of the event loop.
    QVERIFY(QTest::qWaitFor([&] { return QString::fromUtf8(paste(QStringLiteral("text/plain"))) == text; }, 20000));
    QCOMPARE(paste(QStringLiteral("image/png")), bytes);
}

void WaylandSessionTest::programCapturesFromTheCommandLine_data()
{
    QTest::addColumn<bool>("dataControl");
    QTest::newRow("data-control") << true;
    QTest::newRow("no data-control: click to copy") << false;
}

void WaylandSessionTest::programCapturesFromTheCommandLine()
{
    QFETCH(bool, dataControl);
    QVERIFY2(startPatternWindow(), "the test pattern window did not come up");
    QTemporaryDir folder;
    const QString captures = folder.filePath(QStringLiteral("captures"));
    Program program(folder.path(), {QStringLiteral("GLIMRA_WAYLAND_DATA_CONTROL=") + (dataControl ? u'1' : u'0')});
    QVERIFY2(program.start({QStringLiteral("--background")}), "Glimra did not start");
    // A key bound in the desktop runs this; nothing of Glimra's had any input.
    QCOMPARE(program.run({QStringLiteral("--capture"), QStringLiteral("full")}), 0);
    QVERIFY(QTest::qWaitFor([&] { return !QDir(captures).entryList({QStringLiteral("*.png")}).isEmpty(); }, 30000));
    const QString saved = QDir(captures).filePath(QDir(captures).entryList({QStringLiteral("*.png")}).constFirst());
    QVERIFY2(QImage(saved).convertToFormat(QImage::Format_RGB32) == testPattern(kOutput),
             "the capture is not the pattern on screen");
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    if (!dataControl) {
        // The full-screen pattern would cover the preview.
        cleanup();
        // The preview waits for a click; nothing was copied.
        QVERIFY(QString::fromUtf8(paste(QStringLiteral("text/plain"))) != saved);
        auto pointer = test::VirtualPointer::create();
        QVERIFY2(pointer, "the compositor offers no virtual pointer");
        QRect preview;
        QVERIFY(QTest::qWaitFor([&] { return !(preview = windowOnScreen(QStringLiteral("Glimra preview"))).isEmpty(); },
                                30000));
        saveScreen(QStringLiteral("wayland-preview-click-to-copy.png"));
        pointer->moveTo(preview.center(), kOutput);
        pointer->click(preview.center(), kOutput);
    }
    QVERIFY(QTest::qWaitFor([&] { return QString::fromUtf8(paste(QStringLiteral("text/plain"))) == saved; }, 30000));
    QCOMPARE(paste(QStringLiteral("image/png")), bytes);
}

void WaylandSessionTest::windowsFloatAtTheirOwnSize_data()
{
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");
    // The onboarding is as tall as it may be on this output, up to 840.
    QTest::newRow("onboarding") << false << QStringList{} << QStringLiteral("Glimra") << QSize(720, 840);
    QTest::newRow("capture window") << true << QStringList{} << QStringLiteral("Glimra") << QSize(520, 360);
    QTest::newRow("settings") << true << QStringList{QStringLiteral("--settings")} << QStringLiteral("Settings")
                              << QSize(520, 640);
}

void WaylandSessionTest::windowsFloatAtTheirOwnSize()
{
    QFETCH(bool, onboarded);
    QFETCH(QStringList, arguments);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QTemporaryDir folder;
    Program program(folder.path(), {}, onboarded);
    QVERIFY2(program.start(arguments), "Glimra did not start");
    // A tiling desktop would stretch the window over the whole output; a window of one size floats.
    bool floating = false;
    QJsonObject node;
    QVERIFY(QTest::qWaitFor(
        [&] {
            node = windowNode(title, &floating);
            return !node.isEmpty() && rectOf(node.value(QStringLiteral("window_rect")).toObject()).size() == size;
        },
        30000));
    QVERIFY2(floating, "the window was tiled");
    QTest::qWait(500); // the first frame drawn
    saveScreen(QStringLiteral("wayland-float-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')
               + QStringLiteral(".png"));
}

// The program's capture window and a preview that stays (its upload failed and offers a retry)
// are up when a capture starts: the capture holds none of their pixels.
void WaylandSessionTest::programWindowsAreNotInTheCapture()
{
    // Ours float over the pattern, which keeps the whole output; no borders, so that where the
    // focus goes changes no pixel.
    QVERIFY(swaymsg(QStringLiteral("default_border none")));
    QVERIFY(swaymsg(QStringLiteral("default_floating_border none")));
    QVERIFY(swaymsg(QStringLiteral("for_window [title=\"^Glimra\"] floating enable")));
    // The preview where users put it, beside the capture window (sway centres both).
    QVERIFY(swaymsg(QStringLiteral("for_window [title=\"Glimra preview\"] move position %1 px %2 px")
                        .arg(kOutput.width() - 360)
                        .arg(kOutput.height() - 240)));
    QVERIFY2(startPatternWindow(true), "the test pattern window did not come up");
    const QImage pattern = testPattern(kOutput);

    QTemporaryDir folder;
    const QString captures = folder.filePath(QStringLiteral("captures"));
    MacOSKeychainService keychain;
    {
        test::TemporaryDefaults scratch;
        AppState chosen(scratch.store());
        chosen.setActiveUploadProvider(UploadProviderType::customEndpoint);
        QVERIFY2(test::waitFor(chosen.persistUploadSettings(keychain), kBound), "saving the destination did not end");
    }
    // Nothing listens there: every upload fails, and the preview stays.
    Program program(folder.path(), {QStringLiteral("GLIMRA_UPLOAD_URL=http://127.0.0.1:9")});
    QVERIFY2(program.start({QStringLiteral("--background")}), "Glimra did not start");
    QCOMPARE(program.run({QStringLiteral("--capture"), QStringLiteral("full")}), 0);
    QVERIFY(QTest::qWaitFor([] { return !windowOnScreen(QStringLiteral("Glimra preview")).isEmpty(); }, 30000));
    for (const QString &file : QDir(captures).entryList({QStringLiteral("*.png")}))
        QFile::remove(QDir(captures).filePath(file));
    QCOMPARE(program.run({}), 0);
    QRect main;
    QRect preview;
    QVERIFY(QTest::qWaitFor([&] {
        main = windowOnScreen(QStringLiteral("Glimra"));
        preview = windowOnScreen(QStringLiteral("Glimra preview"));
        const QImage screen = grimScreen();
        return !main.isEmpty() && !preview.isEmpty() && screen.copy(main) != pattern.copy(main)
               && screen.copy(preview) != pattern.copy(preview);
    }, 30000));
    saveScreen(QStringLiteral("wayland-capture-with-windows-up.png"));

    QCOMPARE(program.run({QStringLiteral("--capture"), QStringLiteral("full")}), 0);
    QVERIFY(QTest::qWaitFor([&] { return !QDir(captures).entryList({QStringLiteral("*.png")}).isEmpty(); }, 30000));
    const QString saved = QDir(captures).filePath(QDir(captures).entryList({QStringLiteral("*.png")}).constFirst());
    const QImage image = QImage(saved).convertToFormat(QImage::Format_RGB32);
    const QString artifacts = qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS");
    if (!artifacts.isEmpty())
        image.save(QDir(artifacts).filePath(QStringLiteral("wayland-capture-with-windows-up-captured.png")));
    QVERIFY2(image == pattern, "the capture holds pixels of the program's windows");
    QVERIFY2(test::waitFor(keychain.deleteSecret(AppState::providerAccount), kBound), "removing the key did not end");
}

void WaylandSessionTest::windowCaptureWithoutAPickerIsRefusedVisibly()
{
    if (ScreenshotPortal::interactivePicksWindows(qEnvironmentVariable("XDG_CURRENT_DESKTOP")))
        QSKIP("this desktop's portal picks windows");
    // The desktop's notification server stands in for the one a desktop runs.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("notification-server.py"));
    QVERIFY2(!script.isEmpty(), "notification-server.py was not copied into the session");
    QProcess notifications;
    notifications.start(QStringLiteral("/usr/bin/python3"), {script});
    QString shown;
    const auto readShown = [&] {
        shown += QString::fromUtf8(notifications.readAllStandardOutput());
        return shown;
    };
    QVERIFY2(QTest::qWaitFor([&] { return readShown().contains(QStringLiteral("ready")); }, 20000),
             notifications.readAllStandardError().constData());

    QTemporaryDir folder;
    Program program(folder.path(), {});
    QVERIFY2(program.start({QStringLiteral("--background")}), "Glimra did not start");
    const QString reason = words::windowCaptureUnavailable();
    // Bound to a key of the desktop or typed: refused, with the reason where it was asked and on screen.
    const auto [status, error] = program.runCapturingErrors({QStringLiteral("--capture"), QStringLiteral("window")});
    QCOMPARE(status, 1);
    QVERIFY2(error.endsWith(QStringLiteral("glimra: ") + reason + u'\n'), qPrintable(error));
    const auto [waitStatus, waitError] =
        program.runCapturingErrors({QStringLiteral("--capture"), QStringLiteral("window"), QStringLiteral("--wait")});
    QCOMPARE(waitStatus, 1);
    QVERIFY2(waitError.endsWith(QStringLiteral("glimra: Capture Failed: ") + reason + u'\n'), qPrintable(waitError));

    QVERIFY(QTest::qWaitFor([&] { return readShown().count(QStringLiteral("\"summary\"")) == 2; }, 20000));
    for (const QString &line : shown.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject notice = QJsonDocument::fromJson(line.toUtf8()).object();
        if (notice.isEmpty())
            continue;
        QCOMPARE(notice.value(QStringLiteral("summary")).toString(), QStringLiteral("Capture Failed"));
        QCOMPARE(notice.value(QStringLiteral("body")).toString(), reason.toHtmlEscaped());
    }
    QCOMPARE(QDir(folder.filePath(QStringLiteral("captures"))).entryList({QStringLiteral("*.png")}), QStringList());
    notifications.closeWriteChannel();
    if (!notifications.waitForFinished(5000))
        notifications.kill();
    notifications.waitForFinished();
}

void WaylandSessionTest::programDelayedCapture_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("full screen: the wait first") << "full";
    QTest::newRow("area: chosen first, taken after the wait") << "area";
}

void WaylandSessionTest::programDelayedCapture()
{
    QFETCH(QString, mode);
    QVERIFY2(startPatternWindow(), "the test pattern window did not come up");
    const QImage before = testPattern(kOutput);
    const QImage after = before.rgbSwapped();
    QTemporaryDir folder;
    const QString captures = folder.filePath(QStringLiteral("captures"));
    Program program(folder.path(), {});
    QVERIFY2(program.start({QStringLiteral("--background")}), "Glimra did not start");
    QCOMPARE(program.run({QStringLiteral("--capture"), mode, QStringLiteral("--delay"), QStringLiteral("5")}), 0);
    QRect area(QPoint(0, 0), kOutput);
    if (mode == u"area") {
        // Our picker over the screen as it is, with the keyboard: Enter starts at its pointer (the
        // middle), the arrows take the corner 100 right and 50 down, Enter takes the area.
        QVERIFY(QTest::qWaitFor([] {
            return windowNode(QStringLiteral("Glimra capture")).value(QStringLiteral("focused")).toBool();
        }, 30000));
        QStringList keys{QStringLiteral("-s"), QStringLiteral("200"), QStringLiteral("-k"), QStringLiteral("Return"),
                         QStringLiteral("-M"), QStringLiteral("shift")};
        for (int i = 0; i < 10; ++i)
            keys << QStringLiteral("-k") << QStringLiteral("Right");
        for (int i = 0; i < 5; ++i)
            keys << QStringLiteral("-k") << QStringLiteral("Down");
        keys << QStringLiteral("-m") << QStringLiteral("shift") << QStringLiteral("-k") << QStringLiteral("Return");
        QCOMPARE(QProcess::execute(QStringLiteral("wtype"), keys), 0);
        area = QRect(QRect(QPoint(0, 0), kOutput).center(), QSize(101, 51));
    }
    // The countdown shows while the screen changes; the picture is of the screen after it, without it.
    QVERIFY(QTest::qWaitFor([] { return !windowOnScreen(QStringLiteral("Glimra Countdown")).isEmpty(); }, 30000));
    saveScreen(QStringLiteral("wayland-countdown-") + mode + QStringLiteral(".png"));
    QVERIFY(QDir(captures).entryList({QStringLiteral("*.png")}).isEmpty());
    m_pattern.write("swap\n");
    QVERIFY(QTest::qWaitFor([&] { return m_pattern.canReadLine() && m_pattern.readLine().trimmed() == "swapped"; }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return !QDir(captures).entryList({QStringLiteral("*.png")}).isEmpty(); }, 30000));
    const QString saved = QDir(captures).filePath(QDir(captures).entryList({QStringLiteral("*.png")}).constFirst());
    const QImage image = QImage(saved).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), area.size());
    QVERIFY2(image == after.copy(area), "the capture is not the screen after the wait");
    QVERIFY(windowOnScreen(QStringLiteral("Glimra Countdown")).isEmpty());
}

void WaylandSessionTest::programCancelledCountdownLeavesNoFile()
{
    QVERIFY2(startPatternWindow(), "the test pattern window did not come up");
    QTemporaryDir folder;
    const QString captures = folder.filePath(QStringLiteral("captures"));
    Program program(folder.path(), {});
    QVERIFY2(program.start({QStringLiteral("--background")}), "Glimra did not start");
    const QStringList temporary{QStringLiteral("glimra_*.png")};
    const QDir runtime(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    const QStringList temporaryBefore = runtime.entryList(temporary);
    std::unique_ptr<QProcess> waiting = program.begin(
        {QStringLiteral("--capture"), QStringLiteral("full"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("--wait")});
    QVERIFY(QTest::qWaitFor([] { return !windowOnScreen(QStringLiteral("Glimra Countdown")).isEmpty(); }, 30000));
    // A second trigger cancels the countdown and starts nothing of its own.
    QCOMPARE(program.run({QStringLiteral("--capture"), QStringLiteral("full")}), 0);
    QVERIFY(QTest::qWaitFor([&] { return waiting->state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(waiting->exitCode(), 130);
    QVERIFY(QTest::qWaitFor([] { return windowOnScreen(QStringLiteral("Glimra Countdown")).isEmpty(); }, 20000));
    QCOMPARE(QDir(captures).entryList({QStringLiteral("*.png")}), QStringList());
    QCOMPARE(runtime.entryList(temporary), temporaryBefore);
}

void WaylandSessionTest::programShortcutThroughThePortal()
{
    // The session's portal has no global shortcuts (sway's): the stand-in of the tests, as a
    // portal 1.19.4 with the interface, on a bus of the program's own.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("shortcuts-portal.py"));
    QVERIFY2(!script.isEmpty(), "shortcuts-portal.py was not copied into the session");
    QVERIFY2(startPatternWindow(), "the test pattern window did not come up");
    QTemporaryDir folder;
    QFile config(folder.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    config.close();
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                 QStringLiteral("--config-file=") + config.fileName()});
    QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 20000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    const auto stopDaemon = qScopeGuard([&] {
        daemon.terminate();
        daemon.waitForFinished();
    });
    QProcess portal;
    QProcessEnvironment portalEnvironment = QProcessEnvironment::systemEnvironment();
    portalEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    portal.setProcessEnvironment(portalEnvironment);
    portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    portal.start(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("--portal-version=1.19.4"), QStringLiteral("1")});
    const auto stopPortal = qScopeGuard([&] {
        portal.closeWriteChannel();
        if (!portal.waitForFinished(5000))
            portal.kill();
        portal.waitForFinished();
    });
    QStringList calls;
    const auto readCalls = [&] {
        while (portal.canReadLine()) {
            const QJsonObject call = QJsonDocument::fromJson(portal.readLine()).object();
            if (call.contains(QStringLiteral("call")))
                calls << call.value(QStringLiteral("call")).toString()
                             + (call.contains(QStringLiteral("refused")) ? QStringLiteral(" refused") : QString());
        }
        return calls;
    };
    QVERIFY(QTest::qWaitFor([&] { return portal.canReadLine() && portal.readLine().trimmed() == "ready"; }, 20000));

    const QString captures = folder.filePath(QStringLiteral("captures"));
    Program program(folder.path(), {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address});
    std::unique_ptr<QProcess> running = program.begin({QStringLiteral("--background")});
    // Registered before any other call, then bound.
    QVERIFY2(QTest::qWaitFor([&] { return readCalls().contains(QStringLiteral("BindShortcuts")); }, 60000),
             qPrintable(calls.join(u' ')));
    QCOMPARE(calls.mid(0, 5), (QStringList{"Register", "Get", "CreateSession", "ListShortcuts", "BindShortcuts"}));

    // The desktop reports the full-screen shortcut pressed.
    portal.write("activate capture-full\n");
    QVERIFY(QTest::qWaitFor([&] { return !QDir(captures).entryList({QStringLiteral("*.png")}).isEmpty(); }, 30000));
    const QString saved = QDir(captures).filePath(QDir(captures).entryList({QStringLiteral("*.png")}).constFirst());
    QVERIFY(QTest::qWaitFor([&] { return !QImage(saved).isNull(); }, 20000));
    QVERIFY2(QImage(saved).convertToFormat(QImage::Format_RGB32) == testPattern(kOutput),
             "the capture is not the pattern on screen");
    QCOMPARE(program.run({QStringLiteral("--quit")}), 0);
    QVERIFY(QTest::qWaitFor([&] { return running->state() == QProcess::NotRunning; }, 30000));
    QVERIFY(!readCalls().join(u' ').contains(QStringLiteral("refused")));
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "wayland");
    if (argc > 1 && qstrcmp(argv[1], "--pattern-window") == 0)
        return showPatternWindow(argc, argv);
    QApplication app(argc, argv);
    WaylandSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_waylandsession.moc"
