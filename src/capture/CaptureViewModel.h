#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "core/CoreModel.h"

namespace glimra {

class AppState;
class CaptureWorkflowRunner;
class FileStorageService;

// What the capture window shows and does. It holds no state of its own: everything is read from
// the application state, so a capture started by a hot key shows exactly like one started here.
// Main thread.
class CaptureViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window with the runner and the application state")
    Q_PROPERTY(QString destinationText READ destinationText NOTIFY destinationChanged)
    Q_PROPERTY(glimra::CaptureViewModel::Status status READ status NOTIFY captureStateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY captureStateChanged)
    Q_PROPERTY(QString location READ location NOTIFY captureStateChanged)
    Q_PROPERTY(bool capturesEnabled READ capturesEnabled NOTIFY captureStateChanged)
    Q_PROPERTY(QVariantList captureButtons READ captureButtons CONSTANT)

public:
    // Which block the status area shows.
    enum class Status { None, Progress, PermissionRequired, Saved, UploadFailed, Failed, Cancelled };
    Q_ENUM(Status)

    CaptureViewModel(CaptureWorkflowRunner &runner, AppState &appState, FileStorageService &fileStorage,
                     std::function<void()> openSettings, QObject *parent = nullptr);

    // "Destination: sftp", "... cloud" for the hosted and S3 endpoints, "... local".
    QString destinationText() const;
    Status status() const;
    // The progress text, the status label, or the error's short title.
    QString statusText() const;
    // The result's location while the status is saved.
    QString location() const;
    bool capturesEnabled() const;
    // In button order: {title, symbol, primary}; startCapture takes the index.
    QVariantList captureButtons() const;

    static QString buttonTitle(CaptureMode mode);

    Q_INVOKABLE void startCapture(int buttonIndex);
    // Retries the upload of the pending capture, if the state still offers it.
    Q_INVOKABLE void retry();
    // The location, unchanged, as plain text on the clipboard.
    Q_INVOKABLE void copyLocation();
    // Selects the saved file in the file manager when the location is a local path.
    Q_INVOKABLE void revealLastCapture();
    Q_INVOKABLE void openSettings();
    // The recent captures, where the window offers them (setOpenHistory).
    Q_INVOKABLE void openHistory();
    void setOpenHistory(std::function<void()> openHistory) { m_openHistory = std::move(openHistory); }

signals:
    void captureStateChanged();
    void destinationChanged();

private:
    CaptureWorkflowRunner &m_runner;
    AppState &m_appState;
    FileStorageService &m_fileStorage;
    std::function<void()> m_openSettings;
    std::function<void()> m_openHistory;
};

} // namespace glimra
