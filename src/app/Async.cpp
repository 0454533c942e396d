#include "app/Async.h"

#include "app/Logging.h"

namespace glimra {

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
