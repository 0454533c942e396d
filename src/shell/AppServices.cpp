#include "shell/AppServices.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include "capture/CaptureWorkflowRunner.h"
#include "capture/GlimraUploadConfiguration.h"
#include "capture/MacOSCaptureService.h"
#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/AppError.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "history/ThumbnailCache.h"
#include "platform/DefaultsStore.h"
#include "upload/LocalUploadServer.h"

namespace glimra {

AppServices::AppServices(LiveParts parts)
    : m_parts(std::move(parts))
    , m_defaults(std::make_unique<DefaultsStore>())
    , m_appState(std::make_unique<AppState>(*m_defaults))
{
    if (m_parts.captureToolPath.isEmpty())
        m_parts.captureToolPath = MacOSCaptureService::defaultToolPath();
    if (m_parts.programPath.isEmpty())
        m_parts.programPath = QCoreApplication::applicationFilePath();
    if (isPreviewing())
        return;
    // Only asked whether there is one: the upload looks the key up again when it needs it. A build
    // naming no endpoint at all uploads to this computer's own server instead.
    const GlimraUploadConfiguration configuration;
    if (configuration.namesEndpoint() && !configuration.resolveAPIKey())
        throw StartupRefusal(missingAPIKeyMessage.toStdString());
}

AppServices::~AppServices() = default;

bool AppServices::isRunningForPreviews()
{
    return qEnvironmentVariable("XCODE_RUNNING_FOR_PLAYGROUNDS") == QLatin1String("1");
}

bool AppServices::isPreviewing() const
{
    return m_parts.previewEnvironment && isRunningForPreviews();
}

const AppEnvironment &AppServices::environment()
{
    if (!m_environment)
        m_environment = isPreviewing() ? m_parts.previewEnvironment(*m_defaults)
                                       : makeLiveEnvironment(*m_defaults, m_parts);
    return *m_environment;
}

const WorkflowDelivery &AppServices::delivery()
{
    if (!m_delivery) {
        m_network = std::make_unique<QNetworkAccessManager>();
        m_delivery = makeWorkflowDelivery(*m_network, m_parts.shownInWindow, m_parts.editBeforeUpload);
        if (!isPreviewing() && !m_delivery->uploadConfiguration->namesEndpoint())
            m_delivery->localServer = std::make_shared<LocalUploadServer>();
    }
    return *m_delivery;
}

bool AppServices::usesOwnUploadServer()
{
    return delivery().localServer != nullptr;
}

void AppServices::startOwnUploadServer()
{
    if (!usesOwnUploadServer())
        return;
    // Links of earlier runs work again while the program runs; a failure is told again by the
    // upload that needs the server.
    runDetached(
        [](std::shared_ptr<LocalUploadServer> server) -> QCoro::Task<> {
            try {
                co_await server->ensureRunning();
            } catch (const AppError &error) {
                qCWarning(lcHttpUpload, "%s", qUtf8Printable(error.detail()));
            }
        }(delivery().localServer),
        "own upload server");
}

const UploadRemovers &AppServices::uploadRemovers()
{
    if (!m_removers)
        m_removers = makeUploadRemovers(delivery(), *m_appState);
    return *m_removers;
}

std::shared_ptr<ThumbnailCache> AppServices::thumbnailCache()
{
    if (!m_thumbnails)
        m_thumbnails = std::make_shared<ThumbnailCache>();
    return m_thumbnails;
}

CaptureWorkflowRunner &AppServices::captureWorkflowRunner()
{
    if (!m_runner) {
        m_runner = std::make_unique<CaptureWorkflowRunner>(environment(), *m_appState, delivery());
        // Quitting ends a capture under way, the capture tool's grabs with it.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_runner.get(),
                         &CaptureWorkflowRunner::cancelCurrent);
    }
    return *m_runner;
}

} // namespace glimra
