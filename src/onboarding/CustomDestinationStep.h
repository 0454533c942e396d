#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "core/SFTPTargetConfiguration.h"
#include "upload/SFTPForm.h"

namespace glimra {

class AppState;
class KeychainService;

// The page for the user's own server: the protocol tiles and the SFTP form with its connection
// test, saved as the destination with the password in the keyring only. Main thread.
class CustomDestinationStep : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the onboarding presenter")
    // "sftp", "s3" or "http"; only SFTP can be configured yet.
    Q_PROPERTY(QString selectedOption READ selectedOption WRITE setSelectedOption NOTIFY selectedOptionChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString remotePath READ remotePath WRITE setRemotePath NOTIFY remotePathChanged)
    Q_PROPERTY(bool isTestingConnection READ isTestingConnection NOTIFY testChanged)
    // Empty while there is no result.
    Q_PROPERTY(QString testConnectionMessage READ testConnectionMessageText NOTIFY testChanged)
    Q_PROPERTY(bool testConnectionSucceeded READ testConnectionSucceeded NOTIFY testChanged)
    Q_PROPERTY(bool canTestConnection READ canTestConnection NOTIFY stateChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    // Checks that the server answers and the remote folder resolves; throws on failure.
    using ConnectionTest = std::function<QCoro::Task<>(SFTPTargetConfiguration, QString)>;

    CustomDestinationStep(AppState &appState, KeychainService &keychain, ConnectionTest connectionTest,
                          QObject *parent = nullptr);

    QString selectedOption() const { return m_selectedOption; }
    void setSelectedOption(const QString &option);
    QString host() const { return m_fields.host; }
    void setHost(const QString &text) { setField(m_fields.host, text, &CustomDestinationStep::hostChanged); }
    QString port() const { return m_fields.port; }
    void setPort(const QString &text) { setField(m_fields.port, text, &CustomDestinationStep::portChanged); }
    QString username() const { return m_fields.username; }
    void setUsername(const QString &text) { setField(m_fields.username, text, &CustomDestinationStep::usernameChanged); }
    QString password() const { return m_fields.password; }
    void setPassword(const QString &text) { setField(m_fields.password, text, &CustomDestinationStep::passwordChanged); }
    QString remotePath() const { return m_fields.remotePath; }
    void setRemotePath(const QString &text) { setField(m_fields.remotePath, text, &CustomDestinationStep::remotePathChanged); }

    bool isTestingConnection() const { return m_isTesting; }
    std::optional<QString> testConnectionMessage() const { return m_testMessage; }
    QString testConnectionMessageText() const { return m_testMessage.value_or(QString()); }
    // None: no test since the last edit.
    std::optional<bool> testResult() const { return m_testSucceeded; }
    bool testConnectionSucceeded() const { return m_testSucceeded.value_or(false); }
    bool canTestConnection() const { return m_fields.isComplete() && !m_isTesting; }
    // SFTP chosen, the form complete, the last test not failed, none running.
    bool canContinue() const;
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }

    void clearErrorMessage() { setErrorMessage(std::nullopt); }
    void clearTestResult() { setTestResult(std::nullopt, std::nullopt); }

    // "Test connection".
    Q_INVOKABLE void startConnectionTest();
    // Whether the test passed; the message says why not.
    QCoro::Task<bool> testConnection();
    // Fills empty or default fields from the stored destination, unless a password is typed.
    QCoro::Task<> prefill();
    // The work of "Continue": test unless the last test passed, then save. Whether to move on.
    QCoro::Task<bool> save();

signals:
    void selectedOptionChanged();
    void hostChanged();
    void portChanged();
    void usernameChanged();
    void passwordChanged();
    void remotePathChanged();
    void testChanged();
    void stateChanged();
    void errorMessageChanged();

private:
    void setField(QString &field, const QString &text, void (CustomDestinationStep::*changed)());
    void setTesting(bool testing);
    void setTestResult(std::optional<QString> message, std::optional<bool> succeeded);
    void setErrorMessage(std::optional<QString> message);

    AppState &m_appState;
    KeychainService &m_keychain;
    ConnectionTest m_connectionTest;
    QString m_selectedOption = QStringLiteral("sftp");
    SFTPFormFields m_fields{{}, QStringLiteral("22"), {}, {}, QStringLiteral("/uploads")};
    bool m_isTesting = false;
    std::optional<QString> m_testMessage;
    std::optional<bool> m_testSucceeded;
    std::optional<QString> m_errorMessage;
};

} // namespace glimra
