#pragma once

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "platform/EventHotKeyManager.h"

class QKeyEvent;

namespace glimra {

// A global key combination in its stored form: a macOS virtual key code (a key position, the
// same physical key whatever the layout) and a Carbon modifier mask.
struct KeyboardShortcut
{
    static constexpr quint32 cmdKey = CarbonModifier::cmdKey;
    static constexpr quint32 shiftKey = CarbonModifier::shiftKey;
    static constexpr quint32 optionKey = CarbonModifier::optionKey;
    static constexpr quint32 controlKey = CarbonModifier::controlKey;

    quint32 keyCode = 0;
    quint32 carbonModifiers = 0;

    // "Ctrl+Alt+Shift+Super+4": the modifiers in that fixed order, then the key's name.
    QString displayString() const;
    // The US-layout name of a key position, or "Key <code>".
    static QString keyName(quint32 keyCode);
    // Device-independent event flags (command 0x100000, shift 0x20000, option 0x80000,
    // control 0x40000) to the Carbon mask; every other bit is dropped.
    static quint32 carbonModifiersFromEventFlags(quint64 eventFlags);
    // A key press that is no auto-repeat and holds Meta, Alt, Control or Shift; the key is
    // found by its position (the X keycode in nativeScanCode()).
    static std::optional<KeyboardShortcut> fromKeyEvent(const QKeyEvent &event);

    friend bool operator==(const KeyboardShortcut &, const KeyboardShortcut &) = default;
};

inline size_t qHash(const KeyboardShortcut &shortcut, size_t seed = 0)
{
    return qHashMulti(seed, shortcut.keyCode, shortcut.carbonModifiers);
}

} // namespace glimra
