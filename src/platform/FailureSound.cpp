#include "platform/FailureSound.h"

#include <canberra.h>
#include <dlfcn.h>

#include <QLoggingCategory>

namespace glimra {

namespace {

Q_LOGGING_CATEGORY(lcSound, "com.glimra.app.sound")

void ignoreSoundLibraryMessage(const char *, int, const char *, int, const char *, ...) {}

// The sound library writes its own lines to standard error for every device it cannot open
// (dozens on a machine without a sound card); the one line below says what matters. It is loaded
// here only to quiet it, and stays loaded for the sound backend that uses it.
void quietSoundLibrary()
{
    void *library = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!library)
        return;
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(library, "snd_lib_error_set_handler")))
        set(&ignoreSoundLibraryMessage);
}

} // namespace

void playFailureSound()
{
    // One context for the life of the program: opening the sound device is the slow part.
    static ca_context *context = [] {
        quietSoundLibrary();
        ca_context *created = nullptr;
        if (const int status = ca_context_create(&created); status != CA_SUCCESS) {
            qCWarning(lcSound, "Failure sound unavailable: %s", ca_strerror(status));
            return static_cast<ca_context *>(nullptr);
        }
        ca_context_change_props(created, CA_PROP_APPLICATION_NAME, "Glimra", CA_PROP_APPLICATION_ID,
                                "com.glimra.app", nullptr);
        return created;
    }();
    if (!context)
        return;
    const int status = ca_context_play(context, 0, CA_PROP_EVENT_ID, "dialog-warning", CA_PROP_EVENT_DESCRIPTION,
                                       "Capture failed", nullptr);
    if (status != CA_SUCCESS)
        qCWarning(lcSound, "Failure sound not played: %s", ca_strerror(status));
}

} // namespace glimra
