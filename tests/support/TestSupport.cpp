/*
 * Test doubles for storage. TemporaryDefaults keeps a defaults file in a temporary folder and can
 * reopen it, while RecordingKeychain keeps secrets in a hash and logs each call. Every keychain
 * method first suspends for one turn of the event loop, so callers have to drive it with a running
 * loop, as waitFor does.
 */
#include "support/TestSupport.h"

#include <QCoroTimer>
#include <QTimer>

namespace glimra::test {

namespace {

// Suspends across one turn of the event loop, as a real keychain call would.
QCoro::Task<> yieldToEventLoop()
{
    // A zero-interval single-shot timer fires on the next turn of the loop, after events already
    // queued.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

} // namespace

// m_dir is declared before m_store, so the folder exists before the store file is opened inside
// it.
TemporaryDefaults::TemporaryDefaults()
    : m_store(std::make_unique<DefaultsStore>(m_dir.filePath(QStringLiteral("Glimra.conf"))))
{
}

std::unique_ptr<DefaultsStore> TemporaryDefaults::reopen() const
{
    return std::make_unique<DefaultsStore>(m_store->filePath());
}

QCoro::Task<> RecordingKeychain::saveSecret(QString value, QString account)
{
    co_await yieldToEventLoop();
    // Failed saves are counted too. With failSavesFrom = 2, the first save succeeds, and the
    // second and every later save is logged and then throws without storing.
    ++m_saves;
    calls.append(QStringLiteral("save ") + account);
    if (failSavesFrom && m_saves >= *failSavesFrom)
        throw AppError::keychainFailed(QStringLiteral("The keychain refused the write"));
    items.insert(account, value);
}

QCoro::Task<QString> RecordingKeychain::readSecret(QString account)
{
    co_await yieldToEventLoop();
    calls.append(QStringLiteral("read ") + account);
    // Listed accounts and missing items fail with the same error.
    if (failingReads.contains(account) || !items.contains(account))
        throw AppError::keychainFailed(QStringLiteral("The specified item could not be found in the keychain."));
    co_return items.value(account);
}

QCoro::Task<> RecordingKeychain::deleteSecret(QString account)
{
    co_await yieldToEventLoop();
    calls.append(QStringLiteral("delete ") + account);
    items.remove(account);
}

QCoro::Task<bool> RecordingKeychain::hasSecret(QString account)
{
    co_await yieldToEventLoop();
    calls.append(QStringLiteral("has ") + account);
    co_return items.contains(account);
}

} // namespace glimra::test
