/*
 * Checks SQLiteCaptureHistoryStore against an on-disk file. Records come from saved(), which fills
 * one capture with a fresh id. Writes (add, setUploadStatus, replaceFile, remove) are issued on
 * the store and read back through records or record, whose results are taken with test::waitFor.
 * flush lets a test wait until earlier writes are done. execute opens its own connection to the
 * same file to build old schemas, damage the file or change it behind the store, and digest
 * compares the file's bytes before and after. init gives every test a fresh temporary folder.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include "core/Logging.h"
#include "history/HistorySchema.h"
#include "history/SQLiteCaptureHistoryStore.h"
#include "support/TestSupport.h"

// The history in a real SQLite file through Qt's driver: what goes in comes out, older and newer
// files, damaged ones, writers on several threads, and a history of ten thousand captures.
using namespace glimra;

// Lets UploadUpdate serve as a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(glimra::UploadUpdate)

namespace {

// A new record in which only path, time and provider vary; the status is left at its default,
// which reads back as pending, and thumbnailKey is the id without braces, so two calls for one
// path give two distinct rows.
HistoryRecord saved(const QString &path, qint64 msecs, UploadProviderType provider = UploadProviderType::local)
{
    HistoryRecord record;
    record.item.id = QUuid::createUuid();
    record.item.localFileURL = QUrl::fromLocalFile(path);
    record.item.captureMode = CaptureMode::selectedArea;
    record.item.createdAt = QDateTime::fromMSecsSinceEpoch(msecs);
    record.item.uploadProvider = provider;
    record.item.fileSizeBytes = 1234;
    record.thumbnailKey = record.item.id.toString(QUuid::WithoutBraces);
    return record;
}

// SHA-256 of the whole file, used to prove bytes were moved or left untouched rather than
// rewritten.
QByteArray digest(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Statements on the file behind the store's back, as another program (or another version) would.
void execute(const QString &path, const QStringList &statements)
{
    // A unique connection name keeps this connection apart from the store's own and from earlier
    // calls; the QSqlDatabase object must be gone (end of the inner block) before removeDatabase,
    // as Qt requires.
    const QString name = QStringLiteral("raw-%1").arg(QUuid::createUuid().toString());
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        QVERIFY(database.open());
        for (const QString &statement : statements) {
            QSqlQuery query(database);
            QVERIFY2(query.exec(statement), qPrintable(statement));
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// One page large enough for every test here, the 10000-row test included, because records() pages
// its results.
QList<HistoryRecord> everything(CaptureHistoryStore &store)
{
    HistoryQuery all;
    all.limit = 100000;
    return test::waitFor(store.records(all));
}

} // namespace

class HistoryStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void statesRoundTrip_data();
    void statesRoundTrip();
    void newestRowOfAFileTakesTheState();
    void fileWrittenAgainKeepsItsRow();
    void queriesFilterAndPage();
    void searchTextIsNeverSql_data();
    void searchTextIsNeverSql();
    void migratesFromVersionOne();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void newerHistoryIsReadOnly();
    void interruptedUploadsCanBeRetried();
    void concurrentWriters_data();
    void concurrentWriters();
    void tenThousandRows();
    void unopenableStoreLosesNothingElse();
    void failingWritesAreLoggedOnce();

private:
    // The Glimra subfolder does not exist in a fresh temporary folder, so the store has to create
    // it when it opens.
    QString path() const { return m_dir->filePath(QStringLiteral("Glimra/history.sqlite")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void HistoryStoreTest::init()
{
    // A new temporary folder for each test, so each starts without a history file; the previous
    // folder is deleted when it is replaced.
    m_dir = std::make_unique<QTemporaryDir>();
}

void HistoryStoreTest::statesRoundTrip_data()
{
    // Each row is one update applied after add: pending, uploading, a skip, successes with and
    // without details, and two kinds of failure.
    QTest::addColumn<UploadUpdate>("update");
    const UploadDetails details{QUrl(QStringLiteral("https://shots.example/d/1797263746-n34Pz5ARObanAEyoVsiyjg")),
                                QDateTime::fromSecsSinceEpoch(1797263746)};
    QTest::newRow("saved") << UploadUpdate{UploadStatus::pending(), UploadProviderType::customEndpoint, {}};
    QTest::newRow("uploading") << UploadUpdate{UploadStatus::uploading(), UploadProviderType::sftp, {}};
    QTest::newRow("local") << UploadUpdate{UploadStatus::skipped(), UploadProviderType::local, {}};
    // Only this row carries UploadDetails, and the test expects them kept because the status is a
    // success.
    QTest::newRow("App Cloud, with its deletion link and expiry")
        << UploadUpdate{UploadStatus::success({QStringLiteral("https://shots.example/f/1797263746-x.png"),
                                               UploadProviderType::customEndpoint}),
                        UploadProviderType::customEndpoint, details};
    // The space and the # in the location must come back character for character.
    QTest::newRow("SFTP") << UploadUpdate{UploadStatus::success({QStringLiteral("sftp://127.0.0.1:2222/up/a #1.png"),
                                                                 UploadProviderType::sftp}),
                                          UploadProviderType::sftp, {}};
    QTest::newRow("failed") << UploadUpdate{UploadStatus::failed(AppError::uploadFailed(QStringLiteral("HTTP 503: busy"))),
                                            UploadProviderType::customEndpoint, {}};
    QTest::newRow("failed for permission")
        << UploadUpdate{UploadStatus::failed(AppError::permissionDenied(PermissionState::requiresSystemSettings)),
                        UploadProviderType::sftp, {}};
}

void HistoryStoreTest::statesRoundTrip()
{
    QFETCH(UploadUpdate, update);
    SQLiteCaptureHistoryStore store(path());
    // Quotes and spaces in the file name must survive storage, and the time keeps its milliseconds
    // (...123).
    const HistoryRecord record = saved(m_dir->filePath(QStringLiteral("Glimra_area_1 'x'.png")), 1700000000123);
    store.add(record);
    store.setUploadStatus(record.item.localFileURL, update);

    HistoryRecord expected = record;
    expected.item.uploadStatus = update.status;
    // For a success, the result's provider takes precedence over the update's own provider.
    expected.item.uploadProvider = update.status.result() ? update.status.result()->provider : update.provider;
    expected.item.remoteLocation =
        update.status.result() ? std::optional(update.status.result()->location) : std::nullopt;
    if (update.status.error())
        expected.item.errorSummary = errorSummary(*update.status.error());
    // Only a success keeps what the destination told.
    if (update.status.kind() == UploadStatus::Case::success)
        expected.upload = update.details;
    const auto read = test::waitFor(store.record(record.item.id));
    QVERIFY(read.has_value());
    // Comparing the status first gives a readable failure before the whole-record check.
    QCOMPARE(read->item.uploadStatus, expected.item.uploadStatus);
    QVERIFY(*read == expected);
    // A later session reads the same.
    SQLiteCaptureHistoryStore later(path());
    QVERIFY(everything(later) == QList<HistoryRecord>{expected});
}

void HistoryStoreTest::newestRowOfAFileTakesTheState()
{
    SQLiteCaptureHistoryStore store(path());
    const QString file = m_dir->filePath(QStringLiteral("a.png"));
    // Same path, two rows: setUploadStatus changes the one with the later createdAt (2000), and
    // records come newest first, so that row is rows[0].
    const HistoryRecord older = saved(file, 1000);
    const HistoryRecord newer = saved(file, 2000);
    store.add(older);
    store.add(newer);
    // The adds' own announcements come first.
    test::waitFor(store.flush());
    QList<QUuid> changed;
    // Connected after the flush so only the status change is seen; it names the newer row alone,
    // and the unknown b.png emits nothing.
    connect(&store, &CaptureHistoryStore::changed, this, [&changed](QUuid id) { changed.append(id); });
    store.setUploadStatus(QUrl::fromLocalFile(file), {UploadStatus::skipped(), UploadProviderType::local, {}});
    // A file the history does not know changes nothing.
    store.setUploadStatus(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("b.png"))), {UploadStatus::uploading(), {}, {}});
    const QList<HistoryRecord> rows = everything(store);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].item.id, newer.item.id);
    QCOMPARE(rows[0].item.uploadStatus, UploadStatus::skipped());
    QCOMPARE(rows[1].item.uploadStatus, UploadStatus::pending());
    // QTRY, because the signal may arrive after the write has returned.
    QTRY_COMPARE(changed, QList<QUuid>{newer.item.id});
}

void HistoryStoreTest::fileWrittenAgainKeepsItsRow()
{
    SQLiteCaptureHistoryStore store(path());
    const QString file = m_dir->filePath(QStringLiteral("a.png"));
    const HistoryRecord older = saved(file, 1000);
    const HistoryRecord newer = saved(file, 2000);
    store.add(older);
    store.add(newer);
    store.setUploadStatus(QUrl::fromLocalFile(file),
                          {UploadStatus::success({QStringLiteral("https://example.test/s/old"), UploadProviderType::customEndpoint}),
                           UploadProviderType::customEndpoint, {}});
    test::waitFor(store.flush());
    QList<QUuid> changed;
    connect(&store, &CaptureHistoryStore::changed, this, [&changed](QUuid id) { changed.append(id); });

    // The editor wrote over the file: the newest row takes the new size and thumbnails, and keeps
    // its id, time and upload (the next upload's update changes that).
    HistoryRecord replaced = saved(file, 9000, UploadProviderType::sftp);
    // The replacement's size and thumbnailKey are taken; its id, its time 9000 and its sftp
    // provider are not.
    replaced.item.fileSizeBytes = 777;
    store.replaceFile(replaced);
    // A file the history does not know gets the record as a row of its own.
    const QString other = m_dir->filePath(QStringLiteral("b.png"));
    const HistoryRecord unknown = saved(other, 3000);
    // b.png is new to the history, so this inserts a row with the record's own id and time 3000.
    store.replaceFile(unknown);
    const QList<HistoryRecord> rows = everything(store);
    // Newest first: unknown (3000), then newer (keeping 2000 despite the 9000 given), then older
    // (1000), unchanged.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].item.id, unknown.item.id);
    QCOMPARE(rows[0].item.localFileURL, QUrl::fromLocalFile(other));
    QCOMPARE(rows[1].item.id, newer.item.id);
    QCOMPARE(rows[1].item.createdAt, newer.item.createdAt);
    QCOMPARE(rows[1].item.fileSizeBytes, std::optional<qint64>(777));
    QCOMPARE(rows[1].thumbnailKey, replaced.thumbnailKey);
    QCOMPARE(rows[1].item.remoteLocation, std::optional<QString>(QStringLiteral("https://example.test/s/old")));
    QCOMPARE(rows[1].item.uploadProvider, std::optional(UploadProviderType::customEndpoint));
    QCOMPARE(rows[2], older);
    // One change per replaceFile, in call order.
    QTRY_COMPARE(changed, (QList<QUuid>{newer.item.id, unknown.item.id}));
}

void HistoryStoreTest::queriesFilterAndPage()
{
    SQLiteCaptureHistoryStore store(path());
    QList<QUuid> ids;
    // Times are 0, 1000 ... 24000 ms; odd i use SFTP and every fifth i (0, 5, 10, 15, 20) fails.
    // ids is built newest first to match the store's order.
    for (int i = 0; i < 25; ++i) {
        const auto provider = i % 2 ? UploadProviderType::sftp : UploadProviderType::customEndpoint;
        HistoryRecord record = saved(m_dir->filePath(QStringLiteral("Glimra_%1.png").arg(i)), 1000 * i, provider);
        ids.prepend(record.item.id);
        store.add(record);
        if (i % 5 == 0)
            store.setUploadStatus(record.item.localFileURL,
                                  {UploadStatus::failed(AppError::networkFailed(QStringLiteral("down"))), provider, {}});
    }
    HistoryQuery page;
    page.limit = 10;
    // Offset 20 of 25 leaves 5 rows even with limit 10: i = 4 down to 0.
    page.offset = 20;
    QList<QUuid> read;
    for (const HistoryRecord &record : test::waitFor(store.records(page)))
        read.append(record.item.id);
    QCOMPARE(read, ids.mid(20));

    HistoryQuery failedSftp;
    failedSftp.provider = UploadProviderType::sftp;
    failedSftp.status = UploadStatus::Case::failed;
    QStringList names;
    for (const HistoryRecord &record : test::waitFor(store.records(failedSftp)))
        names.append(record.item.localFileURL.fileName());
    // Failed and SFTP means the odd multiples of 5, so 15 then 5, newest first.
    QCOMPARE(names, (QStringList{"Glimra_15.png", "Glimra_5.png"}));

    HistoryQuery text;
    // Lowercase text still finds the Glimra_ names, so matching ignores case; glimra_2 matches 2
    // and 20 to 24 but not 12.
    text.text = QStringLiteral("glimra_2");
    QCOMPARE(test::waitFor(store.records(text)).size(), 6); // 2, 20 to 24
}

void HistoryStoreTest::searchTextIsNeverSql_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    // Each row lists the only files that may match; shot 1000.png and axb.png would also match if
    // % or _ acted as wildcards.
    QTest::newRow("percent is a percent") << "100%" << QStringList{"shot 100%.png"};
    QTest::newRow("underscore is an underscore") << "a_b" << QStringList{"a_b.png"};
    QTest::newRow("backslash") << "c\\d" << QStringList{"c\\d.png"};
    // These injection attempts find nothing and, as the later count of 6 shows, drop nothing.
    QTest::newRow("quote and comment") << "x' OR 1=1 --" << QStringList();
    QTest::newRow("statement after") << "'; DROP TABLE captures; --" << QStringList();
}

void HistoryStoreTest::searchTextIsNeverSql()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    SQLiteCaptureHistoryStore store(path());
    // Six files at the same time 1; each row expects at most one match, so their relative order
    // does not matter.
    for (const QString &name : {"shot 100%.png", "shot 1000.png", "a_b.png", "axb.png", "c\\d.png", "other.png"})
        store.add(saved(m_dir->filePath(name), 1));
    HistoryQuery query;
    query.text = text;
    QStringList names;
    for (const HistoryRecord &record : test::waitFor(store.records(query)))
        names.append(QFileInfo(record.item.localFileURL.toLocalFile()).fileName());
    QCOMPARE(names, found);
    QCOMPARE(everything(store).size(), 6);
}

void HistoryStoreTest::migratesFromVersionOne()
{
    // execute does not create folders, so the folder the store expects is made first.
    QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
    // The version-one schema text is split into single statements because each exec runs one.
    QStringList statements = history::versionOneSchema().split(QStringLiteral(";\n"), Qt::SkipEmptyParts);
    // Row a is a window capture with a successful remote upload and a size of 2048; row b is 1000
    // ms later, failed with an error text and no size.
    statements.append(QStringLiteral(
        "INSERT INTO captures VALUES ('6f1c0c9e-1111-4b1a-9c1e-0123456789ab', '/captures/a.png', 'window', 1700000000000,"
        " 'success', 'https://shots.example/f/a.png', 'customEndpoint', NULL, 2048)"));
    statements.append(QStringLiteral(
        "INSERT INTO captures VALUES ('6f1c0c9e-2222-4b1a-9c1e-0123456789ab', '/captures/b.png', 'fullScreen', 1700000001000,"
        " 'failed', NULL, 'sftp', 'Network Error: timed out', NULL)"));
    execute(path(), statements);

    SQLiteCaptureHistoryStore store(path());
    const QList<HistoryRecord> rows = everything(store);
    // b is the newer row, so it reads first.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].item.localFileURL, QUrl::fromLocalFile(QStringLiteral("/captures/b.png")));
    // An old failure becomes uploadFailed carrying the stored text, which also serves as the
    // summary; a NULL size reads as no size.
    QCOMPARE(rows[0].item.uploadStatus, UploadStatus::failed(AppError::uploadFailed(QStringLiteral("Network Error: timed out"))));
    QCOMPARE(rows[0].item.errorSummary, std::optional<QString>(QStringLiteral("Network Error: timed out")));
    QCOMPARE(rows[0].item.fileSizeBytes, std::nullopt);
    QCOMPARE(rows[1].item.captureMode, CaptureMode::window);
    QCOMPARE(rows[1].item.uploadStatus,
             UploadStatus::success({QStringLiteral("https://shots.example/f/a.png"), UploadProviderType::customEndpoint}));
    QCOMPARE(rows[1].item.fileSizeBytes, std::optional<qint64>(2048));
    // The migrated row's thumbnail key is its id, and its upload details read back empty.
    QCOMPARE(rows[1].thumbnailKey, QStringLiteral("6f1c0c9e-1111-4b1a-9c1e-0123456789ab"));
    QCOMPARE(rows[1].upload, UploadDetails());

    // The file is of the current version now, and takes the new fields.
    HistoryRecord record = saved(QStringLiteral("/captures/c.png"), 1700000002000);
    // Reading linkExpiresAt back after add shows the migrated file stores the current fields.
    record.upload.linkExpiresAt = QDateTime::fromSecsSinceEpoch(1800000000);
    store.add(record);
    QVERIFY(test::waitFor(store.record(record.item.id)) == record);
    QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    file.setDatabaseName(path());
    QVERIFY(file.open());
    QSqlQuery version(QStringLiteral("PRAGMA user_version"), file);
    QVERIFY(version.next());
    // The file now carries the current schema version, uses WAL journaling and grants nothing to
    // group or others.
    QCOMPARE(version.value(0).toInt(), history::currentVersion);
    QSqlQuery journal(QStringLiteral("PRAGMA journal_mode"), file);
    QVERIFY(journal.next());
    QCOMPARE(journal.value(0).toString(), QStringLiteral("wal"));
    file.close();
    QCOMPARE(QFile::permissions(path()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

void HistoryStoreTest::damagedFileIsSetAside_data()
{
    QTest::addColumn<QString>("damage");
    // Two kinds of damage: a file that is not SQLite at all, and a real history whose pages are
    // broken after the header.
    QTest::newRow("not a database at all") << "garbage";
    QTest::newRow("pages overwritten") << "pages";
}

void HistoryStoreTest::damagedFileIsSetAside()
{
    QFETCH(QString, damage);
    QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
    if (damage == QLatin1String("garbage")) {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 8192 bytes of a single repeated filler value, with no SQLite header.
        file.write(QByteArray(8192, '\x5a'));
    } else {
        {
            SQLiteCaptureHistoryStore store(path());
            // 400 rows make the file span several pages, and the checkpoint then moves everything
            // from the WAL into the main file, so the damage hits real data.
            for (int i = 0; i < 400; ++i)
                store.add(saved(QStringLiteral("/captures/%1.png").arg(i), i));
            test::waitFor(store.flush());
        }
        execute(path(), {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")});
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 4 * 4096);
        // Every page but the header's scribbled over.
        for (qint64 at = 4096 + 100; at < file.size(); at += 4096) {
            file.seek(at);
            file.write(QByteArray(64, '\xff'));
        }
    }
    // Digest taken before opening, to check that the set-aside copy matches the damaged file byte
    // for byte.
    const QByteArray damaged = digest(path());

    logging::LogCapture log;
    SQLiteCaptureHistoryStore store(path());
    const HistoryRecord record = saved(QStringLiteral("/captures/new.png"), 5);
    store.add(record);
    // The store starts an empty history in place and keeps writing to it.
    QVERIFY(everything(store) == QList<HistoryRecord>{record});
    const QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("history.sqlite.damaged-*")});
    QCOMPARE(aside.size(), 1);
    // Exactly one history.sqlite.damaged-* file exists, and it holds the damaged bytes.
    QCOMPARE(digest(QFileInfo(path()).absolutePath() + u'/' + aside.first()), damaged);
    QCOMPARE(log.matching(QStringLiteral("History file damaged")).size(), 1);
    QVERIFY2(log.matching(QStringLiteral("History file damaged")).first().contains(aside.first()), qPrintable(log.lines().join('\n')));
    // Told once.
    const QString notice = store.takeNotice();
    QVERIFY2(notice.contains(aside.first()), qPrintable(notice));
    // takeNotice empties the notice, and after recovering the store is not read-only.
    QCOMPARE(store.takeNotice(), QString());
    QCOMPARE(store.readOnlyReason(), QString());
}

void HistoryStoreTest::newerHistoryIsReadOnly()
{
    const HistoryRecord record = saved(QStringLiteral("/captures/a.png"), 1);
    {
        SQLiteCaptureHistoryStore store(path());
        store.add(record);
        test::waitFor(store.flush());
    }
    // An unknown column plus user_version 7 mimic a newer schema; the checkpoint settles the file
    // so its digest stays stable.
    execute(path(), {QStringLiteral("ALTER TABLE captures ADD COLUMN annotations TEXT"), QStringLiteral("PRAGMA user_version = 7"),
                     QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")});
    const QByteArray before = digest(path());

    logging::LogCapture log;
    {
        SQLiteCaptureHistoryStore store(path());
        // Shown as it is.
        QVERIFY(everything(store) == QList<HistoryRecord>{record});
        QVERIFY(store.readOnlyReason().contains(QStringLiteral("newer version of Glimra")));
        // These writes are dropped without error, while remove reports an AppError.
        store.add(saved(QStringLiteral("/captures/b.png"), 2));
        store.setUploadStatus(record.item.localFileURL, {UploadStatus::skipped(), UploadProviderType::local, {}});
        QVERIFY_THROWS_EXCEPTION(AppError, test::waitFor(store.remove(record.item.id)));
        QVERIFY(everything(store) == QList<HistoryRecord>{record});
    }
    // Not one byte of the file changed, and the reason was logged once.
    QCOMPARE(digest(path()), before);
    QCOMPARE(log.matching(QStringLiteral("History file of a newer Glimra (version 7), opened read-only")).size(), 1);
}

void HistoryStoreTest::interruptedUploadsCanBeRetried()
{
    const HistoryRecord record = saved(QStringLiteral("/captures/a.png"), 1, UploadProviderType::sftp);
    {
        SQLiteCaptureHistoryStore store(path());
        store.add(record);
        // The status is left at uploading when this session ends.
        store.setUploadStatus(record.item.localFileURL, {UploadStatus::uploading(), UploadProviderType::sftp, {}});
        test::waitFor(store.flush());
    }
    SQLiteCaptureHistoryStore store(path());
    const auto read = test::waitFor(store.record(record.item.id));
    QVERIFY(read);
    // On reopening, the store turns an upload that was still running into a failure with this
    // message, so it can be retried.
    QCOMPARE(read->item.uploadStatus,
             UploadStatus::failed(AppError::uploadFailed(QStringLiteral("Glimra quit before the upload finished"))));
}

void HistoryStoreTest::concurrentWriters_data()
{
    QTest::addColumn<bool>("twoStores");
    QTest::newRow("one store, two threads") << false;
    QTest::newRow("two stores on one file") << true;
}

void HistoryStoreTest::concurrentWriters()
{
    QFETCH(bool, twoStores);
    // Each writer adds 500 records and gives each one a status update, so 1000 rows and 1000
    // updates race.
    constexpr int kEach = 500;
    SQLiteCaptureHistoryStore first(path());
    std::optional<SQLiteCaptureHistoryStore> second;
    if (twoStores)
        second.emplace(path());
    // With one store both threads share first; otherwise each thread writes through its own store
    // on the same file.
    SQLiteCaptureHistoryStore &other = twoStores ? *second : first;
    // Both files opened (and the first one's clean-up of unfinished uploads done) before the writes race.
    test::waitFor(first.flush());
    if (second)
        test::waitFor(second->flush());
    QList<QUuid> ids[2];
    // Each thread bumps ready and spins until both have done so, so their writes overlap rather
    // than run one after the other.
    std::atomic_int ready = 0;
    const auto writer = [&](SQLiteCaptureHistoryStore &store, int which) {
        ++ready;
        while (ready < 2) {
        }
        for (int i = 0; i < kEach; ++i) {
            HistoryRecord record = saved(QStringLiteral("/captures/%1-%2.png").arg(which).arg(i), i);
            // Each thread appends only to its own list, so the lists need no lock.
            ids[which].append(record.item.id);
            store.add(record);
            store.setUploadStatus(record.item.localFileURL, {UploadStatus::skipped(), UploadProviderType::local, {}});
        }
    };
    std::thread a(writer, std::ref(first), 0);
    std::thread b(writer, std::ref(other), 1);
    a.join();
    b.join();
    // The flush comes after join, so every queued write has been handled before reading.
    test::waitFor(first.flush());
    if (second)
        test::waitFor(second->flush());

    // Reading through first must also show the second store's rows.
    const QList<HistoryRecord> rows = everything(first);
    QCOMPARE(rows.size(), 2 * kEach);
    QSet<QUuid> written(ids[0].begin(), ids[0].end());
    written.unite(QSet<QUuid>(ids[1].begin(), ids[1].end()));
    QSet<QUuid> read;
    for (const HistoryRecord &row : rows) {
        read.insert(row.item.id);
        QCOMPARE(row.item.uploadStatus, UploadStatus::skipped());
    }
    // Every written id and no other is present, each with its status applied.
    QCOMPARE(read, written);
}

void HistoryStoreTest::tenThousandRows()
{
    constexpr int kRows = 10000;
    QList<QUuid> ids;
    {
        SQLiteCaptureHistoryStore store(path());
        for (int i = 0; i < kRows; ++i) {
            // Zero-padded to five digits so Glimra_04242 matches only one name; times run from 0
            // to 9999000 ms.
            HistoryRecord record = saved(QStringLiteral("/captures/Glimra_%1.png").arg(i, 5, 10, QLatin1Char('0')), 1000LL * i);
            // Prepended, so ids runs newest first like the store.
            ids.prepend(record.item.id);
            store.add(std::move(record));
        }
        test::waitFor(store.flush());
    }
    SQLiteCaptureHistoryStore store(path());
    HistoryQuery last;
    // Offset 9900 leaves exactly 100 rows, the oldest; ids.last() is i = 0.
    last.offset = kRows - 100;
    const QList<HistoryRecord> oldest = test::waitFor(store.records(last));
    QCOMPARE(oldest.size(), 100);
    QCOMPARE(oldest.last().item.id, ids.last());
    QCOMPARE(oldest.first().item.id, ids.at(kRows - 100));
    HistoryQuery one;
    one.text = QStringLiteral("Glimra_04242");
    const QList<HistoryRecord> found = test::waitFor(store.records(one));
    QCOMPARE(found.size(), 1);
    // Index kRows - 1 - 4242 in the newest-first list is the record with i = 4242.
    QCOMPARE(found.first().item.id, ids.at(kRows - 1 - 4242));
    QCOMPARE(everything(store).size(), kRows);
}

void HistoryStoreTest::unopenableStoreLosesNothingElse()
{
    logging::LogCapture log;
    // A folder that cannot be made: the store says why and drops every write.
    SQLiteCaptureHistoryStore store(QStringLiteral("/proc/glimra-none/history.sqlite"));
    for (int i = 0; i < 5; ++i)
        store.add(saved(QStringLiteral("/captures/%1.png").arg(i), i));
    // Reads fail with an AppError, the reason gives the cause, and the five dropped adds add no
    // further lines: exactly one captured line matches.
    QVERIFY_THROWS_EXCEPTION(AppError, test::waitFor(store.records({})));
    QVERIFY(store.readOnlyReason().startsWith(QStringLiteral("The capture history cannot be opened: ")));
    QCOMPARE(log.matching(QStringLiteral("com.glimra.app.history")).size(), 1);
}

void HistoryStoreTest::failingWritesAreLoggedOnce()
{
    SQLiteCaptureHistoryStore store(path());
    store.add(saved(QStringLiteral("/captures/first.png"), 1));
    test::waitFor(store.flush());
    // Another program takes the table away: every write fails from now on.
    execute(path(), {QStringLiteral("DROP TABLE captures")});
    logging::LogCapture log;
    for (int i = 0; i < 5; ++i)
        store.add(saved(QStringLiteral("/captures/%1.png").arg(i), i));
    test::waitFor(store.flush());
    // Five failing adds produce a single log line.
    QCOMPARE(log.matching(QStringLiteral("History not recorded (add)")).size(), 1);
}

QTEST_GUILESS_MAIN(HistoryStoreTest)
#include "tst_historystore.moc"
