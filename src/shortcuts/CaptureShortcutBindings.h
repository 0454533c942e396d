#pragma once

#include "app/CoreModel.h"
#include "shortcuts/KeyboardShortcut.h"

namespace glimra {

// The three global shortcuts, one per capture mode.
struct CaptureShortcutBindings
{
    KeyboardShortcut selectedArea;
    KeyboardShortcut fullScreen;
    KeyboardShortcut window;

    static CaptureShortcutBindings defaults()
    {
        constexpr quint32 mask = KeyboardShortcut::optionKey | KeyboardShortcut::shiftKey
                                 | KeyboardShortcut::cmdKey;
        return {{21, mask}, {23, mask}, {20, mask}};
    }

    KeyboardShortcut shortcut(CaptureMode mode) const
    {
        switch (mode) {
        case CaptureMode::selectedArea: return selectedArea;
        case CaptureMode::window: return window;
        case CaptureMode::fullScreen: break;
        }
        return fullScreen;
    }

    friend bool operator==(const CaptureShortcutBindings &, const CaptureShortcutBindings &) = default;
};

} // namespace glimra
