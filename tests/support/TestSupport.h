#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

#include "core/Services.h"
#include "platform/DefaultsStore.h"

namespace glimra::test {

// Runs the event loop until the task ends; returns its value or rethrows its exception.
// (QCoro::waitFor loses exceptions and then never returns.)
template<typename T>
T waitFor(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto body = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result = true;
            } else {
                result = co_await task;
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto runner = body();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// As waitFor, for at most `limit`: nothing then, so that the test fails with its own message
// instead of hanging, and the task carries on by itself (its owner may cancel it).
template<typename T>
std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> waitFor(QCoro::Task<T> task,
                                                                      std::chrono::milliseconds limit)
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State
    {
        QEventLoop *loop = nullptr;
        bool done = false;
        std::exception_ptr error;
        std::optional<Value> result;
    };
    auto state = std::make_shared<State>();
    // The task and the state live in the frame: it may outlive this call.
    auto body = [](QCoro::Task<T> task, std::shared_ptr<State> state) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->result = true;
            } else {
                state->result = co_await task;
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (state->loop)
            state->loop->quit();
    };
    auto runner = body(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(state->result);
}

// A defaults store in a folder of its own that disappears with the fixture.
class TemporaryDefaults
{
public:
    TemporaryDefaults();
    DefaultsStore &store() { return *m_store; }
    QString filePath() const { return m_store->filePath(); }
    // A second store over the same file, as a later launch would see it.
    std::unique_ptr<DefaultsStore> reopen() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<DefaultsStore> m_store;
};

// In-memory keychain that records each call ("save upload.provider=sftp", "read ...",
// "delete ...", "has ...") and can be told to fail.
class RecordingKeychain : public KeychainService
{
public:
    QHash<QString, QString> items;
    QStringList calls;
    // Accounts whose reads fail although the item exists.
    QStringList failingReads;
    // Fails every save from the n-th on (1 = the first).
    std::optional<int> failSavesFrom;

    QCoro::Task<> saveSecret(QString value, QString account) override;
    QCoro::Task<QString> readSecret(QString account) override;
    QCoro::Task<> deleteSecret(QString account) override;
    QCoro::Task<bool> hasSecret(QString account) override;

private:
    int m_saves = 0;
};

} // namespace glimra::test
