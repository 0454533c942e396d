#pragma once

#include <QString>

namespace glimra {

class DefaultsStore;

inline constexpr int maxCaptureDelaySeconds = 60;

// The delay before the picture of a capture started by a shortcut or `glimra --capture` without
// --delay, in whole seconds; none unless the user chose one in the settings.
namespace CaptureDelay {
inline const QString key = QStringLiteral("com.glimra.capture.delaySeconds");
// A stored value that is no whole number from 0 to the maximum counts as none.
int stored(const DefaultsStore &defaults);
void store(DefaultsStore &defaults, int seconds);
} // namespace CaptureDelay

} // namespace glimra
