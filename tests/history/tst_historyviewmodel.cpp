/*
 * Runs HistoryViewModel over a real SQLite history store kept in a temporary folder, with hooks
 * that record the URLs they are given and an upload remover whose fields decide whether it
 * refuses. Each test first adds captures with addCapture, each with a real PNG file and an upload
 * status, then calls makeViewModel, which waits for the first load. init builds a fresh folder,
 * store and thumbnail cache for every test, and cleanup destroys the view model before the store.
 * Some tests load the QML HistoryView through showView and press keys or accessibility actions on
 * it. The clipboard tests run only under X11.
 */
#include <QAccessible>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/Logging.h"
#include "history/HistoryListModel.h"
#include "history/HistoryPresentation.h"
#include "history/HistoryViewModel.h"
#include "history/SQLiteCaptureHistoryStore.h"
#include "history/ThumbnailCache.h"
#include "stubs/Stubs.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"

// The "Recent Captures" window's view model without its window, over a real history file: the
// rows it shows, the filters, and every action on a row, the clipboard read back as another
// program reads it.
using namespace glimra;

namespace {

// Takes uploads off, or refuses as told.
class ScriptedRemover : public UploadRemover
{
public:
    // When set, remove throws an uploadFailed error with this text, and the record's id is not
    // added to removed.
    std::optional<QString> refusal;
    // Returned by cannotRemove whatever the record, so one setting makes every row's upload count
    // as one that cannot be removed.
    std::optional<QString> cannot;
    // Ids of the records whose remote removal finished, in the order remove was called.
    QList<QUuid> removed;

    // Ignores the record, so every row gets the same answer.
    std::optional<QString> cannotRemove(const HistoryRecord &) const override { return cannot; }
    // The record is taken by value, so the coroutine frame holds its own copy while it runs.
    QCoro::Task<> remove(HistoryRecord record) override
    {
        // The throw comes before the append, so a refused delete leaves removed unchanged.
        if (refusal)
            throw AppError::uploadFailed(*refusal);
        removed.append(record.item.id);
        co_return;
    }
};

// Only revealInFinder is overridden; it records each URL it is asked to show.
class RecordingFiles : public StubFileStorageService
{
public:
    QList<QUrl> revealed;
    QCoro::Task<> revealInFinder(QUrl fileURL) override
    {
        // The reveal runs as a coroutine, so callers read revealed only after waiting.
        revealed.append(fileURL);
        co_return;
    }
};

// Encodes a solid-colour image of the given size as PNG bytes in memory. The capture files are
// real images, so the thumbnail cache can read them and the clipboard image can be compared byte
// for byte with the file.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before QImage::save can put the PNG into bytes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class HistoryViewModelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void newestFirstAndFollowingTheStore();
    void pagesAsTheListScrolls();
    void endReadsEveryRow();
    void listKeys_data();
    void listKeys();
    void filters_data();
    void filters();
    void expiredAndMissing();
    void copyLinkAndImage();
    void enterCopiesLinkOrImage();
    void openAndShowInFolder();
    void retryOnlyForFailures();
    void deleteRemovesFileThumbnailsAndRow();
    void refusedRemoteDeleteKeepsTheRowAndSaysWhy();
    void uploadThatCannotBeRemovedIsSaidFirst();
    void damagedHistoryIsToldOnce();
    void screenReaderPressActsOnce();
    void shownRowLosesItsErrorOnceUploaded();
    void deleteQuestionOnItsOwnPanel();

private:
    // A saved capture file and its row.
    HistoryRecord addCapture(const QString &name, qint64 secondsAgo, UploadUpdate update = {UploadStatus::skipped(), UploadProviderType::local, {}});
    // Builds a view model over the current store and replaces any earlier one. It returns only
    // after the first load has finished.
    void makeViewModel();
    // The history window's content over the view model.
    std::unique_ptr<QQuickWindow> showView(QQmlEngine &engine);
    HistoryListModel &model() { return *m_viewModel->model(); }
    // Reads one role of one row as a string; a role with no value reads as an empty string.
    QString text(int row, int role) { return model().data(model().index(row), role).toString(); }

    // Holds the database, the capture files and the thumbnails. init replaces it for every test,
    // which deletes the previous folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SQLiteCaptureHistoryStore> m_store;
    // Shared with the view model, which gets it for two provider types.
    std::shared_ptr<ScriptedRemover> m_remover;
    std::shared_ptr<ThumbnailCache> m_thumbnails;
    // Lives across tests, so init clears what it recorded.
    RecordingFiles m_files;
    // The URLs passed to the retry, open and edit hooks, in call order.
    QList<QUrl> m_retried;
    QList<QUrl> m_opened;
    QList<QUrl> m_edited;
    std::unique_ptr<HistoryViewModel> m_viewModel;
    // Set once in init. Capture dates are computed from it and the view model's clock returns it,
    // so ages and link expiry are measured against one fixed instant.
    QDateTime m_now;
};

// Each test starts with an empty history, thumbnail cache and set of recorded calls.
void HistoryViewModelTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The database sits in a "data" subfolder of the temporary folder; damagedHistoryIsToldOnce
    // overwrites the same path.
    m_store = std::make_unique<SQLiteCaptureHistoryStore>(m_dir->filePath(QStringLiteral("data/history.sqlite")));
    m_remover = std::make_shared<ScriptedRemover>();
    m_thumbnails = std::make_shared<ThumbnailCache>(m_dir->filePath(QStringLiteral("thumbnails")));
    m_files.revealed.clear();
    m_retried.clear();
    m_opened.clear();
    m_edited.clear();
    m_now = QDateTime::currentDateTime();
}

// The view model was built over *m_store, so it is destroyed before the store.
void HistoryViewModelTest::cleanup()
{
    m_viewModel.reset();
    m_store.reset();
}

// Writes a 160x100 PNG named name into the temporary folder, adds a record dated secondsAgo before
// m_now, and then sets its upload status. By default the upload is skipped and the destination is
// local. Returns the record as the store reads it back.
HistoryRecord HistoryViewModelTest::addCapture(const QString &name, qint64 secondsAgo, UploadUpdate update)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(pngBytes(160, 100));
    file.close();
    HistoryRecord record;
    record.item.id = QUuid::createUuid();
    record.item.localFileURL = QUrl::fromLocalFile(path);
    record.item.createdAt = m_now.addSecs(-secondsAgo);
    record.item.uploadProvider = update.provider;
    // The thumbnail file name is built from this key; the delete test expects "<key>-96x60.png".
    record.thumbnailKey = record.item.id.toString(QUuid::WithoutBraces);
    m_store->add(record);
    // The status is a separate write, keyed by the file's URL rather than by the id.
    m_store->setUploadStatus(record.item.localFileURL, update);
    // Blocks until the read finishes and assumes the record was found.
    return *test::waitFor(m_store->record(record.item.id));
}

void HistoryViewModelTest::makeViewModel()
{
    // Only the customEndpoint and sftp destinations get a remover, and both get the same one, so a
    // test's setting on m_remover applies to both.
    HistoryViewModel::Parts parts{
        .files = m_files,
        .retryUpload = [this](QUrl file) { m_retried.append(file); },
        .removers = {{UploadProviderType::customEndpoint, m_remover}, {UploadProviderType::sftp, m_remover}},
        .thumbnails = m_thumbnails,
        .openFile = [this](QUrl file) { m_opened.append(file); return true; },
        .now = [this] { return m_now; },
        .edit = [this](QUrl file) { m_edited.append(file); },
    };
    // The new view model is built before the old one is released, so the two briefly exist side by
    // side.
    m_viewModel = std::make_unique<HistoryViewModel>(*m_store, std::move(parts));
    // Loading is asynchronous; QTRY_VERIFY processes events until it ends, up to the default
    // timeout.
    QTRY_VERIFY(!model().loading());
}

void HistoryViewModelTest::newestFirstAndFollowingTheStore()
{
    // Two hours old against one minute old, so newer.png is row 0 and older.png is row 1.
    addCapture(QStringLiteral("older.png"), 7200);
    addCapture(QStringLiteral("newer.png"), 60,
               {UploadStatus::success({QStringLiteral("https://shots.example/f/1.png"), UploadProviderType::customEndpoint}),
                UploadProviderType::customEndpoint, {}});
    makeViewModel();
    QCOMPARE(model().rowCount(), 2);
    QCOMPARE(text(0, HistoryListModel::TitleRole), QStringLiteral("newer.png"));
    QCOMPARE(text(0, HistoryListModel::DestinationRole), QStringLiteral("App Cloud"));
    QCOMPARE(text(0, HistoryListModel::StateTextRole), QStringLiteral("Uploaded"));
    // An uploaded row's location is its link.
    QCOMPARE(text(0, HistoryListModel::LocationRole), QStringLiteral("https://shots.example/f/1.png"));
    QVERIFY(text(0, HistoryListModel::TimeRole).startsWith(QStringLiteral("Today ")));
    QCOMPARE(text(1, HistoryListModel::StateTextRole), QStringLiteral("Saved locally"));
    // A local row's location is the plain file path, not a file URL.
    QCOMPARE(text(1, HistoryListModel::LocationRole), m_dir->filePath(QStringLiteral("older.png")));
    // No empty-list text while rows are shown.
    QCOMPARE(m_viewModel->emptyText(), QString());

    // A capture made while the window is open comes in at the top and follows its upload.
    const HistoryRecord fresh = addCapture(QStringLiteral("fresh.png"), 0, {UploadStatus::uploading(), UploadProviderType::sftp, {}});
    QTRY_COMPARE(model().rowCount(), 3);
    QCOMPARE(text(0, HistoryListModel::TitleRole), QStringLiteral("fresh.png"));
    // The state text ends in a single ellipsis character, not three dots.
    QCOMPARE(text(0, HistoryListModel::StateTextRole), QString::fromUtf8("Uploading\u2026"));
    m_store->setUploadStatus(fresh.item.localFileURL,
                             {UploadStatus::failed(AppError::networkFailed(QStringLiteral("Connection refused"))),
                              UploadProviderType::sftp, {}});
    QTRY_COMPARE(text(0, HistoryListModel::StateTextRole), QStringLiteral("Upload failed"));
    // The detail is the error's kind followed by its message.
    QCOMPARE(text(0, HistoryListModel::DetailRole), QStringLiteral("Network Error: Connection refused"));
    // A removal made directly in the store also drops the row.
    test::waitFor(m_store->remove(fresh.item.id));
    QTRY_COMPARE(model().rowCount(), 2);
}

void HistoryViewModelTest::pagesAsTheListScrolls()
{
    // The records have no files, so every row reads as missing. After the first fetch the test
    // expects 2 × pageSize rows and after the second all 250, so it only holds while pageSize is
    // between 84 and 125.
    for (int i = 0; i < 250; ++i) {
        HistoryRecord record;
        record.item.id = QUuid::createUuid();
        record.item.localFileURL = QUrl::fromLocalFile(QStringLiteral("/captures/%1.png").arg(i));
        // Record i is i seconds old, so newest first puts i.png at row i.
        record.item.createdAt = m_now.addSecs(-i);
        m_store->add(record);
    }
    makeViewModel();
    // The first load reads exactly one page.
    QCOMPARE(model().rowCount(), HistoryListModel::pageSize);
    QVERIFY(model().canFetchMore({}));
    model().fetchMore({});
    QTRY_COMPARE(model().rowCount(), 2 * HistoryListModel::pageSize);
    model().fetchMore({});
    QTRY_COMPARE(model().rowCount(), 250);
    QTRY_VERIFY(!model().canFetchMore({}));
    QCOMPARE(text(249, HistoryListModel::TitleRole), QStringLiteral("249.png"));
    // Files that are not there show as missing.
    QVERIFY(model().data(model().index(0), HistoryListModel::MissingRole).toBool());
}

// End goes to the oldest capture, not the last one of the pages read so far; asked while the first
// page is still being read, it waits for it.
void HistoryViewModelTest::endReadsEveryRow()
{
    // Each capture i is i seconds old, so 249.png is the oldest and the last row.
    for (int i = 0; i < 250; ++i)
        addCapture(QStringLiteral("%1.png").arg(i), i);
    makeViewModel();
    QSignalSpy shown(m_viewModel.get(), &HistoryViewModel::rowToShow);
    // ".png" matches every title, but setting it starts a new load. The showLastRow call right
    // after must therefore wait for that load.
    m_viewModel->setSearchText(QStringLiteral(".png"));
    m_viewModel->showLastRow();
    // rowToShow carries the row the list should move to, here the last index, 249.
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toInt(), 249);
    // Finding the end read every row, not just the pages fetched so far.
    QCOMPARE(model().rowCount(), 250);
    QCOMPARE(text(249, HistoryListModel::TitleRole), QStringLiteral("249.png"));
    QVERIFY(!model().canFetchMore({}));
    // Once everything is read, End answers at once.
    m_viewModel->showLastRow();
    // Not a QTRY: with nothing left to read, the signal is sent during the call.
    QCOMPARE(shown.size(), 2);
    // A new filter forgets an End not yet answered.
    m_viewModel->setSearchText(QStringLiteral("1"));
    // This End is still pending when the next filter starts another load.
    m_viewModel->showLastRow();
    m_viewModel->setSearchText(QStringLiteral("2"));
    QTRY_VERIFY(!model().loading());
    // Gives a late rowToShow the chance to arrive after loading ends; the count must stay 2.
    QTest::qWait(50);
    QCOMPARE(shown.size(), 2);
}

void HistoryViewModelTest::listKeys_data()
{
    // The keys to press in order, and the row expected to be current afterwards.
    QTest::addColumn<QList<int>>("keys");
    // A value of zero or more is the exact row. Any negative value means one page, measured at run
    // time: 149 − page when the first key is End, otherwise page.
    QTest::addColumn<int>("current");
    QTest::newRow("Down twice") << QList<int>{Qt::Key_Down, Qt::Key_Down} << 2;
    // 150 captures, so the last row is 149.
    QTest::newRow("End") << QList<int>{Qt::Key_End} << 149;
    QTest::newRow("End, then Home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 0;
    QTest::newRow("Page Up at the top") << QList<int>{Qt::Key_PageUp} << 0;
    // Page Down on the last row stays there.
    QTest::newRow("Page Down at the bottom") << QList<int>{Qt::Key_End, Qt::Key_PageDown} << 149;
    QTest::newRow("End, then Page Up") << QList<int>{Qt::Key_End, Qt::Key_PageUp} << -1;
    QTest::newRow("Page Down") << QList<int>{Qt::Key_PageDown} << -2;
}

// The list's keys on the window itself. A page is what the list shows, so a negative figure asks
// for that many pages from the start (or, after End, back from the last row).
void HistoryViewModelTest::listKeys()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, current);
    // 150 rows is more than one page of the model, so End has to read past the first page.
    for (int i = 0; i < 150; ++i)
        addCapture(QStringLiteral("%1.png").arg(i), i);
    makeViewModel();
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = showView(engine);
    QVERIFY(window);
    auto *list = qobject_cast<QQuickItem *>(test::findByName(window->contentItem(), QStringLiteral("captureList")));
    QVERIFY(list);
    // The list makes row 0 current once the first load is shown.
    QTRY_COMPARE(list->property("currentIndex").toInt(), 0);
    // keyClick on the window delivers keys to the item with active focus, so the list must have it
    // first.
    list->forceActiveFocus();
    QTRY_VERIFY(list->hasActiveFocus());
    for (const int key : keys) {
        QTest::keyClick(window.get(), Qt::Key(key));
        // End may need further pages read asynchronously, so the next key waits until it has
        // landed on the last row.
        if (key == Qt::Key_End)
            QTRY_COMPARE(list->property("currentIndex").toInt(), 149);
    }
    auto *row = qvariant_cast<QQuickItem *>(list->property("currentItem"));
    QVERIFY(row);
    // Rows that fit in the list's height, truncated. For example, a 400-pixel list with 60-pixel
    // rows and 4 pixels of spacing gives 400 / 64 = 6.25, so 6.
    const int page = int(list->height() / (row->height() + list->property("spacing").toReal()));
    // With a page of one row, paging could not be told apart from single steps.
    QVERIFY(page > 1);
    const int expected = current >= 0 ? current : keys.first() == Qt::Key_End ? 149 - page : page;
    QCOMPARE(list->property("currentIndex").toInt(), expected);
    // The current row is on the screen.
    const QRectF shown = row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
    QVERIFY2(shown.top() >= -0.5 && shown.bottom() <= list->height() + 0.5,
             qPrintable(QStringLiteral("row %1 at %2..%3 of %4").arg(expected).arg(shown.top()).arg(shown.bottom()).arg(list->height())));
}

void HistoryViewModelTest::filters_data()
{
    // Index into destinationOptions: 0 is all, then the listed destinations in order.
    QTest::addColumn<int>("destination");
    // Index into stateOptions: 0 all, 1 Uploaded, 2 Link expired, 3 Failed, 4 Uploading, 5 Saved
    // locally.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("shown");
    // Newest first by age in seconds: e 5, d 10, c 20, b 30, a 40, h 45, s 50.
    QTest::newRow("everything") << 0 << 0 << "" << QStringList{"e.png", "d.png", "c.png", "b.png", "a.png", "h.png", "s.png"};
    QTest::newRow("App Cloud") << 1 << 0 << "" << QStringList{"e.png", "c.png", "b.png"};
    QTest::newRow("SFTP") << 2 << 0 << "" << QStringList{"d.png"};
    QTest::newRow("S3") << 3 << 0 << "" << QStringList{"s.png"};
    QTest::newRow("HTTP") << 4 << 0 << "" << QStringList{"h.png"};
    QTest::newRow("Local") << 5 << 0 << "" << QStringList{"a.png"};
    // c and h are the two failed uploads.
    QTest::newRow("failed") << 0 << 3 << "" << QStringList{"c.png", "h.png"};
    // Uploaded: the links that still work, those without an end included.
    QTest::newRow("uploaded") << 0 << 1 << "" << QStringList{"d.png", "b.png", "s.png"};
    QTest::newRow("uploaded App Cloud") << 1 << 1 << "" << QStringList{"b.png"};
    QTest::newRow("link expired") << 0 << 2 << "" << QStringList{"e.png"};
    // The only expired link, e.png's, went to App Cloud, not SFTP.
    QTest::newRow("link expired SFTP") << 2 << 2 << "" << QStringList();
    QTest::newRow("saved locally") << 0 << 5 << "" << QStringList{"a.png"};
    // The search text matches b's link, not its title.
    QTest::newRow("a link's text") << 0 << 0 << "f/BBB" << QStringList{"b.png"};
    // The only local capture never failed, so Local with Failed shows nothing.
    QTest::newRow("nothing matches") << 5 << 3 << "" << QStringList();
}

void HistoryViewModelTest::filters()
{
    QFETCH(int, destination);
    QFETCH(int, state);
    QFETCH(QString, search);
    QFETCH(QStringList, shown);
    addCapture(QStringLiteral("s.png"), 50,
               {UploadStatus::success({QStringLiteral("https://bucket.example/glimra/s.png"), UploadProviderType::s3}),
                UploadProviderType::s3, {}});
    addCapture(QStringLiteral("h.png"), 45,
               {UploadStatus::failed(AppError::uploadFailed(QStringLiteral("HTTP 502"))), UploadProviderType::customHTTP, {}});
    addCapture(QStringLiteral("a.png"), 40);
    // b.png's link ends tomorrow.
    addCapture(QStringLiteral("b.png"), 30,
               {UploadStatus::success({QStringLiteral("https://shots.example/f/BBB.png"), UploadProviderType::customEndpoint}),
                UploadProviderType::customEndpoint, {std::nullopt, m_now.addDays(1)}});
    addCapture(QStringLiteral("c.png"), 20,
               {UploadStatus::failed(AppError::uploadFailed(QStringLiteral("HTTP 503"))), UploadProviderType::customEndpoint, {}});
    addCapture(QStringLiteral("d.png"), 10,
               {UploadStatus::success({QStringLiteral("sftp://h:22/up/d.png"), UploadProviderType::sftp}), UploadProviderType::sftp, {}});
    // e.png's link ended a minute ago.
    addCapture(QStringLiteral("e.png"), 5,
               {UploadStatus::success({QStringLiteral("https://shots.example/f/EEE.png"), UploadProviderType::customEndpoint}),
                UploadProviderType::customEndpoint, {std::nullopt, m_now.addSecs(-60)}});
    makeViewModel();
    // Both option lists have the same order whatever the history holds; the filter indexes refer
    // to that order.
    QCOMPARE(m_viewModel->destinationOptions(), (QStringList{"All destinations", "App Cloud", "SFTP", "S3", "HTTP", "Local"}));
    QCOMPARE(m_viewModel->stateOptions(),
             (QStringList{"All states", "Uploaded", "Link expired", "Failed", "Uploading", "Saved locally"}));
    m_viewModel->setDestinationFilter(destination);
    m_viewModel->setStateFilter(state);
    m_viewModel->setSearchText(search);
    // Each filter change reloads asynchronously.
    QTRY_VERIFY(!model().loading());
    QStringList titles;
    for (int row = 0; row < model().rowCount(); ++row)
        titles.append(text(row, HistoryListModel::TitleRole));
    QCOMPARE(titles, shown);
    // When filters hide every row, the text differs from the one for an empty history.
    QCOMPARE(m_viewModel->emptyText(), shown.isEmpty() ? QStringLiteral("No capture matches.") : QString());
}

void HistoryViewModelTest::expiredAndMissing()
{
    // A link that stopped working 10 seconds before m_now.
    const UploadDetails expired{QUrl(QStringLiteral("https://shots.example/d/x")), m_now.addSecs(-10)};
    const HistoryRecord gone = addCapture(
        QStringLiteral("gone.png"), 20,
        {UploadStatus::failed(AppError::uploadFailed(QStringLiteral("HTTP 503"))), UploadProviderType::customEndpoint, {}});
    addCapture(QStringLiteral("old.png"), 10,
               {UploadStatus::success({QStringLiteral("https://shots.example/f/old.png"), UploadProviderType::customEndpoint}),
                UploadProviderType::customEndpoint, expired});
    makeViewModel();
    // old.png is 10 seconds old, so it is row 0; gone.png is row 1.
    QCOMPARE(text(0, HistoryListModel::StateTextRole), QStringLiteral("Link expired"));
    QVERIFY(text(0, HistoryListModel::DetailRole).startsWith(QStringLiteral("The link stopped working on ")));
    // An expired link cannot be copied even though the file is still there.
    QVERIFY(!m_viewModel->canCopyLink(0));
    QVERIFY(m_viewModel->fileAvailable(0));

    // A failed row whose file is present can be retried.
    QVERIFY(m_viewModel->canRetry(1));
    // Moved away outside Glimra while the window is open.
    QVERIFY(QFile::rename(gone.item.localFileURL.toLocalFile(), m_dir->filePath(QStringLiteral("moved.png"))));
    // Makes the view model read the missing flag of its rows again after the rename.
    m_viewModel->recheckFiles();
    QVERIFY(model().data(model().index(1), HistoryListModel::MissingRole).toBool());
    QVERIFY(!m_viewModel->canRetry(1));
    QVERIFY(!m_viewModel->fileAvailable(1));
    // A missing file has no thumbnail.
    QCOMPARE(text(1, HistoryListModel::ThumbnailRole), QString());
    // Actions on a missing row do nothing; here the retry hook must not be called.
    m_viewModel->retryUpload(1);
    m_viewModel->copyImage(1);
    QVERIFY(m_retried.isEmpty());
}

void HistoryViewModelTest::copyLinkAndImage()
{
    // test::readClipboard asks the X11 clipboard for a target such as UTF8_STRING or image/png.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server for its clipboard");
    // The remote path holds a space and a "#"; the copied text must keep them as typed, with no
    // host, port or percent escapes.
    const HistoryRecord sftp = addCapture(
        QStringLiteral("s.png"), 20,
        {UploadStatus::success({QStringLiteral("sftp://127.0.0.1:2222/home/u/up/s #1.png"), UploadProviderType::sftp}),
         UploadProviderType::sftp, {}});
    addCapture(QStringLiteral("c.png"), 10,
               {UploadStatus::success({QStringLiteral("https://shots.example/f/1797263746-AbC.png"),
                                       UploadProviderType::customEndpoint}),
                UploadProviderType::customEndpoint, {}});
    // Rows by age: l.png 0, c.png 1, s.png 2.
    addCapture(QStringLiteral("l.png"), 5);
    makeViewModel();

    m_viewModel->copyLink(1);
    QCOMPARE(test::readClipboard(QStringLiteral("UTF8_STRING")), QByteArray("https://shots.example/f/1797263746-AbC.png"));
    QCOMPARE(m_viewModel->message(), QStringLiteral("Link copied"));
    // An SFTP upload's link is its remote path, as the capture's own clipboard text was.
    m_viewModel->copyLink(2);
    QCOMPARE(test::readClipboard(QStringLiteral("UTF8_STRING")), QByteArray("/home/u/up/s #1.png"));
    // A local capture has no link: the clipboard keeps what it had.
    QVERIFY(!m_viewModel->canCopyLink(0));
    m_viewModel->copyLink(0);
    // Still the SFTP path from before.
    QCOMPARE(test::readClipboard(QStringLiteral("UTF8_STRING")), QByteArray("/home/u/up/s #1.png"));

    m_viewModel->copyImage(2);
    QFile file(sftp.item.localFileURL.toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The clipboard's PNG must be the file's own bytes.
    QCOMPARE(test::readClipboard(QStringLiteral("image/png")), file.readAll());
    QCOMPARE(m_viewModel->message(), QStringLiteral("Image copied"));
}

// Enter copies what the row has: the link, else the image, else it says why nothing.
void HistoryViewModelTest::enterCopiesLinkOrImage()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server for its clipboard");
    // Rows by age: c.png 0, l.png 1, gone.png 2.
    const HistoryRecord gone = addCapture(QStringLiteral("gone.png"), 30);
    const HistoryRecord local = addCapture(QStringLiteral("l.png"), 20);
    addCapture(QStringLiteral("c.png"), 10,
               {UploadStatus::success({QStringLiteral("https://shots.example/f/1.png"), UploadProviderType::customEndpoint}),
                UploadProviderType::customEndpoint, {}});
    // Removed before the view model is built, so its first load already sees the file as missing.
    QVERIFY(QFile::remove(gone.item.localFileURL.toLocalFile()));
    makeViewModel();

    m_viewModel->copyLinkOrImage(0);
    QCOMPARE(test::readClipboard(QStringLiteral("UTF8_STRING")), QByteArray("https://shots.example/f/1.png"));
    QCOMPARE(m_viewModel->message(), QStringLiteral("Link copied"));

    m_viewModel->copyLinkOrImage(1);
    QFile file(local.item.localFileURL.toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    QCOMPARE(test::readClipboard(QStringLiteral("image/png")), image);
    QCOMPARE(m_viewModel->message(), QStringLiteral("Image copied"));

    // The clipboard keeps what it had.
    m_viewModel->copyLinkOrImage(2);
    QCOMPARE(m_viewModel->message(), QStringLiteral("Nothing to copy: the file is missing and there is no link"));
    // The image copied for row 1 is still there.
    QCOMPARE(test::readClipboard(QStringLiteral("image/png")), image);
}

void HistoryViewModelTest::openAndShowInFolder()
{
    const HistoryRecord record = addCapture(QStringLiteral("a.png"), 1);
    makeViewModel();
    // Opening and editing go to the hooks at once; showing in the folder goes through the file
    // service's coroutine, hence the QTRY on the last line.
    m_viewModel->open(0);
    m_viewModel->showInFolder(0);
    m_viewModel->edit(0);
    QCOMPARE(m_opened, QList<QUrl>{record.item.localFileURL});
    QCOMPARE(m_edited, QList<QUrl>{record.item.localFileURL});
    // A row out of range, or one whose file is gone, opens no editor.
    m_viewModel->edit(5);
    QVERIFY(QFile::remove(record.item.localFileURL.toLocalFile()));
    m_viewModel->recheckFiles();
    m_viewModel->edit(0);
    // Still only the edit from before the file was removed.
    QCOMPARE(m_edited.size(), 1);
    QTRY_COMPARE(m_files.revealed, QList<QUrl>{record.item.localFileURL});
}

void HistoryViewModelTest::retryOnlyForFailures()
{
    // The failure is a configuration error, not a network one; it still counts as a failure that
    // can be retried.
    const HistoryRecord failed = addCapture(
        QStringLiteral("f.png"), 20,
        {UploadStatus::failed(AppError::invalidConfiguration(QStringLiteral("SFTP password is missing"))), UploadProviderType::sftp, {}});
    addCapture(QStringLiteral("l.png"), 10);
    makeViewModel();
    // Rows by age: l.png 0, f.png 1.
    QCOMPARE(text(1, HistoryListModel::DetailRole), QStringLiteral("Invalid Configuration: SFTP password is missing"));
    QVERIFY(!m_viewModel->canRetry(0));
    m_viewModel->retryUpload(0);
    QVERIFY(m_retried.isEmpty());
    // The retry hook gets the capture's file URL.
    m_viewModel->retryUpload(1);
    QCOMPARE(m_retried, QList<QUrl>{failed.item.localFileURL});
}

void HistoryViewModelTest::deleteRemovesFileThumbnailsAndRow()
{
    const HistoryRecord kept = addCapture(QStringLiteral("kept.png"), 20);
    const HistoryRecord uploaded = addCapture(
        QStringLiteral("up.png"), 10,
        {UploadStatus::success({QStringLiteral("https://shots.example/f/1.png"), UploadProviderType::customEndpoint}),
         UploadProviderType::customEndpoint, {QUrl(QStringLiteral("https://shots.example/d/1")), std::nullopt}});
    // Requesting thumbnails now fills the cache folder, so the test can check that only the
    // deleted capture's file goes.
    QVERIFY(!m_thumbnails->thumbnail(uploaded.thumbnailKey, uploaded.item.localFileURL.toLocalFile(), QSize(96, 60)).isNull());
    QVERIFY(!m_thumbnails->thumbnail(kept.thumbnailKey, kept.item.localFileURL.toLocalFile(), QSize(96, 60)).isNull());
    makeViewModel();

    // Only sets the question; nothing is removed before confirmDeletion.
    m_viewModel->requestDeletion(0);
    QCOMPARE(m_viewModel->deletionQuestion(),
             QStringLiteral("up.png is removed from this computer. The upload to App Cloud is deleted too, and its link stops working."));
    // Cancelled: nothing happens.
    m_viewModel->cancelDeletion();
    QCOMPARE(m_viewModel->deletionQuestion(), QString());
    QVERIFY(QFile::exists(uploaded.item.localFileURL.toLocalFile()));

    m_viewModel->requestDeletion(0);
    m_viewModel->confirmDeletion();
    // Deletion is asynchronous; the row goes when it finishes.
    QTRY_COMPARE(model().rowCount(), 1);
    QCOMPARE(m_remover->removed, QList<QUuid>{uploaded.item.id});
    QVERIFY(!QFile::exists(uploaded.item.localFileURL.toLocalFile()));
    // Only the kept capture's 96x60 thumbnail file is left.
    QCOMPARE(QDir(m_thumbnails->folder()).entryList(QDir::Files), QStringList{kept.thumbnailKey + QStringLiteral("-96x60.png")});
    QCOMPARE(test::waitFor(m_store->record(uploaded.item.id)), std::nullopt);
    QCOMPARE(m_viewModel->message(), QStringLiteral("up.png deleted"));

    // A local capture: only the file and the row.
    m_viewModel->requestDeletion(0);
    // A local capture's question has no sentence about an upload.
    QCOMPARE(m_viewModel->deletionQuestion(), QStringLiteral("kept.png is removed from this computer."));
    m_viewModel->confirmDeletion();
    QTRY_COMPARE(model().rowCount(), 0);
    // A local delete does not call the remover, so the count stays at 1.
    QCOMPARE(m_remover->removed.size(), 1);
    // With no captures at all, the text differs from the one shown when filters hide every row.
    QCOMPARE(m_viewModel->emptyText(), QStringLiteral("No captures yet. Your captures and their links appear here."));
}

void HistoryViewModelTest::refusedRemoteDeleteKeepsTheRowAndSaysWhy()
{
    const HistoryRecord uploaded = addCapture(
        QStringLiteral("up.png"), 10,
        {UploadStatus::success({QStringLiteral("https://shots.example/f/1.png"), UploadProviderType::customEndpoint}),
         UploadProviderType::customEndpoint, {QUrl(QStringLiteral("https://shots.example/d/1")), std::nullopt}});
    m_remover->refusal = QStringLiteral("HTTP 503: The server cannot remove captures right now; try again later");
    makeViewModel();
    // Created before the delete so that it collects the log lines written during it.
    logging::LogCapture log;
    m_viewModel->requestDeletion(0);
    m_viewModel->confirmDeletion();
    // The destination's name, " refused: ", then the remover's error text.
    const QString why = QStringLiteral("App Cloud refused: HTTP 503: The server cannot remove captures right now; try again later");
    QTRY_COMPARE(text(0, HistoryListModel::DetailRole), QStringLiteral("Not deleted: ") + why);
    QCOMPARE(model().rowCount(), 1);
    QVERIFY(QFile::exists(uploaded.item.localFileURL.toLocalFile()));
    // The reason is also kept in the store's record, not only in the row.
    QCOMPARE(test::waitFor(m_store->record(uploaded.item.id))->removalError, std::optional<QString>(why));
    QCOMPARE(m_viewModel->message(), QStringLiteral("up.png was not deleted. ") + why);
    // The refusal is logged exactly once.
    QCOMPARE(log.matching(QStringLiteral("Delete failed")).size(), 1);

    // Once the server takes it, the next Delete goes through.
    m_remover->refusal.reset();
    m_viewModel->requestDeletion(0);
    m_viewModel->confirmDeletion();
    QTRY_COMPARE(model().rowCount(), 0);
}

void HistoryViewModelTest::uploadThatCannotBeRemovedIsSaidFirst()
{
    const HistoryRecord uploaded = addCapture(
        QStringLiteral("up.png"), 10,
        {UploadStatus::success({QStringLiteral("sftp://old.example:22/up/up.png"), UploadProviderType::sftp}),
         UploadProviderType::sftp, {}});
    // Makes cannotRemove give this reason for every row.
    m_remover->cannot = QStringLiteral("It went to old.example:22, which is no longer the SFTP server in the settings.");
    makeViewModel();
    m_viewModel->requestDeletion(0);
    // The reason is told in the question, before anything is deleted.
    QCOMPARE(m_viewModel->deletionQuestion(),
             QStringLiteral("up.png is removed from this computer. The upload to SFTP stays there: It went to "
                            "old.example:22, which is no longer the SFTP server in the settings."));
    m_viewModel->confirmDeletion();
    QTRY_COMPARE(model().rowCount(), 0);
    // The remote upload is left alone, but the local file and the row are still deleted.
    QVERIFY(m_remover->removed.isEmpty());
    QVERIFY(!QFile::exists(uploaded.item.localFileURL.toLocalFile()));
}

void HistoryViewModelTest::damagedHistoryIsToldOnce()
{
    // Drops the open store before its file is overwritten.
    m_store.reset();
    const QString path = m_dir->filePath(QStringLiteral("data/history.sqlite"));
    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' where the database should be.
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    m_store = std::make_unique<SQLiteCaptureHistoryStore>(path);
    makeViewModel();
    // The notice is set after loading starts, so the test waits for it.
    QTRY_VERIFY(m_viewModel->notice().startsWith(QStringLiteral("Glimra's capture history was damaged.")));
    m_viewModel->dismissNotice();
    QCOMPARE(m_viewModel->notice(), QString());
    // A second window says nothing more.
    makeViewModel();
    QCOMPARE(m_viewModel->notice(), QString());
}

// Loads an inline QML window of 760x560 pixels holding HistoryView, with the view model handed in
// through a required property. The callers declare the engine before the window, so the window is
// destroyed first.
std::unique_ptr<QQuickWindow> HistoryViewModelTest::showView(QQmlEngine &engine)
{
    return test::showQml(engine, R"(
        import QtQuick
        import Glimra
        Window {
            id: root
            required property HistoryViewModel historyViewModel
            width: 760
            height: 560
            HistoryView {
                anchors.fill: parent
                viewModel: root.historyViewModel
            }
        })",
        {{QStringLiteral("historyViewModel"), QVariant::fromValue(m_viewModel.get())}});
}

// The window's buttons pressed as a screen reader presses them: each press is one action. A Retry
// that ran twice uploaded the capture twice, and the first upload stayed on the server with no row
// that could delete it.
void HistoryViewModelTest::screenReaderPressActsOnce()
{
    addCapture(QStringLiteral("f.png"), 20,
               {UploadStatus::failed(AppError::networkFailed(QStringLiteral("Connection refused"))),
                UploadProviderType::customEndpoint, {}});
    makeViewModel();
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = showView(engine);
    QVERIFY(window);
    QQuickItem *retry = test::findByName(window->contentItem(), QStringLiteral("retryButton"));
    QVERIFY(retry);
    // The button becomes enabled only once the failed row is shown.
    QTRY_VERIFY(retry->isEnabled());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(retry);
    QVERIFY(accessible && accessible->actionInterface());
    // Presses through the accessibility interface, the way a screen reader does.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Exactly one retry for one press.
    QCOMPARE(m_retried.size(), 1);
}

// A row shown in the window follows its capture's upload: a failure's reason goes once the retry
// went through (the list took an empty detail for no value and kept the old one).
void HistoryViewModelTest::shownRowLosesItsErrorOnceUploaded()
{
    const HistoryRecord failed = addCapture(
        QStringLiteral("f.png"), 20,
        {UploadStatus::failed(AppError::networkFailed(QStringLiteral("Connection refused"))), UploadProviderType::customEndpoint, {}});
    makeViewModel();
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = showView(engine);
    QVERIFY(window);
    const QString error = QStringLiteral("Network Error: Connection refused");
    // The failure's text is shown before the status changes.
    QTRY_VERIFY(test::findByText(window->contentItem(), error));
    // Goes through Uploading before success, as a real retry does.
    m_store->setUploadStatus(failed.item.localFileURL, {UploadStatus::uploading(), UploadProviderType::customEndpoint, {}});
    m_store->setUploadStatus(failed.item.localFileURL,
                             {UploadStatus::success({QStringLiteral("https://shots.example/f/1.png"), UploadProviderType::customEndpoint}),
                              UploadProviderType::customEndpoint, {}});
    // The link appears once the success is shown.
    QTRY_VERIFY(test::findByText(window->contentItem(), QStringLiteral("https://shots.example/f/1.png")));
    QCOMPARE(test::findByText(window->contentItem(), error), nullptr);
}

// The question before a Delete stands on a panel of its own over the dimmed window: the panel
// once had no height, and the question's text lay straight on the dimmed list.
void HistoryViewModelTest::deleteQuestionOnItsOwnPanel()
{
    addCapture(QStringLiteral("l.png"), 10);
    makeViewModel();
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = showView(engine);
    QVERIFY(window);
    m_viewModel->requestDeletion(0);
    QQuickItem *confirm = nullptr;
    // The button exists only once the popup is open; the assignment sits in double parentheses
    // inside QTRY_VERIFY.
    QTRY_VERIFY((confirm = test::findByName(window->contentItem(), QStringLiteral("confirmDeleteButton"))));
    // The popup's own item: the one the overlay holds.
    QQuickItem *panel = confirm;
    // Climbs to the item whose parent is the overlay; with no overlay it stops at the top item.
    while (panel->parentItem() && !panel->parentItem()->inherits("QQuickOverlay"))
        panel = panel->parentItem();
    const QRectF button = confirm->mapRectToItem(panel, QRectF(0, 0, confirm->width(), confirm->height()));
    // The button must lie within the panel's own size, so a panel with no height fails. QTRY waits
    // for the popup's layout.
    QTRY_VERIFY2(QRectF(0, 0, panel->width(), panel->height()).contains(button),
                 qPrintable(QStringLiteral("panel %1x%2, button at %3,%4").arg(panel->width()).arg(panel->height())
                                .arg(button.x()).arg(button.y())));
    // Keeps an image of the window with the question shown.
    test::saveScreenshot(window.get(), QStringLiteral("history-delete-question.png"));
}

QTEST_MAIN(HistoryViewModelTest)
#include "tst_historyviewmodel.moc"
