#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

#include "core/CoreModel.h"
#include "core/DestinationDefaults.h"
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

    // The hosted endpoint ("App Cloud").
    static Destination appCloud();
    // A folder on this computer, its absolute path.
    static Destination local(const QString &folder);
    static Destination sftp(SFTPTargetConfiguration target, QString password);
};

// The settings picker's choice for a saved provider: S3 and the hosted endpoint show as App Cloud.
SettingsDestinationChoice settingsDestinationChoice(UploadProviderType provider);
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

// The trimmed text as a signed decimal integer; the default port when empty or not such a number.
// No range check: the uploader reports a port it cannot use.
qint64 parsedPort(const QString &text);

namespace SFTPFormMessages {
inline const QString requiredFields = QStringLiteral("Host, username, password, and remote folder are required.");
inline const QString connectionSuccessful = QStringLiteral("Connection successful.");
inline const QString notSaved = QStringLiteral("Could not save credentials. Try again.");
// What a failed connection test shows: the AppError's user message, else the error's text.
QString testFailure(const std::exception &error);
} // namespace SFTPFormMessages

// What a failed save of the hosted endpoint or a local folder says.
inline const QString destinationNotSaved = QStringLiteral("Could not save destination. Try again.");

} // namespace glimra
