/*
 * Backs the settings screen: the upload destination with its forms, shortcuts, launch at login,
 * notifications, editor options and capture delay. Each destination keeps a draft in m_drafts,
 * stashed from its form when the user leaves it and applied back on return. A snapshot of what is
 * stored (the m_persisted members) decides whether there are unsaved changes, and so whether Save
 * is enabled. Coroutines run detached and recheck a copy of m_lifetime after each await. load()
 * fills app state, drafts and the snapshot before counting edits.
 */
#include "settings/SettingsViewModel.h"

#include <QDir>

#include <algorithm>

#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/CaptureDelay.h"
#include "core/EditorSettings.h"
#include "core/CaptureSaveDirectoryValidator.h"
#include "core/Logging.h"
#include "platform/DefaultsStore.h"
#include "shortcuts/PortalShortcutService.h"

namespace glimra {

namespace {

const QString kSavedMessage = QStringLiteral("Saved");

QVariant optionalBool(const std::optional<bool> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

SettingsViewModel::SettingsViewModel(const AppEnvironment &environment, AppState &appState, DefaultsStore &defaults,
                                     ConnectionTests connectionTests, QObject *parent)
    : QObject(parent)
    , m_environment(environment)
    , m_appState(appState)
    , m_defaults(defaults)
    , m_shortcuts(new ShortcutBindingsDraft(nullptr, this))
    , m_sftp(new SFTPFormModel(std::move(connectionTests.sftp), SFTPFormModel::AnswerAfterEdit::dropped, this))
    , m_s3(new S3FormModel(std::move(connectionTests.s3), this))
    , m_custom(new CustomHTTPFormModel(std::move(connectionTests.custom), this))
{
    // Editing the Custom HTTP or S3 form clears the last save message, keeps that destination's
    // draft current and recomputes Save; finishing a test does the same without clearing the
    // message.
    connect(m_custom, &CustomHTTPFormModel::edited, this, [this] {
        setSaveResult(std::nullopt, std::nullopt);
        stashDrafts(SettingsDestinationChoice::http);
        updateSaveButtonEnabled();
    });
    connect(m_custom, &CustomHTTPFormModel::testStarted, this, [this] { setSaveResult(std::nullopt, std::nullopt); });
    connect(m_custom, &CustomHTTPFormModel::connectionTestFinished, this, [this] {
        stashDrafts(SettingsDestinationChoice::http);
        updateSaveButtonEnabled();
    });
    connect(m_s3, &S3FormModel::edited, this, [this] {
        setSaveResult(std::nullopt, std::nullopt);
        stashDrafts(SettingsDestinationChoice::s3);
        updateSaveButtonEnabled();
    });
    connect(m_s3, &S3FormModel::testStarted, this, [this] { setSaveResult(std::nullopt, std::nullopt); });
    connect(m_s3, &S3FormModel::connectionTestFinished, this, [this] {
        stashDrafts(SettingsDestinationChoice::s3);
        updateSaveButtonEnabled();
    });
    // SFTP edits also drop the form's test result, through sftpFieldEdited().
    connect(m_sftp, &SFTPFormModel::edited, this, &SettingsViewModel::sftpFieldEdited);
    connect(m_sftp, &SFTPFormModel::testStarted, this, [this] { setSaveResult(std::nullopt, std::nullopt); });
    // "Test connection": the Save button follows its result.
    connect(m_sftp, &SFTPFormModel::connectionTestFinished, this, [this] {
        stashDrafts(SettingsDestinationChoice::sftp);
        updateSaveButtonEnabled();
    });
    // A shortcut service that is not a PortalShortcutService gives the draft a null pointer.
    m_shortcuts->setDesktopShortcuts(dynamic_cast<PortalShortcutService *>(&environment.shortcutService()));
    // What load() puts there is no edit, nor is the key in force put back after a refusal.
    connect(m_shortcuts, &ShortcutBindingsDraft::bindingsChanged, this, [this] {
        if (m_isLoaded && !m_restoringShortcuts)
            runDetached(saveShortcuts(), "settings.saveShortcuts");
    });
    // A key pressed into a field is recorded, not acted on.
    connect(m_shortcuts, &ShortcutBindingsDraft::recordingChanged, this,
            [this](bool recording) { m_environment.shortcutService().setSuspended(recording); });
}

SettingsViewModel::~SettingsViewModel()
{
    // Cancelling first makes any suspended coroutine throw at its next check instead of touching
    // this object. A recording cut short here would otherwise leave the shortcut service
    // suspended.
    m_lifetime.cancel();
    if (m_shortcuts->isRecording())
        m_environment.shortcutService().setSuspended(false);
}

QString SettingsViewModel::storedLocalDisplayPath() const
{
    // The stored folder comes first, then app state's path, then the placeholder text; an empty
    // string counts as unset at each step.
    std::optional<QString> chosen = m_defaults.stringValue(AppState::saveDirectoryKey);
    if (!chosen || chosen->isEmpty())
        chosen = m_appState.captureSaveDirectoryPath();
    if (!chosen || chosen->isEmpty())
        return DestinationDefaults::localFolderText;
    return CaptureSaveDirectoryValidator::displayPath(QUrl::fromLocalFile(*chosen));
}

QString SettingsViewModel::normalizedLocalPath(const QString &text) const
{
    // Text that resolves to no folder URL is compared as typed, minus surrounding space.
    const auto url = CaptureSaveDirectoryValidator::resolveFolderURL(text);
    if (!url)
        return text.trimmed();
    return CaptureSaveDirectoryValidator::displayPath(*url);
}

std::optional<StoredSFTPCredentials> SettingsViewModel::sftpInAppState() const
{
    const auto target = m_appState.sftpTarget();
    const auto password = m_appState.sftpPassword();
    // Counts only while SFTP is the active provider and both a target and a non-empty password are
    // loaded.
    if (m_appState.activeUploadProvider() != UploadProviderType::sftp || !target || !password || password->isEmpty())
        return std::nullopt;
    return StoredSFTPCredentials{*target, *password};
}

QCoro::Task<std::optional<StoredSFTPCredentials>> SettingsViewModel::readStoredSFTP()
{
    std::optional<StoredSFTPCredentials> stored = co_await readStoredSFTPCredentials(m_environment.keychainService());
    // A stored entry with an empty password is treated as nothing stored.
    if (stored && stored->password.isEmpty())
        stored.reset();
    co_return stored;
}

QCoro::Task<std::optional<StoredSFTPCredentials>> SettingsViewModel::savedSFTP()
{
    // App state is consulted first; the keychain, which suspends, is read only when app state
    // lacks SFTP.
    if (std::optional<StoredSFTPCredentials> inState = sftpInAppState())
        co_return inState;
    co_return co_await readStoredSFTP();
}

std::optional<S3FormFields> SettingsViewModel::savedS3() const
{
    const auto target = m_appState.s3Target();
    const auto secretKey = m_appState.s3SecretKey();
    // S3 counts only while it is the active provider with both a target and a secret key loaded.
    if (m_appState.activeUploadProvider() != UploadProviderType::s3 || !target || !secretKey)
        return std::nullopt;
    return S3FormFields::of(*target, *secretKey);
}

std::optional<CustomHTTPFormFields> SettingsViewModel::savedCustom() const
{
    const auto configuration = m_appState.customUploader();
    if (m_appState.activeUploadProvider() != UploadProviderType::customHTTP || !configuration)
        return std::nullopt;
    return CustomHTTPFormFields::of(*configuration);
}

SettingsDestinationChoice SettingsViewModel::choiceInForce() const
{
    return settingsDestinationChoice(m_appState.activeUploadProvider(), savedS3().has_value());
}

QCoro::Task<SettingsDestinationDrafts> SettingsViewModel::makeDrafts()
{
    const CancellationToken alive = m_lifetime;
    SettingsDestinationDrafts drafts;
    drafts.localSavePath = storedLocalDisplayPath();
    // Drafts start from what is saved; destinations never saved keep default-constructed fields.
    if (const std::optional<S3FormFields> bucket = savedS3())
        drafts.s3Fields = *bucket;
    if (const std::optional<CustomHTTPFormFields> service = savedCustom())
        drafts.customFields = *service;
    // Reading SFTP may go to the keychain, so the lifetime is checked right after it.
    const std::optional<StoredSFTPCredentials> stored = co_await savedSFTP();
    alive.throwIfCancelled();
    if (stored) {
        drafts.sftpHost = stored->target.host;
        // The port becomes text, as the form edits it.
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
    // The snapshot is taken from app state as it stands, so it must follow loadUploadSettings() or
    // a save.
    m_persistedActiveDestination = choiceInForce();
    m_persistedS3 = savedS3();
    m_persistedCustom = savedCustom();
    m_persistedLocalDisplayPath = storedLocalDisplayPath();
    // Cleared before the await, so when nothing is stored for SFTP, host or password values left
    // from an earlier load can never match.
    m_persistedHasSFTP = false;
    const std::optional<StoredSFTPCredentials> stored = co_await savedSFTP();
    alive.throwIfCancelled();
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
    // Copies one destination's form into m_drafts, test message and result included, so leaving
    // and returning restores it as it was; App Cloud has no form.
    switch (choice) {
    case SettingsDestinationChoice::local:
        m_drafts.localSavePath = m_localSavePath;
        m_drafts.localPathError = m_localPathError;
        break;
    case SettingsDestinationChoice::sftp:
        m_drafts.sftpHost = m_sftp->host();
        m_drafts.sftpPort = m_sftp->port();
        m_drafts.sftpUsername = m_sftp->username();
        m_drafts.sftpPassword = m_sftp->password();
        m_drafts.sftpRemotePath = m_sftp->remotePath();
        m_drafts.sftpTestMessage = m_sftp->testConnectionMessage();
        m_drafts.sftpTestSucceeded = m_sftp->testResult();
        break;
    case SettingsDestinationChoice::s3:
        m_drafts.s3Fields = m_s3->fields();
        m_drafts.s3TestMessage = m_s3->testConnectionMessage();
        m_drafts.s3TestSucceeded = m_s3->testResult();
        break;
    case SettingsDestinationChoice::http:
        m_drafts.customFields = m_custom->fields();
        m_drafts.customTestMessage = m_custom->testConnectionMessage();
        m_drafts.customTestSucceeded = m_custom->testResult();
        break;
    case SettingsDestinationChoice::appCloud:
        break;
    }
}

void SettingsViewModel::applyDrafts(SettingsDestinationChoice choice)
{
    // The reverse of stashDrafts(): restores the form, with its test outcome, from the draft.
    switch (choice) {
    case SettingsDestinationChoice::local:
        m_localSavePath = m_drafts.localSavePath;
        m_localPathError = m_drafts.localPathError;
        break;
    case SettingsDestinationChoice::sftp:
        m_sftp->restore({m_drafts.sftpHost, m_drafts.sftpPort, m_drafts.sftpUsername, m_drafts.sftpPassword,
                         m_drafts.sftpRemotePath},
                        m_drafts.sftpTestMessage, m_drafts.sftpTestSucceeded);
        break;
    case SettingsDestinationChoice::s3:
        m_s3->restore(m_drafts.s3Fields, m_drafts.s3TestMessage, m_drafts.s3TestSucceeded);
        break;
    case SettingsDestinationChoice::http:
        m_custom->restore(m_drafts.customFields, m_drafts.customTestMessage, m_drafts.customTestSucceeded);
        break;
    case SettingsDestinationChoice::appCloud:
        break;
    }
    emit changed();
}

bool SettingsViewModel::sftpFormIsComplete() const
{
    return m_sftp->isComplete();
}

bool SettingsViewModel::sftpFieldsMatchPersisted() const
{
    const SFTPFormFields &typed = m_sftp->fields();
    // Host, username and remote path are compared trimmed, the port by its parsed value and the
    // password exactly; with nothing stored, nothing matches.
    return m_persistedHasSFTP && typed.host.trimmed() == m_persistedSFTPHost
           && parsedPort(typed.port) == parsedPort(m_persistedSFTPPort)
           && typed.username.trimmed() == m_persistedSFTPUsername
           && typed.remotePath.trimmed() == m_persistedSFTPRemotePath && typed.password == m_persistedSFTPPassword;
}

bool SettingsViewModel::hasUnsavedChanges() const
{
    // Picking a destination other than the one in force is a change in itself, whatever its fields
    // hold.
    if (m_selectedDestination != m_persistedActiveDestination)
        return true;
    switch (m_selectedDestination) {
    case SettingsDestinationChoice::appCloud: return false;
    // The typed path is turned into a display path before comparing, as the snapshot's path was.
    case SettingsDestinationChoice::local: return normalizedLocalPath(m_localSavePath) != m_persistedLocalDisplayPath;
    case SettingsDestinationChoice::sftp: return !sftpFieldsMatchPersisted();
    case SettingsDestinationChoice::s3:
        return !m_persistedS3 || m_s3->fields().target() != m_persistedS3->target()
               || m_s3->secretKey() != m_persistedS3->secretKey;
    case SettingsDestinationChoice::http: return !m_persistedCustom || m_custom->fields() != *m_persistedCustom;
    }
    return false;
}

void SettingsViewModel::updateSaveButtonEnabled()
{
    const bool hasFolderPrefix = CaptureSaveDirectoryValidator::hasFolderPrefix(m_localSavePath);
    bool enabled = false;
    // With no change there is no Save. A newly picked destination needs no passed test here, only
    // a folder prefix for Local. Staying on a remote destination needs a complete form and a
    // passed test that is not being rerun.
    if (!hasUnsavedChanges()) {
        enabled = false;
    } else if (m_selectedDestination != m_persistedActiveDestination) {
        // The SFTP fields are tested when Save is pressed.
        enabled = m_selectedDestination != SettingsDestinationChoice::local || hasFolderPrefix;
    } else if (m_selectedDestination == SettingsDestinationChoice::local) {
        enabled = hasFolderPrefix && !m_localPathError;
    } else if (m_selectedDestination == SettingsDestinationChoice::sftp) {
        enabled = sftpFormIsComplete() && m_sftp->testResult() == true && !m_sftp->isTestingConnection();
    } else if (m_selectedDestination == SettingsDestinationChoice::s3) {
        enabled = m_s3->isComplete() && m_s3->testResult() == true && !m_s3->isTestingConnection();
    } else if (m_selectedDestination == SettingsDestinationChoice::http) {
        enabled = m_custom->isComplete() && m_custom->testResult() == true && !m_custom->isTestingConnection();
    }
    m_saveButtonEnabled = enabled;
    emit changed();
}

QCoro::Task<> SettingsViewModel::load()
{
    const CancellationToken alive = m_lifetime;
    // Edits are not counted while loading, so the setBindings() below is not saved back as a
    // shortcut change.
    m_isLoaded = false;
    emit changed();
    // Upload settings go into app state first, because the drafts and the snapshot are read from
    // it.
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
    m_selectedDestination = choiceInForce();
    applyDrafts(m_selectedDestination);
    // App state may lack the SFTP password; completeSFTPFields() fills it from app state or the
    // keychain without overwriting typed fields.
    if (m_selectedDestination == SettingsDestinationChoice::sftp) {
        co_await completeSFTPFields();
        alive.throwIfCancelled();
    }
    m_destinationSaveMessage.reset();
    m_destinationSaveSucceeded.reset();
    updateSaveButtonEnabled();
    m_isLoaded = true;
    emit changed();
    // An import asked for during loading runs now, once the forms hold the stored values, so those
    // values do not overwrite it.
    if (m_pendingImport)
        importUploader(*std::exchange(m_pendingImport, std::nullopt));
}

void SettingsViewModel::importUploaderRequested(const QUrl &file)
{
    if (!m_isLoaded) {
        // Only the latest request is kept; an earlier pending file is replaced.
        m_pendingImport = file;
        return;
    }
    importUploader(file);
}

void SettingsViewModel::importUploader(const QUrl &file)
{
    // Importing switches to Custom HTTP, keeping the current destination's draft, before the file
    // fills the form.
    if (m_selectedDestination != SettingsDestinationChoice::http) {
        stashDrafts(m_selectedDestination);
        m_selectedDestination = SettingsDestinationChoice::http;
        applyDrafts(m_selectedDestination);
        setSaveResult(std::nullopt, std::nullopt);
    }
    m_custom->importFile(file);
    updateSaveButtonEnabled();
}

QCoro::Task<> SettingsViewModel::completeSFTPFields()
{
    const CancellationToken alive = m_lifetime;
    // A typed password is never replaced; app state's password is tried before the keychain read,
    // which suspends.
    if (!m_sftp->password().isEmpty())
        co_return;
    if (const auto password = m_appState.sftpPassword(); password && !password->isEmpty()) {
        m_sftp->fillGaps(std::nullopt, password);
        m_drafts.sftpPassword = m_sftp->password();
        emit changed();
        co_return;
    }
    const std::optional<StoredSFTPCredentials> stored = co_await readStoredSFTP();
    alive.throwIfCancelled();
    if (!stored)
        co_return;
    // Only the gaps: what the user typed meanwhile stays.
    m_sftp->fillGaps(stored->target, stored->password);
    // The drafts follow the filled form, so switching away and back keeps what was filled.
    m_drafts.sftpHost = m_sftp->host();
    m_drafts.sftpPort = m_sftp->port();
    m_drafts.sftpUsername = m_sftp->username();
    m_drafts.sftpPassword = m_sftp->password();
    m_drafts.sftpRemotePath = m_sftp->remotePath();
    emit changed();
}

QCoro::Task<> SettingsViewModel::destinationChanged(SettingsDestinationChoice from, SettingsDestinationChoice to)
{
    const CancellationToken alive = m_lifetime;
    // Selecting the destination already shown does nothing, not even clearing the save message.
    if (from == to)
        co_return;
    stashDrafts(from);
    m_selectedDestination = to;
    applyDrafts(to);
    // An error from an earlier check is dropped when the restored path has a folder prefix;
    // otherwise the error stays.
    if (to == SettingsDestinationChoice::local && CaptureSaveDirectoryValidator::hasFolderPrefix(m_localSavePath))
        m_localPathError.reset();
    if (to == SettingsDestinationChoice::sftp) {
        co_await completeSFTPFields();
        alive.throwIfCancelled();
    }
    // The save message of the previous destination is cleared once the new one is in place.
    setSaveResult(std::nullopt, std::nullopt);
    updateSaveButtonEnabled();
}

void SettingsViewModel::editLocalSavePath(const QString &text)
{
    // Setting the same text again leaves the error and the save message alone.
    if (text == m_localSavePath)
        return;
    m_localSavePath = text;
    localSavePathEdited();
}

void SettingsViewModel::localSavePathEdited()
{
    m_localPathError.reset();
    // Any edit clears the field error; the check runs again through validateLocalPath().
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
    // The field shows the folder as a display path, in the form storedLocalDisplayPath() gives
    // later.
    m_localSavePath = CaptureSaveDirectoryValidator::displayPath(url);
    m_localPathError.reset();
    setSaveResult(std::nullopt, std::nullopt);
    stashDrafts(SettingsDestinationChoice::local);
    updateSaveButtonEnabled();
}

void SettingsViewModel::sftpFieldEdited()
{
    // Any edit drops the last test, so on the destination in force Save needs a new passing test.
    m_sftp->clearTestResult();
    stashDrafts(SettingsDestinationChoice::sftp);
    updateSaveButtonEnabled();
}

QCoro::Task<bool> SettingsViewModel::testSFTPConnection()
{
    const CancellationToken alive = m_lifetime;
    const bool passed = co_await m_sftp->testConnection();
    alive.throwIfCancelled();
    co_return passed;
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
    // Stashing first keeps the draft equal to what is being saved.
    stashDrafts(m_selectedDestination);
    switch (m_selectedDestination) {
    // Each save method sets the save result itself; success is read from that result afterwards.
    case SettingsDestinationChoice::appCloud: co_await saveAppCloud(); break;
    case SettingsDestinationChoice::local: co_await saveLocal(); break;
    case SettingsDestinationChoice::sftp: co_await saveSFTP(); break;
    case SettingsDestinationChoice::s3: co_await saveS3(); break;
    case SettingsDestinationChoice::http: co_await saveCustom(); break;
    }
    alive.throwIfCancelled();
    // After a successful save, drafts and snapshot are rebuilt from storage, so the form shows
    // what was stored and reads as unchanged. Stashing again after applying keeps draft and form
    // identical.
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
    try {
        co_await m_appState.saveDestination(Destination::appCloud(), m_environment.keychainService());
    } catch (const AppError &error) {
        // The lifetime is checked before setSaveResult() touches this object; the error itself is
        // only logged, and the user sees the general not-saved message.
        alive.throwIfCancelled();
        qCCritical(lcSettings, "Failed saving App Cloud destination: %s", error.what());
        setSaveResult(destinationNotSaved, false);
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
        // A path that fails validation is shown both as the field error and as the save result,
        // and nothing is saved.
        folder = CaptureSaveDirectoryValidator::validateTypedPath(m_localSavePath);
    } catch (const ValidationFailure &failure) {
        m_localPathError = failure.message();
        setSaveResult(failure.message(), false);
        co_return;
    }
    m_localPathError.reset();
    try {
        // The folder is stored as a cleaned local path.
        co_await m_appState.saveDestination(Destination::local(QDir::cleanPath(folder.toLocalFile())),
                                            m_environment.keychainService());
    } catch (const AppError &error) {
        alive.throwIfCancelled();
        qCCritical(lcSettings, "Failed saving local destination: %s", error.what());
        setSaveResult(destinationNotSaved, false);
        co_return;
    }
    alive.throwIfCancelled();
    setSaveResult(kSavedMessage, true);
}

QCoro::Task<> SettingsViewModel::saveSFTP()
{
    const CancellationToken alive = m_lifetime;
    const SFTPFormModel::SaveOutcome outcome =
        co_await m_sftp->save(m_appState, m_environment.keychainService(), lcSettings);
    alive.throwIfCancelled();
    // The form runs its own completeness check and test. Each outcome maps to a message, and a
    // failed test shows the form's own message when it has one.
    switch (outcome) {
    case SFTPFormModel::SaveOutcome::saved: setSaveResult(kSavedMessage, true); break;
    case SFTPFormModel::SaveOutcome::incomplete: setSaveResult(SFTPFormMessages::requiredFields, false); break;
    case SFTPFormModel::SaveOutcome::testFailed:
        setSaveResult(m_sftp->testConnectionMessage().value_or(QStringLiteral("Connection test failed.")), false);
        break;
    case SFTPFormModel::SaveOutcome::notSaved: setSaveResult(SFTPFormMessages::notSaved, false); break;
    }
}

QCoro::Task<> SettingsViewModel::saveS3()
{
    const CancellationToken alive = m_lifetime;
    const S3FormModel::SaveOutcome outcome = co_await m_s3->save(m_appState, m_environment.keychainService(), lcSettings);
    alive.throwIfCancelled();
    switch (outcome) {
    case S3FormModel::SaveOutcome::saved: setSaveResult(kSavedMessage, true); break;
    case S3FormModel::SaveOutcome::incomplete: setSaveResult(S3FormMessages::requiredFields, false); break;
    case S3FormModel::SaveOutcome::testFailed:
        setSaveResult(m_s3->testConnectionMessage().value_or(QStringLiteral("Connection test failed.")), false);
        break;
    case S3FormModel::SaveOutcome::notSaved: setSaveResult(SFTPFormMessages::notSaved, false); break;
    }
}

QCoro::Task<> SettingsViewModel::saveCustom()
{
    const CancellationToken alive = m_lifetime;
    const CustomHTTPFormModel::SaveOutcome outcome =
        co_await m_custom->save(m_appState, m_environment.keychainService(), lcSettings);
    alive.throwIfCancelled();
    switch (outcome) {
    case CustomHTTPFormModel::SaveOutcome::saved: setSaveResult(kSavedMessage, true); break;
    case CustomHTTPFormModel::SaveOutcome::incomplete: setSaveResult(CustomHTTPFormMessages::requiredFields, false); break;
    case CustomHTTPFormModel::SaveOutcome::testFailed:
        setSaveResult(m_custom->testConnectionMessage().value_or(QStringLiteral("Connection test failed.")), false);
        break;
    case CustomHTTPFormModel::SaveOutcome::notSaved: setSaveResult(SFTPFormMessages::notSaved, false); break;
    }
}

QCoro::Task<> SettingsViewModel::saveShortcuts()
{
    const CancellationToken alive = m_lifetime;
    // The bindings are captured before awaiting, so validation, restore and save all concern this
    // one candidate even if the user records another meanwhile.
    const CaptureShortcutBindings candidate = m_shortcuts->bindings();
    const auto message = co_await m_environment.shortcutService().validateBindings(candidate);
    alive.throwIfCancelled();
    m_shortcuts->setConflictMessage(message);
    if (message) {
        // The field shows the key in force again; the message says why the other was refused.
        const CaptureShortcutBindings inForce = co_await m_environment.shortcutBindingsStore().loadBindings();
        alive.throwIfCancelled();
        // The keys in force are put back only while the field still holds the refused candidate,
        // so a newer recording is left to its own save. The flag keeps the bindingsChanged handler
        // from saving the restored keys.
        if (m_shortcuts->bindings() == candidate) {
            m_restoringShortcuts = true;
            m_shortcuts->setBindings(inForce);
            m_restoringShortcuts = false;
        }
        co_return;
    }
    co_await m_environment.shortcutBindingsStore().saveBindings(candidate);
    alive.throwIfCancelled();
    // The service reloads only after the store holds the candidate.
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
    // The state is read back even after an error, because the store may still have changed.
    m_launchAtLoginEnabled = co_await store.isLaunchAtLoginEnabled();
    alive.throwIfCancelled();
    // A mismatch between the request and the read-back state shows the error whether or not the
    // store threw; a later matching read clears it.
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

void SettingsViewModel::selectDestinationRequested(SettingsDestinationChoice to)
{
    // Values outside the enum's range, below zero or above http, are ignored.
    if (int(to) < 0 || to > SettingsDestinationChoice::http)
        return;
    if (!m_isLoaded) {
        // Before loading a pick only moves the picker, as load() will set it again.
        m_selectedDestination = to;
        emit changed();
        return;
    }
    runDetached(destinationChanged(m_selectedDestination, to), "settings.destinationChanged");
}

void SettingsViewModel::saveDestinationRequested()
{
    runDetached(saveDestination(), "settings.saveDestination");
}

void SettingsViewModel::launchAtLoginRequested(bool enabled)
{
    runDetached(updateLaunchAtLogin(enabled), "settings.launchAtLogin");
}

QVariant SettingsViewModel::destinationSaveSucceededValue() const
{
    return optionalBool(m_destinationSaveSucceeded);
}

bool SettingsViewModel::notificationsEnabled() const
{
    // Notifications count as on until the key has been written.
    return m_defaults.boolValue(NotificationService::enabledKey).value_or(true);
}

void SettingsViewModel::setNotificationsEnabled(bool enabled)
{
    // Values already in force are ignored, so changed() fires only on a real change.
    if (enabled == notificationsEnabled())
        return;
    m_defaults.setBool(NotificationService::enabledKey, enabled);
    emit changed();
}

bool SettingsViewModel::editBeforeUpload() const
{
    return EditorSettings::editBeforeUpload(m_defaults);
}

void SettingsViewModel::setEditBeforeUpload(bool on)
{
    if (on == editBeforeUpload())
        return;
    EditorSettings::setEditBeforeUpload(m_defaults, on);
    emit changed();
}

bool SettingsViewModel::replaceOriginal() const
{
    return EditorSettings::replaceOriginal(m_defaults);
}

void SettingsViewModel::setReplaceOriginal(bool on)
{
    if (on == replaceOriginal())
        return;
    EditorSettings::setReplaceOriginal(m_defaults, on);
    emit changed();
}

namespace {

QList<int> delayChoices(int stored)
{
    // Gives the fixed choices in seconds plus the stored value when it is not among them, kept
    // sorted; a stored 7 gives 0, 3, 5, 7, 10.
    QList<int> seconds{0, 3, 5, 10};
    if (!seconds.contains(stored)) {
        seconds.append(stored);
        std::sort(seconds.begin(), seconds.end());
    }
    return seconds;
}

} // namespace

QStringList SettingsViewModel::captureDelayChoices() const
{
    QStringList titles;
    // Zero is titled None and every other value is shown in seconds, so a stored 7 lists None, 3
    // s, 5 s, 7 s, 10 s.
    for (const int seconds : delayChoices(CaptureDelay::stored(m_defaults)))
        titles.append(seconds == 0 ? QStringLiteral("None") : QString::number(seconds) + QStringLiteral(" s"));
    return titles;
}

int SettingsViewModel::captureDelayIndex() const
{
    const int stored = CaptureDelay::stored(m_defaults);
    // The stored value is always in its own list, so the index is never -1.
    return int(delayChoices(stored).indexOf(stored));
}

void SettingsViewModel::setCaptureDelayIndex(int index)
{
    const QList<int> seconds = delayChoices(CaptureDelay::stored(m_defaults));
    // The index refers to the list built from the current stored value. With 7 stored, index 2
    // stores 5, and the next list drops 7 to become 0, 3, 5, 10, where 5 is again at index 2.
    if (index < 0 || index >= seconds.size() || index == captureDelayIndex())
        return;
    CaptureDelay::store(m_defaults, seconds[index]);
    emit changed();
}

} // namespace glimra
