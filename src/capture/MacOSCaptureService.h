#pragma once

#include <memory>

#include <QStringList>

class QProcess;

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
    // An area: chosen first, the picture after the wait.
    QCoro::Task<QUrl> captureAfter(CaptureMode mode, Wait wait, CancellationToken token) override;
    QCoro::Task<PermissionState> checkPermission() override;

private:
    QCoro::Task<QUrl> runTool(CaptureMode mode, QStringList options, Wait afterChoice, CancellationToken token);
    // Ends once the tool has said that the user chose the area (true) or has ended (false).
    static QCoro::Task<bool> areaChosen(QProcess &tool);

    // The tool's arguments before the output path; none when the user cancelled the display choice.
    QCoro::Task<std::optional<QStringList>> toolOptions(CaptureMode mode);

    QString m_toolPath;
    DefaultsStore &m_defaults;
    std::shared_ptr<CapturePlatform> m_platform;
};

} // namespace glimra
