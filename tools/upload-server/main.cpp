// glimra-upload-server: the endpoint behind Glimra's "App Cloud" destination, for anyone to run.
#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "ApiKeys.h"
#include "LocalStorage.h"
#include "Options.h"
#include "S3Storage.h"
#include "UploadServer.h"

using namespace glimra::server;

namespace {

// Removes expired captures now and then, on a thread of its own.
class Sweeper
{
public:
    // The thread starts inside the member initializer, so it relies on m_thread being declared
    // after the mutex, the condition variable and m_stopping; the first sweep runs at once.
    Sweeper(Storage &storage, std::chrono::seconds interval)
        : m_thread([this, &storage, interval] {
              std::unique_lock lock(m_mutex);
              while (!m_stopping) {
                  // The lock is released during the sweep, so the destructor can set m_stopping
                  // without waiting for a slow removal; the predicate wait below then returns at
                  // once.
                  lock.unlock();
                  try {
                      const std::size_t removed = storage.removeExpired(std::time(nullptr));
                      if (removed > 0)
                          std::fprintf(stderr, "glimra-upload-server: removed %zu expired captures\n", removed);
                  } catch (const std::exception &error) {
                      std::fprintf(stderr, "glimra-upload-server: cannot remove expired captures: %s\n", error.what());
                  }
                  lock.lock();
                  // Returns early only when m_stopping becomes true; otherwise another sweep
                  // follows after interval.
                  m_wake.wait_for(lock, interval, [this] { return m_stopping; });
              }
          })
    {
    }

    // The flag is set under the lock before notifying, so the wakeup cannot be lost between the
    // loop's check and its wait; join waits for any sweep in progress.
    ~Sweeper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

int run(const ServerOptions &options)
{
    // Signals are taken by sigwait below; every thread started from here inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, signal);
    // This must happen before the Sweeper and the HTTP threads exist, so that only sigwait in this
    // thread receives these signals.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writes to a closed socket then fail with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    ApiKeys keys(options.keysFile);
    std::unique_ptr<Storage> storage;
    // S3 is used only when an endpoint is given; its default spool is a per-user directory under
    // the system temp directory.
    if (options.s3.endpoint.empty()) {
        storage = std::make_unique<LocalStorage>(options.storage);
    } else {
        const std::filesystem::path spool =
            options.spool.empty()
                ? std::filesystem::temp_directory_path() / ("glimra-upload-server-" + std::to_string(::getuid()))
                : options.spool;
        storage = std::make_unique<S3Storage>(options.s3, spool);
    }
    UploadServer server(options, *storage, keys);
    const int port = server.bind();
    std::fprintf(stderr, "glimra-upload-server: listening on http://%s:%d; links %s/f/...; %zu key%s; storage %s\n",
                 options.host.find(':') == std::string::npos ? options.host.c_str()
                                                             : ("[" + options.host + "]").c_str(),
                 port, server.linkBase().c_str(), keys.size(), keys.size() == 1 ? "" : "s",
                 storage->describe().c_str());

    // For example, an expiry of 3600 s gives 360 s, clamped to 60 s; 5 s gives 0 s by integer
    // division, clamped to 1 s.
    const auto interval = std::clamp(options.expiry / 10, std::chrono::seconds(1), std::chrono::seconds(60));
    // Declared after server and storage, so it is destroyed and joined before either of them.
    Sweeper sweeper(*storage, interval);

    server.start();
    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        // SIGHUP reloads the keys and keeps serving; SIGTERM or SIGINT leaves the loop.
        if (signal != SIGHUP)
            break;
        try {
            keys.reload();
            std::fprintf(stderr, "glimra-upload-server: reloaded %zu keys\n", keys.size());
        } catch (const std::exception &error) {
            std::fprintf(stderr, "glimra-upload-server: kept the old keys: %s\n", error.what());
        }
    }
    std::fprintf(stderr, "glimra-upload-server: stopping after the requests under way (%lld s at most)\n",
                 static_cast<long long>(options.limits.drainTime.count()));
    server.stop();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Invocation invocation;
    try {
        invocation = parseInvocation(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "glimra-upload-server: %s\n", error.what());
        // Exit code 2 marks bad arguments; code 1 marks a failure while running.
        return 2;
    }
    if (invocation.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (invocation.version) {
        std::printf("glimra-upload-server %s\n", GLIMRA_VERSION);
        return 0;
    }
    try {
        return run(invocation.options);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "glimra-upload-server: %s\n", error.what());
        return 1;
    }
}
