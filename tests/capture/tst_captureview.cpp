/*
 * Runs the capture window end to end. Each test builds a fresh settings store, a scripted capture
 * tool, storage that saves into a temporary captures folder, a workflow runner and the view model,
 * then shows the QML CaptureView over that model. init creates these objects in a fixed order,
 * because each later one takes references to earlier ones. cleanup destroys the window and engine
 * before the model and runner they point at. The status tests read the model directly. The other
 * tests click or type into the shown window and use QTRY_ to wait for the asynchronous workflow to
 * publish its state.
 */
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include "capture/CaptureViewModel.h"
#include "capture/CaptureWorkflowRunner.h"
#include "capture/MacOSFileStorageService.h"
#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "stubs/Stubs.h"
#include "support/FakeFileManager.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// These are the bytes every scripted capture writes: eight fixed header bytes followed by 300
// filler bytes, 308 in all.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'p');

// The capture tool's part, scripted: a PNG for each capture, and a note of the modes asked for.
class ScriptedCaptureService : public CaptureService
{
public:
    // Holds every mode passed to capture, in call order. Tests compare it to prove that a click
    // started exactly one capture of the expected mode, or none at all.
    QList<CaptureMode> modes;
    // The folder the capture image is written into. init sets it to the temporary directory's
    // root, so the image sits outside capturesFolder, where the storage saves.
    QString temporaryFolder;

    // Records the mode, then writes kPng to one fixed file name and returns its URL. A second
    // capture overwrites that same file. The cancellation token is unnamed and unused.
    QCoro::Task<QUrl> capture(CaptureMode mode, CancellationToken) override
    {
        modes.append(mode);
        QFile file(QDir(temporaryFolder).filePath(QStringLiteral("glimra_capture.png")));
        file.open(QIODevice::WriteOnly);
        file.write(kPng);
        co_return QUrl::fromLocalFile(file.fileName());
    }
    // Always reports granted. Tests that need the permission-required state set it on AppState
    // directly.
    QCoro::Task<PermissionState> checkPermission() override { co_return PermissionState::granted; }
};

} // namespace

// The capture window over the real runner and workflow (a scripted capture tool, the captures
// folder on disk, the local destination), under the test X server, clicked with xdotool.
class CaptureViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void statusFollowsTheState_data();
    void statusFollowsTheState();
    void destination_data();
    void destination();
    void buttonsStartTheirMode_data();
    void buttonsStartTheirMode();
    void hotKeyCaptureShowsTheSame();
    void locationAndShowInFolder();
    void retryUsesThePendingFile();
    void gearOpensTheSettings();
    void clockOpensTheRecentCaptures();
    void keyboardAlone_data();
    void keyboardAlone();
    void screenshots();

private:
    // Creates a new engine and window on each call. Returns false when test::showQml gave no
    // window, and callers wrap it in QVERIFY.
    bool showWindow();
    // Searches under the window's content item by object name first, then by displayed text.
    // Returns null when neither matches.
    QQuickItem *item(const QString &textOrName) const;
    QString capturesFolder() const { return m_dir->filePath(QStringLiteral("Captures")); }

    // A fresh directory per test. It holds both the captures folder and the scripted tool's
    // output.
    std::unique_ptr<QTemporaryDir> m_dir;
    // A settings store isolated to one test. Its save directory key points AppState and the
    // storage at capturesFolder.
    std::unique_ptr<test::TemporaryDefaults> m_defaults;
    std::unique_ptr<AppState> m_state;
    std::shared_ptr<ScriptedCaptureService> m_capture;
    std::shared_ptr<MacOSFileStorageService> m_storage;
    std::unique_ptr<AppEnvironment> m_environment;
    std::unique_ptr<CaptureWorkflowRunner> m_runner;
    std::unique_ptr<CaptureViewModel> m_viewModel;
    // Counts calls of the settings callback given to the view model. init resets it to 0.
    int m_settingsOpened = 0;
    // Only showWindow creates the engine and window, so the status tests run without either.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

// QSKIP here skips every test in the case, including statusFollowsTheState, which needs no window.
void CaptureViewTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
}

// The save directory is stored before AppState and the storage are built over the store, so both
// see capturesFolder from the start. The runner keeps references to the environment and state, and
// the view model keeps references to the runner, state and storage, hence this creation order.
void CaptureViewTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<test::TemporaryDefaults>();
    m_defaults->store().setString(AppState::saveDirectoryKey, capturesFolder());
    m_state = std::make_unique<AppState>(m_defaults->store());
    m_capture = std::make_shared<ScriptedCaptureService>();
    m_capture->temporaryFolder = m_dir->path();
    m_storage = std::make_shared<MacOSFileStorageService>(capturesDirectoryFunction(m_defaults->store()));
    // stubServices fills every service; only capture and file storage are then replaced with this
    // test's objects.
    AppEnvironment::Services services = stubServices(nullptr);
    services.captureService = m_capture;
    services.fileStorageService = m_storage;
    m_environment = std::make_unique<AppEnvironment>(std::move(services));
    m_runner = std::make_unique<CaptureWorkflowRunner>(*m_environment, *m_state, WorkflowDelivery{});
    m_settingsOpened = 0;
    // The settings callback only counts, so tests can wait for m_settingsOpened to reach 1.
    m_viewModel = std::make_unique<CaptureViewModel>(*m_runner, *m_state, *m_storage, [this] { ++m_settingsOpened; });
}

// The window and engine go first because the QML holds the view model, and the model goes before
// the runner it references. The palette is reset because screenshots changes it for the whole
// application. The remaining members are replaced by the next init.
void CaptureViewTest::cleanup()
{
    m_window.reset();
    m_engine.reset();
    m_viewModel.reset();
    m_runner.reset();
    QGuiApplication::setPalette(QPalette());
}

bool CaptureViewTest::showWindow()
{
    m_engine = std::make_unique<QQmlEngine>();
    // The window requires viewModel as an initial property, passed as a QObject pointer. The view
    // fills the 480 by 300 window, and the corner point in screenshots depends on that size.
    m_window = test::showQml(*m_engine, R"(
        import QtQuick
        import Glimra
        Window {
            id: window
            required property CaptureViewModel viewModel
            width: 480; height: 300
            CaptureView { anchors.fill: parent; viewModel: window.viewModel }
        }
    )", {{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject *>(m_viewModel.get()))}});
    return m_window != nullptr;
}

QQuickItem *CaptureViewTest::item(const QString &textOrName) const
{
    QQuickItem *root = m_window->contentItem();
    QQuickItem *found = test::findByName(root, textOrName);
    return found ? found : test::findByText(root, textOrName);
}

// One row per CaptureState case, giving the expected status, text and button enablement. Progress
// and permission-required rows disable the capture buttons; idle and end rows enable them.
void CaptureViewTest::statusFollowsTheState_data()
{
    QTest::addColumn<CaptureState>("state");
    QTest::addColumn<CaptureViewModel::Status>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("capturesEnabled");
    using S = CaptureViewModel::Status;
    // U+2026 is the single-character ellipsis that ends each progress text.
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("idle") << CaptureState::idle() << S::None << QString() << true;
    QTest::newRow("checking permission") << CaptureState::checkingPermission() << S::Progress
                                         << "Checking permission" + ellipsis << false;
    // The capturing text embeds the mode's button label, so changing a label changes this expected
    // text too.
    QTest::newRow("capturing full screen") << CaptureState::capturing(CaptureMode::fullScreen) << S::Progress
                                           << "Capturing Capture Full Screen" + ellipsis << false;
    QTest::newRow("capturing a window") << CaptureState::capturing(CaptureMode::window) << S::Progress
                                        << "Capturing Capture Window" + ellipsis << false;
    QTest::newRow("saving") << CaptureState::saving() << S::Progress << "Saving" + ellipsis << false;
    // The uploading and copying states show "Processing" and "Finishing", not their own names.
    QTest::newRow("uploading") << CaptureState::uploading() << S::Progress << "Processing" + ellipsis << false;
    QTest::newRow("copying") << CaptureState::copyingToClipboard() << S::Progress << "Finishing" + ellipsis << false;
    QTest::newRow("permission required") << CaptureState::permissionRequired(PermissionState::denied)
                                         << S::PermissionRequired << "Screen Recording permission required" << false;
    QTest::newRow("success") << CaptureState::success({QStringLiteral("https://x.test/a"), UploadProviderType::customEndpoint})
                             << S::Saved << "Saved" << true;
    QTest::newRow("upload pending retry") << CaptureState::uploadPendingRetry(QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")))
                                          << S::UploadFailed << "Upload failed" << true;
    // A failed state shows the error's short description, not the detail passed here.
    const AppError failure = AppError::captureFailed(QStringLiteral("the tool crashed"));
    QTest::newRow("failed shows the short title") << CaptureState::failed(failure) << S::Failed
                                                  << failure.errorDescription() << true;
    QTest::newRow("cancelled") << CaptureState::cancelled() << S::Cancelled << "Cancelled" << true;
}

// Needs no window. Setting the state on AppState changes the view model's getters at once, so
// plain QCOMPARE is used with no polling.
void CaptureViewTest::statusFollowsTheState()
{
    QFETCH(CaptureState, state);
    QFETCH(CaptureViewModel::Status, status);
    QFETCH(QString, text);
    QFETCH(bool, capturesEnabled);
    m_state->setLastCaptureState(state);
    QCOMPARE(m_viewModel->status(), status);
    QCOMPARE(m_viewModel->statusText(), text);
    QCOMPARE(m_viewModel->capturesEnabled(), capturesEnabled);
    // Holds for every row: the failure detail word never reaches the status text.
    QVERIFY(!m_viewModel->statusText().contains(QStringLiteral("crashed")));
}

void CaptureViewTest::destination_data()
{
    QTest::addColumn<UploadProviderType>("provider");
    QTest::addColumn<QString>("text");
    QTest::newRow("sftp") << UploadProviderType::sftp << "Destination: sftp";
    // customEndpoint and s3 both show the same cloud label.
    QTest::newRow("hosted") << UploadProviderType::customEndpoint << "Destination: cloud";
    QTest::newRow("s3") << UploadProviderType::s3 << "Destination: cloud";
    QTest::newRow("local") << UploadProviderType::local << "Destination: local";
}

void CaptureViewTest::destination()
{
    QFETCH(UploadProviderType, provider);
    QFETCH(QString, text);
    QVERIFY(showWindow());
    m_state->setActiveUploadProvider(provider);
    // Polled, because the text is read from the shown QML item rather than from the model.
    QTRY_COMPARE(item(QStringLiteral("destination"))->property("text").toString(), text);
}

void CaptureViewTest::buttonsStartTheirMode_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<CaptureMode>("mode");
    QTest::newRow("full screen") << "Capture Full Screen" << CaptureMode::fullScreen;
    QTest::newRow("selected area") << "Capture Selected Area" << CaptureMode::selectedArea;
    QTest::newRow("window") << "Capture Window" << CaptureMode::window;
}

// Follows a real click through the whole workflow: one capture of the button's mode, a success
// state, a file saved under capturesFolder, then the Saved status with the saved path as the
// location button's text.
void CaptureViewTest::buttonsStartTheirMode()
{
    QFETCH(QString, button);
    QFETCH(CaptureMode, mode);
    QVERIFY(showWindow());
    QQuickItem *target = item(button);
    QVERIFY(target);
    test::click(target);
    QTRY_COMPARE(m_capture->modes, QList<CaptureMode>{mode});
    QTRY_COMPARE(m_state->lastCaptureState().kind(), CaptureState::Case::success);
    const QString saved = m_state->lastCaptureState().result()->location;
    // The saved path is printed on failure, so a wrong folder shows up in the log.
    QVERIFY2(saved.startsWith(capturesFolder()) && QFile::exists(saved), qPrintable(saved));
    QTRY_VERIFY(item(QStringLiteral("Saved")));
    QCOMPARE(item(QStringLiteral("locationButton"))->property("text").toString(), saved);
}

void CaptureViewTest::hotKeyCaptureShowsTheSame()
{
    QVERIFY(showWindow());
    // What the workflow publishes for a capture started by a hot key.
    m_state->setLastCaptureState(CaptureState::capturing(CaptureMode::selectedArea));
    QTRY_VERIFY(item(QStringLiteral("Capturing Capture Selected Area\u2026")));
    QQuickItem *button = item(QStringLiteral("Capture Window"));
    QVERIFY(!button->isEnabled());
    // X clicks are handled asynchronously. The gear's callback firing afterwards orders the
    // events, so an empty modes list after it proves the disabled button started nothing.
    test::click(button);
    // The gear, clicked after it, tells when the click on the disabled button has been handled.
    test::click(item(QStringLiteral("settingsButton")));
    QTRY_COMPARE(m_settingsOpened, 1);
    QVERIFY(m_capture->modes.isEmpty());

    const AppError failure = AppError::captureFailed(QStringLiteral("the tool crashed"));
    m_state->setLastCaptureState(CaptureState::failed(failure));
    QTRY_VERIFY(item(failure.errorDescription()));
    // button still refers to the Capture Window item found earlier. It must have become enabled
    // once the failed state arrived.
    QVERIFY(button->isEnabled());
    // Only the click made once the buttons are back starts a capture.
    test::click(item(QStringLiteral("Capture Selected Area")));
    QTRY_VERIFY(!m_capture->modes.isEmpty());
    // Exactly one entry: the earlier click on the disabled button added nothing.
    QCOMPARE(m_capture->modes, QList<CaptureMode>{CaptureMode::selectedArea});
    QTRY_COMPARE(m_state->lastCaptureState().kind(), CaptureState::Case::success);

    // A retry offered, then a new capture from a hot key: the button goes with the state.
    m_state->setLastCaptureState(CaptureState::uploadPendingRetry(QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"))));
    QTRY_VERIFY(item(QStringLiteral("retryButton")));
    m_state->setLastCaptureState(CaptureState::capturing(CaptureMode::fullScreen));
    // The retry button must vanish as soon as the state moves on to a new capture.
    QTRY_VERIFY(!item(QStringLiteral("retryButton")));
}

void CaptureViewTest::locationAndShowInFolder()
{
    test::FakeFileManager manager;
    // manager.shown records the URLs the file manager is asked to show, so it must be registered
    // before the clicks below.
    QVERIFY(manager.registered());

    QVERIFY(showWindow());
    test::click(item(QStringLiteral("Capture Full Screen")));
    QTRY_COMPARE(m_state->lastCaptureState().kind(), CaptureState::Case::success);
    const QString saved = m_state->lastCaptureState().result()->location;

    QTRY_VERIFY(item(QStringLiteral("locationButton")));
    test::click(item(QStringLiteral("locationButton")));
    // Clicking the location copies it. The clipboard must then hold the path's UTF-8 bytes.
    QTRY_COMPARE(test::readClipboard(), saved.toUtf8());

    test::click(item(QStringLiteral("Show in Folder")));
    // The file manager receives the saved capture's fully encoded file URL.
    QTRY_COMPARE(manager.shown, QStringList{QUrl::fromLocalFile(saved).toString(QUrl::FullyEncoded)});

    // An uploaded capture's location is a link, or a remote path: the whole of it is copied, and
    // there is no file to select.
    const QString link = QStringLiteral("https://x.test/abc");
    const QString remote = QStringLiteral("sftp://example.test:2222/srv/shots/Glimra_window.png");
    for (const UploadResult &result : {UploadResult{link, UploadProviderType::customEndpoint},
                                       UploadResult{remote, UploadProviderType::sftp}}) {
        m_state->setLastCaptureState(CaptureState::success(result));
        QTRY_COMPARE(item(QStringLiteral("locationButton"))->property("text").toString(), result.location);
        // Show in Folder is clicked for each uploaded result. The size check of 2 below proves
        // these clicks asked to show nothing.
        test::click(item(QStringLiteral("Show in Folder")));
        test::click(item(QStringLiteral("locationButton")));
        QTRY_COMPARE(test::readClipboard(), result.location.toUtf8());
    }
    // Back to the local capture: its file is the only one ever shown.
    m_state->setLastCaptureState(CaptureState::success({saved, UploadProviderType::local}));
    QTRY_COMPARE(item(QStringLiteral("locationButton"))->property("text").toString(), saved);
    test::click(item(QStringLiteral("Show in Folder")));
    // Two entries: the first local click and this one, both for the same file.
    QTRY_COMPARE(manager.shown.size(), 2);
    QCOMPARE(manager.shown.last(), manager.shown.first());
}

// Writes a capture into the captures folder and publishes a pending retry for it. Retrying must
// deliver that file without a new capture.
void CaptureViewTest::retryUsesThePendingFile()
{
    QVERIFY(QDir().mkpath(capturesFolder()));
    const QString pending = QDir(capturesFolder()).filePath(QStringLiteral("Glimra_window_2026-01-01_10-00-00.png"));
    QFile file(pending);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kPng);
    file.close();

    QVERIFY(showWindow());
    m_state->setLastCaptureState(CaptureState::uploadPendingRetry(QUrl::fromLocalFile(pending)));
    QTRY_VERIFY(item(QStringLiteral("retryButton")));
    test::click(item(QStringLiteral("retryButton")));
    // The local destination delivers the file where it is.
    QTRY_COMPARE(m_state->lastCaptureState().debugDescription(),
                 CaptureState::success({pending, UploadProviderType::local}).debugDescription());
    // The capture tool was never called, because the retry reused the pending file.
    QVERIFY(m_capture->modes.isEmpty());
}

void CaptureViewTest::gearOpensTheSettings()
{
    QVERIFY(showWindow());
    QQuickItem *gear = item(QStringLiteral("settingsButton"));
    QVERIFY(gear);
    // A control without a text of its own is named for screen readers.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(gear);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Settings"));
    test::click(gear);
    QTRY_COMPARE(m_settingsOpened, 1);
}

void CaptureViewTest::clockOpensTheRecentCaptures()
{
    int opened = 0;
    // Replaces the history callback with a counter, so the clock's action can be observed.
    m_viewModel->setOpenHistory([&opened] { ++opened; });
    QVERIFY(showWindow());
    QQuickItem *clock = item(QStringLiteral("historyButton"));
    QVERIFY(clock);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(clock);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Recent Captures"));
    test::click(clock);
    QTRY_COMPARE(opened, 1);
    // The clock must not reach the settings callback.
    QCOMPARE(m_settingsOpened, 0);
}

void CaptureViewTest::keyboardAlone_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("space") << "space";
    QTest::newRow("return") << "Return";
    QTest::newRow("keypad enter") << "KP_Enter";
}

void CaptureViewTest::keyboardAlone()
{
    QFETCH(QString, key);
    QVERIFY(showWindow());
    QTRY_VERIFY(m_window->isActive());
    // No Tab needed first: the window opens on the primary capture.
    QTRY_VERIFY(m_window->activeFocusItem());
    QCOMPARE(m_window->activeFocusItem()->property("text").toString(), QStringLiteral("Capture Full Screen"));
    QStringList visited;
    // Five Tab presses walk the whole cycle. Each one waits for focus to move, then records the
    // focused item's object name, or its text when it has none.
    QQuickItem *focused = m_window->activeFocusItem();
    for (int i = 0; i < 5; ++i) {
        test::pressKeys(QStringLiteral("Tab"));
        QTRY_VERIFY(m_window->activeFocusItem() != focused);
        focused = m_window->activeFocusItem();
        visited.append(focused->objectName().isEmpty() ? focused->property("text").toString() : focused->objectName());
    }
    // After the gear, focus wraps back to Capture Full Screen, so the cycle has five stops.
    QCOMPARE(visited, (QStringList{"Capture Selected Area", "Capture Window", "historyButton", "settingsButton",
                                   "Capture Full Screen"}));
    // One more Tab lands on Capture Selected Area, the mode the key press below must start.
    test::pressKeys(QStringLiteral("Tab"));
    QTRY_COMPARE(m_window->activeFocusItem()->property("text").toString(), QStringLiteral("Capture Selected Area"));
    test::saveScreenshot(m_window.get(), QStringLiteral("capture-window-keyboard-focus.png"));
    test::pressKeys(key);
    // The chosen key alone activates the focused button, which starts one selected-area capture.
    QTRY_COMPARE(m_state->lastCaptureState().kind(), CaptureState::Case::success);
    QCOMPARE(m_capture->modes, QList<CaptureMode>{CaptureMode::selectedArea});
    // The keyboard is still on the button once it is back: the same key captures again.
    test::pressKeys(key);
    // Repeating the key makes a second capture, giving two recorded modes, the last one selected
    // area.
    QTRY_COMPARE(m_capture->modes.size(), 2);
    QCOMPARE(m_capture->modes.last(), CaptureMode::selectedArea);
    QTRY_COMPARE(m_state->lastCaptureState().kind(), CaptureState::Case::success);
}

void CaptureViewTest::screenshots()
{
    QVERIFY(showWindow());
    // A point 10 pixels in from the bottom-right of the 480 by 300 window. The test expects only
    // the background colour there.
    const QPoint corner(470, 290);
    QGuiApplication::setPalette(QPalette(QColor(0xef, 0xef, 0xef)));
    // The palette is set application-wide and the repaint comes later, so the corner is polled. A
    // light window colour must give a white background and a dark one #131313.
    QTRY_COMPARE(m_window->grabWindow().pixelColor(corner).name(), QStringLiteral("#ffffff"));
    test::saveScreenshot(m_window.get(), QStringLiteral("capture-window-light-idle.png"));
    QGuiApplication::setPalette(QPalette(QColor(0x30, 0x30, 0x30)));
    QTRY_COMPARE(m_window->grabWindow().pixelColor(corner).name(), QStringLiteral("#131313"));
    test::saveScreenshot(m_window.get(), QStringLiteral("capture-window-dark-idle.png"));

    // The success screenshots are taken in the dark palette first, then again after switching back
    // to light.
    test::click(item(QStringLiteral("Capture Full Screen")));
    QTRY_VERIFY(item(QStringLiteral("Saved")));
    test::saveScreenshot(m_window.get(), QStringLiteral("capture-window-dark-success.png"));
    QGuiApplication::setPalette(QPalette(QColor(0xef, 0xef, 0xef)));
    QTRY_COMPARE(m_window->grabWindow().pixelColor(corner).name(), QStringLiteral("#ffffff"));
    test::saveScreenshot(m_window.get(), QStringLiteral("capture-window-light-success.png"));
}

QTEST_MAIN(CaptureViewTest)
#include "tst_captureview.moc"
