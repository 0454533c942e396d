#include "settings/SettingsViewModel.h"

#include <QDir>

#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/CaptureSaveDirectoryValidator.h"
#include "core/Logging.h"
#include "platform/DefaultsStore.h"
#include "upload/SFTPForm.h"

namespace glimra {

namespace {

const QString kSavedMessage = QStringLiteral("Saved");

QVariant optionalBool(const std::optional<bool> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

QString rawValue(SettingsDestinationChoice choice)
{
    switch (choice) {
    case SettingsDestinationChoice::appCloud: return QStringLiteral("appCloud");
    case SettingsDestinationChoice::local: return QStringLiteral("local");
    case SettingsDestinationChoice::sftp: return QStringLiteral("sftp");
    }
    return {};
}

SettingsDestinationChoice settingsDestinationChoice(UploadProviderType provider)
{
    switch (provider) {
    case UploadProviderType::sftp: return SettingsDestinationChoice::sftp;
    case UploadProviderType::local: return SettingsDestinationChoice::local;
    case UploadProviderType::s3:
    case UploadProviderType::customEndpoint: return SettingsDestinationChoice::appCloud;
    }
    return SettingsDestinationChoice::appCloud;
}

SettingsViewModel::SettingsViewModel(const AppEnvironment &environment, AppState &appState, DefaultsStore &defaults,
                                     ConnectionTest connectionTest, QObject *parent)
    : QObject(parent)
    , m_environment(environment)
    , m_appState(appState)
    , m_defaults(defaults)
    , m_connectionTest(std::move(connectionTest))
    , m_shortcuts(new ShortcutBindingsDraft(nullptr, this))
{
    // What load() puts there is no edit.
    connect(m_shortcuts, &ShortcutBindingsDraft::bindingsChanged, this, [this] {
        if (m_isLoaded)
            runDetached(saveShortcuts(), "settings.saveShortcuts");
    });
}

SettingsViewModel::~SettingsViewModel()
{
    m_lifetime.cancel();
}

QString SettingsViewModel::storedLocalDisplayPath() const
{
    std::optional<QString> chosen = m_defaults.stringValue(AppState::saveDirectoryKey);
    if (!chosen || chosen->isEmpty())
        chosen = m_appState.captureSaveDirectoryPath();
    if (!chosen || chosen->isEmpty())
        return defaultLocalPath;
    return CaptureSaveDirectoryValidator::displayPath(QUrl::fromLocalFile(*chosen));
}

QString SettingsViewModel::normalizedLocalPath(const QString &text) const
{
    const auto url = CaptureSaveDirectoryValidator::resolveFolderURL(text);
    if (!url)
        return text.trimmed();
    return CaptureSaveDirectoryValidator::displayPath(*url);
}

std::optional<SettingsViewModel::StoredSFTP> SettingsViewModel::sftpInAppState() const
{
    const auto target = m_appState.sftpTarget();
    const auto password = m_appState.sftpPassword();
    if (m_appState.activeUploadProvider() != UploadProviderType::sftp || !target || !password || password->isEmpty())
        return std::nullopt;
    return StoredSFTP{*target, *password};
}

QCoro::Task<std::optional<SettingsViewModel::StoredSFTP>> SettingsViewModel::readStoredSFTPCredentials()
{
    const CancellationToken alive = m_lifetime;
    KeychainService &keychain = m_environment.keychainService();
    const bool hasTarget = co_await keychain.hasSecret(AppState::sftpTargetAccount);
    alive.throwIfCancelled();
    const bool hasPassword = co_await keychain.hasSecret(AppState::sftpPasswordAccount);
    alive.throwIfCancelled();
    if (!hasTarget || !hasPassword)
        co_return std::nullopt;
    QString targetText;
    QString password;
    try {
        targetText = co_await keychain.readSecret(AppState::sftpTargetAccount);
        alive.throwIfCancelled();
        password = co_await keychain.readSecret(AppState::sftpPasswordAccount);
        alive.throwIfCancelled();
    } catch (const AppError &) {
        co_return std::nullopt;
    }
    const auto target = SFTPTargetConfiguration::fromJson(targetText.toUtf8());
    if (!target || password.isEmpty())
        co_return std::nullopt;
    co_return StoredSFTP{*target, password};
}

QCoro::Task<SettingsDestinationDrafts> SettingsViewModel::makeDrafts()
{
    const CancellationToken alive = m_lifetime;
    SettingsDestinationDrafts drafts;
    drafts.localSavePath = storedLocalDisplayPath();
    auto stored = sftpInAppState();
    if (!stored) {
        stored = co_await readStoredSFTPCredentials();
        alive.throwIfCancelled();
    }
    if (stored) {
        drafts.sftpHost = stored->target.host;
        drafts.sftpPort = QString::number(stored->target.port);
        drafts.sftpUsername = stored->target.username;
        drafts.sftpPassword = stored->password;
        drafts.sftpRemotePath = stored->target.remotePath;
    }
    co_return drafts;
}

QCoro::Task<> SettingsViewModel::loadPersistedSnapshot()
{
    const CancellationToken alive = m_lifetime;
    m_persistedActiveDestination = settingsDestinationChoice(m_appState.activeUploadProvider());
    m_persistedLocalDisplayPath = storedLocalDisplayPath();
    m_persistedHasSFTP = false;
    auto stored = sftpInAppState();
    if (!stored) {
        stored = co_await readStoredSFTPCredentials();
        alive.throwIfCancelled();
    }
    if (stored) {
        m_persistedHasSFTP = true;
        m_persistedSFTPHost = stored->target.host;
        m_persistedSFTPPort = QString::number(stored->target.port);
        m_persistedSFTPUsername = stored->target.username;
        m_persistedSFTPPassword = stored->password;
        m_persistedSFTPRemotePath = stored->target.remotePath;
    }
}

void SettingsViewModel::stashDrafts(SettingsDestinationChoice choice)
{
    switch (choice) {
    case SettingsDestinationChoice::local:
        m_drafts.localSavePath = m_localSavePath;
        m_drafts.localPathError = m_localPathError;
        break;
    case SettingsDestinationChoice::sftp:
        m_drafts.sftpHost = m_sftpHost;
        m_drafts.sftpPort = m_sftpPort;
        m_drafts.sftpUsername = m_sftpUsername;
        m_drafts.sftpPassword = m_sftpPassword;
        m_drafts.sftpRemotePath = m_sftpRemotePath;
        m_drafts.sftpTestMessage = m_sftpTestMessage;
        m_drafts.sftpTestSucceeded = m_sftpTestSucceeded;
        break;
    case SettingsDestinationChoice::appCloud:
        break;
    }
}

void SettingsViewModel::applyDrafts(SettingsDestinationChoice choice)
{
    switch (choice) {
    case SettingsDestinationChoice::local:
        m_localSavePath = m_drafts.localSavePath;
        m_localPathError = m_drafts.localPathError;
        break;
    case SettingsDestinationChoice::sftp:
        m_sftpHost = m_drafts.sftpHost;
        m_sftpPort = m_drafts.sftpPort;
        m_sftpUsername = m_drafts.sftpUsername;
        m_sftpPassword = m_drafts.sftpPassword;
        m_sftpRemotePath = m_drafts.sftpRemotePath;
        m_sftpTestMessage = m_drafts.sftpTestMessage;
        m_sftpTestSucceeded = m_drafts.sftpTestSucceeded;
        break;
    case SettingsDestinationChoice::appCloud:
        break;
    }
    emit changed();
}

SFTPFormFields SettingsViewModel::sftpFields() const
{
    return SFTPFormFields{m_sftpHost, m_sftpPort, m_sftpUsername, m_sftpPassword, m_sftpRemotePath};
}

bool SettingsViewModel::sftpFormIsComplete() const
{
    return sftpFields().isComplete();
}

bool SettingsViewModel::sftpFieldsMatchPersisted() const
{
    return m_persistedHasSFTP && m_sftpHost.trimmed() == m_persistedSFTPHost
           && parsedPort(m_sftpPort) == parsedPort(m_persistedSFTPPort)
           && m_sftpUsername.trimmed() == m_persistedSFTPUsername
           && m_sftpRemotePath.trimmed() == m_persistedSFTPRemotePath && m_sftpPassword == m_persistedSFTPPassword;
}

bool SettingsViewModel::hasUnsavedChanges() const
{
    if (m_selectedDestination != m_persistedActiveDestination)
        return true;
    switch (m_selectedDestination) {
    case SettingsDestinationChoice::appCloud: return false;
    case SettingsDestinationChoice::local: return normalizedLocalPath(m_localSavePath) != m_persistedLocalDisplayPath;
    case SettingsDestinationChoice::sftp: return !sftpFieldsMatchPersisted();
    }
    return false;
}

void SettingsViewModel::updateSaveButtonEnabled()
{
    const bool hasFolderPrefix = CaptureSaveDirectoryValidator::hasFolderPrefix(m_localSavePath);
    bool enabled = false;
    if (!hasUnsavedChanges()) {
        enabled = false;
    } else if (m_selectedDestination != m_persistedActiveDestination) {
        // The SFTP fields are tested when Save is pressed.
        enabled = m_selectedDestination != SettingsDestinationChoice::local || hasFolderPrefix;
    } else if (m_selectedDestination == SettingsDestinationChoice::local) {
        enabled = hasFolderPrefix && !m_localPathError;
    } else if (m_selectedDestination == SettingsDestinationChoice::sftp) {
        enabled = sftpFormIsComplete() && m_sftpTestSucceeded == true && !m_isTestingSFTPConnection;
    }
    m_saveButtonEnabled = enabled;
    emit changed();
}

QCoro::Task<> SettingsViewModel::load()
{
    const CancellationToken alive = m_lifetime;
    m_isLoaded = false;
    emit changed();
    co_await m_appState.loadUploadSettings(m_environment.keychainService());
    alive.throwIfCancelled();
    m_launchAtLoginEnabled = co_await m_environment.settingsStore().isLaunchAtLoginEnabled();
    alive.throwIfCancelled();
    m_launchAtLoginError.reset();
    const CaptureShortcutBindings stored = co_await m_environment.shortcutBindingsStore().loadBindings();
    alive.throwIfCancelled();
    m_shortcuts->setBindings(stored);
    m_drafts = co_await makeDrafts();
    alive.throwIfCancelled();
    co_await loadPersistedSnapshot();
    alive.throwIfCancelled();
    m_selectedDestination = settingsDestinationChoice(m_appState.activeUploadProvider());
    applyDrafts(m_selectedDestination);
    if (m_selectedDestination == SettingsDestinationChoice::sftp) {
        co_await completeSFTPFields();
        alive.throwIfCancelled();
    }
    m_destinationSaveMessage.reset();
    m_destinationSaveSucceeded.reset();
    updateSaveButtonEnabled();
    m_isLoaded = true;
    emit changed();
}

QCoro::Task<> SettingsViewModel::completeSFTPFields()
{
    const CancellationToken alive = m_lifetime;
    if (!m_sftpPassword.isEmpty())
        co_return;
    if (const auto password = m_appState.sftpPassword(); password && !password->isEmpty()) {
        m_sftpPassword = m_drafts.sftpPassword = *password;
        emit changed();
        co_return;
    }
    const auto stored = co_await readStoredSFTPCredentials();
    alive.throwIfCancelled();
    if (!stored)
        co_return;
    // Only the gaps: what the user typed meanwhile stays.
    if (m_sftpPassword.isEmpty())
        m_sftpPassword = m_drafts.sftpPassword = stored->password;
    if (m_sftpHost.isEmpty())
        m_sftpHost = m_drafts.sftpHost = stored->target.host;
    if (m_sftpUsername.isEmpty())
        m_sftpUsername = m_drafts.sftpUsername = stored->target.username;
    if (m_sftpRemotePath == defaultRemotePath || m_sftpRemotePath.isEmpty())
        m_sftpRemotePath = m_drafts.sftpRemotePath = stored->target.remotePath;
    if (m_sftpPort == defaultPortText && stored->target.port != defaultPort)
        m_sftpPort = m_drafts.sftpPort = QString::number(stored->target.port);
    emit changed();
}

QCoro::Task<> SettingsViewModel::destinationChanged(SettingsDestinationChoice from, SettingsDestinationChoice to)
{
    const CancellationToken alive = m_lifetime;
    if (from == to)
        co_return;
    stashDrafts(from);
    m_selectedDestination = to;
    applyDrafts(to);
    if (to == SettingsDestinationChoice::local && CaptureSaveDirectoryValidator::hasFolderPrefix(m_localSavePath))
        m_localPathError.reset();
    if (to == SettingsDestinationChoice::sftp) {
        co_await completeSFTPFields();
        alive.throwIfCancelled();
    }
    setSaveResult(std::nullopt, std::nullopt);
    updateSaveButtonEnabled();
}

void SettingsViewModel::editLocalSavePath(const QString &text)
{
    if (text == m_localSavePath)
        return;
    m_localSavePath = text;
    localSavePathEdited();
}

void SettingsViewModel::localSavePathEdited()
{
    m_localPathError.reset();
    setSaveResult(std::nullopt, std::nullopt);
    stashDrafts(SettingsDestinationChoice::local);
    updateSaveButtonEnabled();
}

void SettingsViewModel::validateLocalPath()
{
    // Nothing is created here: a missing folder is made when the destination is saved.
    m_localPathError = CaptureSaveDirectoryValidator::checkTypedPath(m_localSavePath);
    stashDrafts(SettingsDestinationChoice::local);
    updateSaveButtonEnabled();
}

void SettingsViewModel::applyChosenFolder(const QUrl &url)
{
    try {
        CaptureSaveDirectoryValidator::validateChosenFolder(url);
    } catch (const ValidationFailure &failure) {
        m_localPathError = failure.message();
        updateSaveButtonEnabled();
        return;
    }
    m_localSavePath = CaptureSaveDirectoryValidator::displayPath(url);
    m_localPathError.reset();
    setSaveResult(std::nullopt, std::nullopt);
    stashDrafts(SettingsDestinationChoice::local);
    updateSaveButtonEnabled();
}

void SettingsViewModel::editSftpHost(const QString &text)
{
    if (text == m_sftpHost)
        return;
    m_sftpHost = text;
    sftpFieldEdited();
}

void SettingsViewModel::editSftpPort(const QString &text)
{
    if (text == m_sftpPort)
        return;
    m_sftpPort = text;
    sftpFieldEdited();
}

void SettingsViewModel::editSftpUsername(const QString &text)
{
    if (text == m_sftpUsername)
        return;
    m_sftpUsername = text;
    sftpFieldEdited();
}

void SettingsViewModel::editSftpPassword(const QString &text)
{
    if (text == m_sftpPassword)
        return;
    m_sftpPassword = text;
    sftpFieldEdited();
}

void SettingsViewModel::editSftpRemotePath(const QString &text)
{
    if (text == m_sftpRemotePath)
        return;
    m_sftpRemotePath = text;
    sftpFieldEdited();
}

void SettingsViewModel::sftpFieldEdited()
{
    m_sftpTestSucceeded.reset();
    m_sftpTestMessage.reset();
    stashDrafts(SettingsDestinationChoice::sftp);
    updateSaveButtonEnabled();
}

QCoro::Task<bool> SettingsViewModel::testSFTPConnection()
{
    const CancellationToken alive = m_lifetime;
    const SFTPTargetConfiguration target = sftpFields().target();
    const QString password = m_sftpPassword;
    if (target.host.isEmpty() || target.username.isEmpty() || password.isEmpty() || target.remotePath.isEmpty()) {
        m_sftpTestMessage = SFTPFormMessages::requiredFields;
        m_sftpTestSucceeded = false;
        emit changed();
        co_return false;
    }
    m_isTestingSFTPConnection = true;
    m_sftpTestMessage.reset();
    setSaveResult(std::nullopt, std::nullopt);

    std::optional<QString> failure;
    try {
        co_await m_connectionTest(target, password);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        failure = SFTPFormMessages::testFailure(error);
    }
    alive.throwIfCancelled();
    m_isTestingSFTPConnection = false;
    // An edit during the test made its result meaningless: the fields were not what it tested.
    if (sftpFields().target() != target || m_sftpPassword != password) {
        emit changed();
        co_return false;
    }
    m_sftpTestMessage = failure.value_or(SFTPFormMessages::connectionSuccessful);
    m_sftpTestSucceeded = !failure;
    emit changed();
    co_return !failure;
}

void SettingsViewModel::setSaveResult(std::optional<QString> message, std::optional<bool> succeeded)
{
    m_destinationSaveMessage = std::move(message);
    m_destinationSaveSucceeded = succeeded;
    emit changed();
}

QCoro::Task<> SettingsViewModel::saveDestination()
{
    const CancellationToken alive = m_lifetime;
    setSaveResult(std::nullopt, std::nullopt);
    stashDrafts(m_selectedDestination);
    switch (m_selectedDestination) {
    case SettingsDestinationChoice::appCloud: co_await saveAppCloud(); break;
    case SettingsDestinationChoice::local: co_await saveLocal(); break;
    case SettingsDestinationChoice::sftp: co_await saveSFTP(); break;
    }
    alive.throwIfCancelled();
    if (m_destinationSaveSucceeded == true) {
        m_drafts = co_await makeDrafts();
        alive.throwIfCancelled();
        co_await loadPersistedSnapshot();
        alive.throwIfCancelled();
        applyDrafts(m_selectedDestination);
        stashDrafts(m_selectedDestination);
    }
    updateSaveButtonEnabled();
}

QCoro::Task<> SettingsViewModel::saveAppCloud()
{
    const CancellationToken alive = m_lifetime;
    m_appState.setActiveUploadProvider(UploadProviderType::customEndpoint);
    m_appState.setSftpTarget(std::nullopt);
    m_appState.setSftpPassword(std::nullopt);
    m_appState.setCaptureSaveDirectoryPath(std::nullopt);
    try {
        co_await m_appState.persistUploadSettings(m_environment.keychainService());
    } catch (const AppError &error) {
        alive.throwIfCancelled();
        qCCritical(lcSettings, "Failed saving App Cloud destination: %s", error.what());
        setSaveResult(QStringLiteral("Could not save destination. Try again."), false);
        co_return;
    }
    alive.throwIfCancelled();
    setSaveResult(kSavedMessage, true);
}

QCoro::Task<> SettingsViewModel::saveLocal()
{
    const CancellationToken alive = m_lifetime;
    QUrl folder;
    try {
        folder = CaptureSaveDirectoryValidator::validateTypedPath(m_localSavePath);
    } catch (const ValidationFailure &failure) {
        m_localPathError = failure.message();
        setSaveResult(failure.message(), false);
        co_return;
    }
    m_localPathError.reset();
    m_appState.setActiveUploadProvider(UploadProviderType::local);
    m_appState.setCaptureSaveDirectoryPath(QDir::cleanPath(folder.toLocalFile()));
    m_appState.setSftpTarget(std::nullopt);
    m_appState.setSftpPassword(std::nullopt);
    try {
        co_await m_appState.persistUploadSettings(m_environment.keychainService());
    } catch (const AppError &error) {
        alive.throwIfCancelled();
        qCCritical(lcSettings, "Failed saving local destination: %s", error.what());
        setSaveResult(QStringLiteral("Could not save destination. Try again."), false);
        co_return;
    }
    alive.throwIfCancelled();
    setSaveResult(kSavedMessage, true);
}

QCoro::Task<> SettingsViewModel::saveSFTP()
{
    const CancellationToken alive = m_lifetime;
    if (!sftpFormIsComplete()) {
        setSaveResult(SFTPFormMessages::requiredFields, false);
        co_return;
    }
    if (m_sftpTestSucceeded != true) {
        const bool passed = co_await testSFTPConnection();
        alive.throwIfCancelled();
        if (!passed) {
            setSaveResult(m_sftpTestMessage.value_or(QStringLiteral("Connection test failed.")), false);
            co_return;
        }
    }
    m_appState.setActiveUploadProvider(UploadProviderType::sftp);
    m_appState.setCaptureSaveDirectoryPath(std::nullopt);
    m_appState.setSftpTarget(sftpFields().target());
    m_appState.setSftpPassword(m_sftpPassword);
    try {
        co_await m_appState.persistUploadSettings(m_environment.keychainService());
    } catch (const AppError &error) {
        alive.throwIfCancelled();
        qCCritical(lcSettings, "Failed saving SFTP destination: %s", error.what());
        setSaveResult(QStringLiteral("Could not save credentials. Try again."), false);
        co_return;
    }
    alive.throwIfCancelled();
    setSaveResult(kSavedMessage, true);
}

QCoro::Task<> SettingsViewModel::saveShortcuts()
{
    const CancellationToken alive = m_lifetime;
    const CaptureShortcutBindings candidate = m_shortcuts->bindings();
    const auto message = co_await m_environment.shortcutService().validateBindings(candidate);
    alive.throwIfCancelled();
    m_shortcuts->setConflictMessage(message);
    if (message)
        co_return;
    co_await m_environment.shortcutBindingsStore().saveBindings(candidate);
    alive.throwIfCancelled();
    co_await m_environment.shortcutService().reloadBindings();
}

QCoro::Task<> SettingsViewModel::updateLaunchAtLogin(bool enabled)
{
    const CancellationToken alive = m_lifetime;
    AppSettingsStore &store = m_environment.settingsStore();
    try {
        co_await store.setLaunchAtLogin(enabled);
    } catch (const AppError &) {
        // What counts is the state read back below.
    }
    alive.throwIfCancelled();
    m_launchAtLoginEnabled = co_await store.isLaunchAtLoginEnabled();
    alive.throwIfCancelled();
    if (m_launchAtLoginEnabled == enabled)
        m_launchAtLoginError.reset();
    else
        m_launchAtLoginError = QStringLiteral("Could not update Open at login.");
    emit changed();
}

void SettingsViewModel::loadRequested()
{
    runDetached(load(), "settings.load");
}

void SettingsViewModel::selectDestinationRequested(int index)
{
    if (index < 0 || index > int(SettingsDestinationChoice::sftp))
        return;
    const auto to = SettingsDestinationChoice(index);
    if (!m_isLoaded) {
        // Before loading a pick only moves the picker, as load() will set it again.
        m_selectedDestination = to;
        emit changed();
        return;
    }
    runDetached(destinationChanged(m_selectedDestination, to), "settings.destinationChanged");
}

void SettingsViewModel::testConnectionRequested()
{
    runDetached(testAndRefreshSaveButton(), "settings.testConnection");
}

QCoro::Task<> SettingsViewModel::testAndRefreshSaveButton()
{
    const CancellationToken alive = m_lifetime;
    co_await testSFTPConnection();
    alive.throwIfCancelled();
    stashDrafts(SettingsDestinationChoice::sftp);
    updateSaveButtonEnabled();
}

void SettingsViewModel::saveDestinationRequested()
{
    runDetached(saveDestination(), "settings.saveDestination");
}

void SettingsViewModel::launchAtLoginRequested(bool enabled)
{
    runDetached(updateLaunchAtLogin(enabled), "settings.launchAtLogin");
}

QVariant SettingsViewModel::sftpTestSucceededValue() const
{
    return optionalBool(m_sftpTestSucceeded);
}

QVariant SettingsViewModel::destinationSaveSucceededValue() const
{
    return optionalBool(m_destinationSaveSucceeded);
}

} // namespace glimra
