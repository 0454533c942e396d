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
#include "core/SFTPTargetConfiguration.h"
#include "shortcuts/ShortcutBindingsDraft.h"
#include "upload/SFTPForm.h"

namespace glimra {

class AppEnvironment;
class AppState;
class DefaultsStore;

// In the picker's order.
enum class SettingsDestinationChoice { appCloud, local, sftp };

QString rawValue(SettingsDestinationChoice choice);
SettingsDestinationChoice settingsDestinationChoice(UploadProviderType provider);

// What was typed into the two destinations that have a form, kept while another one is shown.
struct SettingsDestinationDrafts
{
    QString localSavePath = QStringLiteral("~/Pictures/Glimra");
    std::optional<QString> localPathError;
    QString sftpHost;
    QString sftpPort = QStringLiteral("22");
    QString sftpUsername;
    QString sftpPassword;
    QString sftpRemotePath = QStringLiteral("/uploads");
    std::optional<QString> sftpTestMessage;
    std::optional<bool> sftpTestSucceeded;
};

// The settings window's state and everything it does: launch at login, the capture shortcuts
// (validated and applied as they change) and the upload destination (drafts per destination, a
// snapshot of what is saved, the SFTP connection test). Main thread.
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
    // The index of the destination in the picker (SettingsDestinationChoice).
    Q_PROPERTY(int selectedDestination READ selectedDestinationIndex NOTIFY changed)
    Q_PROPERTY(QString localSavePath READ localSavePath WRITE editLocalSavePath NOTIFY changed)
    Q_PROPERTY(QString localPathError READ localPathErrorText NOTIFY changed)
    Q_PROPERTY(QString sftpHost READ sftpHost WRITE editSftpHost NOTIFY changed)
    Q_PROPERTY(QString sftpPort READ sftpPort WRITE editSftpPort NOTIFY changed)
    Q_PROPERTY(QString sftpUsername READ sftpUsername WRITE editSftpUsername NOTIFY changed)
    Q_PROPERTY(QString sftpPassword READ sftpPassword WRITE editSftpPassword NOTIFY changed)
    Q_PROPERTY(QString sftpRemotePath READ sftpRemotePath WRITE editSftpRemotePath NOTIFY changed)
    Q_PROPERTY(bool isTestingSFTPConnection READ isTestingSFTPConnection NOTIFY changed)
    Q_PROPERTY(bool canTestSFTPConnection READ canTestSFTPConnection NOTIFY changed)
    Q_PROPERTY(QString sftpTestMessage READ sftpTestMessageText NOTIFY changed)
    // null while there is no result, else true or false.
    Q_PROPERTY(QVariant sftpTestSucceeded READ sftpTestSucceededValue NOTIFY changed)
    Q_PROPERTY(QString destinationSaveMessage READ destinationSaveMessageText NOTIFY changed)
    Q_PROPERTY(QVariant destinationSaveSucceeded READ destinationSaveSucceededValue NOTIFY changed)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY changed)
    Q_PROPERTY(QString launchAtLoginError READ launchAtLoginErrorText NOTIFY changed)
    Q_PROPERTY(bool saveButtonEnabled READ saveButtonEnabled NOTIFY changed)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY changed)

public:
    // Connects to the server and resolves the folder; throws AppError when that fails.
    using ConnectionTest = std::function<QCoro::Task<>(SFTPTargetConfiguration target, QString password)>;

    static constexpr qint64 defaultPort = 22;
    static inline const QString defaultPortText = QStringLiteral("22");
    static inline const QString defaultRemotePath = QStringLiteral("/uploads");
    static inline const QString defaultLocalPath = QStringLiteral("~/Pictures/Glimra");

    // Reads nothing yet.
    SettingsViewModel(const AppEnvironment &environment, AppState &appState, DefaultsStore &defaults,
                      ConnectionTest connectionTest, QObject *parent = nullptr);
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
    Q_INVOKABLE void selectDestinationRequested(int index);
    Q_INVOKABLE void localPathFocusLost() { validateLocalPath(); }
    Q_INVOKABLE void folderChosen(const QUrl &url) { applyChosenFolder(url); }
    // The test, then the Save button follows its result.
    Q_INVOKABLE void testConnectionRequested();
    Q_INVOKABLE void saveDestinationRequested();
    Q_INVOKABLE void launchAtLoginRequested(bool enabled);

    ShortcutBindingsDraft *shortcuts() const { return m_shortcuts; }

    SettingsDestinationChoice selectedDestination() const { return m_selectedDestination; }
    int selectedDestinationIndex() const { return int(m_selectedDestination); }

    QString localSavePath() const { return m_localSavePath; }
    void editLocalSavePath(const QString &text);
    std::optional<QString> localPathError() const { return m_localPathError; }

    QString sftpHost() const { return m_sftpHost; }
    QString sftpPort() const { return m_sftpPort; }
    QString sftpUsername() const { return m_sftpUsername; }
    QString sftpPassword() const { return m_sftpPassword; }
    QString sftpRemotePath() const { return m_sftpRemotePath; }
    void editSftpHost(const QString &text);
    void editSftpPort(const QString &text);
    void editSftpUsername(const QString &text);
    void editSftpPassword(const QString &text);
    void editSftpRemotePath(const QString &text);

    bool isTestingSFTPConnection() const { return m_isTestingSFTPConnection; }
    bool canTestSFTPConnection() const { return sftpFormIsComplete() && !m_isTestingSFTPConnection; }
    std::optional<QString> sftpTestMessage() const { return m_sftpTestMessage; }
    std::optional<bool> sftpTestSucceeded() const { return m_sftpTestSucceeded; }
    std::optional<QString> destinationSaveMessage() const { return m_destinationSaveMessage; }
    std::optional<bool> destinationSaveSucceeded() const { return m_destinationSaveSucceeded; }
    bool launchAtLoginEnabled() const { return m_launchAtLoginEnabled; }
    std::optional<QString> launchAtLoginError() const { return m_launchAtLoginError; }
    bool saveButtonEnabled() const { return m_saveButtonEnabled; }
    bool isLoaded() const { return m_isLoaded; }
    const SettingsDestinationDrafts &drafts() const { return m_drafts; }

    bool sftpFormIsComplete() const;
    bool hasUnsavedChanges() const;

signals:
    void changed();

private:
    struct StoredSFTP
    {
        SFTPTargetConfiguration target;
        QString password;
    };

    QString storedLocalDisplayPath() const;
    QString normalizedLocalPath(const QString &text) const;
    std::optional<StoredSFTP> sftpInAppState() const;
    QCoro::Task<std::optional<StoredSFTP>> readStoredSFTPCredentials();
    QCoro::Task<SettingsDestinationDrafts> makeDrafts();
    QCoro::Task<> loadPersistedSnapshot();
    QCoro::Task<> completeSFTPFields();
    bool sftpFieldsMatchPersisted() const;
    SFTPFormFields sftpFields() const;
    QCoro::Task<> testAndRefreshSaveButton();
    QCoro::Task<> saveAppCloud();
    QCoro::Task<> saveLocal();
    QCoro::Task<> saveSFTP();
    void setSaveResult(std::optional<QString> message, std::optional<bool> succeeded);

    QString localPathErrorText() const { return m_localPathError.value_or(QString()); }
    QString sftpTestMessageText() const { return m_sftpTestMessage.value_or(QString()); }
    QVariant sftpTestSucceededValue() const;
    QString destinationSaveMessageText() const { return m_destinationSaveMessage.value_or(QString()); }
    QVariant destinationSaveSucceededValue() const;
    QString launchAtLoginErrorText() const { return m_launchAtLoginError.value_or(QString()); }

    const AppEnvironment &m_environment;
    AppState &m_appState;
    DefaultsStore &m_defaults;
    ConnectionTest m_connectionTest;
    // Cancelled when the view model goes: a task resumed after that ends without touching it.
    CancellationToken m_lifetime;

    ShortcutBindingsDraft *m_shortcuts;
    SettingsDestinationChoice m_selectedDestination = SettingsDestinationChoice::appCloud;
    QString m_localSavePath = defaultLocalPath;
    std::optional<QString> m_localPathError;
    QString m_sftpHost;
    QString m_sftpPort = defaultPortText;
    QString m_sftpUsername;
    QString m_sftpPassword;
    QString m_sftpRemotePath = defaultRemotePath;
    bool m_isTestingSFTPConnection = false;
    std::optional<QString> m_sftpTestMessage;
    std::optional<bool> m_sftpTestSucceeded;
    std::optional<QString> m_destinationSaveMessage;
    std::optional<bool> m_destinationSaveSucceeded;
    bool m_launchAtLoginEnabled = false;
    std::optional<QString> m_launchAtLoginError;
    bool m_saveButtonEnabled = false;
    bool m_isLoaded = false;

    SettingsDestinationDrafts m_drafts;
    SettingsDestinationChoice m_persistedActiveDestination = SettingsDestinationChoice::appCloud;
    QString m_persistedLocalDisplayPath = defaultLocalPath;
    QString m_persistedSFTPHost;
    QString m_persistedSFTPPort = defaultPortText;
    QString m_persistedSFTPUsername;
    QString m_persistedSFTPPassword;
    QString m_persistedSFTPRemotePath = defaultRemotePath;
    bool m_persistedHasSFTP = false;
};

} // namespace glimra
