#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "ui/forms/CustomHTTPFormFields.h"

class QLoggingCategory;

namespace glimra {

class AppState;
class KeychainService;

// The form of a custom HTTP upload service, in the onboarding and the settings: the request, how
// the link is read, the connection test (a probe image uploaded, the link it got shown) and the
// save, the keys to the keyring only; a custom-uploader file imported for review or exported.
// Main thread.
class CustomHTTPFormModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the view model of the window that shows it")
    // Writing a field is a user edit: the last test's result goes with it.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    // 0 POST, 1 PUT (2 PATCH, from an imported file).
    Q_PROPERTY(int methodIndex READ methodIndex WRITE setMethodIndex NOTIFY fieldsChanged)
    Q_PROPERTY(QString requestURL READ requestURL WRITE setRequestURL NOTIFY fieldsChanged)
    Q_PROPERTY(QString parameters READ parameters WRITE setParameters NOTIFY fieldsChanged)
    Q_PROPERTY(QString headers READ headers WRITE setHeaders NOTIFY fieldsChanged)
    Q_PROPERTY(bool multipart READ multipart WRITE setMultipart NOTIFY fieldsChanged)
    Q_PROPERTY(QString fileFormName READ fileFormName WRITE setFileFormName NOTIFY fieldsChanged)
    Q_PROPERTY(QString arguments READ arguments WRITE setArguments NOTIFY fieldsChanged)
    // LinkSource: 1 whole body, 2 JSON path, 3 regular expression, 4 header, 5 pattern; 0 none
    // (the deletion link only).
    Q_PROPERTY(int linkSource READ linkSource WRITE setLinkSource NOTIFY fieldsChanged)
    Q_PROPERTY(QString linkValue READ linkValue WRITE setLinkValue NOTIFY fieldsChanged)
    Q_PROPERTY(int deletionSource READ deletionSource WRITE setDeletionSource NOTIFY fieldsChanged)
    Q_PROPERTY(QString deletionValue READ deletionValue WRITE setDeletionValue NOTIFY fieldsChanged)
    Q_PROPERTY(bool isTestingConnection READ isTestingConnection NOTIFY testChanged)
    // Empty while there is no result.
    Q_PROPERTY(QString testConnectionMessage READ testConnectionMessageText NOTIFY testChanged)
    Q_PROPERTY(bool testConnectionSucceeded READ testConnectionSucceeded NOTIFY testChanged)
    Q_PROPERTY(bool canTestConnection READ canTestConnection NOTIFY stateChanged)
    // What the last import or export did, or why a file was refused; empty before.
    Q_PROPERTY(QString fileMessage READ fileMessage NOTIFY fileMessageChanged)
    Q_PROPERTY(bool fileSucceeded READ fileSucceeded NOTIFY fileMessageChanged)

public:
    // Uploads a probe image and returns the link read from the answer; throws on failure.
    using ConnectionTest = std::function<QCoro::Task<QString>(CustomUploaderConfiguration)>;
    using LogCategory = const QLoggingCategory &(*)();

    enum class SaveOutcome { saved, incomplete, testFailed, notSaved };

    explicit CustomHTTPFormModel(ConnectionTest connectionTest, QObject *parent = nullptr);

    QString name() const { return m_fields.name; }
    int methodIndex() const { return int(m_fields.method); }
    QString requestURL() const { return m_fields.requestURL; }
    QString parameters() const { return m_fields.parameters; }
    QString headers() const { return m_fields.headers; }
    bool multipart() const { return m_fields.multipart; }
    QString fileFormName() const { return m_fields.fileFormName; }
    QString arguments() const { return m_fields.arguments; }
    int linkSource() const { return int(m_fields.linkSource); }
    QString linkValue() const { return m_fields.linkValue; }
    int deletionSource() const { return int(m_fields.deletionSource); }
    QString deletionValue() const { return m_fields.deletionValue; }
    void setName(const QString &text) { edit(&CustomHTTPFormFields::name, text); }
    void setMethodIndex(int index);
    void setRequestURL(const QString &text) { edit(&CustomHTTPFormFields::requestURL, text); }
    void setParameters(const QString &text) { edit(&CustomHTTPFormFields::parameters, text); }
    void setHeaders(const QString &text) { edit(&CustomHTTPFormFields::headers, text); }
    void setMultipart(bool value) { edit(&CustomHTTPFormFields::multipart, value); }
    void setFileFormName(const QString &text) { edit(&CustomHTTPFormFields::fileFormName, text); }
    void setArguments(const QString &text) { edit(&CustomHTTPFormFields::arguments, text); }
    // Out of range: unchanged (the link itself cannot be "none").
    void setLinkSource(int source);
    void setLinkValue(const QString &text) { edit(&CustomHTTPFormFields::linkValue, text); }
    void setDeletionSource(int source);
    void setDeletionValue(const QString &text) { edit(&CustomHTTPFormFields::deletionValue, text); }
    const CustomHTTPFormFields &fields() const { return m_fields; }

    bool isTestingConnection() const { return m_isTesting; }
    std::optional<QString> testConnectionMessage() const { return m_testMessage; }
    std::optional<bool> testResult() const { return m_testSucceeded; }
    QString testConnectionMessageText() const { return m_testMessage.value_or(QString()); }
    bool testConnectionSucceeded() const { return m_testSucceeded.value_or(false); }
    bool isComplete() const { return m_fields.isComplete(); }
    bool canTestConnection() const { return isComplete() && !m_isTesting; }
    QString fileMessage() const { return m_fileMessage; }
    bool fileSucceeded() const { return m_fileSucceeded; }

    void clearTestResult() { setTestResult(std::nullopt, std::nullopt); }
    // Puts back what was typed earlier and what its test said, without counting as an edit.
    void restore(const CustomHTTPFormFields &fields, std::optional<QString> testMessage, std::optional<bool> testResult);
    // The saved service's fields, unless an address is typed already. Whether a field changed.
    bool fillFromSaved(const std::optional<CustomUploaderConfiguration> &configuration);

    // A custom-uploader file's values put in the fields for review (an edit: nothing is saved
    // until a test passes and the user saves), or the reason it is refused, in fileMessage.
    Q_INVOKABLE bool importFile(const QUrl &file);
    // The fields as a custom-uploader file, readable by the owner only (it holds the keys).
    Q_INVOKABLE bool exportFile(const QUrl &file);

    Q_INVOKABLE void startConnectionTest();
    // Whether the test passed; the message gives the link or why not.
    QCoro::Task<bool> testConnection();
    // Tests unless the last test passed, then saves the service as the destination.
    QCoro::Task<SaveOutcome> save(AppState &appState, KeychainService &keychain, LogCategory log);

signals:
    void fieldsChanged();
    void testChanged();
    void stateChanged();
    void edited();
    void testStarted();
    void connectionTestFinished();
    void fileMessageChanged();

private:
    template <typename T>
    void edit(T CustomHTTPFormFields::*field, const T &value);
    void setTesting(bool testing);
    void setTestResult(std::optional<QString> message, std::optional<bool> succeeded);
    void setFileMessage(const QString &message, bool succeeded);

    ConnectionTest m_connectionTest;
    CustomHTTPFormFields m_fields;
    bool m_isTesting = false;
    std::optional<QString> m_testMessage;
    std::optional<bool> m_testSucceeded;
    QString m_fileMessage;
    bool m_fileSucceeded = false;
};

} // namespace glimra
