#include "onboarding/CustomDestinationStep.h"

#include <QPointer>

#include "core/AppState.h"
#include "core/Async.h"
#include "core/Logging.h"

namespace glimra {

namespace {

const QString kDefaultPort = QStringLiteral("22");
const QString kDefaultRemotePath = QStringLiteral("/uploads");

} // namespace

CustomDestinationStep::CustomDestinationStep(AppState &appState, KeychainService &keychain,
                                             ConnectionTest connectionTest, QObject *parent)
    : QObject(parent), m_appState(appState), m_keychain(keychain), m_connectionTest(std::move(connectionTest))
{
}

void CustomDestinationStep::setSelectedOption(const QString &option)
{
    if (m_selectedOption == option)
        return;
    m_selectedOption = option;
    emit selectedOptionChanged();
    emit stateChanged();
}

bool CustomDestinationStep::canContinue() const
{
    return m_selectedOption == QLatin1String("sftp") && m_fields.isComplete() && m_testSucceeded != false
        && !m_isTesting;
}

void CustomDestinationStep::setField(QString &field, const QString &text, void (CustomDestinationStep::*changed)())
{
    if (field == text)
        return;
    field = text;
    emit (this->*changed)();
    // A passed test holds only for the values it tested. The save error stays until the next try.
    setTestResult(std::nullopt, std::nullopt);
    emit stateChanged();
}

void CustomDestinationStep::startConnectionTest()
{
    auto run = [](CustomDestinationStep *self) -> QCoro::Task<> { co_await self->testConnection(); };
    runDetached(run(this), "testSFTPConnection");
}

QCoro::Task<bool> CustomDestinationStep::testConnection()
{
    if (!m_fields.isComplete()) {
        setTestResult(SFTPFormMessages::requiredFields, false);
        co_return false;
    }
    const SFTPTargetConfiguration target = m_fields.target();
    const QString password = m_fields.password;
    setTesting(true);
    setTestResult(std::nullopt, m_testSucceeded);
    setErrorMessage(std::nullopt);

    const QPointer<CustomDestinationStep> self(this);
    std::optional<QString> failure;
    try {
        co_await m_connectionTest(target, password);
    } catch (const std::exception &error) {
        failure = SFTPFormMessages::testFailure(error);
    }
    if (!self)
        co_return false;
    // An edit made meanwhile cleared the old result; this one still arrives and is shown.
    setTesting(false);
    if (failure) {
        setTestResult(failure, false);
        co_return false;
    }
    setTestResult(SFTPFormMessages::connectionSuccessful, true);
    co_return true;
}

QCoro::Task<> CustomDestinationStep::prefill()
{
    if (!m_fields.password.isEmpty())
        co_return;
    const QPointer<CustomDestinationStep> self(this);
    co_await m_appState.loadUploadSettings(m_keychain);
    if (!self)
        co_return;
    if (const std::optional<QString> password = m_appState.sftpPassword(); password && !password->isEmpty())
        setPassword(*password);
    const std::optional<SFTPTargetConfiguration> target = m_appState.sftpTarget();
    if (!target)
        co_return;
    // What the user typed on this visit wins over the stored values.
    if (m_fields.host.isEmpty())
        setHost(target->host);
    if (m_fields.username.isEmpty())
        setUsername(target->username);
    if (m_fields.remotePath.isEmpty() || m_fields.remotePath == kDefaultRemotePath)
        setRemotePath(target->remotePath);
    if (m_fields.port.isEmpty() || m_fields.port == kDefaultPort)
        setPort(QString::number(target->port));
}

QCoro::Task<bool> CustomDestinationStep::save()
{
    if (m_selectedOption != QLatin1String("sftp"))
        co_return false;
    if (!m_fields.isComplete()) {
        setErrorMessage(SFTPFormMessages::requiredFields);
        co_return false;
    }
    const QPointer<CustomDestinationStep> self(this);
    if (m_testSucceeded != true) {
        const bool passed = co_await testConnection();
        if (!self || !passed)
            co_return false;
    }
    m_appState.setActiveUploadProvider(UploadProviderType::sftp);
    m_appState.setCaptureSaveDirectoryPath(std::nullopt);
    m_appState.setSftpTarget(m_fields.target());
    m_appState.setSftpPassword(m_fields.password);
    try {
        co_await m_appState.persistUploadSettings(m_keychain);
    } catch (const std::exception &error) {
        qCCritical(lcOnboarding, "Failed saving SFTP destination: %s", error.what());
        if (self)
            setErrorMessage(QStringLiteral("Could not save credentials. Try again."));
        co_return false;
    }
    if (!self)
        co_return false;
    setErrorMessage(std::nullopt);
    co_return true;
}

void CustomDestinationStep::setTesting(bool testing)
{
    if (m_isTesting == testing)
        return;
    m_isTesting = testing;
    emit testChanged();
    emit stateChanged();
}

void CustomDestinationStep::setTestResult(std::optional<QString> message, std::optional<bool> succeeded)
{
    if (m_testMessage == message && m_testSucceeded == succeeded)
        return;
    m_testMessage = std::move(message);
    m_testSucceeded = succeeded;
    emit testChanged();
    emit stateChanged();
}

void CustomDestinationStep::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

} // namespace glimra
