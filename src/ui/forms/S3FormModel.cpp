/*
 * Backs the S3 destination form. Setters edit S3FormFields and each change clears the test result.
 * testConnection probes the target built from the fields, using the secret key, and save stores it
 * through AppState. Fields are checked for completeness and then by the target's problem() before
 * any network call. A test answer counts only if the target and the secret key are unchanged when
 * it returns.
 */
#include "ui/forms/S3FormModel.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

#include "core/AppState.h"
#include "core/Async.h"

namespace glimra {

S3FormModel::S3FormModel(ConnectionTest connectionTest, QObject *parent)
    : QObject(parent), m_connectionTest(std::move(connectionTest))
{
}

// Does nothing when the value is equal, so setting a field to the same value keeps a passed test.
// Otherwise edited is emitted last, after the result is cleared.
template <typename T>
void S3FormModel::edit(T S3FormFields::*field, const T &value)
{
    if (m_fields.*field == value)
        return;
    m_fields.*field = value;
    emit fieldsChanged();
    emit stateChanged();
    // A passed test holds only for the values it tested.
    setTestResult(std::nullopt, std::nullopt);
    emit edited();
}

// The kinds of field the header's setters edit.
template void S3FormModel::edit<QString>(QString S3FormFields::*, const QString &);
template void S3FormModel::edit<bool>(bool S3FormFields::*, const bool &);
// The int instantiation serves the link lifetime, which setLinkLifetimeHours below clamps before
// calling edit.
template void S3FormModel::edit<int>(int S3FormFields::*, const int &);

void S3FormModel::setLinkLifetimeHours(int hours)
{
    // Out-of-range hours are moved to the nearest bound rather than refused. A value that clamps
    // to the current one changes nothing.
    edit(&S3FormFields::linkLifetimeHours, std::clamp(hours, minLinkLifetimeHours(), maxLinkLifetimeHours()));
}

void S3FormModel::restore(const S3FormFields &fields, std::optional<QString> testMessage, std::optional<bool> testResult)
{
    const bool changed = m_fields != fields;
    m_fields = fields;
    if (changed) {
        emit fieldsChanged();
        emit stateChanged();
    }
    setTestResult(std::move(testMessage), testResult);
}

bool S3FormModel::fillFromSaved(const std::optional<S3Configuration> &target, const std::optional<QString> &secretKey)
{
    // Needs both a saved target and its secret key. It fills only while no secret key is typed, so
    // it never overwrites a key the user entered.
    if (!target || !secretKey || !m_fields.secretKey.isEmpty())
        return false;
    const S3FormFields saved = S3FormFields::of(*target, *secretKey);
    if (saved == m_fields)
        return false;
    m_fields = saved;
    emit fieldsChanged();
    emit stateChanged();
    return true;
}

void S3FormModel::startConnectionTest()
{
    auto run = [](QPointer<S3FormModel> self) -> QCoro::Task<> {
        co_await self->testConnection();
        if (self)
            emit self->connectionTestFinished();
    };
    runDetached(run(this), "testS3Connection");
}

QCoro::Task<bool> S3FormModel::testConnection()
{
    if (!m_fields.isComplete()) {
        setTestResult(S3FormMessages::requiredFields, false);
        co_return false;
    }
    // problem() judges the built target, and its text becomes the failed result with no network
    // call.
    const S3Configuration target = m_fields.target();
    if (const std::optional<QString> problem = target.problem()) {
        setTestResult(*problem, false);
        co_return false;
    }
    // The secret key is copied along with the target, because the check after the await compares
    // both.
    const QString secretKey = m_fields.secretKey;
    setTesting(true);
    setTestResult(std::nullopt, m_testSucceeded);
    emit testStarted();

    const QPointer<S3FormModel> self(this);
    std::optional<QString> failure;
    try {
        co_await m_connectionTest(target, secretKey);
    } catch (const std::exception &error) {
        failure = SFTPFormMessages::testFailure(error);
    }
    if (!self)
        co_return false;
    setTesting(false);
    // An edit meanwhile cleared the old result: the answer is about values no longer there.
    if (m_fields.target() != target || m_fields.secretKey != secretKey)
        co_return false;
    if (failure) {
        setTestResult(failure, false);
        co_return false;
    }
    setTestResult(SFTPFormMessages::connectionSuccessful, true);
    co_return true;
}

QCoro::Task<S3FormModel::SaveOutcome> S3FormModel::save(AppState &appState, KeychainService &keychain, LogCategory log)
{
    if (!m_fields.isComplete())
        co_return SaveOutcome::incomplete;
    const QPointer<S3FormModel> self(this);
    if (m_testSucceeded != true) {
        const bool passed = co_await testConnection();
        if (!self || !passed)
            co_return SaveOutcome::testFailed;
    }
    // Built from the current fields, which match the passed test because any edit would have
    // cleared it.
    const Destination destination = Destination::s3(m_fields.target(), m_fields.secretKey);
    try {
        co_await appState.saveDestination(destination, keychain);
    } catch (const std::exception &error) {
        qCCritical(log, "Failed saving S3 destination: %s", error.what());
        co_return SaveOutcome::notSaved;
    }
    co_return SaveOutcome::saved;
}

void S3FormModel::setTesting(bool testing)
{
    if (m_isTesting == testing)
        return;
    m_isTesting = testing;
    emit testChanged();
    emit stateChanged();
}

void S3FormModel::setTestResult(std::optional<QString> message, std::optional<bool> succeeded)
{
    if (m_testMessage == message && m_testSucceeded == succeeded)
        return;
    m_testMessage = std::move(message);
    m_testSucceeded = succeeded;
    emit testChanged();
    emit stateChanged();
}

} // namespace glimra
