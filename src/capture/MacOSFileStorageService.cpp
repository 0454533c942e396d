/*
 * Works out where captures go and writes them. capturesDirectoryFunction gives the folder: the
 * stored text unless it is missing or empty, else the default captures folder. captureFileName
 * builds a timestamped name. makeCaptureFileURL makes the folder and counts up a suffix until a
 * name is free. saveCapture writes the PNG in the background through writeNewFile and throws
 * AppError::saveFailed when that reports an error. The folder and the clock are injected
 * functions, called again on each capture.
 */
#include "capture/MacOSFileStorageService.h"

#include <QDir>

#include "core/AppState.h"
#include "core/Async.h"
#include "core/DestinationDefaults.h"
#include "core/Logging.h"
#include "platform/DefaultsStore.h"
#include "platform/FileManager.h"
#include "platform/NewFile.h"

namespace glimra {

namespace {

QString modeWord(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::fullScreen: return QStringLiteral("fullscreen");
    case CaptureMode::selectedArea: return QStringLiteral("selection");
    case CaptureMode::window: return QStringLiteral("window");
    }
    // Reached only by a value outside the three enumerators; the name then has an empty mode word.
    return {};
}

} // namespace

std::function<QString()> capturesDirectoryFunction(DefaultsStore &defaults)
{
    // Holds the store by reference, so the store must outlive the returned function; the key is
    // read again on each call, so a changed folder applies from the next capture on.
    return [&defaults] {
        const std::optional<QString> stored = defaults.stringValue(AppState::saveDirectoryKey);
        if (stored && !stored->isEmpty())
            return *stored;
        return DestinationDefaults::capturesFolder();
    };
}

QString captureFileName(CaptureMode mode, const QDateTime &localTime, int number)
{
    QString name = QStringLiteral("Glimra_") + modeWord(mode) + u'_' + localTime.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    // Number 1 adds nothing, so the first capture of a second has the plain name; number 3 adds "
    // 3" before ".png".
    if (number > 1)
        name += u' ' + QString::number(number);
    return name + QStringLiteral(".png");
}

MacOSFileStorageService::MacOSFileStorageService(std::function<QString()> capturesDirectory, Clock now)
    : m_capturesDirectory(std::move(capturesDirectory)), m_now(std::move(now))
{
}

QCoro::Task<QUrl> MacOSFileStorageService::makeCaptureFileURL(CaptureMode mode)
{
    const QDir folder(m_capturesDirectory());
    // A folder that cannot be made shows up as the save's failure.
    QDir().mkpath(folder.path());
    // Names have one-second resolution: a second capture in the same second must not replace the first.
    const QDateTime now = m_now();
    QString path = folder.filePath(captureFileName(mode, now));
    // Tries the plain name, then " 2", " 3" and so on until pathIsTaken says the name is free;
    // every try uses the same time, so only the suffix tells same-second captures apart.
    for (int number = 2; pathIsTaken(path); ++number)
        path = folder.filePath(captureFileName(mode, now, number));
    co_return QUrl::fromLocalFile(path);
}

QCoro::Task<> MacOSFileStorageService::saveCapture(QByteArray pngData, QUrl destination)
{
    const QString path = destination.toLocalFile();
    qCInfo(lcStorage, "Saving %ld bytes to %s", static_cast<long>(pngData.size()), qUtf8Printable(path));
    // The lambda holds its own copies of the data and the path, so the background job does not
    // read this coroutine's locals.
    auto write = [pngData, path] { return writeNewFile(path, pngData); };
    const QString error = co_await runInBackground(std::move(write));
    // writeNewFile reports failure as non-empty text; empty text means the file was written.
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
