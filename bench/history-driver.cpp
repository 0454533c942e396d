// Fills a capture history for the benchmarks: ROWS rows, newest first one second apart, over the
// capture files given (used in turn), with every state and destination the window shows.
// Usage: history-driver HISTORY_FILE ROWS CAPTURE...
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

#include "history/SQLiteCaptureHistoryStore.h"

using namespace glimra;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // CAPTURE is required because the row loop picks a file with `i % captures.size()`, and an
    // empty list would divide by zero.
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: history-driver HISTORY_FILE ROWS CAPTURE...\n");
        return 2;
    }
    const int rows = arguments[2].toInt();
    const QStringList captures = arguments.mid(3);
    SQLiteCaptureHistoryStore store(arguments[1]);
    const QDateTime now = QDateTime::currentDateTime();
    // Each row `i` is built on its own, so ROWS of zero or less writes nothing but still flushes
    // and prints.
    for (int i = 0; i < rows; ++i) {
        // Capture files are used in turn. With two files, row 5 takes `captures[1]`.
        const QString path = captures[i % captures.size()];
        HistoryRecord record;
        record.item.id = QUuid::createUuid();
        record.item.localFileURL = QUrl::fromLocalFile(path);
        // Row 0 is stamped now, and row 3 three seconds earlier, so the newest rows come first.
        record.item.createdAt = now.addSecs(-i);
        record.item.fileSizeBytes = QFileInfo(path).size();
        // The thumbnail key is the same braceless UUID text as `name`, so each row's key differs.
        record.thumbnailKey = record.item.id.toString(QUuid::WithoutBraces);
        const QString name = record.item.id.toString(QUuid::WithoutBraces);
        // `i % 4` cycles through four upload states, so any four consecutive rows hold one of
        // each.
        switch (i % 4) {
        case 0:
            record.item.uploadStatus = UploadStatus::success(
                {QStringLiteral("https://shots.example/f/") + name + QStringLiteral(".png"), UploadProviderType::customEndpoint});
            record.item.uploadProvider = UploadProviderType::customEndpoint;
            // The second value is now plus `86400 - 60*i` seconds. Row 0 gets a day ahead and row
            // 4 gets 86160 s ahead.
            record.upload = {QUrl(QStringLiteral("https://shots.example/d/") + name), now.addSecs(86400 - 60 * i)};
            break;
        case 1:
            record.item.uploadStatus = UploadStatus::success(
                {QStringLiteral("sftp://shots.example:22/up/") + name + QStringLiteral(".png"), UploadProviderType::sftp});
            record.item.uploadProvider = UploadProviderType::sftp;
            break;
        case 2:
            record.item.uploadStatus = UploadStatus::skipped();
            record.item.uploadProvider = UploadProviderType::local;
            break;
        default:
            record.item.uploadStatus = UploadStatus::failed(AppError::networkFailed(QStringLiteral("Connection refused")));
            record.item.uploadProvider = UploadProviderType::customEndpoint;
        }
        store.add(record);
    }
    // Every row written before the store closes.
    QEventLoop loop;
    // The lambda coroutine is called at once and its task is kept in `flushed`. `loop.exec` runs
    // events until the flush finishes and `quit` follows.
    auto flushed = [&]() -> QCoro::Task<> {
        co_await store.flush();
        loop.quit();
    }();
    loop.exec();
    std::printf("%d rows in %s\n", rows, qPrintable(arguments[1]));
    return 0;
}
