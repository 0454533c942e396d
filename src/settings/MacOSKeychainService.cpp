/*
 * Runs QtKeychain jobs that save, read, delete and probe one item per account under the service
 * name. A ticket queue serves them one at a time. Each operation takes the next ticket and waits
 * until m_serving reaches it. The Turn it holds then advances m_serving and signals the waiters on
 * return or throw. Failures other than those a method tolerates become keychainFailed errors.
 */
#include "settings/MacOSKeychainService.h"

#include <QCoroSignal>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

#include <memory>

namespace glimra {

namespace {

QString messageOf(const QKeychain::Job &job)
{
    const QString text = job.errorString();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("OSStatus ") + QString::number(int(job.error()));
}

template<typename JobType>
std::unique_ptr<JobType> makeJob(const QString &service, const QString &account)
{
    auto job = std::make_unique<JobType>(service);
    // The job belongs to the returned pointer and must outlive finished(), because its error and
    // data are read afterwards.
    job->setAutoDelete(false);
    // Never write secrets to a plain file when no Secret Service answers.
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

QCoro::Task<> runJob(QKeychain::Job *job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

// Holds the service's single turn while an operation runs.
class MacOSKeychainService::Turn
{
public:
    explicit Turn(MacOSKeychainService &service) : m_service(service) {}
    ~Turn()
    {
        // Because this runs in the destructor, the turn passes on even when the operation throws,
        // so a failure never stalls the queue.
        ++m_service.m_serving;
        emit m_service.turnAdvanced();
    }

private:
    MacOSKeychainService &m_service;
};

MacOSKeychainService::MacOSKeychainService(QString serviceName, QObject *parent)
    : QObject(parent), m_serviceName(std::move(serviceName))
{
}

QCoro::Task<> MacOSKeychainService::waitForTurn(quint64 ticket)
{
    // Every waiter wakes on each advance and checks again. With tickets 0, 1 and 2 out, the end of
    // 0 wakes both 1 and 2, and 2 goes back to waiting; a ticket already being served does not
    // suspend.
    while (m_serving != ticket)
        co_await qCoro(this, &MacOSKeychainService::turnAdvanced);
}

QCoro::Task<> MacOSKeychainService::saveSecret(QString value, QString account)
{
    co_await waitForTurn(m_nextTicket++);
    Turn turn(*this);
    auto job = makeJob<QKeychain::WritePasswordJob>(m_serviceName, account);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw AppError::keychainFailed(messageOf(*job));
}

QCoro::Task<QString> MacOSKeychainService::readSecret(QString account)
{
    co_await waitForTurn(m_nextTicket++);
    Turn turn(*this);
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_serviceName, account);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw AppError::keychainFailed(messageOf(*job));
    const QByteArray bytes = job->binaryData();
    // Decoding is strict UTF-8, so invalid bytes raise an error instead of becoming replacement
    // characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AppError::keychainFailed(QStringLiteral("Stored keychain value is unreadable"));
    co_return text;
}

QCoro::Task<> MacOSKeychainService::deleteSecret(QString account)
{
    co_await waitForTurn(m_nextTicket++);
    Turn turn(*this);
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_serviceName, account);
    co_await runJob(job.get());
    // A missing entry counts as deleted.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw AppError::keychainFailed(messageOf(*job));
}

QCoro::Task<bool> MacOSKeychainService::hasSecret(QString account)
{
    co_await waitForTurn(m_nextTicket++);
    Turn turn(*this);
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_serviceName, account);
    co_await runJob(job.get());
    // Any failure, not only a missing entry, answers false instead of throwing.
    co_return job->error() == QKeychain::NoError;
}

} // namespace glimra
