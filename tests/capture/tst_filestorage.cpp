/*
 * Tests the capture file storage against real folders: naming under the stored or default folder,
 * saving, refusing to write through links or over existing names, reporting failures, and
 * revealing a file. init builds the storage over a per-test settings store with a clock that
 * always returns m_now, so every name in a test carries the same timestamp. Each test first calls
 * makeCaptureFileURL for a path, then saveCapture with the bytes. test::waitFor runs each task to
 * its end, and the tests catch the AppError it passes on.
 */
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

#include "capture/MacOSFileStorageService.h"
#include "core/AppState.h"
#include "core/Logging.h"
#include "support/FakeFileManager.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// A folder nobody, root included, can create files in.
const QString kReadOnlyFolder = QStringLiteral("/proc/1");

} // namespace

// Receives what the desktop would open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Every URL handed to open, in order of arrival.
    QList<QUrl> opened;

public slots:
    // Named to match the slot name given to QDesktopServices::setUrlHandler.
    void open(const QUrl &url) { opened.append(url); }
};

// Tests set the save folder key in the store before naming, because the storage reads the folder
// through the store on each call.
class FileStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaultFolderIsPicturesGlimra();
    void storedFolderIsUsedAsItIs_data();
    void storedFolderIsUsedAsItIs();
    void sameSecondKeepsEveryCapture();
    void nothingWrittenThroughOrOverAName_data();
    void nothingWrittenThroughOrOverAName();
    void saveFailures_data();
    void saveFailures();
    void failedWriteLeavesNoFile();
    void revealAsksTheFileManager();
    void revealWithoutFileManagerOpensTheFolder();

private:
    // The fixed time the storage's clock returns throughout a test.
    QDateTime m_now{QDate(2026, 12, 13), QTime(9, 5, 7)};
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::TemporaryDefaults> m_defaults;
    std::unique_ptr<MacOSFileStorageService> m_storage;
};

void FileStorageTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<test::TemporaryDefaults>();
    m_storage = std::make_unique<MacOSFileStorageService>(capturesDirectoryFunction(m_defaults->store()),
                                                          [this] { return m_now; });
}

void FileStorageTest::defaultFolderIsPicturesGlimra()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The default folder is removed first, which shows that naming a capture also creates it.
    QDir(pictures + QStringLiteral("/Glimra")).removeRecursively();
    const QUrl url = test::waitFor(m_storage->makeCaptureFileURL(CaptureMode::fullScreen));
    QCOMPARE(url.toLocalFile(), pictures + QStringLiteral("/Glimra/Glimra_fullscreen_2026-12-13_09-05-07.png"));
    QVERIFY(QFileInfo(pictures + QStringLiteral("/Glimra")).isDir());

    // An empty stored text means the default too.
    m_defaults->store().setString(AppState::saveDirectoryKey, QString());
    QCOMPARE(test::waitFor(m_storage->makeCaptureFileURL(CaptureMode::window)).toLocalFile(),
             pictures + QStringLiteral("/Glimra/Glimra_window_2026-12-13_09-05-07.png"));
}

void FileStorageTest::storedFolderIsUsedAsItIs_data()
{
    // The folder is relative to the temporary directory. "a/b" does not exist yet, so two levels
    // must be created, while "" names the directory itself.
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    QTest::newRow("two levels below an existing folder") << "a/b" << int(CaptureMode::selectedArea)
                                                         << "Glimra_selection_2026-12-13_09-05-07.png";
    QTest::newRow("existing") << "" << int(CaptureMode::window) << "Glimra_window_2026-12-13_09-05-07.png";
}

void FileStorageTest::storedFolderIsUsedAsItIs()
{
    QFETCH(QString, relative);
    QFETCH(int, mode);
    QFETCH(QString, name);
    const QString folder = m_dir->filePath(relative);
    m_defaults->store().setString(AppState::saveDirectoryKey, folder);
    // Captures log lines from here on. Exactly two storage lines are expected, the first with the
    // byte count 9 for "png bytes".
    logging::LogCapture logs;
    const QUrl url = test::waitFor(m_storage->makeCaptureFileURL(CaptureMode(mode)));
    QCOMPARE(url.toLocalFile(), QDir(folder).filePath(name));
    test::waitFor(m_storage->saveCapture(QByteArray("png bytes"), url));
    QFile saved(url.toLocalFile());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("png bytes"));
    QCOMPARE(logs.lines(), (QStringList{
        "com.glimra.app.storage info Saving 9 bytes to " + url.toLocalFile(),
        "com.glimra.app.storage info Save succeeded path=" + url.toLocalFile(),
    }));
}

// With the clock fixed, three captures of one mode share a timestamp. Each later name gets " 2" or
// " 3" before the extension, and each file keeps its own bytes.
void FileStorageTest::sameSecondKeepsEveryCapture()
{
    m_defaults->store().setString(AppState::saveDirectoryKey, m_dir->path());
    QStringList names;
    for (const QByteArray &bytes : {QByteArray("first"), QByteArray("second"), QByteArray("third")}) {
        const QUrl url = test::waitFor(m_storage->makeCaptureFileURL(CaptureMode::window));
        test::waitFor(m_storage->saveCapture(bytes, url));
        names.append(url.fileName());
    }
    QCOMPARE(names, (QStringList{"Glimra_window_2026-12-13_09-05-07.png", "Glimra_window_2026-12-13_09-05-07 2.png",
                                 "Glimra_window_2026-12-13_09-05-07 3.png"}));
    for (const auto &[name, bytes] : {std::pair{names[0], "first"}, {names[1], "second"}, {names[2], "third"}}) {
        QFile saved(m_dir->filePath(name));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray(bytes));
    }
    // Another mode in the same second has a name of its own.
    QCOMPARE(test::waitFor(m_storage->makeCaptureFileURL(CaptureMode::fullScreen)).fileName(),
             "Glimra_fullscreen_2026-12-13_09-05-07.png");
}

// Eight rows: four kinds of entry placed at the capture's name, each planted either before naming
// or between naming and saving.
void FileStorageTest::nothingWrittenThroughOrOverAName_data()
{
    QTest::addColumn<QString>("planted"); // what is put at the capture's name
    QTest::addColumn<bool>("afterNaming"); // put there between naming and saving
    for (const bool after : {false, true}) {
        const char *when = after ? "after naming" : "before naming";
        QTest::addRow("link to a file outside, %s", when) << "link to file" << after;
        QTest::addRow("dangling link to outside, %s", when) << "dangling link" << after;
        QTest::addRow("link to a folder outside, %s", when) << "link to folder" << after;
        QTest::addRow("another capture, %s", when) << "file" << after;
    }
}

// When planted before naming, the storage must skip the taken name and choose the " 2" name. When
// planted after naming, saveCapture must throw rather than follow or replace what appeared.
void FileStorageTest::nothingWrittenThroughOrOverAName()
{
    QFETCH(QString, planted);
    QFETCH(bool, afterNaming);
    const QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    const QString folder = m_dir->filePath(QStringLiteral("Captures"));
    QVERIFY(QDir().mkpath(folder));
    m_defaults->store().setString(AppState::saveDirectoryKey, folder);
    const QString name = QDir(folder).filePath(QStringLiteral("Glimra_fullscreen_2026-12-13_09-05-07.png"));
    // Places at name either an ordinary earlier file or a symbolic link to victim in a separate
    // folder. victim is a file, a folder or nothing, and nothing leaves the link dangling.
    auto plant = [&] {
        if (planted == QLatin1String("file")) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier capture");
            return;
        }
        if (planted == QLatin1String("link to file")) {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        } else if (planted == QLatin1String("link to folder")) {
            QVERIFY(QDir().mkpath(victim));
        }
        QVERIFY(QFile::link(victim, name));
    };
    if (!afterNaming)
        plant();
    const QUrl url = test::waitFor(m_storage->makeCaptureFileURL(CaptureMode::fullScreen));
    if (afterNaming) {
        QCOMPARE(url.toLocalFile(), name);
        plant();
        QVERIFY_THROWS_EXCEPTION(AppError, test::waitFor(m_storage->saveCapture(QByteArray("capture"), url)));
    } else {
        QCOMPARE(url.toLocalFile(), QDir(folder).filePath(QStringLiteral("Glimra_fullscreen_2026-12-13_09-05-07 2.png")));
        test::waitFor(m_storage->saveCapture(QByteArray("capture"), url));
        QFile saved(url.toLocalFile());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("capture"));
        QVERIFY(!QFileInfo(url.toLocalFile()).isSymLink());
    }
    // What was at the name, and whatever a link there points to, is as it was.
    if (planted == QLatin1String("file")) {
        QFile earlier(name);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("earlier capture"));
    } else {
        // The link itself is untouched and still points at victim. The outside folder holds victim
        // only when the row created it.
        QCOMPARE(QFileInfo(name).symLinkTarget(), victim);
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 planted == QLatin1String("dangling link") ? QStringList() : QStringList{"victim"});
        if (planted == QLatin1String("link to file")) {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("keep me"));
        } else if (planted == QLatin1String("link to folder")) {
            QVERIFY(QDir(victim).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        }
    }
    // No temporary file is left beside the captures.
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList expected{QFileInfo(name).fileName()};
    if (!afterNaming)
        expected.append(url.fileName());
    entries.sort();
    expected.sort();
    QCOMPARE(entries, expected);
}

void FileStorageTest::saveFailures_data()
{
    QTest::addColumn<QString>("folder"); // "<file>": a regular file in the way
    QTest::newRow("read-only folder") << kReadOnlyFolder;
    QTest::newRow("cannot be created") << kReadOnlyFolder + "/Glimra";
    QTest::newRow("regular file in the way") << "<file>";
}

void FileStorageTest::saveFailures()
{
    QFETCH(QString, folder);
    if (folder == QLatin1String("<file>")) {
        folder = m_dir->filePath(QStringLiteral("not-a-folder"));
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    m_defaults->store().setString(AppState::saveDirectoryKey, folder);
    logging::LogCapture logs;
    const QUrl url = test::waitFor(m_storage->makeCaptureFileURL(CaptureMode::fullScreen));
    // A save that returns is a test failure. The AppError must be saveFailed, with a non-empty
    // detail that also appears in the error log line.
    try {
        test::waitFor(m_storage->saveCapture(QByteArray("png"), url));
        QFAIL("the save succeeded");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::saveFailed);
        QVERIFY(!error.detail().isEmpty());
        QVERIFY(logs.contains(QStringLiteral("com.glimra.app.storage error Save failed: ") + error.detail()));
    }
    // No file is left at the named path after a failed save.
    QVERIFY(!QFileInfo::exists(url.toLocalFile()));
    if (folder.endsWith(QLatin1String("not-a-folder"))) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }
}

void FileStorageTest::failedWriteLeavesNoFile()
{
    m_defaults->store().setString(AppState::saveDirectoryKey, m_dir->path());
    const QUrl earlier = test::waitFor(m_storage->makeCaptureFileURL(CaptureMode::window));
    test::waitFor(m_storage->saveCapture(QByteArray("earlier capture"), earlier));

    // The disk "fills up" half way through the next write.
    const QUrl url = test::waitFor(m_storage->makeCaptureFileURL(CaptureMode::window));
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which would end the process. With the signal
    // ignored, the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // A 4096-byte cap, far below the 64 KiB written, so the write stops part way.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString detail;
    try {
        test::waitFor(m_storage->saveCapture(QByteArray(64 * 1024, 'x'), url));
    } catch (const AppError &error) {
        if (error.kind() == AppError::Case::saveFailed)
            detail = error.detail();
    }
    // The limit is restored before any QCOMPARE, since a failing compare returns early and would
    // leave the limit in force.
    setrlimit(RLIMIT_FSIZE, &previous);
    QCOMPARE(detail, qt_error_string(EFBIG));
    // Only the earlier capture remains; the partly written file is gone and the earlier one is
    // intact.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{earlier.fileName()});
    QFile saved(earlier.toLocalFile());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("earlier capture"));
}

void FileStorageTest::revealAsksTheFileManager()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs the private D-Bus session of the test command");
    test::FakeFileManager manager;
    QVERIFY(manager.registered());
    // The space in the name checks that the URL sent is fully encoded.
    const QString path = m_dir->filePath(QStringLiteral("Glimra_window 1.png"));
    test::waitFor(m_storage->revealInFinder(QUrl::fromLocalFile(path)));
    QCOMPARE(manager.shown, QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
}

void FileStorageTest::revealWithoutFileManagerOpensTheFolder()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs the private D-Bus session of the test command");
    UrlRecorder recorder;
    // Sends file URLs opened through QDesktopServices to the recorder. The handler is removed
    // before the checks.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    // The file is never created. Only its parent folder is expected to be opened.
    const QString path = m_dir->filePath(QStringLiteral("shot.png"));
    test::waitFor(m_storage->revealInFinder(QUrl::fromLocalFile(path)));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl::fromLocalFile(m_dir->path())});
}

QTEST_MAIN(FileStorageTest)
#include "tst_filestorage.moc"
