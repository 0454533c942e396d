#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "core/Destination.h"

class QLoggingCategory;

namespace glimra {

class AppState;
class KeychainService;

// The SFTP form of the onboarding's own-server page and of the settings window: the five fields,
// the connection test and the save, the same in both. Its owner adds what only its window has
// (drafts, a Save button, the walk's "Continue"). Main thread.
class SFTPFormModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the view model of the window that shows it")
    // Writing a field is a user edit: the last test's result goes with it.
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY fieldsChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY fieldsChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString remotePath READ remotePath WRITE setRemotePath NOTIFY fieldsChanged)
    Q_PROPERTY(bool isTestingConnection READ isTestingConnection NOTIFY testChanged)
    // Empty while there is no result.
    Q_PROPERTY(QString testConnectionMessage READ testConnectionMessageText NOTIFY testChanged)
    Q_PROPERTY(bool testConnectionSucceeded READ testConnectionSucceeded NOTIFY testChanged)
    Q_PROPERTY(bool canTestConnection READ canTestConnection NOTIFY stateChanged)

public:
    // Checks that the server answers and the remote folder resolves; throws on failure.
    using ConnectionTest = std::function<QCoro::Task<>(SFTPTargetConfiguration, QString)>;
    // Where a failed save is logged: the owner's category.
    using LogCategory = const QLoggingCategory &(*)();

    // What becomes of a test's answer when a field was edited while it ran: the onboarding shows
    // it all the same, the settings window drops it, since there a passed test lets Save through.
    enum class AnswerAfterEdit { shown, dropped };

    enum class SaveOutcome {
        saved,
        incomplete, // nothing tested or saved
        testFailed, // the test says why
        notSaved,   // the keyring refused it; logged
    };

    SFTPFormModel(ConnectionTest connectionTest, AnswerAfterEdit answerAfterEdit, QObject *parent = nullptr);

    QString host() const { return m_fields.host; }
    QString port() const { return m_fields.port; }
    QString username() const { return m_fields.username; }
    QString password() const { return m_fields.password; }
    QString remotePath() const { return m_fields.remotePath; }
    void setHost(const QString &text) { edit(&SFTPFormFields::host, text); }
    void setPort(const QString &text) { edit(&SFTPFormFields::port, text); }
    void setUsername(const QString &text) { edit(&SFTPFormFields::username, text); }
    void setPassword(const QString &text) { edit(&SFTPFormFields::password, text); }
    void setRemotePath(const QString &text) { edit(&SFTPFormFields::remotePath, text); }
    const SFTPFormFields &fields() const { return m_fields; }

    bool isTestingConnection() const { return m_isTesting; }
    std::optional<QString> testConnectionMessage() const { return m_testMessage; }
    // None: no test since the last edit.
    std::optional<bool> testResult() const { return m_testSucceeded; }
    QString testConnectionMessageText() const { return m_testMessage.value_or(QString()); }
    bool testConnectionSucceeded() const { return m_testSucceeded.value_or(false); }
    bool isComplete() const { return m_fields.isComplete(); }
    bool canTestConnection() const { return isComplete() && !m_isTesting; }

    // Puts back what was typed earlier and what its test said, without counting as an edit.
    void restore(const SFTPFormFields &fields, std::optional<QString> testMessage, std::optional<bool> testResult);
    void clearTestResult() { setTestResult(std::nullopt, std::nullopt); }
    // Fills, from a saved server, the fields that are still empty (the port and the remote folder
    // also while they hold their defaults); what the user typed stays. No edit either. Whether a
    // field changed.
    bool fillGaps(const std::optional<SFTPTargetConfiguration> &target, const std::optional<QString> &password);

    // "Test connection": the test, then connectionTestFinished.
    Q_INVOKABLE void startConnectionTest();
    // Whether the test passed; the message says why not.
    QCoro::Task<bool> testConnection();
    // Tests unless the last test passed, then saves the form as the destination, the password in
    // the keyring only. A failure to save is logged in the owner's category.
    QCoro::Task<SaveOutcome> save(AppState &appState, KeychainService &keychain, LogCategory log);

signals:
    void fieldsChanged();
    void testChanged();
    // Either of the two above: what depends on both (whether a test can run, whether to go on).
    void stateChanged();
    // The user changed a field.
    void edited();
    // A test begins: the owner clears the messages of its last attempt.
    void testStarted();
    void connectionTestFinished();

private:
    void edit(QString SFTPFormFields::*field, const QString &text);
    void setTesting(bool testing);
    void setTestResult(std::optional<QString> message, std::optional<bool> succeeded);

    ConnectionTest m_connectionTest;
    AnswerAfterEdit m_answerAfterEdit;
    SFTPFormFields m_fields;
    bool m_isTesting = false;
    std::optional<QString> m_testMessage;
    std::optional<bool> m_testSucceeded;
};

} // namespace glimra
