#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

namespace glimra {

// Thrown where a cancelled task notices its cancellation.
class CancellationError : public std::exception
{
public:
    const char *what() const noexcept override { return "The task was cancelled"; }
};

// Shared flag set by the owner of a task and checked by the task after each await. Work that
// cannot wait for the next check (a child process) asks to be told at once with onCancel.
class CancellationToken
{
    struct State;

public:
    // Keeps a callback registered while it lives.
    class Registration
    {
    public:
        Registration() = default;
        Registration(std::weak_ptr<State> state, quint64 id) : m_state(std::move(state)), m_id(id) {}
        Registration(Registration &&other) noexcept = default;
        Registration &operator=(Registration &&) = delete;
        ~Registration();

    private:
        std::weak_ptr<State> m_state;
        quint64 m_id = 0;
    };

    CancellationToken();

    // Main thread: sets the flag, then runs the registered callbacks once.
    void cancel();
    bool isCancelled() const { return m_state->cancelled.load(); }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw CancellationError();
    }
    // Main thread. A token that is already cancelled runs the callback at once.
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

private:
    struct State
    {
        std::atomic_bool cancelled = false;
        std::map<quint64, std::function<void()>> callbacks;
        quint64 nextId = 1;
    };

    std::shared_ptr<State> m_state;
};

namespace detail {

template<typename R>
struct Outcome
{
    std::optional<R> value;
    std::exception_ptr error;
};

template<>
struct Outcome<void>
{
    std::exception_ptr error;
};

} // namespace detail

// Runs blocking work on the worker pool and resumes the caller on its own thread with the result
// or the exception the work threw. Pass a named lambda: GCC 12 destroys a lambda written inside
// the awaited expression twice.
template<typename F>
auto runInBackground(F work) -> QCoro::Task<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    using Outcome = detail::Outcome<R>;
    // Exceptions are carried by hand: QtConcurrent only transports QException subclasses.
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

// Lets a task run on with nobody awaiting it: an exception escaping it is logged as
// "Detached task failed task=<name> error=<what>" under "app"; a cancellation is no failure.
void runDetached(QCoro::Task<> task, const char *name);

} // namespace glimra
