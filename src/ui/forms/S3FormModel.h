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

// The S3 form of the onboarding's own-server page: the bucket's fields, the connection test (put,
// head and delete a probe object) and the save, the secret key to the keyring only. Main thread.
class S3FormModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the view model of the window that shows it")
    // Writing a field is a user edit: the last test's result goes with it.
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY fieldsChanged)
    Q_PROPERTY(QString region READ region WRITE setRegion NOTIFY fieldsChanged)
    Q_PROPERTY(QString bucket READ bucket WRITE setBucket NOTIFY fieldsChanged)
    Q_PROPERTY(bool virtualHosted READ virtualHosted WRITE setVirtualHosted NOTIFY fieldsChanged)
    Q_PROPERTY(QString accessKeyId READ accessKeyId WRITE setAccessKeyId NOTIFY fieldsChanged)
    Q_PROPERTY(QString secretKey READ secretKey WRITE setSecretKey NOTIFY fieldsChanged)
    Q_PROPERTY(QString keyPrefix READ keyPrefix WRITE setKeyPrefix NOTIFY fieldsChanged)
    Q_PROPERTY(bool publicLinks READ publicLinks WRITE setPublicLinks NOTIFY fieldsChanged)
    Q_PROPERTY(QString publicBaseURL READ publicBaseURL WRITE setPublicBaseURL NOTIFY fieldsChanged)
    // 1 to 168 (7 days).
    Q_PROPERTY(int linkLifetimeHours READ linkLifetimeHours WRITE setLinkLifetimeHours NOTIFY fieldsChanged)
    Q_PROPERTY(int minLinkLifetimeHours READ minLinkLifetimeHours CONSTANT)
    Q_PROPERTY(int maxLinkLifetimeHours READ maxLinkLifetimeHours CONSTANT)
    Q_PROPERTY(bool isTestingConnection READ isTestingConnection NOTIFY testChanged)
    // Empty while there is no result.
    Q_PROPERTY(QString testConnectionMessage READ testConnectionMessageText NOTIFY testChanged)
    Q_PROPERTY(bool testConnectionSucceeded READ testConnectionSucceeded NOTIFY testChanged)
    Q_PROPERTY(bool canTestConnection READ canTestConnection NOTIFY stateChanged)

public:
    // Puts, heads and deletes a probe object; throws on failure.
    using ConnectionTest = std::function<QCoro::Task<>(S3Configuration, QString)>;
    using LogCategory = const QLoggingCategory &(*)();

    enum class SaveOutcome { saved, incomplete, testFailed, notSaved };

    explicit S3FormModel(ConnectionTest connectionTest, QObject *parent = nullptr);

    QString endpoint() const { return m_fields.endpoint; }
    QString region() const { return m_fields.region; }
    QString bucket() const { return m_fields.bucket; }
    bool virtualHosted() const { return m_fields.virtualHosted; }
    QString accessKeyId() const { return m_fields.accessKeyId; }
    QString secretKey() const { return m_fields.secretKey; }
    QString keyPrefix() const { return m_fields.keyPrefix; }
    bool publicLinks() const { return m_fields.publicLinks; }
    QString publicBaseURL() const { return m_fields.publicBaseURL; }
    int linkLifetimeHours() const { return m_fields.linkLifetimeHours; }
    static int minLinkLifetimeHours() { return int(DestinationDefaults::s3MinLinkLifetimeSeconds / 3600); }
    static int maxLinkLifetimeHours() { return int(DestinationDefaults::s3MaxLinkLifetimeSeconds / 3600); }
    void setEndpoint(const QString &text) { edit(&S3FormFields::endpoint, text); }
    void setRegion(const QString &text) { edit(&S3FormFields::region, text); }
    void setBucket(const QString &text) { edit(&S3FormFields::bucket, text); }
    void setVirtualHosted(bool value) { edit(&S3FormFields::virtualHosted, value); }
    void setAccessKeyId(const QString &text) { edit(&S3FormFields::accessKeyId, text); }
    void setSecretKey(const QString &text) { edit(&S3FormFields::secretKey, text); }
    void setKeyPrefix(const QString &text) { edit(&S3FormFields::keyPrefix, text); }
    void setPublicLinks(bool value) { edit(&S3FormFields::publicLinks, value); }
    void setPublicBaseURL(const QString &text) { edit(&S3FormFields::publicBaseURL, text); }
    // Held within the bounds.
    void setLinkLifetimeHours(int hours);
    const S3FormFields &fields() const { return m_fields; }

    bool isTestingConnection() const { return m_isTesting; }
    std::optional<QString> testConnectionMessage() const { return m_testMessage; }
    std::optional<bool> testResult() const { return m_testSucceeded; }
    QString testConnectionMessageText() const { return m_testMessage.value_or(QString()); }
    bool testConnectionSucceeded() const { return m_testSucceeded.value_or(false); }
    bool isComplete() const { return m_fields.isComplete(); }
    bool canTestConnection() const { return isComplete() && !m_isTesting; }

    void clearTestResult() { setTestResult(std::nullopt, std::nullopt); }
    // Puts back what was typed earlier and what its test said, without counting as an edit.
    void restore(const S3FormFields &fields, std::optional<QString> testMessage, std::optional<bool> testResult);
    // The saved bucket's fields, unless a secret key is typed already. Whether a field changed.
    bool fillFromSaved(const std::optional<S3Configuration> &target, const std::optional<QString> &secretKey);

    Q_INVOKABLE void startConnectionTest();
    // Whether the test passed; the message says why not (a field's problem, or the store's).
    QCoro::Task<bool> testConnection();
    // Tests unless the last test passed, then saves the bucket as the destination.
    QCoro::Task<SaveOutcome> save(AppState &appState, KeychainService &keychain, LogCategory log);

signals:
    void fieldsChanged();
    void testChanged();
    void stateChanged();
    void edited();
    void testStarted();
    void connectionTestFinished();

private:
    template <typename T>
    void edit(T S3FormFields::*field, const T &value);
    void setTesting(bool testing);
    void setTestResult(std::optional<QString> message, std::optional<bool> succeeded);

    ConnectionTest m_connectionTest;
    S3FormFields m_fields;
    bool m_isTesting = false;
    std::optional<QString> m_testMessage;
    std::optional<bool> m_testSucceeded;
};

} // namespace glimra
