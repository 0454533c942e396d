// Uploads one file with Glimra's uploaders, for the upload benchmark.
//   upload-driver sftp HOST PORT USER REMOTE_DIR FILE   (password in GLIMRA_BENCH_PASSWORD)
//   upload-driver http ENDPOINT FILE
//   upload-driver s3 ENDPOINT REGION BUCKET FILE   (keys in GLIMRA_BENCH_S3_ACCESS_KEY, _SECRET_KEY)
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTimer>

#include <cstdio>

#include "core/AppError.h"
#include "upload/HTTPUploader.h"
#include "upload/S3Uploader.h"
#include "upload/SFTPUploader.h"

namespace {

// Picks the uploader from `args[1]` together with an exact argument count. It ends with status 0
// after printing the location, 2 on bad usage, or 1 on an `AppError`. Every path calls `quit`.
QCoro::Task<> run(QStringList args, int *status)
{
    try {
        QString location;
        if (args.value(1) == QLatin1String("sftp") && args.size() == 7) {
            // The known-hosts file comes from `GLIMRA_BENCH_KNOWN_HOSTS` when it is set, and
            // otherwise from the uploader's default path.
            glimra::SFTPUploader uploader(qEnvironmentVariable("GLIMRA_BENCH_KNOWN_HOSTS", glimra::SFTPUploader::defaultKnownHostsPath()));
            // PORT goes through `toLongLong`, so text that is not a number gives 0.
            const glimra::SFTPTargetConfiguration target{args[2], args[3].toLongLong(), args[4], args[5]};
            const QUrl file = QUrl::fromLocalFile(args[6]);
            const QString password = qEnvironmentVariable("GLIMRA_BENCH_PASSWORD");
            location = co_await uploader.uploadFile(file, target, password);
        } else if (args.value(1) == QLatin1String("http") && args.size() == 4) {
            QNetworkAccessManager network;
            glimra::HTTPUploader uploader(network);
            const QUrl endpoint(args[2]);
            const QUrl file = QUrl::fromLocalFile(args[3]);
            location = co_await uploader.uploadFile(file, endpoint, std::nullopt);
        } else if (args.value(1) == QLatin1String("s3") && args.size() == 6) {
            QNetworkAccessManager network;
            glimra::S3Uploader uploader(network);
            glimra::S3Configuration bucket;
            bucket.endpoint = args[2];
            bucket.region = args[3];
            bucket.bucket = args[4];
            bucket.accessKeyId = qEnvironmentVariable("GLIMRA_BENCH_S3_ACCESS_KEY");
            const QUrl file = QUrl::fromLocalFile(args[5]);
            const QString secretKey = qEnvironmentVariable("GLIMRA_BENCH_S3_SECRET_KEY");
            // The secret key is passed to the upload call on its own, apart from the rest of the
            // configuration.
            location = co_await uploader.uploadFile(file, bucket, secretKey);
        } else {
            std::fprintf(stderr, "usage: upload-driver sftp HOST PORT USER REMOTE_DIR FILE | http ENDPOINT FILE | "
                                 "s3 ENDPOINT REGION BUCKET FILE\n");
            *status = 2;
            // The usage branch must quit before `co_return`, because that return skips the final
            // `quit` below.
            QCoreApplication::quit();
            co_return;
        }
        std::printf("%s\n", qPrintable(location));
        *status = 0;
    } catch (const glimra::AppError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.debugDescription()));
        *status = 1;
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // This rule turns off messages from the logging categories under `com.glimra.app`.
    qputenv("QT_LOGGING_RULES", "com.glimra.app.*=false");
    int status = 1;
    // As in the other drivers, the static keeps the coroutine alive, and the zero timer starts it
    // once the loop runs.
    QTimer::singleShot(0, &app, [&] { static auto task = run(app.arguments(), &status); });
    app.exec();
    return status;
}
