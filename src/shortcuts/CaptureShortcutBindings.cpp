/*
 * Holds the default capture shortcuts and checks a set of bindings in a fixed order: duplicates
 * first, then the desktop's reserved screenshot keys, then the system probe. Each stage stops at
 * its first problem and returns a message that names the capture mode.
 */
#include "shortcuts/CaptureShortcutBindings.h"

#include "core/PlatformWords.h"
#include "platform/KeyPositions.h"

namespace glimra {

CaptureShortcutBindings CaptureShortcutBindings::defaults()
{
    constexpr quint32 mask = KeyboardShortcut::optionKey | KeyboardShortcut::shiftKey | KeyboardShortcut::cmdKey;
    // Codes 21, 23 and 20 are the ones the key-name table labels "4", "5" and "3", given in the
    // order area, full screen, window.
    return {{21, mask}, {23, mask}, {20, mask}};
}

KeyboardShortcut CaptureShortcutBindings::shortcut(CaptureMode mode) const
{
    switch (mode) {
    case CaptureMode::selectedArea: return selectedArea;
    case CaptureMode::window: return window;
    // Full screen breaks out of the switch, so it also serves as the result for any value outside
    // the enum.
    case CaptureMode::fullScreen: break;
    }
    return fullScreen;
}

QString shortcutLabel(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::fullScreen: return QStringLiteral("Capture full screen");
    case CaptureMode::selectedArea: return QStringLiteral("Capture selected area");
    case CaptureMode::window: return QStringLiteral("Capture window");
    }
    return {};
}

const QList<ReservedShortcut> &reservedSystemShortcuts()
{
    // Built once, on first use: four entries, Print alone and Print with shift, option or control.
    static const QList<ReservedShortcut> reserved = [] {
        QList<ReservedShortcut> list;
        // The Print key alone and with each modifier the desktops give a screenshot meaning.
        for (const quint32 mask : {0u, KeyboardShortcut::shiftKey, KeyboardShortcut::optionKey, KeyboardShortcut::controlKey}) {
            const KeyboardShortcut shortcut{KeyPositions::printKey, mask};
            list.append({shortcut, words::screenshotKeyLabel(shortcut.displayString())});
        }
        return list;
    }();
    return reserved;
}

std::optional<QString> uniquenessMessage(const CaptureShortcutBindings &bindings)
{
    const QList<CaptureMode> modes = allCaptureModes();
    for (const CaptureMode mode : modes) {
        for (const CaptureMode other : modes) {
            // Every ordered pair is compared, so three modes need at most six comparisons, and one
            // equal pair is enough to fail.
            if (other != mode && bindings.shortcut(other) == bindings.shortcut(mode))
                return QStringLiteral("Each shortcut must be unique.");
        }
    }
    return std::nullopt;
}

std::optional<QString> conflictMessage(const CaptureShortcutBindings &bindings, const ShortcutProbe &probe)
{
    // Duplicates are reported first, and the probe is asked only after both cheaper checks pass.
    if (auto duplicate = uniquenessMessage(bindings))
        return duplicate;
    for (const CaptureMode mode : allCaptureModes()) {
        for (const ReservedShortcut &reserved : reservedSystemShortcuts()) {
            if (bindings.shortcut(mode) == reserved.shortcut)
                return shortcutLabel(mode) + QStringLiteral(" conflicts with ") + reserved.label + u'.';
        }
    }
    for (const CaptureMode mode : allCaptureModes()) {
        const KeyboardShortcut shortcut = bindings.shortcut(mode);
        // For example, if the probe refuses the area shortcut, the message reads "Capture selected
        // area (…) is already used by another app or the system."
        if (!probe(shortcut))
            return shortcutLabel(mode) + QStringLiteral(" (") + shortcut.displayString()
                   + QStringLiteral(") is already used by another app or the system.");
    }
    return std::nullopt;
}

} // namespace glimra
