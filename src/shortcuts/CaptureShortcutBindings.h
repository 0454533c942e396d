#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "core/CoreModel.h"
#include "shortcuts/KeyboardShortcut.h"

namespace glimra {

// The three global shortcuts, one per capture mode.
struct CaptureShortcutBindings
{
    KeyboardShortcut selectedArea;
    KeyboardShortcut fullScreen;
    KeyboardShortcut window;

    // Option + shift + command with 4, 5 and 3.
    static CaptureShortcutBindings defaults();

    KeyboardShortcut shortcut(CaptureMode mode) const;

    friend bool operator==(const CaptureShortcutBindings &, const CaptureShortcutBindings &) = default;
};

struct ReservedShortcut
{
    KeyboardShortcut shortcut;
    QString label;
};

// "Capture full screen", "Capture selected area", "Capture window".
QString shortcutLabel(CaptureMode mode);
// The desktop's own screenshot keys, which no binding may take.
const QList<ReservedShortcut> &reservedSystemShortcuts();

// Whether the system accepts a combination as a global hot key right now.
using ShortcutProbe = std::function<bool(const KeyboardShortcut &)>;

// "Each shortcut must be unique." when two bindings are equal.
std::optional<QString> uniquenessMessage(const CaptureShortcutBindings &bindings);
// The first problem: duplicates, a reserved combination, or one the probe refuses.
std::optional<QString> conflictMessage(const CaptureShortcutBindings &bindings, const ShortcutProbe &probe);

} // namespace glimra
