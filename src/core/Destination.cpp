#include "core/Destination.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include "core/AppError.h"
#include "core/AppState.h"
#include "core/Services.h"

namespace glimra {

QString DestinationDefaults::capturesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Glimra");
}

Destination Destination::appCloud()
{
    return {.provider = UploadProviderType::customEndpoint};
}

Destination Destination::local(const QString &folder)
{
    return {.provider = UploadProviderType::local, .captureSaveDirectoryPath = folder};
}

Destination Destination::sftp(SFTPTargetConfiguration target, QString password)
{
    return {.provider = UploadProviderType::sftp, .sftpTarget = std::move(target), .sftpPassword = std::move(password)};
}

QCoro::Task<std::optional<StoredSFTPCredentials>> readStoredSFTPCredentials(KeychainService &keychain)
{
    // Every read is asked for first: reading a missing item is an error.
    if (!co_await keychain.hasSecret(AppState::sftpTargetAccount))
        co_return std::nullopt;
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

bool SFTPFormFields::isComplete() const
{
    return !host.trimmed().isEmpty() && !username.trimmed().isEmpty() && !remotePath.trimmed().isEmpty()
        && !password.isEmpty();
}

SFTPTargetConfiguration SFTPFormFields::target() const
{
    return SFTPTargetConfiguration{host.trimmed(), parsedPort(port), username.trimmed(), remotePath.trimmed()};
}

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
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->userMessage();
    return QString::fromUtf8(error.what());
}

} // namespace glimra
