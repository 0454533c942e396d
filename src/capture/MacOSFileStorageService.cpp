#include "capture/MacOSFileStorageService.h"

#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/Async.h"
#include "app/AppState.h"
#include "app/Logging.h"
#include "platform/DefaultsStore.h"
#include "platform/FileManager.h"

namespace glimra {

namespace {

QString modeWord(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::fullScreen: return QStringLiteral("fullscreen");
    case CaptureMode::selectedArea: return QStringLiteral("selection");
    case CaptureMode::window: return QStringLiteral("window");
    }
    return {};
}

} // namespace

std::function<QString()> capturesDirectoryFunction(DefaultsStore &defaults)
{
    return [&defaults] {
        const std::optional<QString> stored = defaults.stringValue(AppState::saveDirectoryKey);
        if (stored && !stored->isEmpty())
            return *stored;
        return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Glimra");
    };
}

QString captureFileName(CaptureMode mode, const QDateTime &localTime)
{
    return QStringLiteral("Glimra_") + modeWord(mode) + u'_'
           + localTime.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".png");
}

MacOSFileStorageService::MacOSFileStorageService(std::function<QString()> capturesDirectory, Clock now)
    : m_capturesDirectory(std::move(capturesDirectory)), m_now(std::move(now))
{
}

QCoro::Task<QUrl> MacOSFileStorageService::makeCaptureFileURL(CaptureMode mode)
{
    const QString folder = m_capturesDirectory();
    // A folder that cannot be made shows up as the save's failure.
    QDir().mkpath(folder);
    co_return QUrl::fromLocalFile(QDir(folder).filePath(captureFileName(mode, m_now())));
}

QCoro::Task<> MacOSFileStorageService::saveCapture(QByteArray pngData, QUrl destination)
{
    const QString path = destination.toLocalFile();
    qCInfo(lcStorage, "Saving %ld bytes to %s", static_cast<long>(pngData.size()), qUtf8Printable(path));
    auto write = [pngData, path]() -> QString {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        if (file.write(pngData) != pngData.size()) {
            const QString error = file.errorString();
            file.cancelWriting();
            return error;
        }
        if (!file.commit())
            return file.errorString();
        return {};
    };
    const QString error = co_await runInBackground(std::move(write));
    if (!error.isEmpty()) {
        qCCritical(lcStorage, "Save failed: %s", qUtf8Printable(error));
        throw AppError::saveFailed(error);
    }
    qCInfo(lcStorage, "Save succeeded path=%s", qUtf8Printable(path));
}

QCoro::Task<> MacOSFileStorageService::revealInFinder(QUrl fileURL)
{
    co_await revealInFileManager(fileURL.toLocalFile());
}

} // namespace glimra
