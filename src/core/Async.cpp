/*
 * Implements cancellation tokens and the detached-task wrapper. A token's callbacks sit in a
 * shared map keyed by increasing ids. A Registration holds only a weak pointer to that map, so it
 * can outlive the token and erase its own entry when destroyed. cancel empties the map before
 * calling anything, so each callback runs at most once.
 */
#include "core/Async.h"

#include <utility>

#include "core/Logging.h"

namespace glimra {

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

void CancellationToken::cancel()
{
    // exchange returns the previous flag, so a second cancel returns without running anything
    // again.
    if (m_state->cancelled.exchange(true))
        return;
    // A callback may end its own registration.
    const auto callbacks = std::exchange(m_state->callbacks, {});
    for (const auto &[id, callback] : callbacks)
        callback();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const
{
    if (isCancelled()) {
        callback();
        // An empty Registration holds no state, so its destructor erases nothing.
        return {};
    }
    const quint64 id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return Registration(m_state, id);
}

CancellationToken::Registration::~Registration()
{
    if (const auto state = m_state.lock())
        state->callbacks.erase(m_id);
}

namespace {

QCoro::Task<> awaitLoggingFailure(QCoro::Task<> task, QString name)
{
    try {
        co_await std::move(task);
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        qCCritical(lcApp, "Detached task failed task=%s error=%s", qUtf8Printable(name), error.what());
    } catch (...) {
        qCCritical(lcApp, "Detached task failed task=%s error=Unknown error", qUtf8Printable(name));
    }
}

} // namespace

void runDetached(QCoro::Task<> task, const char *name)
{
    // The wrapper's frame frees itself when it ends; its handle is not needed.
    awaitLoggingFailure(std::move(task), QString::fromUtf8(name));
}

} // namespace glimra
