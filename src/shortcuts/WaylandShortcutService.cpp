/*
 * Takes no global keys in a Wayland session: registering only logs how to bind the capture
 * commands in the desktop, and reloading does nothing.
 */
#include "shortcuts/WaylandShortcutService.h"

#include "core/Logging.h"
#include "shortcuts/CaptureShortcutBindings.h"

namespace glimra {

QCoro::Task<> WaylandShortcutService::registerShortcuts()
{
    qCInfo(lcShortcut, "Global hotkeys are not available in a Wayland session; bind \"glimra --capture area\", "
                       "\"--capture full\" and \"--capture window\" in the desktop's keyboard settings");
    co_return;
}

QCoro::Task<> WaylandShortcutService::reloadBindings()
{
    co_return;
}

QCoro::Task<std::optional<QString>> WaylandShortcutService::validateBindings(CaptureShortcutBindings candidate)
{
    // No key can be probed here, so every shortcut counts as available and conflictMessage alone
    // decides the answer.
    co_return conflictMessage(candidate, [](const KeyboardShortcut &) { return true; });
}

} // namespace glimra
