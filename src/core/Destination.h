#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <variant>

#include "core/CoreModel.h"
#include "core/DestinationDefaults.h"
#include "core/CustomUploaderConfiguration.h"
#include "core/S3Configuration.h"
#include "core/SFTPTargetConfiguration.h"

// One description of the destinations a capture can go to: what is saved for each, the rules of
// the forms that edit them, and where the saved secrets are read back. A new kind of destination
// adds its row here, its form model and form (ui/forms) and its uploader (upload/).

namespace glimra {

class KeychainService;

// A destination as it is saved: the provider, and what only that provider keeps.
struct Destination
{
    UploadProviderType provider = UploadProviderType::local;
    std::optional<QString> captureSaveDirectoryPath;
    std::optional<SFTPTargetConfiguration> sftpTarget;
    std::optional<QString> sftpPassword;
    std::optional<S3Configuration> s3Target;
    std::optional<QString> s3SecretKey;
    std::optional<CustomUploaderConfiguration> customUploader;

    // The hosted endpoint ("App Cloud").
    static Destination appCloud();
    // A folder on this computer, its absolute path.
    static Destination local(const QString &folder);
    static Destination sftp(SFTPTargetConfiguration target, QString password);
    static Destination s3(S3Configuration target, QString secretKey);
    // Any HTTP upload service, its keys filled in.
    static Destination customHTTP(CustomUploaderConfiguration configuration);
};

// The settings picker's choice for a saved provider: the hosted endpoint shows as App Cloud, and
// so does "s3" without a bucket (as older versions saved it).
SettingsDestinationChoice settingsDestinationChoice(UploadProviderType provider, bool hasBucket = false);
QString rawValue(SettingsDestinationChoice choice);

// An SFTP server with its password, as the keyring holds them.
struct StoredSFTPCredentials
{
    SFTPTargetConfiguration target;
    QString password;
};

// The saved server and password, read straight from the keyring whatever provider is active;
// none unless both items are there, readable and the target decodes.
QCoro::Task<std::optional<StoredSFTPCredentials>> readStoredSFTPCredentials(KeychainService &keychain);

// A bucket with its secret key, as the keyring holds them.
struct StoredS3Credentials
{
    S3Configuration target;
    QString secretKey;
};

// As readStoredSFTPCredentials, for the bucket.
QCoro::Task<std::optional<StoredS3Credentials>> readStoredS3Credentials(KeychainService &keychain);

// The SFTP fields of a form as typed.
struct SFTPFormFields
{
    QString host;
    QString port = DestinationDefaults::sftpPortText;
    QString username;
    QString password;
    QString remotePath = DestinationDefaults::sftpRemotePath;

    // Host, user name and remote folder not blank; a password that is not empty (never trimmed).
    bool isComplete() const;
    // Trimmed host, user name and remote folder, the port as read, ready to test or save.
    SFTPTargetConfiguration target() const;

    friend bool operator==(const SFTPFormFields &, const SFTPFormFields &) = default;
};

// The custom upload service the keyring holds, or why it cannot be used (in words for the user).
QCoro::Task<std::variant<CustomUploaderConfiguration, QString>> readStoredCustomUploader(KeychainService &keychain);

// The S3 fields of a form as typed.
struct S3FormFields
{
    QString endpoint;
    QString region = DestinationDefaults::s3Region;
    QString bucket;
    bool virtualHosted = false;
    QString accessKeyId;
    QString secretKey;
    QString keyPrefix = DestinationDefaults::s3KeyPrefix;
    bool publicLinks = false;
    QString publicBaseURL;
    int linkLifetimeHours = int(DestinationDefaults::s3LinkLifetimeSeconds / 3600);

    // Endpoint, region, bucket and access key ID not blank, a secret key not empty (never
    // trimmed), and the public base URL when links are public.
    bool isComplete() const;
    // Trimmed, ready to test or save.
    S3Configuration target() const;
    // The fields of a saved bucket.
    static S3FormFields of(const S3Configuration &target, const QString &secretKey);

    friend bool operator==(const S3FormFields &, const S3FormFields &) = default;
};

namespace S3FormMessages {
inline const QString requiredFields =
    QStringLiteral("Endpoint, region, bucket, access key ID, and secret key are required.");
} // namespace S3FormMessages

// The trimmed text as a signed decimal integer; the default port when empty or not such a number.
// No range check: the uploader reports a port it cannot use.
qint64 parsedPort(const QString &text);

namespace SFTPFormMessages {
inline const QString requiredFields = QStringLiteral("Host, username, password, and remote folder are required.");
inline const QString connectionSuccessful = QStringLiteral("Connection successful.");
inline const QString notSaved = QStringLiteral("Could not save credentials. Try again.");
// What a failed connection test shows: the AppError's user message with its reason on a second
// line, else the error's text.
QString testFailure(const std::exception &error);
} // namespace SFTPFormMessages

// What a failed save of the hosted endpoint or a local folder says.
inline const QString destinationNotSaved = QStringLiteral("Could not save destination. Try again.");

} // namespace glimra
