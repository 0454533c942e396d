#pragma once

#include <QtGlobal>

#include <optional>

namespace glimra::KeyPositions {

// Print has no macOS key code (a Mac reads that key as F13): it takes the first code past the
// macOS range, so stored F13 bindings keep their meaning.
inline constexpr quint32 printKey = 128;

// One table in both directions: macOS virtual key codes and the Linux key position (evdev code)
// of the same physical key. X keycodes are evdev codes plus 8.
std::optional<quint32> evdevCode(quint32 macKeyCode);
std::optional<quint32> macKeyCode(quint32 evdevCode);

inline std::optional<quint32> xKeycode(quint32 macKeyCode)
{
    const auto evdev = evdevCode(macKeyCode);
    return evdev ? std::optional<quint32>(*evdev + 8) : std::nullopt;
}

inline std::optional<quint32> macKeyCodeFromXKeycode(quint32 xKeycode)
{
    return xKeycode >= 8 ? macKeyCode(xKeycode - 8) : std::nullopt;
}

} // namespace glimra::KeyPositions
