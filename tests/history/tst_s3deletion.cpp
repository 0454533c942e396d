#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "core/Logging.h"
#include "history/HistoryListModel.h"
#include "history/HistoryViewModel.h"
#include "history/SQLiteCaptureHistoryStore.h"
#include "history/ThumbnailCache.h"
#include "stubs/Stubs.h"
#include "support/S3TestStore.h"
#include "support/TestSupport.h"
#include "tools/upload-server/ServerTestSupport.h"
#include "upload/S3Uploader.h"
#include "upload/UploadRemovers.h"

// Delete in the history for a capture uploaded to an S3 bucket: the view model over a real history
// file, with the S3 remover against Swift's S3 layer on 127.0.0.1. The object goes with the row;
// when the store refuses, the row, its file and the object stay, and the row says why.
using namespace glimra;

class S3DeletionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deleteTakesTheObjectOff();
    void refusedDeleteKeepsTheRowAndSaysWhy();
    void whatCannotBeDeletedIsSaidFirst_data();
    void whatCannotBeDeletedIsSaidFirst();

private:
    // A capture uploaded with the S3 uploader, and its row as the capture workflow records it.
    HistoryRecord uploadCapture(const QString &name);
    void makeViewModel();
    HistoryListModel &model() { return *m_viewModel->model(); }
    QString text(int row, int role) { return model().data(model().index(row), role).toString(); }
    int linkStatus(const HistoryRecord &record);

    QNetworkAccessManager m_network;
    std::optional<test::S3TestStore> m_store;
    std::shared_ptr<S3Uploader> m_uploader;
    S3UploadRemover::Credentials m_credentials;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SQLiteCaptureHistoryStore> m_history;
    StubFileStorageService m_files;
    std::unique_ptr<HistoryViewModel> m_viewModel;
};

void S3DeletionTest::initTestCase()
{
    m_store = test::S3TestStore::open();
    m_uploader = std::make_shared<S3Uploader>(m_network);
}

void S3DeletionTest::init()
{
    if (!m_store)
        QSKIP(test::kNoS3Store);
    m_dir = std::make_unique<QTemporaryDir>();
    m_history = std::make_unique<SQLiteCaptureHistoryStore>(m_dir->filePath(QStringLiteral("data/history.sqlite")));
    const QString name = m_store->makeBucket(false);
    QVERIFY(!name.isEmpty());
    m_credentials = {m_store->bucket(name), m_store->secretKey};
}

void S3DeletionTest::cleanup()
{
    m_viewModel.reset();
    m_history.reset();
}

HistoryRecord S3DeletionTest::uploadCapture(const QString &name)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(test::noisePng(40));
    file.close();
    HistoryRecord record;
    record.item.id = QUuid::createUuid();
    record.item.localFileURL = QUrl::fromLocalFile(path);
    record.item.createdAt = QDateTime::currentDateTime();
    record.item.uploadProvider = UploadProviderType::s3;
    record.thumbnailKey = record.item.id.toString(QUuid::WithoutBraces);
    m_history->add(record);
    const S3UploadReceipt receipt =
        test::waitFor(m_uploader->upload(record.item.localFileURL, *m_credentials.bucket, *m_credentials.secretKey));
    m_history->setUploadStatus(record.item.localFileURL,
                               {UploadStatus::success({receipt.link, UploadProviderType::s3}), UploadProviderType::s3,
                                receipt.details});
    return *test::waitFor(m_history->record(record.item.id));
}

void S3DeletionTest::makeViewModel()
{
    auto credentials = [this] { return m_credentials; };
    HistoryViewModel::Parts parts{
        .files = m_files,
        .retryUpload = [](QUrl) {},
        .removers = {{UploadProviderType::s3, std::make_shared<S3UploadRemover>(m_uploader, credentials)}},
        .thumbnails = std::make_shared<ThumbnailCache>(m_dir->filePath(QStringLiteral("thumbnails"))),
        .openFile = [](QUrl) { return true; },
    };
    m_viewModel = std::make_unique<HistoryViewModel>(*m_history, std::move(parts));
    QTRY_VERIFY(!model().loading());
}

int S3DeletionTest::linkStatus(const HistoryRecord &record)
{
    const QUrl link = QUrl::fromEncoded(record.item.uploadStatus.result()->location.toUtf8(), QUrl::StrictMode);
    return test::request(m_network, "GET", link).status;
}

void S3DeletionTest::deleteTakesTheObjectOff()
{
    const HistoryRecord uploaded = uploadCapture(QString::fromUtf8("Gl\xC3\xA4mra 100% & more.png"));
    QCOMPARE(linkStatus(uploaded), 200);
    makeViewModel();
    QCOMPARE(model().rowCount(), 1);
    QCOMPARE(text(0, HistoryListModel::DestinationRole), QStringLiteral("S3"));
    m_viewModel->requestDeletion(0);
    QCOMPARE(m_viewModel->deletionQuestion(),
             QString::fromUtf8("Gl\xC3\xA4mra 100% & more.png is removed from this computer. The upload to S3 is "
                               "deleted too, and its link stops working."));
    m_viewModel->confirmDeletion();
    QTRY_COMPARE(model().rowCount(), 0);
    QVERIFY(!QFile::exists(uploaded.item.localFileURL.toLocalFile()));
    QCOMPARE(linkStatus(uploaded), 404);
}

void S3DeletionTest::refusedDeleteKeepsTheRowAndSaysWhy()
{
    const HistoryRecord uploaded = uploadCapture(QStringLiteral("kept.png"));
    // The secret key in the settings changed since (a wrong one typed in).
    m_credentials.secretKey = *m_credentials.secretKey + QStringLiteral("-typo");
    makeViewModel();
    logging::LogCapture log;
    m_viewModel->requestDeletion(0);
    m_viewModel->confirmDeletion();
    const QString why = QStringLiteral("S3 refused: The store refused the signature: check the secret key (HTTP 403 "
                                       "SignatureDoesNotMatch: ");
    QTRY_VERIFY2(text(0, HistoryListModel::DetailRole).startsWith(QStringLiteral("Not deleted: ") + why),
                 qPrintable(text(0, HistoryListModel::DetailRole)));
    QCOMPARE(model().rowCount(), 1);
    QVERIFY(QFile::exists(uploaded.item.localFileURL.toLocalFile()));
    QCOMPARE(linkStatus(uploaded), 200);
    QVERIFY(test::waitFor(m_history->record(uploaded.item.id))->removalError.value_or(QString()).startsWith(why));
    QVERIFY2(m_viewModel->message().startsWith(QStringLiteral("kept.png was not deleted. ") + why),
             qPrintable(m_viewModel->message()));
    QCOMPARE(log.matching(QStringLiteral("Delete failed")).size(), 1);
    QVERIFY(!m_viewModel->message().contains(*m_credentials.secretKey));

    // With the right key again, the next Delete goes through.
    m_credentials.secretKey = m_store->secretKey;
    m_viewModel->requestDeletion(0);
    m_viewModel->confirmDeletion();
    QTRY_COMPARE(model().rowCount(), 0);
    QCOMPARE(linkStatus(uploaded), 404);
}

void S3DeletionTest::whatCannotBeDeletedIsSaidFirst_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expectedReason");
    QTest::newRow("another bucket in the settings")
        << "bucket" << "It went to a bucket on 127.0.0.1:%1, which is no longer the S3 bucket in the settings.";
    QTest::newRow("no bucket in the settings")
        << "no bucket" << "It went to a bucket on 127.0.0.1:%1, which is no longer the S3 bucket in the settings.";
    QTest::newRow("no secret key") << "no secret" << "The S3 secret key is missing from the settings.";
    QTest::newRow("address not recorded") << "no address" << "Where the object is kept in the bucket was not recorded.";
}

// The question says the object stays, and why; the Delete then removes the file and the row alone.
void S3DeletionTest::whatCannotBeDeletedIsSaidFirst()
{
    QFETCH(QString, change);
    QFETCH(QString, expectedReason);
    HistoryRecord uploaded = uploadCapture(QStringLiteral("stays.png"));
    if (change == u"bucket")
        m_credentials.bucket->bucket = m_store->makeBucket(false);
    if (change == u"no bucket")
        m_credentials.bucket.reset();
    if (change == u"no secret")
        m_credentials.secretKey.reset();
    if (change == u"no address") {
        // As uploads of versions before it were recorded.
        m_history->setUploadStatus(uploaded.item.localFileURL,
                                   {uploaded.item.uploadStatus, UploadProviderType::s3, {}});
        uploaded = *test::waitFor(m_history->record(uploaded.item.id));
        QVERIFY(!uploaded.upload.deletionLink);
    }
    makeViewModel();
    m_viewModel->requestDeletion(0);
    QCOMPARE(m_viewModel->deletionQuestion(),
             QStringLiteral("stays.png is removed from this computer. The upload to S3 stays there: ")
                 + expectedReason.arg(QUrl(m_store->endpoint).port()));
    m_viewModel->confirmDeletion();
    QTRY_COMPARE(model().rowCount(), 0);
    QVERIFY(!QFile::exists(uploaded.item.localFileURL.toLocalFile()));
    QCOMPARE(linkStatus(uploaded), 200);
}

QTEST_MAIN(S3DeletionTest)
#include "tst_s3deletion.moc"
