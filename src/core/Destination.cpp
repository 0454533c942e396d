/*
 * Builds Destination values for each upload provider, reads stored SFTP, S3 and custom-uploader
 * settings back from the keychain, and converts the settings forms' text fields into target
 * configurations and back. The keychain readers are coroutines that ask hasSecret before each
 * readSecret and turn a missing item or a thrown error into nullopt or, for the custom uploader, a
 * message. The form types trim their texts, and their isComplete checks are what decide whether
 * target() is worth building. settingsDestinationChoice maps a stored provider to the settings
 * picker's choice.
 */
#include "core/Destination.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include "core/AppError.h"
#include "core/AppState.h"
#include "core/Services.h"
#include "core/StoredCustomUploader.h"

namespace glimra {

// Only a path is built; nothing here creates the folder.
QString DestinationDefaults::capturesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Glimra");
}

// The hosted endpoint is the customEndpoint provider; every other field keeps its default.
Destination Destination::appCloud()
{
    return {.provider = UploadProviderType::customEndpoint};
}

Destination Destination::local(const QString &folder)
{
    return {.provider = UploadProviderType::local, .captureSaveDirectoryPath = folder};
}

// The password travels in the Destination beside the target, not inside it.
Destination Destination::sftp(SFTPTargetConfiguration target, QString password)
{
    return {.provider = UploadProviderType::sftp, .sftpTarget = std::move(target), .sftpPassword = std::move(password)};
}

Destination Destination::s3(S3Configuration target, QString secretKey)
{
    return {.provider = UploadProviderType::s3, .s3Target = std::move(target), .s3SecretKey = std::move(secretKey)};
}

Destination Destination::customHTTP(CustomUploaderConfiguration configuration)
{
    return {.provider = UploadProviderType::customHTTP, .customUploader = std::move(configuration)};
}

// The description item is required and the secrets item optional, passed on as nullopt when
// absent. Keychain errors become a message here; decoding and its own refusals are left to
// customUploaderFromStored.
QCoro::Task<std::variant<CustomUploaderConfiguration, QString>> readStoredCustomUploader(KeychainService &keychain)
{
    QByteArray description;
    std::optional<QByteArray> secrets;
    try {
        if (!co_await keychain.hasSecret(AppState::customTargetAccount))
            co_return QStringLiteral("The custom upload service is not in the keyring; choose it again in Settings.");
        description = (co_await keychain.readSecret(AppState::customTargetAccount)).toUtf8();
        if (co_await keychain.hasSecret(AppState::customSecretsAccount))
            secrets = (co_await keychain.readSecret(AppState::customSecretsAccount)).toUtf8();
    } catch (const std::exception &error) {
        co_return QStringLiteral("The keyring did not give the custom upload service's settings: %1").arg(QString::fromUtf8(error.what()));
    }
    co_return customUploaderFromStored(description, secrets);
}

// Both items must exist, be read and decode, or the result is nullopt with no reason; a thrown
// read is treated the same as a missing item.
QCoro::Task<std::optional<StoredS3Credentials>> readStoredS3Credentials(KeychainService &keychain)
{
    if (!co_await keychain.hasSecret(AppState::s3TargetAccount))
        co_return std::nullopt;
    if (!co_await keychain.hasSecret(AppState::s3SecretKeyAccount))
        co_return std::nullopt;
    QString targetText;
    QString secretKey;
    try {
        targetText = co_await keychain.readSecret(AppState::s3TargetAccount);
        secretKey = co_await keychain.readSecret(AppState::s3SecretKeyAccount);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    std::optional<S3Configuration> target = S3Configuration::fromJson(targetText.toUtf8());
    if (!target)
        co_return std::nullopt;
    co_return StoredS3Credentials{std::move(*target), secretKey};
}

QCoro::Task<std::optional<StoredSFTPCredentials>> readStoredSFTPCredentials(KeychainService &keychain)
{
    // Every read is asked for first: reading a missing item is an error.
    if (!co_await keychain.hasSecret(AppState::sftpTargetAccount))
        co_return std::nullopt;
    // Same order and outcomes as the S3 reader: a missing item, a failed read or a target that
    // does not decode all give nullopt.
    if (!co_await keychain.hasSecret(AppState::sftpPasswordAccount))
        co_return std::nullopt;
    QString targetText;
    QString password;
    try {
        targetText = co_await keychain.readSecret(AppState::sftpTargetAccount);
        password = co_await keychain.readSecret(AppState::sftpPasswordAccount);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    const std::optional<SFTPTargetConfiguration> target = SFTPTargetConfiguration::fromJson(targetText.toUtf8());
    if (!target)
        co_return std::nullopt;
    co_return StoredSFTPCredentials{*target, password};
}

// The empty string is reached only for a value outside the enumeration.
QString rawValue(SettingsDestinationChoice choice)
{
    switch (choice) {
    case SettingsDestinationChoice::appCloud: return QStringLiteral("appCloud");
    case SettingsDestinationChoice::local: return QStringLiteral("local");
    case SettingsDestinationChoice::sftp: return QStringLiteral("sftp");
    case SettingsDestinationChoice::s3: return QStringLiteral("s3");
    case SettingsDestinationChoice::http: return QStringLiteral("http");
    }
    return {};
}

SettingsDestinationChoice settingsDestinationChoice(UploadProviderType provider, bool hasBucket)
{
    switch (provider) {
    case UploadProviderType::sftp: return SettingsDestinationChoice::sftp;
    case UploadProviderType::local: return SettingsDestinationChoice::local;
    // An s3 provider counts as the S3 choice only when the caller reports a bucket; otherwise it
    // shows as appCloud, like customEndpoint.
    case UploadProviderType::s3: return hasBucket ? SettingsDestinationChoice::s3 : SettingsDestinationChoice::appCloud;
    case UploadProviderType::customEndpoint: return SettingsDestinationChoice::appCloud;
    case UploadProviderType::customHTTP: return SettingsDestinationChoice::http;
    }
    return SettingsDestinationChoice::appCloud;
}

// Host, username and remote path must hold more than spaces; the password is not trimmed, so one
// made of spaces counts. The port is not checked, as parsedPort falls back to the default.
bool SFTPFormFields::isComplete() const
{
    return !host.trimmed().isEmpty() && !username.trimmed().isEmpty() && !remotePath.trimmed().isEmpty()
        && !password.isEmpty();
}

// Texts are trimmed here, so a stored target carries no surrounding spaces; the password is not
// part of the target and stays with the caller.
SFTPTargetConfiguration SFTPFormFields::target() const
{
    return SFTPTargetConfiguration{host.trimmed(), parsedPort(port), username.trimmed(), remotePath.trimmed()};
}

// The public base URL is required only when public links are on.
bool S3FormFields::isComplete() const
{
    return !endpoint.trimmed().isEmpty() && !region.trimmed().isEmpty() && !bucket.trimmed().isEmpty()
        && !accessKeyId.trimmed().isEmpty() && !secretKey.isEmpty() && (!publicLinks || !publicBaseURL.trimmed().isEmpty());
}

S3Configuration S3FormFields::target() const
{
    S3Configuration target;
    target.endpoint = endpoint.trimmed();
    target.region = region.trimmed();
    target.bucket = bucket.trimmed();
    target.addressing = virtualHosted ? S3Configuration::Addressing::virtualHosted : S3Configuration::Addressing::path;
    target.accessKeyId = accessKeyId.trimmed();
    target.keyPrefix = keyPrefix.trimmed();
    target.links = publicLinks ? S3Configuration::Links::publicBaseURL : S3Configuration::Links::presigned;
    // With presigned links any typed base URL is dropped.
    target.publicBaseURL = publicLinks ? publicBaseURL.trimmed() : QString();
    // Hours become seconds in 64 bits: 24 hours give 86400.
    target.linkLifetimeSeconds = qint64(linkLifetimeHours) * 3600;
    return target;
}

// The reverse of target(): fields take the stored values as they are, without trimming.
S3FormFields S3FormFields::of(const S3Configuration &target, const QString &secretKey)
{
    S3FormFields fields;
    fields.endpoint = target.endpoint;
    fields.region = target.region;
    fields.bucket = target.bucket;
    fields.virtualHosted = target.addressing == S3Configuration::Addressing::virtualHosted;
    fields.accessKeyId = target.accessKeyId;
    fields.secretKey = secretKey;
    fields.keyPrefix = target.keyPrefix;
    fields.publicLinks = target.links == S3Configuration::Links::publicBaseURL;
    fields.publicBaseURL = target.publicBaseURL;
    // Seconds are cut down to whole hours: 5400 seconds show as 1 hour, so saving the form again
    // stores 3600.
    fields.linkLifetimeHours = int(target.linkLifetimeSeconds / 3600);
    return fields;
}

// Example: " 2222 " gives 2222, while "22a", an empty text or a number too large for 64 bits gives
// DestinationDefaults::sftpPort. A sign is accepted, so "-5" gives -5; no range is checked here.
qint64 parsedPort(const QString &text)
{
    // ASCII digits only: QString's own parser also takes other scripts' digits.
    static const QRegularExpression number(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    const QString trimmed = text.trimmed();
    if (!number.match(trimmed).hasMatch())
        return DestinationDefaults::sftpPort;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    return ok ? value : DestinationDefaults::sftpPort;
}

QString SFTPFormMessages::testFailure(const std::exception &error)
{
    // The design's message, and beneath it what went wrong in the server's or network's words.
    if (const auto *appError = dynamic_cast<const AppError *>(&error)) {
        const QString message = appError->userMessage();
        const QString reason = appError->reason();
        // The reason goes on a second line only when it is non-empty and not already part of the
        // message, so it never appears twice.
        return reason.isEmpty() || message.contains(reason) ? message : message + u'\n' + reason;
    }
    // Any other exception shows its what() text, read as UTF-8.
    return QString::fromUtf8(error.what());
}

} // namespace glimra
