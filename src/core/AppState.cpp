/*
 * Keeps the application's observable settings: each setter stores its value and emits its change
 * signal only when the value differs. Onboarding progress goes to the defaults store on every
 * assignment. Upload settings live in the keychain: loadUploadSettings reads the provider first,
 * then only the items that provider uses, clearing the other providers' fields in memory.
 * persistUploadSettings writes the provider and the active provider's items and deletes the other
 * providers' items. saveDestination sets every field from one Destination and then persists it.
 */
#include "core/AppState.h"

#include "core/Destination.h"
#include "core/EditorSettings.h"
#include "core/Services.h"
#include "core/StoredCustomUploader.h"
#include "platform/DefaultsStore.h"

namespace glimra {

namespace {

// Stores the value; tells the caller whether observers must hear of it.
template<typename T>
bool assign(T &field, const T &value)
{
    // The value is written even when it compares equal, so afterwards the field always holds the
    // caller's value; only the return value depends on the comparison.
    if (field == value) {
        field = value;
        return false;
    }
    field = value;
    return true;
}

} // namespace

AppState::AppState(DefaultsStore &defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
    // A missing key reads as not complete.
    m_onboardingComplete = m_defaults.boolValue(onboardingCompleteKey).value_or(false);
    if (m_onboardingComplete) {
        // A completed onboarding has no step, so any stored step key is removed as well.
        setOnboardingStep(std::nullopt);
        return;
    }
    // Assigning runs the persistence, which drops a stored text that names no step.
    const std::optional<QString> stored = m_defaults.stringValue(onboardingStepKey);
    setOnboardingStep(stored ? onboardingStepFromRawValue(*stored) : std::nullopt);
}

void AppState::setOnboardingComplete(bool value)
{
    const bool changed = assign(m_onboardingComplete, value);
    // The flag is written to the defaults even when unchanged, so the store always matches the
    // last call.
    m_defaults.setBool(onboardingCompleteKey, value);
    if (changed)
        emit onboardingCompleteChanged();
    // Completing also clears the step; setting false leaves the current step as it is.
    if (value)
        setOnboardingStep(std::nullopt);
}

void AppState::setOnboardingStep(std::optional<OnboardingStep> step)
{
    const bool changed = assign(m_onboardingStep, step);
    // The defaults are written on every call, whether or not the value changed.
    if (step)
        m_defaults.setString(onboardingStepKey, rawValue(*step));
    else
        m_defaults.remove(onboardingStepKey);
    if (changed)
        emit onboardingStepChanged();
}

QString AppState::onboardingStepRawValue() const
{
    // An empty string when there is no step.
    return m_onboardingStep ? rawValue(*m_onboardingStep) : QString();
}

void AppState::setActiveUploadProvider(UploadProviderType provider)
{
    if (assign(m_activeUploadProvider, provider))
        emit activeUploadProviderChanged();
}

void AppState::setCaptureSaveDirectoryPath(std::optional<QString> path)
{
    if (assign(m_captureSaveDirectoryPath, path))
        emit captureSaveDirectoryPathChanged();
}

void AppState::setSftpTarget(std::optional<SFTPTargetConfiguration> target)
{
    if (assign(m_sftpTarget, target))
        emit sftpTargetChanged();
}

void AppState::setSftpPassword(std::optional<QString> password)
{
    if (assign(m_sftpPassword, password))
        emit sftpPasswordChanged();
}

void AppState::setS3Target(std::optional<S3Configuration> target)
{
    if (assign(m_s3Target, target))
        emit s3TargetChanged();
}

void AppState::setS3SecretKey(std::optional<QString> secretKey)
{
    if (assign(m_s3SecretKey, secretKey))
        emit s3SecretKeyChanged();
}

void AppState::setCustomUploader(std::optional<CustomUploaderConfiguration> configuration)
{
    // Any problem recorded for an unreadable stored uploader is cleared on every call, including
    // calls with nullopt.
    m_customUploaderProblem.reset();
    if (assign(m_customUploader, configuration))
        emit customUploaderChanged();
}

void AppState::setLastCaptureState(const CaptureState &state)
{
    if (assign(m_lastCaptureState, state))
        emit lastCaptureStateChanged();
}

QCoro::Task<> AppState::loadUploadSettings(KeychainService &keychain)
{
    // Without a provider account, every field keeps its current value.
    const bool hasProvider = co_await keychain.hasSecret(providerAccount);
    if (!hasProvider)
        co_return;

    QString providerText;
    try {
        providerText = co_await keychain.readSecret(providerAccount);
    } catch (const std::exception &) {
        // A failed read is swallowed: the fields stay as they are and the task still completes
        // normally.
        co_return;
    }
    const std::optional<UploadProviderType> provider = uploadProviderFromRawValue(providerText);
    // Provider text that names no provider also leaves everything unchanged.
    if (!provider)
        co_return;
    setActiveUploadProvider(*provider);

    // The fields of providers other than the one read are cleared first; the switch below fills in
    // or clears the rest.
    if (*provider != UploadProviderType::s3) {
        setS3Target(std::nullopt);
        setS3SecretKey(std::nullopt);
    }
    if (*provider != UploadProviderType::customHTTP)
        setCustomUploader(std::nullopt);
    switch (*provider) {
    case UploadProviderType::local:
        // Only the local provider takes the save directory, read from the defaults; a missing key
        // gives nullopt.
        setCaptureSaveDirectoryPath(m_defaults.stringValue(saveDirectoryKey));
        setSftpTarget(std::nullopt);
        setSftpPassword(std::nullopt);
        co_return;
    case UploadProviderType::s3: {
        setSftpTarget(std::nullopt);
        setSftpPassword(std::nullopt);
        setCaptureSaveDirectoryPath(std::nullopt);
        // Without a readable bucket (as older versions saved "s3") the provider stays, and the
        // captures stay on this computer as they did.
        std::optional<StoredS3Credentials> bucket = co_await readStoredS3Credentials(keychain);
        // Target and secret come from the same read, so they are either both set or both empty.
        setS3Target(bucket ? std::optional(bucket->target) : std::nullopt);
        setS3SecretKey(bucket ? std::optional(bucket->secretKey) : std::nullopt);
        co_return;
    }
    case UploadProviderType::customEndpoint:
        setSftpTarget(std::nullopt);
        setSftpPassword(std::nullopt);
        setCaptureSaveDirectoryPath(std::nullopt);
        co_return;
    case UploadProviderType::customHTTP: {
        setSftpTarget(std::nullopt);
        setSftpPassword(std::nullopt);
        setCaptureSaveDirectoryPath(std::nullopt);
        // An unreadable service stays the destination: each capture is kept and says why it
        // was not uploaded, rather than going somewhere the user did not choose.
        std::variant<CustomUploaderConfiguration, QString> stored = co_await readStoredCustomUploader(keychain);
        if (auto *configuration = std::get_if<CustomUploaderConfiguration>(&stored)) {
            setCustomUploader(std::move(*configuration));
        } else {
            setCustomUploader(std::nullopt);
            // Set after setCustomUploader(nullopt), because that setter resets the problem; in the
            // other order the problem would be lost.
            m_customUploaderProblem = std::get<QString>(stored);
        }
        co_return;
    }
    case UploadProviderType::sftp:
        // sftp leaves the switch and is handled after it.
        break;
    }

    const std::optional<StoredSFTPCredentials> stored = co_await readStoredSFTPCredentials(keychain);
    if (!stored) {
        // The stored items stay as they are; the user sees local until they fix the destination.
        setActiveUploadProvider(UploadProviderType::local);
        setSftpTarget(std::nullopt);
        setSftpPassword(std::nullopt);
        co_return;
    }
    setSftpTarget(stored->target);
    setSftpPassword(stored->password);
    // With SFTP active, the local save directory is cleared.
    setCaptureSaveDirectoryPath(std::nullopt);
}

QCoro::Task<> AppState::persistUploadSettings(KeychainService &keychain)
{
    const QString providerText = rawValue(m_activeUploadProvider);
    // The provider is saved first, so a later step that throws leaves the new provider stored
    // alongside the old items.
    co_await keychain.saveSecret(providerText, providerAccount);

    if (m_activeUploadProvider == UploadProviderType::local) {
        if (m_captureSaveDirectoryPath)
            m_defaults.setString(saveDirectoryKey, *m_captureSaveDirectoryPath);
        else
            m_defaults.remove(saveDirectoryKey);
    } else {
        // The save directory key is kept only while local is the provider.
        m_defaults.remove(saveDirectoryKey);
    }

    // SFTP items are saved only when both target and password are present; otherwise both are
    // deleted, even with sftp active.
    if (m_activeUploadProvider == UploadProviderType::sftp && m_sftpTarget && m_sftpPassword) {
        const QString targetText = QString::fromUtf8(m_sftpTarget->toJson());
        // The password is copied before the first await; if the field is cleared during that
        // await, value_or saves this copy instead.
        const QString passwordAtStart = *m_sftpPassword;
        co_await keychain.saveSecret(targetText, sftpTargetAccount);
        // Each step reads the field as it is then; a user edit may have landed meanwhile.
        const QString password = m_sftpPassword.value_or(passwordAtStart);
        co_await keychain.saveSecret(password, sftpPasswordAccount);
    } else {
        co_await keychain.deleteSecret(sftpTargetAccount);
        co_await keychain.deleteSecret(sftpPasswordAccount);
    }

    // With s3 active but only one of target and secret set, nothing is written or deleted.
    if (m_activeUploadProvider != UploadProviderType::s3) {
        co_await keychain.deleteSecret(s3TargetAccount);
        co_await keychain.deleteSecret(s3SecretKeyAccount);
    } else if (m_s3Target && m_s3SecretKey) {
        const QString targetText = QString::fromUtf8(m_s3Target->toJson());
        const QString secretAtStart = *m_s3SecretKey;
        co_await keychain.saveSecret(targetText, s3TargetAccount);
        const QString secretKey = m_s3SecretKey.value_or(secretAtStart);
        co_await keychain.saveSecret(secretKey, s3SecretKeyAccount);
    }
    // "s3" with no bucket (as older versions saved it) leaves its items, if any, as they are.

    if (m_activeUploadProvider != UploadProviderType::customHTTP) {
        co_await keychain.deleteSecret(customTargetAccount);
        co_await keychain.deleteSecret(customSecretsAccount);
    } else if (m_customUploader) {
        const StoredCustomUploader stored = storedCustomUploader(*m_customUploader);
        co_await keychain.saveSecret(QString::fromUtf8(stored.description), customTargetAccount);
        co_await keychain.saveSecret(QString::fromUtf8(stored.secrets), customSecretsAccount);
    }
}

QCoro::Task<> AppState::saveDestination(Destination destination, KeychainService &keychain)
{
    // Each setter emits its own signal, so observers may see a mix of old and new fields; the
    // keychain is written only after every field is set.
    setActiveUploadProvider(destination.provider);
    setCaptureSaveDirectoryPath(std::move(destination.captureSaveDirectoryPath));
    setSftpTarget(std::move(destination.sftpTarget));
    setSftpPassword(std::move(destination.sftpPassword));
    setS3Target(std::move(destination.s3Target));
    setS3SecretKey(std::move(destination.s3SecretKey));
    // This call also clears any recorded custom uploader problem.
    setCustomUploader(std::move(destination.customUploader));
    co_await persistUploadSettings(keychain);
}

} // namespace glimra

namespace glimra {

bool AppState::editsBeforeUpload() const
{
    // Read from the defaults on each call, not held in a field.
    return EditorSettings::editBeforeUpload(m_defaults);
}

} // namespace glimra
