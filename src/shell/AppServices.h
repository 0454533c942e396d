#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include "shell/Composition.h"

class QNetworkAccessManager;

namespace glimra {

class AppEnvironment;
class AppState;
class CaptureWorkflowRunner;
class DefaultsStore;
class ThumbnailCache;

// The program will not run: the message says why.
class StartupRefusal : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The root of a running program: the application state at once, the live services (or the
// preview's stubs) and the capture runner when first asked for. One per process; what it makes
// lives until the process ends. Main thread.
class AppServices
{
public:
    static inline const QString missingAPIKeyMessage = QStringLiteral(
        "GlimraUploadAPIKey is missing or empty. Set GLIMRA_UPLOAD_API_KEY in Configs/Debug.xcconfig or "
        "Release.xcconfig.");

    // Outside the preview host, throws StartupRefusal(missingAPIKeyMessage) when an upload
    // endpoint is named without an API key.
    explicit AppServices(LiveParts parts);
    ~AppServices();

    AppState &appState() { return *m_appState; }
    // The per-user defaults the state and the services keep their values in.
    DefaultsStore &defaults() { return *m_defaults; }
    const AppEnvironment &environment();
    CaptureWorkflowRunner &captureWorkflowRunner();
    // The uploaders and what else captures are delivered with, made once: the runner delivers
    // with them, the destination forms test their servers with them.
    const WorkflowDelivery &delivery();
    // A build naming no upload endpoint: App Cloud uploads go to this computer's own server,
    // started now in the background and stopped with the program.
    bool usesOwnUploadServer();
    void startOwnUploadServer();
    // Made with the uploaders, once.
    const UploadRemovers &uploadRemovers();
    std::shared_ptr<ThumbnailCache> thumbnailCache();

    // XCODE_RUNNING_FOR_PLAYGROUNDS is exactly "1"; evaluated at each use.
    static bool isRunningForPreviews();
    // Inside a preview host: a preview composition was given and the variable says so. Then the
    // stub services, no key check, no launch work.
    bool isPreviewing() const;

private:
    LiveParts m_parts;
    std::unique_ptr<DefaultsStore> m_defaults;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<AppEnvironment> m_environment;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::optional<WorkflowDelivery> m_delivery;
    std::unique_ptr<CaptureWorkflowRunner> m_runner;
    std::optional<UploadRemovers> m_removers;
    std::shared_ptr<ThumbnailCache> m_thumbnails;
};

} // namespace glimra
