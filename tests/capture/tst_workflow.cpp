/*
 * Drives CaptureWorkflowRunner through whole runs: permission check, capture, save, optional
 * editing, upload, clipboard, preview, failure notices and capture history. Capture, preview and
 * clipboard are scripted; a recording HTTP server answers uploads by script; the uploaders and an
 * SQLite history are real, all under a temporary folder. init builds a fresh AppState and
 * AppEnvironment for every test and row, and makeRunner reads the test's fields, so
 * m_shownInWindow and m_editBeforeUpload must be set before a runner exists. Runs are compared as
 * joined state strings, then checked through files, clipboard texts, preview calls, requests, log
 * lines and history rows.
 */
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QCoroTimer>
#include <QTimer>

#include <functional>

#include "capture/CaptureWorkflowRunner.h"
#include "capture/GlimraUploadConfiguration.h"
#include "capture/MacOSFileStorageService.h"
#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/Logging.h"
#include "editor/EditedCapture.h"
#include "editor/EditorViewModel.h"
#include "core/EditorSettings.h"
#include "history/SQLiteCaptureHistoryStore.h"
#include "stubs/Stubs.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"
#include "core/StoredCustomUploader.h"
#include "upload/CustomHTTPUploader.h"
#include "upload/HTTPUploader.h"
#include "upload/SFTPUploader.h"

using namespace glimra;

namespace {

// Eight header bytes and 300 filler bytes: enough to save, upload and compare byte for byte; tests
// that open the editor use realPng instead.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'p');

// A service of the user's own on the test server, reading its links from JSON.
CustomUploaderConfiguration customService(const QByteArray &baseUrl)
{
    // The URL and deletion templates name fields of the server's JSON answer. The request path and
    // the Authorization header set here are what historyFollowsEveryUploadState checks the custom
    // service's request against.
    CustomUploaderConfiguration service;
    service.name = QStringLiteral("Own host");
    service.requestURL = QString::fromLatin1(baseUrl) + QStringLiteral("/api/upload");
    service.headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer s3cr3t")}};
    service.url = QStringLiteral("{json:url}");
    service.deletionURL = QStringLiteral("{json:deleteUrl}");
    return service;
}

QCoro::Task<> pause(int ms)
{
    // Waits on the event loop's timer, so the server, the runner and other coroutines keep running
    // meanwhile.
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

// Hands out a fresh temporary PNG, or fails as told.
class ScriptedCaptureService : public CaptureService
{
public:
    // Each capture first waits delayMs, then for takenWhen, then throws failure if set, else
    // unexpected, which reaches the runner as an exception that is not an AppError; only after
    // that is a file written.
    std::optional<AppError> failure;
    std::optional<std::runtime_error> unexpected;
    // What checkPermission reports; the capture goes ahead whatever it says, as the "preflight not
    // granted" row expects.
    PermissionState preflight = PermissionState::granted;
    int delayMs = 0;
    // Where the numbered files go; temporaryFiles looks there to prove the runner removed each
    // one.
    QString temporaryFolder;
    // Counts captures that reached the write; the prefix increment makes the first file
    // glimra_1.png.
    int captures = 0;
    // What the tool writes.
    QByteArray picture = kPng;
    // The picture is taken once this holds (or after 10 s).
    std::function<bool()> takenWhen;

    QCoro::Task<QUrl> capture(CaptureMode, CancellationToken) override
    {
        if (delayMs)
            co_await pause(delayMs);
        // Polls every 10 ms up to 1000 times, about 10 seconds, then takes the picture anyway;
        // without takenWhen the loop is skipped.
        for (int wait = 0; takenWhen && !takenWhen() && wait < 1000; ++wait)
            co_await pause(10);
        if (failure)
            throw *failure;
        if (unexpected)
            throw *unexpected;
        // A file of its own per capture, as the tool writes, whether or not the run was cancelled.
        QFile file(QDir(temporaryFolder).filePath(QStringLiteral("glimra_%1.png").arg(++captures)));
        // The open and write results are not checked; picture is whatever the test set, kPng by
        // default.
        file.open(QIODevice::WriteOnly);
        file.write(picture);
        co_return QUrl::fromLocalFile(file.fileName());
    }
    QCoro::Task<PermissionState> checkPermission() override { co_return preflight; }
};

class RecordingPreview : public CapturePreviewService
{
public:
    QStringList calls;
    QStringList reasons;
    bool showing = true;
    RetryHandler retry;
    DismissHandler dismiss;

    QCoro::Task<> showPreview(QUrl url) override { calls.append(QStringLiteral("preview ") + url.fileName()); co_return; }
    QCoro::Task<> showUploading() override { calls.append(QStringLiteral("uploading")); co_return; }
    QCoro::Task<> showSuccess(UploadResult result) override { calls.append(QStringLiteral("success ") + result.location); co_return; }
    QCoro::Task<> showUploadFailed(QUrl url, QString reason) override
    {
        calls.append(QStringLiteral("failed ") + url.fileName());
        reasons.append(reason);
        co_return;
    }
    bool isShowing() const override { return showing; }
    void setRetryHandler(RetryHandler handler) override { retry = std::move(handler); }
    void setDismissHandler(DismissHandler handler) override { dismiss = std::move(handler); }
};

// texts records every copied text in order. With fail set the copy throws clipboardFailed before
// recording, so a failing clipboard leaves texts empty.
class RecordingClipboard : public ClipboardService
{
public:
    QStringList texts;
    bool fail = false;
    QCoro::Task<> copyCapture(QUrl, QString text) override
    {
        if (fail)
            throw AppError::clipboardFailed(QStringLiteral("NSPasteboard.writeObjects returned false"));
        texts.append(text);
        co_return;
    }
};

QString describe(const QList<CaptureState> &states)
{
    // Joins each state's debug description with " > ", giving strings such as "checkingPermission
    // > capturing(window) > cancelled" that rows compare whole.
    QStringList names;
    for (const CaptureState &state : states)
        names.append(state.debugDescription());
    return names.join(QStringLiteral(" > "));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // An empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A capture a user can edit: a real picture.
QByteArray realPng()
{
    // A 64 by 48 picture in the one colour (40,160,220); pixel (10,10) keeps it unless the
    // editor's black box, which covers that pixel, was drawn and written.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 160, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The editor the program opens before an upload, used as a user would: a black box then Done,
// Done with nothing drawn, or Cancel.
QCoro::Task<std::optional<EditedFile>> editWithTheEditor(QUrl capture, QString action, bool replace,
                                                         std::function<void()> opened)
{
    // Called first, so the caller's snapshot shows the run as it stands when the editor opens,
    // before anything is drawn or written.
    opened();
    const QString original = capture.toLocalFile();
    bool ended = false;
    std::optional<EditedFile> edited;
    EditorViewModel::Options options;
    options.replaceOriginal = replace;
    // Cancel only ends the wait; edited stays empty.
    options.cancelled = [&ended] { ended = true; };
    EditorViewModel editor(
        loadCaptureForEditing(original), original,
        [&](const QString &written) {
            // The done callback gets the path written; the flag is true when that path is the
            // original, that is, when the edit went over the capture.
            edited = EditedFile{QUrl::fromLocalFile(written), written == original};
            ended = true;
        },
        std::move(options));
    // "box" picks the black-out tool and drags from (4,4) to (30,20), a box that covers pixel
    // (10,10).
    if (action == QLatin1String("box")) {
        editor.setTool(EditorViewModel::Tool::BlackOut);
        editor.press({4, 4});
        editor.release({30, 20});
    }
    // Every action but "cancel" presses Done, including "nothing", where nothing was drawn.
    if (action == QLatin1String("cancel"))
        editor.cancel();
    else
        editor.done();
    // Waits up to 2000 times 10 ms for either callback. The callbacks hold ended and edited by
    // reference, so they must fire before this frame ends; if neither fired, no file is returned.
    for (int wait = 0; !ended && wait < 2000; ++wait)
        co_await pause(10);
    co_return edited;
}

} // namespace

class WorkflowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void runs_data();
    void runs();
    void configurationFailuresOfferRetry_data();
    void configurationFailuresOfferRetry();
    void retryAfterFailedUpload();
    void secondRetryWhileUploadingIsIgnored();
    void sftpUploadPutsRemotePathOnClipboard_data();
    void sftpUploadPutsRemotePathOnClipboard();
    void secondStartCancelsFirst();
    void uploadConnectionOpensWithTheCapture();
    void dismissDuringUploadReturnsToIdle();
    void dismissAndRetryRequests();
    void failuresReachTheUser_data();
    void failuresReachTheUser();
    void retryFromNoticeReplacesClipboard();
    void historyFollowsEveryUploadState_data();
    void historyFollowsEveryUploadState();
    void historyThatCannotBeWrittenChangesNothing();
    void editedCopyGoesOutAsANewCapture();
    void editBeforeUpload_data();
    void editBeforeUpload();
    void editedOverTheOriginalKeepsItsRow();

private:
    void writeInfo(const QString &url, const QString &key);
    std::unique_ptr<CaptureWorkflowRunner> makeRunner();
    // Starts a run and waits for it to end; the states its callback saw.
    QList<CaptureState> runToEnd(CaptureMode mode);
    QStringList savedFiles() const;
    QStringList temporaryFiles() const;

    // Shared by the HTTP and custom uploaders of every runner in a test;
    // uploadConnectionOpensWithTheCapture clears its connection cache to count connections from
    // zero.
    QNetworkAccessManager m_network;
    // Listens once for the whole run; init clears its record and scripts one link reply for each
    // test.
    test::RecordingHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::TemporaryDefaults> m_defaults;
    std::unique_ptr<AppState> m_state;
    std::shared_ptr<ScriptedCaptureService> m_capture;
    std::shared_ptr<RecordingPreview> m_preview;
    std::shared_ptr<RecordingClipboard> m_clipboard;
    std::shared_ptr<StubNotificationService> m_notices;
    // Read by makeRunner, so a test sets these before it makes a runner or calls runToEnd; init
    // empties both.
    std::function<bool(const CaptureState &)> m_shownInWindow;
    decltype(WorkflowDelivery::editBeforeUpload) m_editBeforeUpload;
    std::unique_ptr<AppEnvironment> m_environment;
    // Held by the test as well as the environment, so tests can read history rows directly.
    std::shared_ptr<SQLiteCaptureHistoryStore> m_history;
    QString m_capturesFolder;
    QString m_infoFile;
    // Counts calls of the delivery's failure sound.
    int m_sounds = 0;
};

void WorkflowTest::initTestCase()
{
    // The server must listen before init writes its base address into the info file.
    QVERIFY(m_server.listen());
}

void WorkflowTest::init()
{
    // Runs before every test and every data row, so each gets its own temporary folder, settings,
    // state, services, history database and info file.
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<test::TemporaryDefaults>();
    m_state = std::make_unique<AppState>(m_defaults->store());
    m_capture = std::make_shared<ScriptedCaptureService>();
    m_capture->temporaryFolder = m_dir->path();
    m_preview = std::make_shared<RecordingPreview>();
    m_clipboard = std::make_shared<RecordingClipboard>();
    m_notices = std::make_shared<StubNotificationService>();
    m_shownInWindow = nullptr;
    m_editBeforeUpload = nullptr;
    m_capturesFolder = m_dir->filePath(QStringLiteral("Captures"));
    // The storage service reads the folder from these settings through capturesDirectoryFunction;
    // rows that change the key after init, to a folder under /proc that cannot be made, expect the
    // save to fail there.
    m_defaults->store().setString(AppState::saveDirectoryKey, m_capturesFolder);
    // stubServices supplies the other services; the scripted and recording ones replace their
    // parts.
    AppEnvironment::Services services = stubServices(nullptr);
    services.captureService = m_capture;
    services.clipboardService = m_clipboard;
    services.capturePreviewService = m_preview;
    services.notificationService = m_notices;
    services.fileStorageService = std::make_shared<MacOSFileStorageService>(capturesDirectoryFunction(m_defaults->store()));
    m_history = std::make_shared<SQLiteCaptureHistoryStore>(m_dir->filePath(QStringLiteral("history.sqlite")));
    services.historyStore = m_history;
    m_environment = std::make_unique<AppEnvironment>(std::move(services));
    m_infoFile = m_dir->filePath(QStringLiteral("Glimra.info"));
    // The info file names the recording server and a key. Clearing after writing drops whatever
    // the server saw before, and a single link reply is scripted as the default answer.
    writeInfo(QString::fromLatin1(m_server.baseUrl()), QStringLiteral("test-key"));
    m_server.clear();
    m_server.script({test::RecordingHttpServer::linkReply()});
    m_sounds = 0;
    // Unset so only the info file supplies the key, unless a test sets the variable itself.
    qunsetenv("GLIMRA_UPLOAD_API_KEY");
}

void WorkflowTest::writeInfo(const QString &url, const QString &key)
{
    // Rewrites the info file whole. A value of "<absent>" leaves its line out, while an empty or
    // blank value is still written, giving for instance "GlimraUploadAPIKey = " and a newline.
    QFile file(m_infoFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (url != QLatin1String("<absent>"))
        file.write("GlimraUploadURL = " + url.toUtf8() + '\n');
    if (key != QLatin1String("<absent>"))
        file.write("GlimraUploadAPIKey = " + key.toUtf8() + '\n');
}

std::unique_ptr<CaptureWorkflowRunner> WorkflowTest::makeRunner()
{
    WorkflowDelivery delivery;
    // New uploaders for each runner over the shared network manager; SFTP host keys go to a file
    // in the temporary folder.
    delivery.httpUploader = std::make_shared<HTTPUploader>(m_network);
    delivery.sftpUploader = std::make_shared<SFTPUploader>(m_dir->filePath(QStringLiteral("known_hosts")));
    delivery.customUploader = std::make_shared<CustomHTTPUploader>(m_network);
    // The configuration is read from m_infoFile, so rewriting the file between tries changes what
    // the next upload uses, as retryAfterFailedUpload relies on.
    delivery.uploadConfiguration = std::make_shared<GlimraUploadConfiguration>(m_infoFile);
    delivery.playFailureSound = [this] { ++m_sounds; };
    delivery.shownInWindow = m_shownInWindow;
    delivery.editBeforeUpload = m_editBeforeUpload;
    // The runner works on the test's environment and state, so the states it publishes show up in
    // m_state.
    return std::make_unique<CaptureWorkflowRunner>(*m_environment, *m_state, delivery);
}

QList<CaptureState> WorkflowTest::runToEnd(CaptureMode mode)
{
    // A runner made for this run alone, destroyed on return.
    auto runner = makeRunner();
    QList<CaptureState> states;
    runner->start(mode, [&states](const CaptureState &state) { states.append(state); });
    // Waits up to 20 seconds for a state that ends the run; a run that does not end only warns,
    // and the row's comparisons then report it.
    if (!QTest::qWaitFor([&] { return !states.isEmpty() && states.last().endsRun(); }, 20000))
        qWarning("the run did not end");
    // A further 20 ms on the event loop, so whatever the run does after its last state happens
    // before the caller checks.
    QTest::qWait(20);
    return states;
}

QStringList WorkflowTest::savedFiles() const
{
    // File names only; an empty list when nothing was saved or the folder was never made.
    return QDir(m_capturesFolder).entryList(QDir::Files);
}

QStringList WorkflowTest::temporaryFiles() const
{
    // The capture service's own numbered files in the temporary folder's root, not the saved
    // captures under Captures.
    return QDir(m_dir->path()).entryList({QStringLiteral("glimra_*.png")}, QDir::Files);
}

void WorkflowTest::runs_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("states");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<int>("sounds");

    const QString link = QStringLiteral("https://example.test/s/abc");
    QTest::newRow("local") << "local" << ""
        << "checkingPermission > capturing(window) > saving > copyingToClipboard > success(local, <file>)"
        << "preview <name>|success <file>" << 0;
    QTest::newRow("remote success") << "customEndpoint" << ""
        << "checkingPermission > capturing(window) > saving > uploading > copyingToClipboard > success(customEndpoint, " + link + ")"
        << "preview <name>|uploading|success " + link << 0;
    // An s3 provider is delivered as a local save: the run passes through uploading, but the
    // result is the saved path.
    QTest::newRow("s3 delivers like local") << "s3" << ""
        << "checkingPermission > capturing(window) > saving > uploading > copyingToClipboard > success(local, <file>)"
        << "preview <name>|uploading|success <file>" << 0;
    QTest::newRow("remote failure") << "customEndpoint" << "http500"
        << "checkingPermission > capturing(window) > saving > uploading > uploadPendingRetry(<url>)"
        << "preview <name>|uploading|failed <name>" << 1;
    // A preflight that does not grant only logs; the capture is still attempted and succeeds.
    QTest::newRow("preflight not granted, capture works") << "local" << "preflight"
        << "checkingPermission > capturing(window) > saving > copyingToClipboard > success(local, <file>)"
        << "preview <name>|success <file>" << 0;
    QTest::newRow("permission refused") << "local" << "permission"
        << "checkingPermission > capturing(window) > permissionRequired(requiresSystemSettings)" << "" << 0;
    QTest::newRow("cancel in the tool") << "customEndpoint" << "cancel"
        << "checkingPermission > capturing(window) > cancelled" << "" << 0;
    QTest::newRow("capture fails") << "local" << "captureFailed"
        << "checkingPermission > capturing(window) > failed(captureFailed(tool broke))" << "" << 1;
    QTest::newRow("capture fails unexpectedly") << "local" << "unexpected"
        << "checkingPermission > capturing(window) > failed(captureFailed(bad alloc))" << "" << 1;
    QTest::newRow("save fails") << "local" << "save"
        << "checkingPermission > capturing(window) > saving > failed(saveFailed(<any>))" << "" << 1;
    // A failing clipboard still ends in success; the run only loses the clipboard text.
    QTest::newRow("clipboard fails, still success") << "local" << "clipboard"
        << "checkingPermission > capturing(window) > saving > copyingToClipboard > success(local, <file>)"
        << "preview <name>|success <file>" << 0;
}

void WorkflowTest::runs()
{
    QFETCH(QString, provider);
    QFETCH(QString, fault);
    QFETCH(QString, states);
    QFETCH(QString, preview);
    QFETCH(int, sounds);
    // Dereferenced unchecked: every row names a valid provider.
    m_state->setActiveUploadProvider(*uploadProviderFromRawValue(provider));
    if (fault == QLatin1String("http500"))
        m_server.script({test::RecordingHttpServer::Reply{500, "storage down"}});
    else if (fault == QLatin1String("permission"))
        m_capture->failure = AppError::permissionDenied(PermissionState::requiresSystemSettings);
    else if (fault == QLatin1String("cancel"))
        m_capture->failure = AppError::cancelled();
    else if (fault == QLatin1String("captureFailed"))
        m_capture->failure = AppError::captureFailed(QStringLiteral("tool broke"));
    else if (fault == QLatin1String("unexpected"))
        m_capture->unexpected = std::runtime_error("bad alloc");
    else if (fault == QLatin1String("preflight"))
        m_capture->preflight = PermissionState::notDetermined;
    else if (fault == QLatin1String("save"))
        m_defaults->store().setString(AppState::saveDirectoryKey, QStringLiteral("/proc/1/Glimra"));
    else if (fault == QLatin1String("clipboard"))
        m_clipboard->fail = true;

    logging::LogCapture logs;
    const QList<CaptureState> published = runToEnd(CaptureMode::window);
    const QStringList saved = savedFiles();
    // The saved capture's path, or empty when nothing was saved.
    const QString file = saved.isEmpty() ? QString() : QDir(m_capturesFolder).filePath(saved.first());
    QString expected = states;
    expected.replace(QLatin1String("<file>"), file).replace(QLatin1String("<url>"), QUrl::fromLocalFile(file).toString());
    QString actual = describe(published);
    // A save error carries a system message; the regular expression rewrites whatever stands
    // inside saveFailed(...)) at the end to saveFailed(<any>)), so only the sequence of states is
    // compared.
    if (expected.contains(QLatin1String("<any>")))
        actual.replace(QRegularExpression(QStringLiteral("saveFailed\\(.+\\)\\)$")), QStringLiteral("saveFailed(<any>))"));
    QCOMPARE(actual, expected);
    // AppState's last state must equal the last one the callback saw.
    QVERIFY(m_state->lastCaptureState() == published.last());

    QString previewCalls = preview;
    previewCalls.replace(QLatin1String("<name>"), saved.value(0)).replace(QLatin1String("<file>"), file);
    QCOMPARE(m_preview->calls.join(u'|'), previewCalls);
    QCOMPARE(m_sounds, sounds);

    // A run that succeeded or awaits a retry keeps exactly one saved capture, byte for byte the
    // tool's picture; every other run keeps none.
    const bool delivered = published.last().kind() == CaptureState::Case::success
                           || published.last().kind() == CaptureState::Case::uploadPendingRetry;
    QCOMPARE(saved.size(), delivered ? 1 : 0);
    if (delivered) {
        QFile capture(file);
        QVERIFY(capture.open(QIODevice::ReadOnly));
        QCOMPARE(capture.readAll(), kPng);
    }
    // The tool's file goes whatever the outcome.
    QCOMPARE(temporaryFiles(), QStringList());
    // The clipboard check follows the outcome: a failing clipboard records nothing, a success has
    // exactly its location.
    if (fault == QLatin1String("clipboard"))
        QVERIFY(m_clipboard->texts.isEmpty());
    else if (published.last().kind() == CaptureState::Case::success)
        QCOMPARE(m_clipboard->texts, QStringList{published.last().result()->location});
    // A failed upload leaves this capture on the clipboard with its path, never the one before;
    // a failed save the picture alone; a capture that failed nothing.
    else if (published.last().kind() == CaptureState::Case::uploadPendingRetry)
        QCOMPARE(m_clipboard->texts, QStringList{file});
    else if (fault == QLatin1String("save"))
        QCOMPARE(m_clipboard->texts, QStringList{QString()});
    else
        QVERIFY(m_clipboard->texts.isEmpty());
    // The preflight row logs why it goes on anyway.
    if (fault == QLatin1String("preflight"))
        QVERIFY(logs.contains(QStringLiteral("com.glimra.app.workflow error Permission preflight not granted (notDetermined); attempting capture to verify real access")));
    if (fault == QLatin1String("http500")) {
        QVERIFY(logs.contains(QStringLiteral("com.glimra.app.workflow error Upload failed path=") + file
                              + QStringLiteral(" title=Upload Failed detail=HTTP 500: storage down")));
        // The preview's reason is the upload failure's user message, then the server's answer on a
        // line of its own.
        QCOMPARE(m_preview->reasons, QStringList{AppError::uploadFailed(QString()).userMessage()
                                                 + QStringLiteral("\nHTTP 500: storage down")});
    }
}

void WorkflowTest::configurationFailuresOfferRetry_data()
{
    // "<server>" in url stands for the recording server's address and "<absent>" leaves the line
    // out. environmentKey, when not empty, goes into GLIMRA_UPLOAD_API_KEY; in "blank key" the
    // file's key and the variable are both blank and still count as missing. The customHTTP: and
    // sftp+target providers are set up specially by the test.
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("environmentKey");
    QTest::addColumn<QString>("detail");
    QTest::newRow("no URL") << "customEndpoint" << "<absent>" << "k" << "" << "Missing GlimraUploadURL in Glimra.info";
    QTest::newRow("blank URL") << "customEndpoint" << "  " << "k" << "" << "GlimraUploadURL is invalid";
    QTest::newRow("unparsable URL") << "customEndpoint" << "http://exa mple.test/" << "k" << "" << "GlimraUploadURL is invalid";
    QTest::newRow("no key") << "customEndpoint" << "<server>" << "" << "" << "Missing GlimraUploadAPIKey in Glimra.info";
    QTest::newRow("blank key") << "customEndpoint" << "<server>" << "  " << " \n" << "Missing GlimraUploadAPIKey in Glimra.info";
    QTest::newRow("no SFTP target") << "sftp" << "<server>" << "k" << "" << "SFTP target not configured";
    // A stored custom service that cannot be read keeps the capture and says why.
    QTest::newRow("custom service not JSON")
        << "customHTTP:not JSON" << "<server>" << "k" << ""
        << "The custom upload service's settings cannot be read (not a description of a service); choose it again in Settings.";
    QTest::newRow("custom service's key missing")
        << "customHTTP:no secrets" << "<server>" << "k" << ""
        << "The key of the custom upload service's header \"Authorization\" is not in the keyring; enter it again in Settings.";
    // A target is stored, but its password is empty.
    QTest::newRow("empty SFTP password") << "sftp+target" << "<server>" << "k" << "" << "SFTP password is missing";
}

void WorkflowTest::configurationFailuresOfferRetry()
{
    QFETCH(QString, provider);
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(QString, environmentKey);
    QFETCH(QString, detail);
    writeInfo(url == QLatin1String("<server>") ? QString::fromLatin1(m_server.baseUrl()) : url, key);
    if (!environmentKey.isEmpty())
        qputenv("GLIMRA_UPLOAD_API_KEY", environmentKey.toUtf8());
    // The custom service is loaded from a keychain holding the provider and either cut-off JSON or
    // a stored description without its header key; either way loading must leave no custom
    // uploader, which the check below confirms.
    if (provider.startsWith(QLatin1String("customHTTP:"))) {
        test::RecordingKeychain keychain;
        keychain.items.insert(AppState::providerAccount, QStringLiteral("customHTTP"));
        const StoredCustomUploader stored = storedCustomUploader(customService(m_server.baseUrl()));
        keychain.items.insert(AppState::customTargetAccount, provider.endsWith(QLatin1String("not JSON"))
                                                                 ? QStringLiteral("{\"name\":")
                                                                 : QString::fromUtf8(stored.description));
        test::waitFor(m_state->loadUploadSettings(keychain));
        QCOMPARE(m_state->customUploader(), std::nullopt);
        // From here the provider is plain customHTTP, with no uploader behind it.
        provider = QStringLiteral("customHTTP");
    }
    if (provider == QLatin1String("sftp+target")) {
        provider = QStringLiteral("sftp");
        m_state->setSftpTarget(SFTPTargetConfiguration{QStringLiteral("127.0.0.1"), 22, QStringLiteral("u"), QString()});
        // An empty password with a complete target.
        m_state->setSftpPassword(QString());
    }
    m_state->setActiveUploadProvider(*uploadProviderFromRawValue(provider));

    logging::LogCapture logs;
    // Every row ends alike: the capture saved with its bytes, the run waiting for a retry with an
    // invalidConfiguration error, one log line, one failure sound, and no request at the server.
    const QList<CaptureState> published = runToEnd(CaptureMode::selectedArea);
    const QString file = QDir(m_capturesFolder).filePath(savedFiles().value(0));
    QCOMPARE(published.last(), CaptureState::uploadPendingRetry(QUrl::fromLocalFile(file),
                                                                AppError::invalidConfiguration(detail)));
    QVERIFY2(logs.contains(QStringLiteral("com.glimra.app.workflow error Upload failed path=") + file
                           + QStringLiteral(" title=Invalid Configuration detail=") + detail),
             qPrintable(logs.matching(QStringLiteral("Upload failed")).join(u'\n')));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), kPng);
    QCOMPARE(m_sounds, 1);
    QVERIFY(m_server.requests().isEmpty());
}

void WorkflowTest::retryAfterFailedUpload()
{
    m_state->setActiveUploadProvider(UploadProviderType::customEndpoint);
    // The first upload is refused with 502 and the second answered with a link.
    m_server.script({test::RecordingHttpServer::Reply{502, ""}, test::RecordingHttpServer::linkReply()});
    auto runner = makeRunner();
    QList<CaptureState> states;
    runner->start(CaptureMode::fullScreen, [&states](const CaptureState &state) { states.append(state); });
    QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::uploadPendingRetry, 20000);
    // The pending state carries the saved file's URL, which the retry is asked for.
    const QUrl file = *m_state->lastCaptureState().fileURL();

    // The preview's retry button; the API key now comes from the environment, with blanks around it.
    qputenv("GLIMRA_UPLOAD_API_KEY", "  env-key \n");
    // The info file keeps the address but loses its key, so the retry must read the key anew; the
    // server then sees "Bearer env-key", the variable's value with its blanks trimmed.
    writeInfo(QString::fromLatin1(m_server.baseUrl()), QString());
    states.clear();
    QList<CaptureState> seenByState;
    // Counts AppState's change signals during the retry: uploading, copying to the clipboard and
    // success make three.
    connect(m_state.get(), &AppState::lastCaptureStateChanged, this,
            [&] { seenByState.append(m_state->lastCaptureState()); });
    // The handler the runner put on the preview, called as the retry button would.
    m_preview->retry(file);
    QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::success, 20000);
    QCOMPARE(describe(states), QStringLiteral("uploading > copyingToClipboard > success(customEndpoint, https://example.test/s/abc)"));
    QCOMPARE(m_server.requests().size(), 2);
    QCOMPARE(m_server.requests()[1].headers.value("authorization"), QByteArray("Bearer env-key"));
    // The first three calls were the failed run's preview, uploading and failed.
    QCOMPARE(m_preview->calls.mid(3), (QStringList{"uploading", "success https://example.test/s/abc"}));
    QCOMPARE(seenByState.size(), 3);
}

void WorkflowTest::secondRetryWhileUploadingIsIgnored()
{
    m_state->setActiveUploadProvider(UploadProviderType::customEndpoint);
    // The retry's answer is scripted to come late, so the second retry arrives while the first
    // upload is still out.
    m_server.script({test::RecordingHttpServer::Reply{502, ""},
                     test::RecordingHttpServer::Reply{200, "{\"url\":\"https://example.test/s/once\"}", "application/json", 300}});
    auto runner = makeRunner();
    runner->start(CaptureMode::fullScreen);
    QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::uploadPendingRetry, 20000);
    const QUrl file = *m_state->lastCaptureState().fileURL();

    // Retry twice, as a double click or the preview's and the history's Retry together ask: one
    // upload, whose link the history keeps and the clipboard gets.
    runner->retry(file);
    runner->retry(file);
    QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::success, 20000);
    // Two requests in all: the refused upload and a single retry.
    QCOMPARE(m_server.requests().size(), 2);
    QCOMPARE(m_clipboard->texts.last(), QStringLiteral("https://example.test/s/once"));
    // The history row is written asynchronously, so its link is polled for.
    QTRY_COMPARE(test::waitFor(m_history->records({})).value(0).item.remoteLocation, QStringLiteral("https://example.test/s/once"));

    // Once it is done, a Retry uploads again.
    const qsizetype copied = m_clipboard->texts.size();
    // A retry after the upload finished is not ignored: one more clipboard text and one more
    // request.
    runner->retry(file);
    QTRY_COMPARE_WITH_TIMEOUT(m_clipboard->texts.size(), copied + 1, 20000);
    QCOMPARE(m_server.requests().size(), 3);
}

void WorkflowTest::sftpUploadPutsRemotePathOnClipboard_data()
{
    // A folder name with # and ? checks that the remote path goes out as written, not read as
    // parts of a URL.
    QTest::addColumn<QString>("folderName");
    QTest::newRow("plain") << "workflow";
    QTest::newRow("hash and question mark") << "shots#1 ?a=b";
}

void WorkflowTest::sftpUploadPutsRemotePathOnClipboard()
{
    QFETCH(QString, folderName);
    // Runs only beside the test command's sshd, whose port, home, user and password come from the
    // environment.
    const int port = qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT");
    if (!port)
        QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
    const QString home = qEnvironmentVariable("GLIMRA_TEST_SSH_HOME");
    // The process id in the folder name keeps concurrent runs apart.
    const QString folder = home + u'/' + folderName + u'-' + QString::number(QCoreApplication::applicationPid());
    m_state->setActiveUploadProvider(UploadProviderType::sftp);
    m_state->setSftpTarget(SFTPTargetConfiguration{QStringLiteral("127.0.0.1"), port,
                                                   qEnvironmentVariable("GLIMRA_TEST_SSH_USER"), folder});
    m_state->setSftpPassword(qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD"));
    const QList<CaptureState> published = runToEnd(CaptureMode::fullScreen);
    const QString name = savedFiles().value(0);
    const QString remote = folder + u'/' + name;
    // The result's location is an sftp URL with host and port, while the clipboard gets the bare
    // remote path.
    QCOMPARE(published.last(), CaptureState::success(UploadResult{
        QStringLiteral("sftp://127.0.0.1:") + QString::number(port) + remote, UploadProviderType::sftp}));
    QCOMPARE(m_clipboard->texts, QStringList{remote});
    // The server runs on this machine, so the uploaded file is read straight from its folder,
    // which is then removed.
    QFile uploaded(remote);
    QVERIFY(uploaded.open(QIODevice::ReadOnly));
    QCOMPARE(uploaded.readAll(), kPng);
    QDir(folder).removeRecursively();
}

// The upload does not wait for its connection: it opens while the picture is taken, and the
// upload goes out on it.
void WorkflowTest::uploadConnectionOpensWithTheCapture()
{
    // Cleared so no connection left by an earlier test can carry the upload, and the server's
    // count starts from zero.
    m_network.clearConnectionCache();
    m_server.clear();
    m_state->setActiveUploadProvider(UploadProviderType::customEndpoint);
    int connectionsWhenTaken = -1;
    // Holds the capture until the server has a connection, up to about 10 seconds, recording the
    // last count seen before the picture is taken.
    m_capture->takenWhen = [this, &connectionsWhenTaken] {
        connectionsWhenTaken = m_server.connections();
        return connectionsWhenTaken > 0;
    };
    const QList<CaptureState> published = runToEnd(CaptureMode::fullScreen);
    QCOMPARE(published.last().kind(), CaptureState::Case::success);
    // One connection was open before the picture was taken, and the upload went out on it: the
    // server saw one connection in all.
    QCOMPARE(connectionsWhenTaken, 1);
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests()[0].headers.value("authorization"), QByteArray("Bearer test-key"));
    QCOMPARE(m_server.connections(), 1);
}

void WorkflowTest::secondStartCancelsFirst()
{
    // Each capture takes 100 ms, so the second start comes while the first run is still inside the
    // tool.
    m_capture->delayMs = 100;
    auto runner = makeRunner();
    QList<CaptureState> first, second;
    runner->start(CaptureMode::window, [&first](const CaptureState &state) { first.append(state); });
    runner->start(CaptureMode::selectedArea, [&second](const CaptureState &state) { second.append(state); });
    QTRY_VERIFY_WITH_TIMEOUT(!second.isEmpty() && second.last().endsRun(), 20000);
    // Leaves time for the first run's delayed capture to return, so anything it published would be
    // seen.
    QTest::qWait(200);
    // The first run was inside the capture tool when the second started; it published nothing more.
    QCOMPARE(describe(first), QStringLiteral("checkingPermission > capturing(window)"));
    QCOMPARE(second.last().kind(), CaptureState::Case::success);
    QCOMPARE(m_state->lastCaptureState(), second.last());
    QCOMPARE(savedFiles().size(), 1);
    // The second run's area capture is the one saved.
    QVERIFY(savedFiles().first().startsWith(QLatin1String("Glimra_selection_")));
    // The first run's picture came back after its cancel and was dropped.
    QCOMPARE(m_capture->captures, 2);
    QCOMPARE(temporaryFiles(), QStringList());
}

void WorkflowTest::dismissDuringUploadReturnsToIdle()
{
    m_state->setActiveUploadProvider(UploadProviderType::customEndpoint);
    // A reply scripted to come late, so the run is still uploading when dismissed.
    m_server.script({test::RecordingHttpServer::Reply{200, "{\"url\":\"https://late.test/x\"}", "application/json", 300}});
    auto runner = makeRunner();
    QList<CaptureState> states;
    runner->start(CaptureMode::window, [&states](const CaptureState &state) { states.append(state); });
    QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::uploading, 20000);

    // The dismiss takes effect at once: state and callback read idle before any event is
    // processed.
    m_preview->dismiss();
    QCOMPARE(m_state->lastCaptureState(), CaptureState::idle());
    QCOMPARE(states.last(), CaptureState::idle());
    // The upload still reaches the server and finishes; its result is dropped.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 1, 20000);
    // Longer than the reply's delay, so the upload's result has come back and been dropped: no
    // success, no preview call after uploading, no clipboard text.
    QTest::qWait(600);
    QCOMPARE(m_state->lastCaptureState(), CaptureState::idle());
    QCOMPARE(m_preview->calls.last(), QStringLiteral("uploading"));
    QVERIFY(m_clipboard->texts.isEmpty());
}

void WorkflowTest::dismissAndRetryRequests()
{
    // Made only so its handlers sit on the preview; it runs nothing.
    auto runner = makeRunner();
    // A path that is never written.
    const QUrl file = QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("x.png")));
    // Retry asked while idle (the preview was dismissed meanwhile): nothing happens.
    m_preview->retry(file);
    QTest::qWait(50);
    QCOMPARE(m_state->lastCaptureState(), CaptureState::idle());
    QVERIFY(m_preview->calls.isEmpty());

    // Dismissed after success: the state stays.
    const CaptureState done = CaptureState::success(UploadResult{QStringLiteral("/p.png"), UploadProviderType::local});
    // Set directly, as a finished run would leave it.
    m_state->setLastCaptureState(done);
    m_preview->dismiss();
    QCOMPARE(m_state->lastCaptureState(), done);

    // A dismiss while a retry is pending clears the state to idle.
    m_state->setLastCaptureState(CaptureState::uploadPendingRetry(file));
    m_preview->dismiss();
    QCOMPARE(m_state->lastCaptureState(), CaptureState::idle());

    // The handlers hold the runner weakly.
    runner.reset();
    // With the runner gone, the handlers left on the preview do nothing: the pending state stays.
    m_state->setLastCaptureState(CaptureState::uploadPendingRetry(file));
    m_preview->dismiss();
    m_preview->retry(file);
    QCOMPARE(m_state->lastCaptureState(), CaptureState::uploadPendingRetry(file));
}

void WorkflowTest::failuresReachTheUser_data()
{
    // A notice goes out only when nothing else shows the failure: an upload failure with the
    // preview on screen gets none, nor does a state the capture window shows, nor a cancel.
    QTest::addColumn<QString>("fault");
    // Whether the preview is on screen, and whether the capture window shows the state.
    QTest::addColumn<bool>("previewShowing");
    QTest::addColumn<bool>("windowShows");
    // The notice: its title, a line its body holds, and whether it offers a retry; no title, no notice.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("bodyLine");
    QTest::addColumn<bool>("retry");

    QTest::newRow("upload fails, preview shows it") << "http500" << true << false << "" << "" << false;
    // Without the preview, an upload failure's notice offers a retry of the saved file.
    QTest::newRow("upload fails, no preview") << "http500" << false << false << "Upload Failed"
                                               << "HTTP 500: storage down" << true;
    QTest::newRow("capture fails") << "captureFailed" << true << false << "Capture Failed" << "tool broke" << false;
    QTest::newRow("capture fails, window in front") << "captureFailed" << true << true << "" << "" << false;
    QTest::newRow("permission refused") << "permission" << true << false << "Permission Required"
                                        << AppError::permissionDenied(PermissionState::denied).userMessage() << false;
    // The save failure's notice says the picture is still on the clipboard.
    QTest::newRow("save fails") << "save" << true << false << "Save Failed"
                                << "The screenshot is on the clipboard." << false;
    QTest::newRow("cancelled is no failure") << "cancel" << true << false << "" << "" << false;
}

void WorkflowTest::failuresReachTheUser()
{
    QFETCH(QString, fault);
    QFETCH(bool, previewShowing);
    QFETCH(bool, windowShows);
    QFETCH(QString, title);
    QFETCH(QString, bodyLine);
    QFETCH(bool, retry);
    m_preview->showing = previewShowing;
    // Set before runToEnd, which makes the runner that reads it.
    m_shownInWindow = [windowShows](const CaptureState &) { return windowShows; };
    m_state->setActiveUploadProvider(fault == QLatin1String("http500") ? UploadProviderType::customEndpoint
                                                                      : UploadProviderType::local);
    if (fault == QLatin1String("http500"))
        m_server.script({test::RecordingHttpServer::Reply{500, "storage down"}});
    else if (fault == QLatin1String("captureFailed"))
        m_capture->failure = AppError::captureFailed(QStringLiteral("tool broke"));
    else if (fault == QLatin1String("permission"))
        m_capture->failure = AppError::permissionDenied(PermissionState::denied);
    else if (fault == QLatin1String("cancel"))
        m_capture->failure = AppError::cancelled();
    else if (fault == QLatin1String("save"))
        m_defaults->store().setString(AppState::saveDirectoryKey, QStringLiteral("/proc/1/Glimra"));

    runToEnd(CaptureMode::window);
    if (title.isEmpty()) {
        QCOMPARE(m_notices->notices.size(), 0);
        return;
    }
    QCOMPARE(m_notices->notices.size(), 1);
    const UserNotice notice = m_notices->notices.first();
    QCOMPARE(notice.title, title);
    // The body is split on newlines, and bodyLine must be one whole line of it.
    QVERIFY2(notice.body.split(u'\n').contains(bodyLine), qPrintable(notice.body));
    QCOMPARE(notice.retryFile.has_value(), retry);
    // The retry offered is for the saved capture.
    if (retry)
        QCOMPARE(notice.retryFile->toLocalFile(), QDir(m_capturesFolder).filePath(savedFiles().value(0)));
    // A failed save names the folder it could not write and why.
    if (fault == QLatin1String("save"))
        QVERIFY2(notice.body.contains(QStringLiteral("/proc/1/Glimra: ")), qPrintable(notice.body));
}

void WorkflowTest::retryFromNoticeReplacesClipboard()
{
    // With no preview on screen the failed upload gets a notice, whose retry the test uses.
    m_preview->showing = false;
    m_state->setActiveUploadProvider(UploadProviderType::customEndpoint);
    m_server.script({test::RecordingHttpServer::Reply{503, "later"}, test::RecordingHttpServer::linkReply()});
    auto runner = makeRunner();
    // An empty callback: the test follows AppState instead.
    runner->start(CaptureMode::fullScreen, {});
    QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::uploadPendingRetry, 20000);
    const QString file = m_state->lastCaptureState().fileURL()->toLocalFile();
    // While the retry is pending, the clipboard holds the saved file's path.
    QCOMPARE(m_clipboard->texts, QStringList{file});
    QCOMPARE(m_notices->notices.size(), 1);

    // The notice's Retry, after another run ended meanwhile: the same retry as the preview's.
    m_state->setLastCaptureState(CaptureState::cancelled());
    // The runner has installed a retry handler on the notification service.
    QVERIFY(m_notices->retry);
    m_notices->retry(*m_notices->notices.first().retryFile);
    QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::success, 20000);
    // The link is appended after the path, so the newest clipboard text is the link.
    QCOMPARE(m_clipboard->texts, (QStringList{file, QStringLiteral("https://example.test/s/abc")}));
    QCOMPARE(m_server.requests().size(), 2);
}

void WorkflowTest::historyFollowsEveryUploadState_data()
{
    // row is the single history row as its status and provider, then the link, "deletion=" with
    // the deletion link's path, "expires=" in UTC ISO form and "error=" with the summary, each
    // only when present. The deletion link lies on the recording server, so only its path is
    // compared.
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("row");
    const QByteArray answer = "{\"url\":\"https://example.test/s/abc\",\"deleteUrl\":\"" + m_server.baseUrl()
                              + "/d/1797263746-n34Pz5ARObanAEyoVsiyjg\",\"expires\":\"2026-12-14T15:55:46Z\"}";
    QTest::newRow("local") << "local" << "" << "skipped local";
    // The custom endpoint keeps the answer's expiry; the custom service, whose settings name only
    // the url and deleteUrl fields, keeps none.
    QTest::newRow("App Cloud") << "customEndpoint" << QString::fromUtf8(answer)
                               << "success customEndpoint https://example.test/s/abc deletion=/d/1797263746-n34Pz5ARObanAEyoVsiyjg "
                                  "expires=2026-12-14T15:55:46Z";
    // A refused upload leaves a failed row with the error's title and detail.
    QTest::newRow("App Cloud refuses") << "customEndpoint" << "500"
                                       << "failed customEndpoint error=Upload Failed: HTTP 500: storage down";
    QTest::newRow("retried after the refusal") << "customEndpoint" << "500 then link"
                                               << "success customEndpoint https://example.test/s/abc";
    // The dismissed run's late answer still reaches the history.
    QTest::newRow("dismissed while uploading") << "customEndpoint" << "slow" << "success customEndpoint https://late.test/x";
    QTest::newRow("custom service") << "customHTTP" << QString::fromUtf8(answer)
                                    << "success customHTTP https://example.test/s/abc deletion=/d/1797263746-n34Pz5ARObanAEyoVsiyjg";
    QTest::newRow("custom service refuses") << "customHTTP" << "500"
                                            << "failed customHTTP error=Upload Failed: HTTP 500: storage down";
}

void WorkflowTest::historyFollowsEveryUploadState()
{
    QFETCH(QString, provider);
    QFETCH(QString, script);
    QFETCH(QString, row);
    m_state->setActiveUploadProvider(*uploadProviderFromRawValue(provider));
    // Only the customHTTP rows need a custom service, pointed at the recording server.
    if (provider == QLatin1String("customHTTP"))
        m_state->setCustomUploader(customService(m_server.baseUrl()));
    using Reply = test::RecordingHttpServer::Reply;
    if (script == QLatin1String("500"))
        m_server.script({Reply{500, "storage down"}});
    else if (script == QLatin1String("500 then link"))
        m_server.script({Reply{500, "storage down"}, test::RecordingHttpServer::linkReply()});
    else if (script == QLatin1String("slow"))
        m_server.script({Reply{200, "{\"url\":\"https://late.test/x\"}", "application/json", 300}});
    else if (!script.isEmpty())
        m_server.script({Reply{200, script.toUtf8()}});

    auto runner = makeRunner();
    runner->start(CaptureMode::window);
    if (script == QLatin1String("slow")) {
        // The slow row dismisses mid-upload and waits only for the request; its history row is
        // polled for below.
        QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::uploading, 20000);
        m_preview->dismiss();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 1, 20000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_state->lastCaptureState().endsRun(), 20000);
    }
    if (script == QLatin1String("500 then link")) {
        // The refused row's file is retried through the preview.
        m_preview->retry(*m_state->lastCaptureState().fileURL());
        QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::success, 20000);
    }

    const QString file = QDir(m_capturesFolder).filePath(savedFiles().value(0));
    // Describes the history when it has exactly one row, else gives the row count. The status word
    // is taken from the list by the kind's integer value; an absent provider prints as s3; "(wrong
    // capture)" is appended when the row's file, mode or size differ from this run's capture.
    const auto describeRow = [&] {
        HistoryQuery all;
        const QList<HistoryRecord> rows = test::waitFor(m_history->records(all));
        if (rows.size() != 1)
            return QStringLiteral("%1 rows").arg(rows.size());
        const HistoryRecord &record = rows.first();
        const HistoryItem &item = record.item;
        QString text = QStringLiteral("%1 %2").arg(
            QStringList{"pending", "uploading", "success", "failed", "skipped"}.at(int(item.uploadStatus.kind())),
            rawValue(item.uploadProvider.value_or(UploadProviderType::s3)));
        if (item.remoteLocation)
            text += u' ' + *item.remoteLocation;
        if (record.upload.deletionLink)
            text += QStringLiteral(" deletion=") + record.upload.deletionLink->path();
        if (record.upload.linkExpiresAt)
            text += QStringLiteral(" expires=") + record.upload.linkExpiresAt->toUTC().toString(Qt::ISODate);
        if (item.errorSummary)
            text += QStringLiteral(" error=") + *item.errorSummary;
        if (item.localFileURL != QUrl::fromLocalFile(file) || item.captureMode != CaptureMode::window
            || item.fileSizeBytes != kPng.size())
            text += QStringLiteral(" (wrong capture)");
        return text;
    };
    // The dismissed run's upload ends after the run did; its link is kept all the same.
    QTRY_COMPARE_WITH_TIMEOUT(describeRow(), row, 10000);
    if (provider == QLatin1String("customHTTP")) {
        // The service's own key went with the upload, to its own address.
        QVERIFY(!m_server.requests().isEmpty());
        // The request went to the service's own path, with the service's own Authorization header.
        QCOMPARE(m_server.requests().first().path, QByteArray("/api/upload"));
        QCOMPARE(m_server.requests().first().headers.value("authorization"), QByteArray("Bearer s3cr3t"));
    }
}

void WorkflowTest::historyThatCannotBeWrittenChangesNothing()
{
    logging::LogCapture logs;
    // A database path under /proc cannot be created, so every history write fails.
    m_history = std::make_shared<SQLiteCaptureHistoryStore>(QStringLiteral("/proc/glimra-none/history.sqlite"));
    // The environment is rebuilt around that history, with the remaining services from the stubs.
    AppEnvironment::Services services = stubServices(nullptr);
    services.captureService = m_capture;
    services.clipboardService = m_clipboard;
    services.capturePreviewService = m_preview;
    services.fileStorageService = std::make_shared<MacOSFileStorageService>(capturesDirectoryFunction(m_defaults->store()));
    services.historyStore = m_history;
    m_environment = std::make_unique<AppEnvironment>(std::move(services));
    m_state->setActiveUploadProvider(UploadProviderType::customEndpoint);
    // Each run makes its own runner on the rebuilt environment; both must succeed.
    for (int run = 0; run < 2; ++run) {
        const QList<CaptureState> published = runToEnd(CaptureMode::window);
        QCOMPARE(published.last(), CaptureState::success({QStringLiteral("https://example.test/s/abc"), UploadProviderType::customEndpoint}));
    }
    QCOMPARE(savedFiles().size(), 2);
    // Two captures are saved, and the history's failure is logged once across both runs.
    QCOMPARE(logs.matching(QStringLiteral("com.glimra.app.history")).size(), 1);
}

void WorkflowTest::editedCopyGoesOutAsANewCapture()
{
    using Reply = test::RecordingHttpServer::Reply;
    m_state->setActiveUploadProvider(UploadProviderType::customEndpoint);
    // The first upload gets one link and the edited copy's upload the other.
    m_server.script({Reply{200, "{\"url\":\"https://example.test/s/first\"}"},
                     Reply{200, "{\"url\":\"https://example.test/s/edited\"}"}});
    auto runner = makeRunner();
    runner->start(CaptureMode::selectedArea);
    QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::success, 20000);
    const QString original = QDir(m_capturesFolder).filePath(savedFiles().value(0));
    const QByteArray originalBytes = fileBytes(original);

    QImage edited(40, 30, QImage::Format_RGB32);
    edited.fill(Qt::black);
    // writeEditedCopy writes the edited picture as a new file beside the original and returns its
    // path.
    const QString copy = writeEditedCopy(edited, original);
    QList<CaptureState> states;
    // An EditedFile without its replace flag goes out as a capture of its own; the run starts at
    // uploading, with no capture or save.
    runner->deliverEdited(EditedFile{QUrl::fromLocalFile(copy)}, CaptureMode::selectedArea,
                          [&states](const CaptureState &state) { states.append(state); });
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().endsRun(), 20000);
    QCOMPARE(describe(states),
             QStringLiteral("uploading > copyingToClipboard > success(customEndpoint, https://example.test/s/edited)"));
    // The edited bytes went up as an upload of their own; the clipboard has the new link.
    QCOMPARE(m_server.requests().size(), 2);
    // The second request's body holds the copy's bytes.
    QVERIFY(m_server.requests()[1].body.contains(fileBytes(copy)));
    QCOMPARE(m_clipboard->texts.last(), QStringLiteral("https://example.test/s/edited"));
    // After the first run's three calls, the preview shows the copy.
    QCOMPARE(m_preview->calls.mid(3), (QStringList{"preview " + QFileInfo(copy).fileName(), "uploading",
                                                   "success https://example.test/s/edited"}));
    // Two rows: the original keeps its link, the copy is a capture of its own.
    QCOMPARE(fileBytes(original), originalBytes);
    // History writes are asynchronous, so two rows are awaited before they are read.
    QTRY_COMPARE_WITH_TIMEOUT(test::waitFor(m_history->records(HistoryQuery{})).size(), 2, 10000);
    const QList<HistoryRecord> rows = test::waitFor(m_history->records(HistoryQuery{}));
    QMap<QString, QString> links;
    for (const HistoryRecord &row : rows) {
        links[row.item.localFileURL.toLocalFile()] = row.item.remoteLocation.value_or(QString());
        QCOMPARE(row.item.captureMode, CaptureMode::selectedArea);
    }
    QCOMPARE(links.value(original), QStringLiteral("https://example.test/s/first"));
    // The copy's row gets its link and its own size once its upload is recorded.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (const HistoryRecord &row : test::waitFor(m_history->records(HistoryQuery{})))
            if (row.item.localFileURL.toLocalFile() == copy)
                return row.item.remoteLocation == QStringLiteral("https://example.test/s/edited")
                       && row.item.fileSizeBytes == QFileInfo(copy).size();
        return false;
    }(), 10000);
}

void WorkflowTest::editBeforeUpload_data()
{
    // uploaded says what goes out: "taken" the capture as taken, "copy" the edited copy saved
    // beside it, "replaced" the original written over; rows is how many history rows result. The
    // editor opens only with the setting on and only for an area capture.
    QTest::addColumn<bool>("settingOn");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<CaptureMode>("mode");
    QTest::addColumn<QString>("action"); // in the editor
    QTest::addColumn<bool>("editorOpens");
    QTest::addColumn<QString>("uploaded"); // taken, copy, replaced
    QTest::addColumn<int>("rows");

    // Off: today's flow, whatever else is set.
    QTest::newRow("off") << false << false << CaptureMode::selectedArea << "box" << false << "taken" << 1;
    QTest::newRow("off, replace on") << false << true << CaptureMode::selectedArea << "box" << false << "taken" << 1;
    QTest::newRow("on, Done") << true << false << CaptureMode::selectedArea << "box" << true << "copy" << 2;
    QTest::newRow("on, Done over the original") << true << true << CaptureMode::selectedArea << "box" << true << "replaced" << 1;
    QTest::newRow("on, Cancel") << true << false << CaptureMode::selectedArea << "cancel" << true << "taken" << 1;
    QTest::newRow("on, Cancel, replace on") << true << true << CaptureMode::selectedArea << "cancel" << true << "taken" << 1;
    // Done with nothing drawn writes nothing, so the capture as taken goes out.
    QTest::newRow("on, Done with nothing drawn") << true << false << CaptureMode::selectedArea << "nothing" << true << "taken" << 1;
    // An area capture only.
    QTest::newRow("on, full screen") << true << false << CaptureMode::fullScreen << "box" << false << "taken" << 1;
    QTest::newRow("on, window") << true << false << CaptureMode::window << "box" << false << "taken" << 1;
}

void WorkflowTest::editBeforeUpload()
{
    QFETCH(bool, settingOn);
    QFETCH(bool, replace);
    QFETCH(CaptureMode, mode);
    QFETCH(QString, action);
    QFETCH(bool, editorOpens);
    QFETCH(QString, uploaded);
    QFETCH(int, rows);

    EditorSettings::setEditBeforeUpload(m_defaults->store(), settingOn);
    EditorSettings::setReplaceOriginal(m_defaults->store(), replace);
    // A real picture the editor can load.
    m_capture->picture = realPng();
    m_state->setActiveUploadProvider(UploadProviderType::customEndpoint);
    // What the user sees while the editor is open: the capture saved, nothing uploaded or shown.
    QStringList whileEditing;
    // The delivery's hook opens the editor on the saved capture and records what the user would
    // see as it opens.
    m_editBeforeUpload = [this, action, replace, &whileEditing](QUrl capture) {
        auto opened = [this, capture, &whileEditing] {
            whileEditing << QStringLiteral("state %1").arg(m_state->lastCaptureState().debugDescription())
                         << QStringLiteral("%1 uploads").arg(m_server.requests().size())
                         << QStringLiteral("preview calls: %1").arg(m_preview->calls.join(u','))
                         << QStringLiteral("saved %1").arg(QFileInfo::exists(capture.toLocalFile()));
        };
        return editWithTheEditor(std::move(capture), action, replace, std::move(opened));
    };

    logging::LogCapture logs;
    const QList<CaptureState> published = runToEnd(mode);
    const QString link = QStringLiteral("https://example.test/s/abc");
    // The published states are the same in every row: editing adds no state of its own, and the
    // run stays in saving while the editor is open.
    QCOMPARE(describe(published), QStringLiteral("checkingPermission > capturing(%1) > saving > uploading > "
                                                 "copyingToClipboard > success(customEndpoint, %2)")
                                      .arg(rawValue(mode), link));
    // The run is in saving, with no upload and no preview call; "saved 1" is the bool passed to
    // arg printed as a number.
    const QStringList seenWhileEditing{"state saving", "0 uploads", "preview calls: ", "saved 1"};
    QCOMPARE(whileEditing, editorOpens ? seenWhileEditing : QStringList());

    QStringList files = savedFiles();
    // The capture first, its copy (a longer name) after it.
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) { return a.size() < b.size(); });
    const QString original = QDir(m_capturesFolder).filePath(files.value(0));
    // editedCopyPath gives the name a copy would have, whether or not one was written.
    const QString copy = editedCopyPath(original);
    // Only a copy adds a second saved file.
    QCOMPARE(files.size(), uploaded == QLatin1String("copy") ? 2 : 1);
    if (uploaded == QLatin1String("copy"))
        QCOMPARE(files.value(1), QFileInfo(copy).fileName());
    // The capture as taken stays unless the user asked for it to be written over.
    const QImage originalNow(original);
    // The original's bytes stay the tool's picture unless it was written over, and only then does
    // pixel (10,10) show the black box.
    QCOMPARE(fileBytes(original) == m_capture->picture, uploaded != QLatin1String("replaced"));
    QCOMPARE(originalNow.pixelColor(10, 10), uploaded == QLatin1String("replaced") ? QColor(Qt::black) : QColor(40, 160, 220));
    if (uploaded == QLatin1String("copy"))
        QCOMPARE(QImage(copy).pixelColor(10, 10), QColor(Qt::black));
    const QString delivered = uploaded == QLatin1String("copy") ? copy : original;

    // One upload, of the picture delivered; its link on the clipboard; the preview shows it.
    QCOMPARE(m_server.requests().size(), 1);
    // A single request, whose body holds the delivered file's bytes.
    QVERIFY(m_server.requests()[0].body.contains(fileBytes(delivered)));
    QCOMPARE(m_clipboard->texts, QStringList{link});
    QCOMPARE(m_preview->calls, (QStringList{"preview " + QFileInfo(delivered).fileName(), "uploading", "success " + link}));

    // The workflow's log lines are the usual ones, for the picture delivered.
    QStringList workflowLines;
    // Keeps the text after the category name, so level and message are compared: exactly four
    // lines, naming the delivered file.
    for (const QString &line : logs.matching(QStringLiteral("com.glimra.app.workflow")))
        workflowLines << line.section(QStringLiteral("com.glimra.app.workflow "), 1);
    QCOMPARE(workflowLines, (QStringList{"info Workflow started mode=" + rawValue(mode),
                                         "info Showing capture preview path=" + delivered,
                                         "info Upload step complete location=" + link,
                                         "info Workflow succeeded"}));

    // The delivered picture's row has the link; a copy is a row of its own beside the original's.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        // Polled until the history has the expected rows; the delivered row must have the link and
        // the delivered file's size, and any other row must be the original without a link.
        const QList<HistoryRecord> records = test::waitFor(m_history->records(HistoryQuery{}));
        if (records.size() != rows)
            return false;
        for (const HistoryRecord &row : records) {
            const QString path = row.item.localFileURL.toLocalFile();
            if (path == delivered
                && (row.item.remoteLocation != link || row.item.fileSizeBytes != QFileInfo(delivered).size()))
                return false;
            if (path != delivered && (path != original || row.item.remoteLocation))
                return false;
        }
        return true;
    }(), 10000);
}

// An edited picture written over a capture from the history: the same row, the same file, a new
// upload and link; the old upload is left where it is.
void WorkflowTest::editedOverTheOriginalKeepsItsRow()
{
    using Reply = test::RecordingHttpServer::Reply;
    // A real picture, so the edit written over it changes the file's size.
    m_capture->picture = realPng();
    m_state->setActiveUploadProvider(UploadProviderType::customEndpoint);
    m_server.script({Reply{200, "{\"url\":\"https://example.test/s/first\"}"},
                     Reply{200, "{\"url\":\"https://example.test/s/edited\"}"}});
    auto runner = makeRunner();
    runner->start(CaptureMode::selectedArea);
    QTRY_COMPARE_WITH_TIMEOUT(m_state->lastCaptureState().kind(), CaptureState::Case::success, 20000);
    const QString original = QDir(m_capturesFolder).filePath(savedFiles().value(0));
    // Waits until the first upload's link is in the history before taking the row as it was.
    QTRY_COMPARE_WITH_TIMEOUT(test::waitFor(m_history->records(HistoryQuery{})).value(0).item.remoteLocation,
                              std::optional<QString>(QStringLiteral("https://example.test/s/first")), 10000);
    const HistoryRecord before = test::waitFor(m_history->records(HistoryQuery{})).value(0);

    QImage edited(200, 100, QImage::Format_RGB32);
    edited.fill(Qt::black);
    // writeOverOriginal replaces the capture's file with the 200 by 100 picture.
    writeOverOriginal(edited, original);
    QList<CaptureState> states;
    // The true flag marks the file as written over the capture; the history's existing row is then
    // expected to change rather than a new one appear.
    runner->deliverEdited(EditedFile{QUrl::fromLocalFile(original), true}, CaptureMode::selectedArea,
                          [&states](const CaptureState &state) { states.append(state); });
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().endsRun(), 20000);
    QCOMPARE(describe(states),
             QStringLiteral("uploading > copyingToClipboard > success(customEndpoint, https://example.test/s/edited)"));
    QCOMPARE(m_server.requests().size(), 2);
    QVERIFY(m_server.requests()[1].body.contains(fileBytes(original)));
    QCOMPARE(m_clipboard->texts.last(), QStringLiteral("https://example.test/s/edited"));
    // Still one saved file: nothing was copied.
    QCOMPARE(savedFiles().size(), 1);
    QCOMPARE(QImage(original).size(), QSize(200, 100));
    // Still one row, the same one: the new link, the new size, thumbnails made again.
    QTRY_VERIFY_WITH_TIMEOUT(test::waitFor(m_history->records(HistoryQuery{})).value(0).item.remoteLocation
                                 == QStringLiteral("https://example.test/s/edited"), 10000);
    const QList<HistoryRecord> rows = test::waitFor(m_history->records(HistoryQuery{}));
    QCOMPARE(rows.size(), 1);
    // The same id and creation time, but the new size and a new thumbnail key.
    QCOMPARE(rows[0].item.id, before.item.id);
    QCOMPARE(rows[0].item.createdAt, before.item.createdAt);
    QCOMPARE(rows[0].item.fileSizeBytes, QFileInfo(original).size());
    QVERIFY(rows[0].item.fileSizeBytes != before.item.fileSizeBytes);
    QVERIFY(rows[0].thumbnailKey != before.thumbnailKey);

    // A file the history does not know (an edit from the command line) gets a row.
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere.png"));
    // A picture outside the captures folder, unknown to the history.
    QVERIFY(edited.save(elsewhere));
    states.clear();
    // A reply for this third upload.
    m_server.script({Reply{200, "{\"url\":\"https://example.test/s/third\"}"}});
    runner->deliverEdited(EditedFile{QUrl::fromLocalFile(elsewhere), true}, CaptureMode::selectedArea,
                          [&states](const CaptureState &state) { states.append(state); });
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().endsRun(), 20000);
    // Its row is found by path and must hold the third link.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (const HistoryRecord &row : test::waitFor(m_history->records(HistoryQuery{})))
            if (row.item.localFileURL.toLocalFile() == elsewhere)
                return row.item.remoteLocation == QStringLiteral("https://example.test/s/third");
        return false;
    }(), 10000);
}

QTEST_MAIN(WorkflowTest)
#include "tst_workflow.moc"
