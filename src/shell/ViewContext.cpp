/*
 * Connects QML views to the shell. The constructor stores itself on the engine under a property,
 * and the singleton factory create reads it back, so each engine is served by the context made for
 * it. The new… factories build view models from the host's services, parent them to the view that
 * asks, and mark them C++-owned so the JavaScript engine never deletes them. The onboarding flag
 * is relayed from AppState as a notifying property.
 */
#include "shell/ViewContext.h"

#include <QDesktopServices>
#include <QQmlEngine>

#include "capture/CaptureViewModel.h"
#include "capture/CaptureWorkflowRunner.h"
#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "history/ThumbnailCache.h"
#include "settings/UploaderImports.h"
#include "upload/CustomHTTPUploader.h"
#include "upload/S3Uploader.h"
#include "upload/SFTPUploader.h"

namespace glimra {

namespace {

// The engine property name: the constructor writes it and create reads it.
const char *const kProperty = "glimraViewContext";

// The forms' "Test connection": the server answers and the remote folder resolves.
auto connectionTest(SFTPUploader &uploader)
{
    // The uploader is captured by reference, so it must outlive every form holding this test; the
    // host hands out its single instance.
    return [&uploader](SFTPTargetConfiguration target, QString password) {
        return uploader.testConnection(std::move(target), std::move(password));
    };
}

// The bucket takes, gives back and deletes a probe object.
auto connectionTest(S3Uploader &uploader)
{
    return [&uploader](S3Configuration bucket, QString secretKey) {
        return uploader.testConnection(std::move(bucket), std::move(secretKey));
    };
}

// The service takes a probe image and gives back its link.
auto connectionTest(CustomHTTPUploader &uploader)
{
    return [&uploader](CustomUploaderConfiguration configuration) {
        return uploader.testConnection(std::move(configuration));
    };
}

} // namespace

ViewContext::ViewContext(Host &host, QQmlEngine &engine) : QObject(&engine), m_host(host)
{
    // The context is parented to the engine and C++-owned, so handing it to QML as a singleton
    // never lets the JS engine delete it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    // This must happen before any QML asks for App, or create aborts.
    engine.setProperty(kProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    connect(&host.appState(), &AppState::onboardingCompleteChanged, this, &ViewContext::onboardingCompleteChanged);
}

ViewContext *ViewContext::create(QQmlEngine *engine, QJSEngine *)
{
    // qobject_cast gives null both when the property is missing and when it holds some other type,
    // and either case aborts through qFatal.
    auto *context = qobject_cast<ViewContext *>(engine->property(kProperty).value<QObject *>());
    if (!context)
        qFatal("No ViewContext was made for this QML engine");
    return context;
}

bool ViewContext::onboardingComplete() const
{
    return m_host.appState().onboardingComplete();
}

CaptureViewModel *ViewContext::newCaptureViewModel(QObject *view)
{
    // The lambdas capture the host by reference, so they stay valid only while the host outlives
    // the view model.
    Host &host = m_host;
    auto *viewModel = new CaptureViewModel(host.captureWorkflowRunner(), host.appState(),
                                           host.environment().fileStorageService(),
                                           [&host] { host.showSettingsWindow(); }, view);
    viewModel->setOpenHistory([&host] { host.showHistoryWindow(); });
    QJSEngine::setObjectOwnership(viewModel, QJSEngine::CppOwnership);
    return viewModel;
}

OnboardingPresenter *ViewContext::newOnboardingPresenter(QObject *view)
{
    // Onboarding and settings get the same three tests, built fresh for each view model.
    ConnectionTests tests{connectionTest(m_host.sftpUploader()), connectionTest(m_host.s3Uploader()),
                          connectionTest(m_host.customUploader())};
    auto *presenter = new OnboardingPresenter(m_host.environment(), m_host.appState(), std::move(tests), view);
    QJSEngine::setObjectOwnership(presenter, QJSEngine::CppOwnership);
    return presenter;
}

SettingsViewModel *ViewContext::newSettingsViewModel(QObject *view)
{
    ConnectionTests tests{connectionTest(m_host.sftpUploader()), connectionTest(m_host.s3Uploader()),
                          connectionTest(m_host.customUploader())};
    auto *viewModel =
        new SettingsViewModel(m_host.environment(), m_host.appState(), m_host.defaults(), std::move(tests), view);
    QJSEngine::setObjectOwnership(viewModel, QJSEngine::CppOwnership);
    // An import asked for before the window was there, or while it is open.
    UploaderImports &imports = m_host.uploaderImports();
    // take() hands out each pending path only once, so the immediate call and later signals never
    // deliver the same import twice. The view model is the connection's context, so the connection
    // ends with it.
    const auto deliver = [viewModel, &imports] {
        if (const std::optional<QString> path = imports.take())
            viewModel->importUploaderRequested(QUrl::fromLocalFile(*path));
    };
    connect(&imports, &UploaderImports::requested, viewModel, deliver);
    // Picks up an import that was requested before this window existed.
    deliver();
    return viewModel;
}

HistoryViewModel *ViewContext::newHistoryViewModel(QObject *view)
{
    Host &host = m_host;
    const AppEnvironment &environment = host.environment();
    // Designated initializers must follow the declaration order of Parts' fields.
    HistoryViewModel::Parts parts{
        .files = environment.fileStorageService(),
        .retryUpload = [&host](QUrl file) { host.captureWorkflowRunner().retry(std::move(file)); },
        .removers = host.uploadRemovers(),
        .thumbnails = host.thumbnailCache(),
        .openFile = [](QUrl file) { return QDesktopServices::openUrl(file); },
        .edit = [&host](QUrl file) { host.openEditor(file.toLocalFile()); },
    };
    // The view model reads the history store's records; every other service comes in through
    // parts.
    auto *viewModel = new HistoryViewModel(environment.historyStore(), std::move(parts), view);
    QJSEngine::setObjectOwnership(viewModel, QJSEngine::CppOwnership);
    return viewModel;
}

} // namespace glimra
