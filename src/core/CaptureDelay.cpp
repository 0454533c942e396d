/*
 * Reads and writes the capture delay as a decimal string in the defaults store; an absent key
 * means no delay.
 */
#include "core/CaptureDelay.h"

#include <algorithm>

#include "platform/DefaultsStore.h"

namespace glimra::CaptureDelay {

int stored(const DefaultsStore &defaults)
{
    bool number = false;
    const int seconds = defaults.stringValue(key).value_or(QString()).toInt(&number);
    return number && seconds >= 0 && seconds <= maxCaptureDelaySeconds ? seconds : 0;
}

void store(DefaultsStore &defaults, int seconds)
{
    // Zero or a negative number removes the key; larger values are clamped, so 90 stores "60".
    if (seconds <= 0)
        defaults.remove(key);
    else
        defaults.setString(key, QString::number(std::min(seconds, maxCaptureDelaySeconds)));
}

} // namespace glimra::CaptureDelay
