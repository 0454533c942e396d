/*
 * Backs the SFTP form that two windows share. Field setters go through edit, which drops any test
 * result, while restore and fillGaps change fields without counting as an edit. A test or a save
 * runs as a coroutine that awaits the injected connection test and guards with a QPointer against
 * the model being deleted meanwhile. Results are recorded through setTestResult, and save reuses a
 * passed result or else tests first. setTesting and setTestResult emit only on a real change, so
 * bindings never see repeated signals.
 */
#include "ui/forms/SFTPFormModel.h"

#include <QLoggingCategory>
#include <QPointer>

#include "core/AppState.h"
#include "core/Async.h"

namespace glimra {

SFTPFormModel::SFTPFormModel(ConnectionTest connectionTest, AnswerAfterEdit answerAfterEdit, QObject *parent)
    : QObject(parent), m_connectionTest(std::move(connectionTest)), m_answerAfterEdit(answerAfterEdit)
{
}

void SFTPFormModel::edit(QString SFTPFormFields::*field, const QString &text)
{
    // Setting a field to the text it already holds returns before any signal, so rebinding the
    // same value neither clears a passed test nor reports an edit.
    if (m_fields.*field == text)
        return;
    m_fields.*field = text;
    emit fieldsChanged();
    emit stateChanged();
    // A passed test holds only for the values it tested.
    setTestResult(std::nullopt, std::nullopt);
    // edited comes last, after the result has been cleared, so an owner reacting to it already
    // sees the form without a result.
    emit edited();
}

void SFTPFormModel::restore(const SFTPFormFields &fields, std::optional<QString> testMessage,
                            std::optional<bool> testResult)
{
    // Compared before assigning so field signals go out only on a difference; the given test
    // result is put back either way, and edited is never emitted.
    const bool changed = m_fields != fields;
    m_fields = fields;
    if (changed) {
        emit fieldsChanged();
        emit stateChanged();
    }
    setTestResult(std::move(testMessage), testResult);
}

bool SFTPFormModel::fillGaps(const std::optional<SFTPTargetConfiguration> &target,
                             const std::optional<QString> &password)
{
    const SFTPFormFields before = m_fields;
    // An empty saved password never fills the field, and a password already typed is kept.
    if (password && !password->isEmpty() && m_fields.password.isEmpty())
        m_fields.password = *password;
    if (target) {
        if (m_fields.host.isEmpty())
            m_fields.host = target->host;
        if (m_fields.username.isEmpty())
            m_fields.username = target->username;
        // The remote path and port are also replaced while they still hold their defaults, which
        // count as untouched; e.g. an empty port with a saved port of 2222 becomes "2222".
        if (m_fields.remotePath.isEmpty() || m_fields.remotePath == DestinationDefaults::sftpRemotePath)
            m_fields.remotePath = target->remotePath;
        if (m_fields.port.isEmpty() || m_fields.port == DestinationDefaults::sftpPortText)
            m_fields.port = QString::number(target->port);
    }
    // One comparison with the snapshot decides both the signals and the return value, so filling
    // from a target with nothing new emits nothing and returns false.
    if (m_fields == before)
        return false;
    emit fieldsChanged();
    emit stateChanged();
    return true;
}

void SFTPFormModel::startConnectionTest()
{
    // The coroutine holds a guarded pointer, so connectionTestFinished is sent only if the model
    // still exists after the test.
    auto run = [](QPointer<SFTPFormModel> self) -> QCoro::Task<> {
        co_await self->testConnection();
        if (self)
            emit self->connectionTestFinished();
    };
    runDetached(run(this), "testSFTPConnection");
}

QCoro::Task<bool> SFTPFormModel::testConnection()
{
    // An incomplete form fails at once with the required-fields message, without calling the
    // injected test.
    if (!m_fields.isComplete()) {
        setTestResult(SFTPFormMessages::requiredFields, false);
        co_return false;
    }
    // The tested values are copied before awaiting so they can be compared with the fields
    // afterwards, telling whether the user edited during the test.
    const SFTPTargetConfiguration target = m_fields.target();
    const QString password = m_fields.password;
    setTesting(true);
    // The old message is cleared while the previous success flag stays until the new answer
    // arrives.
    setTestResult(std::nullopt, m_testSucceeded);
    emit testStarted();

    const QPointer<SFTPFormModel> self(this);
    std::optional<QString> failure;
    try {
        co_await m_connectionTest(target, password);
    } catch (const std::exception &error) {
        failure = SFTPFormMessages::testFailure(error);
    }
    // If the model was destroyed during the await, none of its members are touched.
    if (!self)
        co_return false;
    setTesting(false);
    // An edit meanwhile cleared the old result: the answer is about values no longer there.
    if (m_answerAfterEdit == AnswerAfterEdit::dropped
        && (m_fields.target() != target || m_fields.password != password))
        co_return false;
    // A caught exception is turned into a message by testFailure and shown with a false result.
    if (failure) {
        setTestResult(failure, false);
        co_return false;
    }
    setTestResult(SFTPFormMessages::connectionSuccessful, true);
    co_return true;
}

QCoro::Task<SFTPFormModel::SaveOutcome> SFTPFormModel::save(AppState &appState, KeychainService &keychain,
                                                            LogCategory log)
{
    if (!m_fields.isComplete())
        co_return SaveOutcome::incomplete;
    const QPointer<SFTPFormModel> self(this);
    // Both no result and a failed one lead to a fresh test; only a pass since the last edit is
    // reused. In the dropped mode, an edit during that test makes it return false, so save reports
    // testFailed.
    if (m_testSucceeded != true) {
        const bool passed = co_await testConnection();
        if (!self || !passed)
            co_return SaveOutcome::testFailed;
    }
    // Built from the fields as they stand after any awaited test.
    const Destination destination = Destination::sftp(m_fields.target(), m_fields.password);
    try {
        co_await appState.saveDestination(destination, keychain);
    } catch (const std::exception &error) {
        // A failed save is logged in the owner's category and reported as notSaved rather than
        // thrown.
        qCCritical(log, "Failed saving SFTP destination: %s", error.what());
        co_return SaveOutcome::notSaved;
    }
    co_return SaveOutcome::saved;
}

void SFTPFormModel::setTesting(bool testing)
{
    // Equal values return early, so a second setTesting(false) emits nothing.
    if (m_isTesting == testing)
        return;
    m_isTesting = testing;
    emit testChanged();
    emit stateChanged();
}

void SFTPFormModel::setTestResult(std::optional<QString> message, std::optional<bool> succeeded)
{
    // Message and flag are compared together; a change in either emits both testChanged and
    // stateChanged.
    if (m_testMessage == message && m_testSucceeded == succeeded)
        return;
    m_testMessage = std::move(message);
    m_testSucceeded = succeeded;
    emit testChanged();
    emit stateChanged();
}

} // namespace glimra
