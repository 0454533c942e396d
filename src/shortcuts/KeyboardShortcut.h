#pragma once

#include <QtGlobal>

namespace glimra {

// A global key combination in the stored form: a macOS virtual key code and a Carbon modifier mask.
struct KeyboardShortcut
{
    static constexpr quint32 cmdKey = 0x0100;
    static constexpr quint32 shiftKey = 0x0200;
    static constexpr quint32 optionKey = 0x0800;
    static constexpr quint32 controlKey = 0x1000;

    quint32 keyCode = 0;
    quint32 carbonModifiers = 0;

    friend bool operator==(const KeyboardShortcut &, const KeyboardShortcut &) = default;
};

} // namespace glimra
