#pragma once

#include <memory>

#include "capture/CapturePlatform.h"
#include "core/Services.h"

namespace glimra {

class DefaultsStore;

// Takes screenshots with the glimra-screencapture tool.
class MacOSCaptureService : public CaptureService
{
public:
    // The tool of this program's build or installation.
    static QString defaultToolPath();

    MacOSCaptureService(QString toolPath, DefaultsStore &defaults, std::shared_ptr<CapturePlatform> platform);

    QCoro::Task<QUrl> capture(CaptureMode mode, CancellationToken token) override;
    QCoro::Task<PermissionState> checkPermission() override;

private:
    // The tool's arguments before the output path; none when the user cancelled the display choice.
    QCoro::Task<std::optional<QStringList>> toolOptions(CaptureMode mode);

    QString m_toolPath;
    DefaultsStore &m_defaults;
    std::shared_ptr<CapturePlatform> m_platform;
};

} // namespace glimra
