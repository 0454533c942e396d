#include "capture/MacOSCaptureService.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <chrono>

#include "app/Async.h"
#include "app/Logging.h"
#include "capture/MacOSPermissionService.h"

namespace glimra {

namespace {

// Exit status of glimra-screencapture when the user cancels; other non-zero statuses are failures.
constexpr int kToolCancelled = 1;

struct ToolOutcome
{
    bool started = false;
    QString launchError;
    int exitCode = 0;
    QString errorOutput;
};

} // namespace

QString MacOSCaptureService::defaultToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/glimra-screencapture");
}

MacOSCaptureService::MacOSCaptureService(QString toolPath, DefaultsStore &defaults,
                                         std::shared_ptr<CapturePlatform> platform)
    : m_toolPath(std::move(toolPath)), m_defaults(defaults), m_platform(std::move(platform))
{
}

QCoro::Task<std::optional<QStringList>> MacOSCaptureService::toolOptions(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::selectedArea:
        co_return QStringList{QStringLiteral("-i")};
    case CaptureMode::window:
        co_return QStringList{QStringLiteral("-W")};
    case CaptureMode::fullScreen:
        break;
    }
    const QList<DisplayInfo> displays = DisplayChoice::sorted(m_platform->displays());
    if (displays.size() <= 1)
        co_return QStringList{};
    m_platform->bringMainWindowToFront();
    const std::optional<int> chosen = co_await m_platform->chooseDisplay(displays);
    if (!chosen || *chosen < 0 || *chosen >= displays.size())
        co_return std::nullopt;
    co_return QStringList{QStringLiteral("-R"), DisplayChoice::regionText(displays[*chosen].frame)};
}

QCoro::Task<QUrl> MacOSCaptureService::capture(CaptureMode mode)
{
    const QString outputPath = QDir::temp().filePath(
        QStringLiteral("glimra_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png"));
    const std::optional<QStringList> options = co_await toolOptions(mode);
    if (!options)
        throw AppError::cancelled();
    const QStringList arguments = *options + QStringList{outputPath};

    m_platform->hideApplication();
    // Give the hidden windows time to leave the screen before the picture is taken.
    co_await QCoro::sleepFor(std::chrono::milliseconds(250));
    qCInfo(lcCapture, "Starting capture mode=%s", qUtf8Printable(rawValue(mode)));

    auto runTool = [toolPath = m_toolPath, arguments] {
        ToolOutcome outcome;
        QProcess process;
        process.start(toolPath, arguments);
        if (!process.waitForStarted(-1)) {
            outcome.launchError = process.errorString();
            return outcome;
        }
        outcome.started = true;
        // The user decides when the capture ends.
        process.waitForFinished(-1);
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.errorOutput = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return outcome;
    };
    const ToolOutcome outcome = co_await runInBackground(std::move(runTool));

    if (!outcome.started) {
        qCCritical(lcCapture, "screencapture launch failed: %s", qUtf8Printable(outcome.launchError));
        throw AppError::captureFailed(outcome.launchError);
    }
    if (outcome.exitCode != 0) {
        // A failed file from a tool that ended badly is not a capture.
        QFile::remove(outputPath);
        if (!m_platform->mayRecordScreen()) {
            qCCritical(lcCapture, "Capture blocked by missing screen recording permission");
            throw AppError::permissionDenied(PermissionState::requiresSystemSettings);
        }
        if (outcome.exitCode == kToolCancelled) {
            qCInfo(lcCapture, "Capture cancelled by user (exit status %d)", outcome.exitCode);
            throw AppError::cancelled();
        }
        // A tool that broke (crash, unwritable temporary folder) did not see the user cancel.
        const QString detail = outcome.errorOutput.isEmpty()
                                   ? QStringLiteral("The capture tool failed (exit status ") + QString::number(outcome.exitCode) + u')'
                                   : outcome.errorOutput;
        qCCritical(lcCapture, "screencapture failed (exit status %d): %s", outcome.exitCode, qUtf8Printable(detail));
        throw AppError::captureFailed(detail);
    }
    if (!QFileInfo::exists(outputPath)) {
        qCCritical(lcCapture, "Output file missing after screencapture exited cleanly");
        throw AppError::captureFailed(QStringLiteral("Output file not found after capture"));
    }
    qCInfo(lcCapture, "Capture succeeded tempPath=%s", qUtf8Printable(outputPath));
    co_return QUrl::fromLocalFile(outputPath);
}

QCoro::Task<PermissionState> MacOSCaptureService::checkPermission()
{
    const PermissionState state = MacOSPermissionService::currentState(m_defaults, m_platform->mayRecordScreen());
    qCDebug(lcCapture, "checkPermission \u2192 %s", qUtf8Printable(caseName(state)));
    co_return state;
}

} // namespace glimra
