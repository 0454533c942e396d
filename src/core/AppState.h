#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

#include "core/CoreModel.h"
#include "core/CustomUploaderConfiguration.h"
#include "core/S3Configuration.h"
#include "core/SFTPTargetConfiguration.h"

namespace glimra {

class DefaultsStore;
class KeychainService;
struct Destination;

// What the user has chosen and what the capture pipeline last reported. Main thread only.
// Assigning an equal value stores it without a change signal.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool onboardingComplete READ onboardingComplete WRITE setOnboardingComplete NOTIFY onboardingCompleteChanged)
    Q_PROPERTY(QString onboardingStep READ onboardingStepRawValue NOTIFY onboardingStepChanged)
    Q_PROPERTY(QString activeUploadProvider READ activeUploadProviderRawValue NOTIFY activeUploadProviderChanged)
    Q_PROPERTY(QString captureSaveDirectoryPath READ captureSaveDirectoryPathText NOTIFY captureSaveDirectoryPathChanged)
    Q_PROPERTY(bool hasSftpTarget READ hasSftpTarget NOTIFY sftpTargetChanged)
    // The password itself is no property: views never need to read it back.
    Q_PROPERTY(bool hasSftpPassword READ hasSftpPassword NOTIFY sftpPasswordChanged)
    Q_PROPERTY(glimra::CaptureState lastCaptureState READ lastCaptureState NOTIFY lastCaptureStateChanged)

public:
    static inline const QString onboardingCompleteKey = QStringLiteral("com.glimra.onboarding.complete");
    static inline const QString onboardingStepKey = QStringLiteral("com.glimra.onboarding.step");
    static inline const QString saveDirectoryKey = QStringLiteral("com.glimra.capture.saveDirectory");
    static inline const QString providerAccount = QStringLiteral("upload.provider");
    static inline const QString sftpTargetAccount = QStringLiteral("upload.sftp.target");
    static inline const QString sftpPasswordAccount = QStringLiteral("upload.sftp.password");
    static inline const QString s3TargetAccount = QStringLiteral("upload.s3.target");
    static inline const QString s3SecretKeyAccount = QStringLiteral("upload.s3.secretKey");
    static inline const QString customTargetAccount = QStringLiteral("upload.custom.target");
    static inline const QString customSecretsAccount = QStringLiteral("upload.custom.secrets");

    // Restores the onboarding fields from the defaults store; the keychain is not touched.
    explicit AppState(DefaultsStore &defaults, QObject *parent = nullptr);

    bool onboardingComplete() const { return m_onboardingComplete; }
    void setOnboardingComplete(bool value);

    std::optional<OnboardingStep> onboardingStep() const { return m_onboardingStep; }
    void setOnboardingStep(std::optional<OnboardingStep> step);
    QString onboardingStepRawValue() const;

    // "Edit before upload", read where it is stored each time: the settings window changes it.
    bool editsBeforeUpload() const;

    UploadProviderType activeUploadProvider() const { return m_activeUploadProvider; }
    void setActiveUploadProvider(UploadProviderType provider);
    QString activeUploadProviderRawValue() const { return rawValue(m_activeUploadProvider); }

    std::optional<QString> captureSaveDirectoryPath() const { return m_captureSaveDirectoryPath; }
    void setCaptureSaveDirectoryPath(std::optional<QString> path);
    QString captureSaveDirectoryPathText() const { return m_captureSaveDirectoryPath.value_or(QString()); }

    std::optional<SFTPTargetConfiguration> sftpTarget() const { return m_sftpTarget; }
    void setSftpTarget(std::optional<SFTPTargetConfiguration> target);
    bool hasSftpTarget() const { return m_sftpTarget.has_value(); }

    std::optional<QString> sftpPassword() const { return m_sftpPassword; }
    void setSftpPassword(std::optional<QString> password);
    bool hasSftpPassword() const { return m_sftpPassword.has_value(); }

    // A bucket and its secret key; both none for "s3" saved by versions that had no bucket, which
    // keep the captures on this computer as they did.
    std::optional<S3Configuration> s3Target() const { return m_s3Target; }
    void setS3Target(std::optional<S3Configuration> target);
    std::optional<QString> s3SecretKey() const { return m_s3SecretKey; }
    void setS3SecretKey(std::optional<QString> secretKey);

    // A custom upload service with its keys filled in; none while another destination is chosen,
    // or when the stored one cannot be read, which customUploaderProblem() then says in words.
    std::optional<CustomUploaderConfiguration> customUploader() const { return m_customUploader; }
    void setCustomUploader(std::optional<CustomUploaderConfiguration> configuration);
    std::optional<QString> customUploaderProblem() const { return m_customUploaderProblem; }

    CaptureState lastCaptureState() const { return m_lastCaptureState; }
    void setLastCaptureState(const CaptureState &state);

    // Restores the destination from the keychain (and the local folder from the defaults).
    // Never fails: every problem ends in one of the documented outcomes.
    QCoro::Task<> loadUploadSettings(KeychainService &keychain);
    // Writes the destination; throws the first error met, leaving earlier writes in place.
    QCoro::Task<> persistUploadSettings(KeychainService &keychain);
    // Assigns the destination's fields, then persists them as persistUploadSettings does.
    QCoro::Task<> saveDestination(Destination destination, KeychainService &keychain);

signals:
    void onboardingCompleteChanged();
    void onboardingStepChanged();
    void activeUploadProviderChanged();
    void captureSaveDirectoryPathChanged();
    void sftpTargetChanged();
    void sftpPasswordChanged();
    void s3TargetChanged();
    void s3SecretKeyChanged();
    void customUploaderChanged();
    void lastCaptureStateChanged();

private:
    DefaultsStore &m_defaults;
    bool m_onboardingComplete = false;
    std::optional<OnboardingStep> m_onboardingStep;
    UploadProviderType m_activeUploadProvider = UploadProviderType::local;
    std::optional<QString> m_captureSaveDirectoryPath;
    std::optional<SFTPTargetConfiguration> m_sftpTarget;
    std::optional<QString> m_sftpPassword;
    std::optional<S3Configuration> m_s3Target;
    std::optional<QString> m_s3SecretKey;
    std::optional<CustomUploaderConfiguration> m_customUploader;
    std::optional<QString> m_customUploaderProblem;
    CaptureState m_lastCaptureState = CaptureState::idle();
};

} // namespace glimra
