#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stdexcept>

#include "core/AppError.h"

namespace glimra {

// The enumerations that views read are registered here, and reach QML as `Core`
// (ui/CoreTypes.h): `flow.step === Core.OnboardingStep.destination`.
Q_NAMESPACE
// Scoped only: unscoped, the values of different enumerations (`sftp`) would collide.
Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

enum class CaptureMode { fullScreen, selectedArea, window };
Q_ENUM_NS(CaptureMode)

QString rawValue(CaptureMode mode);
std::optional<CaptureMode> captureModeFromRawValue(const QString &raw);
QList<CaptureMode> allCaptureModes();
QJsonValue toJson(CaptureMode mode);

// Thrown when a serialised value does not decode.
class DecodingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Accepts exactly the three raw values; anything else throws DecodingError.
CaptureMode captureModeFromJson(const QJsonValue &value);

// customEndpoint is the hosted endpoint ("App Cloud"); customHTTP any upload service the user describes.
enum class UploadProviderType { sftp, s3, customEndpoint, local, customHTTP };
Q_ENUM_NS(UploadProviderType)

QString rawValue(UploadProviderType provider);
std::optional<UploadProviderType> uploadProviderFromRawValue(const QString &raw);
QList<UploadProviderType> allUploadProviders();

enum class OnboardingStep {
    welcome,
    permissions,
    shortcuts,
    destination,
    configureCustomDestination,
    configureLocal,
    complete
};
Q_ENUM_NS(OnboardingStep)

QString rawValue(OnboardingStep step);
std::optional<OnboardingStep> onboardingStepFromRawValue(const QString &raw);

// The destination cards of the onboarding, in their order: the hosted endpoint, a local folder,
// the user's own server.
enum class DestinationChoice { appCloud, local, bringYourOwn };
Q_ENUM_NS(DestinationChoice)

// The protocol tiles of the onboarding's own-server page, in their order; only SFTP can be
// configured yet.
enum class ConfigureDestinationOption { sftp, s3, http };
Q_ENUM_NS(ConfigureDestinationOption)

// The settings window's destination picker, in its order.
enum class SettingsDestinationChoice { appCloud, local, sftp, s3, http };
Q_ENUM_NS(SettingsDestinationChoice)

struct UploadResult
{
    QString location;
    UploadProviderType provider = UploadProviderType::local;

    friend bool operator==(const UploadResult &, const UploadResult &) = default;
};

// What the clipboard's text says of a delivery: the share link, the local path, or for SFTP the
// remote path without scheme and host.
QString clipboardText(const UploadResult &result);

class UploadStatus
{
public:
    enum class Case { pending, uploading, success, failed, skipped };

    static UploadStatus pending() { return UploadStatus(Case::pending); }
    static UploadStatus uploading() { return UploadStatus(Case::uploading); }
    static UploadStatus success(UploadResult result);
    static UploadStatus failed(AppError error);
    static UploadStatus skipped() { return UploadStatus(Case::skipped); }

    Case kind() const { return m_case; }
    const std::optional<UploadResult> &result() const { return m_result; }
    const std::optional<AppError> &error() const { return m_error; }

    friend bool operator==(const UploadStatus &, const UploadStatus &) = default;

private:
    explicit UploadStatus(Case c) : m_case(c) {}
    Case m_case;
    std::optional<UploadResult> m_result;
    std::optional<AppError> m_error;
};

class CaptureState
{
public:
    enum class Case {
        idle,
        checkingPermission,
        permissionRequired,
        capturing,
        saving,
        uploading,
        copyingToClipboard,
        success,
        uploadPendingRetry,
        failed,
        cancelled
    };

    CaptureState() = default;

    static CaptureState idle() { return CaptureState(Case::idle); }
    static CaptureState checkingPermission() { return CaptureState(Case::checkingPermission); }
    static CaptureState permissionRequired(PermissionState state);
    static CaptureState capturing(CaptureMode mode);
    static CaptureState saving() { return CaptureState(Case::saving); }
    static CaptureState uploading() { return CaptureState(Case::uploading); }
    static CaptureState copyingToClipboard() { return CaptureState(Case::copyingToClipboard); }
    static CaptureState success(UploadResult result);
    // The error is why the upload failed, where it is known.
    static CaptureState uploadPendingRetry(QUrl fileURL, std::optional<AppError> error = std::nullopt);
    static CaptureState failed(AppError error);
    static CaptureState cancelled() { return CaptureState(Case::cancelled); }

    Case kind() const { return m_case; }
    bool endsRun() const;

    // Payload accessors; each is set only for its own case (the error for failed and
    // uploadPendingRetry).
    const std::optional<PermissionState> &permission() const { return m_permission; }
    const std::optional<CaptureMode> &mode() const { return m_mode; }
    const std::optional<UploadResult> &result() const { return m_result; }
    const std::optional<QUrl> &fileURL() const { return m_fileURL; }
    const std::optional<AppError> &error() const { return m_error; }

    // Case name with its payload, for logs and test failure output.
    QString debugDescription() const;

    friend bool operator==(const CaptureState &, const CaptureState &) = default;

private:
    explicit CaptureState(Case c) : m_case(c) {}
    Case m_case = Case::idle;
    std::optional<PermissionState> m_permission;
    std::optional<CaptureMode> m_mode;
    std::optional<UploadResult> m_result;
    std::optional<QUrl> m_fileURL;
    std::optional<AppError> m_error;
};

struct HistoryItem
{
    QUuid id;
    QUrl localFileURL;
    CaptureMode captureMode = CaptureMode::fullScreen;
    QDateTime createdAt;
    UploadStatus uploadStatus = UploadStatus::pending();
    std::optional<QString> remoteLocation;
    std::optional<UploadProviderType> uploadProvider;
    std::optional<QString> errorSummary;
    std::optional<qint64> fileSizeBytes;

    friend bool operator==(const HistoryItem &, const HistoryItem &) = default;
};

} // namespace glimra

Q_DECLARE_METATYPE(glimra::CaptureState)
