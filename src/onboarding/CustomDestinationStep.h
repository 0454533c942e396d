#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "ui/forms/ConnectionTests.h"

namespace glimra {

class AppState;
class KeychainService;

// The page for the user's own server: the protocol tiles and the chosen protocol's form (SFTP, an
// S3 bucket or an HTTP upload service), saved as the destination when the walk goes on. Main thread.
class CustomDestinationStep : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the onboarding presenter")
    Q_PROPERTY(glimra::ConfigureDestinationOption selectedOption READ selectedOption WRITE setSelectedOption NOTIFY
                   selectedOptionChanged)
    Q_PROPERTY(glimra::SFTPFormModel *form READ form CONSTANT)
    Q_PROPERTY(glimra::S3FormModel *s3Form READ s3Form CONSTANT)
    Q_PROPERTY(glimra::CustomHTTPFormModel *customForm READ customForm CONSTANT)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    using ConnectionTest = SFTPFormModel::ConnectionTest;

    CustomDestinationStep(AppState &appState, KeychainService &keychain, ConnectionTests connectionTests,
                          QObject *parent = nullptr);

    ConfigureDestinationOption selectedOption() const { return m_selectedOption; }
    void setSelectedOption(ConfigureDestinationOption option);
    SFTPFormModel *form() const { return m_form; }
    S3FormModel *s3Form() const { return m_s3Form; }
    CustomHTTPFormModel *customForm() const { return m_customForm; }
    // The chosen protocol's form complete, the last test not failed, none running.
    bool canContinue() const;
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }

    void clearErrorMessage() { setErrorMessage(std::nullopt); }

    // Fills empty or default fields from the stored destination, unless a password is typed.
    QCoro::Task<> prefill();
    // The work of "Continue": test unless the last test passed, then save. Whether to move on.
    QCoro::Task<bool> save();

signals:
    void selectedOptionChanged();
    // The option, the form or its test changed: whether the walk may go on.
    void stateChanged();
    void errorMessageChanged();

private:
    QCoro::Task<bool> saveS3();
    QCoro::Task<bool> saveCustom();
    void setErrorMessage(std::optional<QString> message);

    AppState &m_appState;
    KeychainService &m_keychain;
    SFTPFormModel *m_form;
    S3FormModel *m_s3Form;
    CustomHTTPFormModel *m_customForm;
    ConfigureDestinationOption m_selectedOption = ConfigureDestinationOption::sftp;
    std::optional<QString> m_errorMessage;
};

} // namespace glimra
