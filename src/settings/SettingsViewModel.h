#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "core/Async.h"
#include "core/CoreModel.h"
#include "core/Destination.h"
#include "shortcuts/ShortcutBindingsDraft.h"
#include "ui/forms/ConnectionTests.h"

namespace glimra {

class AppEnvironment;
class AppState;
class DefaultsStore;

// What was typed into the two destinations that have a form, kept while another one is shown.
struct SettingsDestinationDrafts
{
    QString localSavePath = DestinationDefaults::localFolderText;
    std::optional<QString> localPathError;
    QString sftpHost;
    QString sftpPort = DestinationDefaults::sftpPortText;
    QString sftpUsername;
    QString sftpPassword;
    QString sftpRemotePath = DestinationDefaults::sftpRemotePath;
    std::optional<QString> sftpTestMessage;
    std::optional<bool> sftpTestSucceeded;
    S3FormFields s3Fields;
    std::optional<QString> s3TestMessage;
    std::optional<bool> s3TestSucceeded;
    CustomHTTPFormFields customFields;
    std::optional<QString> customTestMessage;
    std::optional<bool> customTestSucceeded;
};

// The settings window's state and everything it does: launch at login, the capture shortcuts
// (validated and applied as they change) and the upload destination (drafts per destination, a
// snapshot of what is saved). The SFTP fields and their connection test are the shared SFTP form
// model's; the view model reads them from it and keeps their drafts. Main thread.
//
// Writing a form property is a user edit: it also runs the edit's bookkeeping. The invokable
// "...Requested" operations start work the window does not wait for.
class SettingsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the settings window")
    // The shortcut editor's bindings and message; an edit once loaded is validated and applied.
    Q_PROPERTY(glimra::ShortcutBindingsDraft *shortcuts READ shortcuts CONSTANT)
    // The destination picked, in the picker's order.
    Q_PROPERTY(glimra::SettingsDestinationChoice selectedDestination READ selectedDestination NOTIFY changed)
    Q_PROPERTY(QString localSavePath READ localSavePath WRITE editLocalSavePath NOTIFY changed)
    Q_PROPERTY(QString localPathError READ localPathErrorText NOTIFY changed)
    // The SFTP fields and their test.
    Q_PROPERTY(glimra::SFTPFormModel *sftpForm READ sftpForm CONSTANT)
    // The bucket's fields and their test.
    Q_PROPERTY(glimra::S3FormModel *s3Form READ s3Form CONSTANT)
    // The custom HTTP service's fields and their test.
    Q_PROPERTY(glimra::CustomHTTPFormModel *customForm READ customForm CONSTANT)
    Q_PROPERTY(QString destinationSaveMessage READ destinationSaveMessageText NOTIFY changed)
    Q_PROPERTY(QVariant destinationSaveSucceeded READ destinationSaveSucceededValue NOTIFY changed)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY changed)
    Q_PROPERTY(QString launchAtLoginError READ launchAtLoginErrorText NOTIFY changed)
    Q_PROPERTY(bool saveButtonEnabled READ saveButtonEnabled NOTIFY changed)
    // Failures no window shows are told as desktop notices; saved at once.
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY changed)
    // The delay before the picture of a shortcut's capture: the choices' titles and the one chosen.
    Q_PROPERTY(QStringList captureDelayChoices READ captureDelayChoices NOTIFY changed)
    Q_PROPERTY(int captureDelayIndex READ captureDelayIndex WRITE setCaptureDelayIndex NOTIFY changed)
    // An area capture opens in the editor before it is uploaded; saved at once.
    Q_PROPERTY(bool editBeforeUpload READ editBeforeUpload WRITE setEditBeforeUpload NOTIFY changed)
    // The editor's Done writes over the capture instead of a copy beside it; saved at once.
    Q_PROPERTY(bool replaceOriginal READ replaceOriginal WRITE setReplaceOriginal NOTIFY changed)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY changed)

public:
    // Reads nothing yet.
    SettingsViewModel(const AppEnvironment &environment, AppState &appState, DefaultsStore &defaults,
                      ConnectionTests connectionTests, QObject *parent = nullptr);
    ~SettingsViewModel() override;

    // The operations, each awaitable.
    QCoro::Task<> load();
    QCoro::Task<> destinationChanged(SettingsDestinationChoice from, SettingsDestinationChoice to);
    void localSavePathEdited();
    void validateLocalPath();
    void applyChosenFolder(const QUrl &url);
    void sftpFieldEdited();
    QCoro::Task<bool> testSFTPConnection();
    QCoro::Task<> saveDestination();
    QCoro::Task<> saveShortcuts();
    QCoro::Task<> updateLaunchAtLogin(bool enabled);
    void stashDrafts(SettingsDestinationChoice choice);
    void applyDrafts(SettingsDestinationChoice choice);
    void updateSaveButtonEnabled();

    // What the window starts; none of them waits.
    Q_INVOKABLE void loadRequested();
    // A pick in the destination picker; work starts only once loaded.
    Q_INVOKABLE void selectDestinationRequested(glimra::SettingsDestinationChoice choice);
    // A custom-uploader file in the HTTP form for review (once loaded); nothing is saved.
    Q_INVOKABLE void importUploaderRequested(const QUrl &file);
    Q_INVOKABLE void localPathFocusLost() { validateLocalPath(); }
    Q_INVOKABLE void folderChosen(const QUrl &url) { applyChosenFolder(url); }
    Q_INVOKABLE void saveDestinationRequested();
    Q_INVOKABLE void launchAtLoginRequested(bool enabled);

    ShortcutBindingsDraft *shortcuts() const { return m_shortcuts; }
    SFTPFormModel *sftpForm() const { return m_sftp; }
    S3FormModel *s3Form() const { return m_s3; }
    CustomHTTPFormModel *customForm() const { return m_custom; }

    SettingsDestinationChoice selectedDestination() const { return m_selectedDestination; }
    int selectedDestinationIndex() const { return int(m_selectedDestination); }

    QString localSavePath() const { return m_localSavePath; }
    void editLocalSavePath(const QString &text);
    std::optional<QString> localPathError() const { return m_localPathError; }

    // The SFTP fields as the form holds them; an edit through these is the user's.
    QString sftpHost() const { return m_sftp->host(); }
    QString sftpPort() const { return m_sftp->port(); }
    QString sftpUsername() const { return m_sftp->username(); }
    QString sftpPassword() const { return m_sftp->password(); }
    QString sftpRemotePath() const { return m_sftp->remotePath(); }
    void editSftpHost(const QString &text) { m_sftp->setHost(text); }
    void editSftpPort(const QString &text) { m_sftp->setPort(text); }
    void editSftpUsername(const QString &text) { m_sftp->setUsername(text); }
    void editSftpPassword(const QString &text) { m_sftp->setPassword(text); }
    void editSftpRemotePath(const QString &text) { m_sftp->setRemotePath(text); }

    bool isTestingSFTPConnection() const { return m_sftp->isTestingConnection(); }
    bool canTestSFTPConnection() const { return m_sftp->canTestConnection(); }
    std::optional<QString> sftpTestMessage() const { return m_sftp->testConnectionMessage(); }
    std::optional<bool> sftpTestSucceeded() const { return m_sftp->testResult(); }
    std::optional<QString> destinationSaveMessage() const { return m_destinationSaveMessage; }
    std::optional<bool> destinationSaveSucceeded() const { return m_destinationSaveSucceeded; }
    bool launchAtLoginEnabled() const { return m_launchAtLoginEnabled; }
    std::optional<QString> launchAtLoginError() const { return m_launchAtLoginError; }
    bool saveButtonEnabled() const { return m_saveButtonEnabled; }
    bool notificationsEnabled() const;
    // "None", "3 s", "5 s", "10 s", and a stored delay that is none of them, in order.
    QStringList captureDelayChoices() const;
    int captureDelayIndex() const;
    void setCaptureDelayIndex(int index);
    void setNotificationsEnabled(bool enabled);
    bool editBeforeUpload() const;
    void setEditBeforeUpload(bool on);
    bool replaceOriginal() const;
    void setReplaceOriginal(bool on);
    bool isLoaded() const { return m_isLoaded; }
    const SettingsDestinationDrafts &drafts() const { return m_drafts; }

    bool sftpFormIsComplete() const;
    bool hasUnsavedChanges() const;

signals:
    void changed();

private:
    QString storedLocalDisplayPath() const;
    QString normalizedLocalPath(const QString &text) const;
    std::optional<StoredSFTPCredentials> sftpInAppState() const;
    // The saved server with a password: from the keyring, whatever the destination.
    QCoro::Task<std::optional<StoredSFTPCredentials>> readStoredSFTP();
    // The same, from the application state while SFTP is the destination.
    QCoro::Task<std::optional<StoredSFTPCredentials>> savedSFTP();
    QCoro::Task<SettingsDestinationDrafts> makeDrafts();
    QCoro::Task<> loadPersistedSnapshot();
    QCoro::Task<> completeSFTPFields();
    bool sftpFieldsMatchPersisted() const;
    QCoro::Task<> saveAppCloud();
    QCoro::Task<> saveLocal();
    QCoro::Task<> saveSFTP();
    QCoro::Task<> saveS3();
    QCoro::Task<> saveCustom();
    void importUploader(const QUrl &file);
    // The saved bucket while it is the destination.
    std::optional<S3FormFields> savedS3() const;
    std::optional<CustomHTTPFormFields> savedCustom() const;
    SettingsDestinationChoice choiceInForce() const;
    void setSaveResult(std::optional<QString> message, std::optional<bool> succeeded);

    QString localPathErrorText() const { return m_localPathError.value_or(QString()); }
    QString destinationSaveMessageText() const { return m_destinationSaveMessage.value_or(QString()); }
    QVariant destinationSaveSucceededValue() const;
    QString launchAtLoginErrorText() const { return m_launchAtLoginError.value_or(QString()); }

    const AppEnvironment &m_environment;
    AppState &m_appState;
    DefaultsStore &m_defaults;
    // Cancelled when the view model goes: a task resumed after that ends without touching it.
    CancellationToken m_lifetime;

    ShortcutBindingsDraft *m_shortcuts;
    SettingsDestinationChoice m_selectedDestination = SettingsDestinationChoice::appCloud;
    QString m_localSavePath = DestinationDefaults::localFolderText;
    std::optional<QString> m_localPathError;
    // The SFTP form's fields, its test and its running test.
    SFTPFormModel *m_sftp;
    S3FormModel *m_s3;
    CustomHTTPFormModel *m_custom;
    std::optional<QString> m_destinationSaveMessage;
    std::optional<bool> m_destinationSaveSucceeded;
    bool m_launchAtLoginEnabled = false;
    bool m_restoringShortcuts = false;
    std::optional<QString> m_launchAtLoginError;
    bool m_saveButtonEnabled = false;
    bool m_isLoaded = false;

    SettingsDestinationDrafts m_drafts;
    SettingsDestinationChoice m_persistedActiveDestination = SettingsDestinationChoice::appCloud;
    QString m_persistedLocalDisplayPath = DestinationDefaults::localFolderText;
    QString m_persistedSFTPHost;
    QString m_persistedSFTPPort = DestinationDefaults::sftpPortText;
    QString m_persistedSFTPUsername;
    QString m_persistedSFTPPassword;
    QString m_persistedSFTPRemotePath = DestinationDefaults::sftpRemotePath;
    bool m_persistedHasSFTP = false;
    std::optional<S3FormFields> m_persistedS3;
    std::optional<CustomHTTPFormFields> m_persistedCustom;
    std::optional<QUrl> m_pendingImport;
};

} // namespace glimra
