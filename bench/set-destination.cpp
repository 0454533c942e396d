// Chooses where Glimra delivers, in the keyring as its settings store it, for the benchmarks:
//   set-destination local|customEndpoint
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "core/AppState.h"
#include "platform/DefaultsStore.h"
#include "settings/MacOSKeychainService.h"

namespace {

// `*status` is left at the caller's failure value unless `persistUploadSettings` completes without
// throwing. The app is quit on both paths, so main's `exec` returns.
QCoro::Task<> store(glimra::UploadProviderType provider, int *status)
{
    glimra::DefaultsStore defaults;
    glimra::AppState state(defaults);
    state.setActiveUploadProvider(provider);
    glimra::MacOSKeychainService keychain;
    try {
        co_await state.persistUploadSettings(keychain);
        *status = 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "set-destination: %s\n", error.what());
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const std::optional<glimra::UploadProviderType> provider =
        glimra::uploadProviderFromRawValue(QString::fromUtf8(argc == 2 ? argv[1] : ""));
    if (!provider) {
        std::fprintf(stderr, "usage: set-destination local|customEndpoint\n");
        return 2;
    }
    int status = 1;
    // The task is held in a static so the coroutine outlives this lambda. It starts on the first
    // event-loop turn, so `quit` reaches a running loop.
    QTimer::singleShot(0, &app, [&] { static auto task = store(*provider, &status); });
    app.exec();
    return status;
}
