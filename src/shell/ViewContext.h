#pragma once

#include <QObject>
#include <QUrl>

#include <optional>
#include <QtQml/qqmlregistration.h>

#include "capture/CaptureViewModel.h"
#include "history/HistoryViewModel.h"
#include "onboarding/OnboardingPresenter.h"
#include "settings/SettingsViewModel.h"

class QJSEngine;
class QQmlEngine;

namespace glimra {

class AppEnvironment;
class AppState;
class CaptureWorkflowRunner;
class DefaultsStore;
class S3Uploader;
class CustomHTTPUploader;
class SFTPUploader;
class ThumbnailCache;
class UploaderImports;

// The running program as its views see it: the QML singleton `App`.
//
// Every window of the process is made by one QQmlEngine, from a QML file of the "Glimra" module,
// through createFromModule (ui/QmlModule.h), which refuses a file that fails to load. Views bind
// to typed objects only: their view model (a QML_ELEMENT, given as a required property or made
// here), the singletons Theme and Words, and this one:
//
//   App.onboardingComplete             follows AppState.onboardingComplete
//   App.showMainWindow()               the main window "main", made again after it was closed
//   App.bringMainWindowToFront()       what the delegate does when a capture needs the user
//   App.showSettingsWindow()           a second request raises the open one
//   App.showHistoryWindow()            "Recent Captures", the same way
//   App.openEditor(file)               the editor over a saved capture (a local file URL)
//   App.registerShortcutsIfOnboarded() the root view, when onboarding completes
//   App.newCaptureViewModel(view)      a view model owned by the view that asks for it
//   App.newOnboardingPresenter(view)   the same for the onboarding
//   App.newSettingsViewModel(view)     the same for the settings window
//   App.newHistoryViewModel(view)      the same for the recent captures
//
// A view model that needs services gets a factory here, made in C++ from host(): the state, the
// defaults, the environment, the runner and the SFTP uploader. The main window (shell/MainWindow.qml) is dressed by
// its WindowBackgroundConfigurator and filled by the root view (shell/RootView.qml).
class ViewContext : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(bool onboardingComplete READ onboardingComplete NOTIFY onboardingCompleteChanged)

public:
    // The shell's side.
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual AppState &appState() = 0;
        virtual DefaultsStore &defaults() = 0;
        virtual const AppEnvironment &environment() = 0;
        virtual CaptureWorkflowRunner &captureWorkflowRunner() = 0;
        // The one SFTP uploader: the destination forms test their servers with it.
        virtual SFTPUploader &sftpUploader() = 0;
        // The one S3 uploader, which tests the S3 forms' buckets.
        virtual S3Uploader &s3Uploader() = 0;
        // The one custom-service uploader, which tests the custom services' forms.
        virtual CustomHTTPUploader &customUploader() = 0;
        virtual void showMainWindow() = 0;
        virtual void bringMainWindowToFront() = 0;
        virtual void showSettingsWindow() = 0;
        virtual void showHistoryWindow() = 0;
        // The editor over a saved capture; why it cannot open (told to the user), or none.
        virtual std::optional<QString> openEditor(const QString &path) = 0;
        virtual void registerShortcutsIfOnboarded() = 0;
        // What Delete in the history takes uploads off their destinations with.
        virtual const UploadRemovers &uploadRemovers() = 0;
        // The captures' thumbnails on disk, which the history window shows and Delete removes.
        virtual std::shared_ptr<ThumbnailCache> thumbnailCache() = 0;
        // Custom-uploader files for the settings window to bring in for review.
        virtual UploaderImports &uploaderImports() = 0;
    };

    // Serves the engine's views from now on; lives as long as the engine.
    ViewContext(Host &host, QQmlEngine &engine);

    // The QML singleton: the context made for that engine.
    static ViewContext *create(QQmlEngine *engine, QJSEngine *);

    Host &host() const { return m_host; }
    bool onboardingComplete() const;

    Q_INVOKABLE void showMainWindow() { m_host.showMainWindow(); }
    Q_INVOKABLE void bringMainWindowToFront() { m_host.bringMainWindowToFront(); }
    Q_INVOKABLE void showSettingsWindow() { m_host.showSettingsWindow(); }
    Q_INVOKABLE void showHistoryWindow() { m_host.showHistoryWindow(); }
    Q_INVOKABLE void openEditor(const QUrl &file) { m_host.openEditor(file.toLocalFile()); }
    Q_INVOKABLE void registerShortcutsIfOnboarded() { m_host.registerShortcutsIfOnboarded(); }
    Q_INVOKABLE glimra::CaptureViewModel *newCaptureViewModel(QObject *view);
    Q_INVOKABLE glimra::OnboardingPresenter *newOnboardingPresenter(QObject *view);
    Q_INVOKABLE glimra::SettingsViewModel *newSettingsViewModel(QObject *view);
    Q_INVOKABLE glimra::HistoryViewModel *newHistoryViewModel(QObject *view);

signals:
    void onboardingCompleteChanged();

private:
    Host &m_host;
};

} // namespace glimra
