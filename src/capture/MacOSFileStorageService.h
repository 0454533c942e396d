#pragma once

#include <QDateTime>

#include <functional>

#include "core/Services.h"

namespace glimra {

class DefaultsStore;

// The captures folder: the stored folder text as it is, else the Pictures folder plus "Glimra".
std::function<QString()> capturesDirectoryFunction(DefaultsStore &defaults);

// "Glimra_<mode word>_yyyy-MM-dd_HH-mm-ss.png" in local time; from the second number on
// "..._HH-mm-ss 2.png".
QString captureFileName(CaptureMode mode, const QDateTime &localTime, int number = 1);

class MacOSFileStorageService : public FileStorageService
{
public:
    using Clock = std::function<QDateTime()>;

    explicit MacOSFileStorageService(std::function<QString()> capturesDirectory,
                                     Clock now = &QDateTime::currentDateTime);

    // The first free name of that second: nothing, not even a link, has it yet.
    QCoro::Task<QUrl> makeCaptureFileURL(CaptureMode mode) override;
    // Atomic, and never through a link nor over anything already there: a name taken since it was
    // handed out fails the save rather than replace an earlier capture or a link's target.
    QCoro::Task<> saveCapture(QByteArray pngData, QUrl destination) override;
    QCoro::Task<> revealInFinder(QUrl fileURL) override;

private:
    std::function<QString()> m_capturesDirectory;
    Clock m_now;
};

} // namespace glimra
