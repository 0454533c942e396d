#include "capture/MacOSCaptureService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QCoroProcess>
#include <QProcess>
#include <QTimer>
#include <QCoroTimer>

#include <chrono>

#include "capture/CaptureSteps.h"
#include "capture/MacOSPermissionService.h"
#include "core/Async.h"
#include "core/Logging.h"

namespace glimra {

namespace {

// Exit status of glimra-screencapture when the user cancels; other non-zero statuses are failures.
constexpr int kToolCancelled = 1;

} // namespace

QString MacOSCaptureService::defaultToolPath()
{
    // Beside the program in a build; installed, where the installation puts it relative to the
    // program (never looked up on the PATH).
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString beside = programFolder.filePath(QStringLiteral("glimra-screencapture"));
    if (QFileInfo::exists(beside))
        return beside;
    return QDir::cleanPath(programFolder.filePath(QStringLiteral(GLIMRA_INSTALLED_TOOL)));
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
    const DisplayPick pick = co_await pickDisplay(*m_platform);
    if (pick.cancelled)
        co_return std::nullopt;
    if (!pick.chosen)
        co_return QStringList{};
    // Desktop coordinates are scaled by the tool with one factor for the whole screen; a display at
    // a scale of its own is only exact in its own pixels.
    if (!pick.chosen->pixels.isEmpty())
        co_return QStringList{QStringLiteral("-P"), DisplayChoice::regionText(QRectF(pick.chosen->pixels))};
    co_return QStringList{QStringLiteral("-R"), DisplayChoice::regionText(pick.chosen->frame)};
}

QCoro::Task<QUrl> MacOSCaptureService::capture(CaptureMode mode, CancellationToken token)
{
    const std::optional<QStringList> options = co_await toolOptions(mode);
    if (!options)
        throw AppError::cancelled();
    token.throwIfCancelled();
    co_return co_await runTool(mode, *options, {}, token);
}

QCoro::Task<QUrl> MacOSCaptureService::captureAfter(CaptureMode mode, Wait wait, CancellationToken token)
{
    if (mode != CaptureMode::selectedArea)
        co_return co_await CaptureService::captureAfter(mode, std::move(wait), token);
    const QStringList options{QStringLiteral("-i"), QStringLiteral("-w")};
    co_return co_await runTool(mode, options, std::move(wait), token);
}

QCoro::Task<bool> MacOSCaptureService::areaChosen(QProcess &tool)
{
    // Woken by the tool's output and by its end, whichever comes.
    QTimer wake;
    wake.setSingleShot(true);
    QObject::connect(&tool, &QProcess::readyReadStandardOutput, &wake, [&wake] { wake.start(0); });
    QObject::connect(&tool, &QProcess::finished, &wake, [&wake] { wake.start(0); });
    while (tool.state() != QProcess::NotRunning) {
        while (tool.canReadLine()) {
            if (tool.readLine().startsWith("chosen "))
                co_return true;
        }
        wake.start(std::chrono::hours(24));
        co_await wake;
    }
    co_return false;
}

QCoro::Task<QUrl> MacOSCaptureService::runTool(CaptureMode mode, QStringList options, Wait afterChoice,
                                               CancellationToken token)
{
    const QString outputPath = newTemporaryCapturePath();
    const QStringList arguments = options + QStringList{outputPath};

    RestoreAfterCapture hidden(*m_platform);
    co_await hidden.hide(token);
    token.throwIfCancelled();
    qCInfo(lcCapture, "Starting capture mode=%s", qUtf8Printable(rawValue(mode)));

    QProcess tool;
    if (!afterChoice)
        tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(m_toolPath, arguments);
    // Only as long as the exec takes.
    if (!tool.waitForStarted(-1)) {
        qCCritical(lcCapture, "screencapture launch failed: %s", qUtf8Printable(tool.errorString()));
        throw AppError::captureFailed(tool.errorString());
    }
    {
        // A newer capture, a dismissed preview or quitting ends the tool and its grabs.
        const CancellationToken::Registration stopTool = token.onCancel([&tool] { tool.kill(); });
        if (afterChoice && co_await areaChosen(tool)) {
            std::exception_ptr stopped;
            try {
                co_await afterChoice(token);
                token.throwIfCancelled();
                // Whatever showed during the wait leaves the screen before the picture.
                RestoreAfterCapture waitShown(*m_platform);
                co_await waitShown.hide(token);
                token.throwIfCancelled();
            } catch (...) {
                stopped = std::current_exception();
            }
            if (stopped) {
                tool.kill();
                co_await qCoro(tool).waitForFinished(-1);
                QFile::remove(outputPath);
                std::rethrow_exception(stopped);
            }
            tool.write("\n");
        }
        co_await qCoro(tool).waitForFinished(-1);
    }
    const int exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;

    if (exitCode != 0 || token.isCancelled()) {
        // A file from a tool that ended badly is not a capture.
        QFile::remove(outputPath);
        if (token.isCancelled()) {
            qCInfo(lcCapture, "Capture tool stopped because the capture was cancelled");
            throw CancellationError();
        }
        if (!m_platform->mayRecordScreen()) {
            qCCritical(lcCapture, "Capture blocked by missing screen recording permission");
            throw AppError::permissionDenied(PermissionState::requiresSystemSettings);
        }
        if (exitCode == kToolCancelled) {
            qCInfo(lcCapture, "Capture cancelled by user (exit status %d)", exitCode);
            throw AppError::cancelled();
        }
        // A tool that broke (crash, unwritable temporary folder) did not see the user cancel.
        const QString errorOutput = QString::fromLocal8Bit(tool.readAllStandardError()).trimmed();
        const QString detail = errorOutput.isEmpty()
                                   ? QStringLiteral("The capture tool failed (exit status ") + QString::number(exitCode) + u')'
                                   : errorOutput;
        qCCritical(lcCapture, "screencapture failed (exit status %d): %s", exitCode, qUtf8Printable(detail));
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
