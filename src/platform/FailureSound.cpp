#include "platform/FailureSound.h"

#include <canberra.h>


namespace glimra {

void playFailureSound()
{
    // One context for the life of the program: opening the sound device is the slow part.
    static ca_context *context = [] {
        ca_context *created = nullptr;
        if (ca_context_create(&created) != CA_SUCCESS)
            return static_cast<ca_context *>(nullptr);
        ca_context_change_props(created, CA_PROP_APPLICATION_NAME, "Glimra", CA_PROP_APPLICATION_ID,
                                "com.glimra.app", nullptr);
        return created;
    }();
    if (context)
        ca_context_play(context, 0, CA_PROP_EVENT_ID, "dialog-warning", CA_PROP_EVENT_DESCRIPTION,
                        "Capture failed", nullptr);
}

} // namespace glimra
