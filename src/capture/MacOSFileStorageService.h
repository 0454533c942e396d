#pragma once

#include <QDateTime>

#include <functional>

#include "app/Services.h"

namespace glimra {

class DefaultsStore;

// The captures folder: the stored folder text as it is, else the Pictures folder plus "Glimra".
std::function<QString()> capturesDirectoryFunction(DefaultsStore &defaults);

// "Glimra_<mode word>_yyyy-MM-dd_HH-mm-ss.png" in local time.
QString captureFileName(CaptureMode mode, const QDateTime &localTime);

class MacOSFileStorageService : public FileStorageService
{
public:
    using Clock = std::function<QDateTime()>;

    explicit MacOSFileStorageService(std::function<QString()> capturesDirectory,
                                     Clock now = &QDateTime::currentDateTime);

    QCoro::Task<QUrl> makeCaptureFileURL(CaptureMode mode) override;
    // Atomic: a reader never sees a partial file; a failed write leaves an earlier file as it was.
    QCoro::Task<> saveCapture(QByteArray pngData, QUrl destination) override;
    QCoro::Task<> revealInFinder(QUrl fileURL) override;

private:
    std::function<QString()> m_capturesDirectory;
    Clock m_now;
};

} // namespace glimra
