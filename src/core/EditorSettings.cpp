#include "core/EditorSettings.h"

#include "platform/DefaultsStore.h"

namespace glimra::EditorSettings {

namespace {

void store(DefaultsStore &defaults, const QString &key, bool on)
{
    // Off is the absence of the key: a store that loses it falls back to today's flow.
    if (on)
        defaults.setBool(key, true);
    else
        defaults.remove(key);
}

} // namespace

bool editBeforeUpload(const DefaultsStore &defaults)
{
    return defaults.boolValue(editBeforeUploadKey).value_or(false);
}

void setEditBeforeUpload(DefaultsStore &defaults, bool on)
{
    store(defaults, editBeforeUploadKey, on);
}

bool replaceOriginal(const DefaultsStore &defaults)
{
    return defaults.boolValue(replaceOriginalKey).value_or(false);
}

void setReplaceOriginal(DefaultsStore &defaults, bool on)
{
    store(defaults, replaceOriginalKey, on);
}

} // namespace glimra::EditorSettings
