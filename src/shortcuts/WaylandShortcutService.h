#pragma once

#include "core/Services.h"

namespace glimra {

// A Wayland desktop gives no program keys for the whole desktop (the portal's GlobalShortcuts is
// not there in Debian 12), and X grabs through Xwayland work only while one of our own windows
// has the focus: no hot keys are taken. The user binds `glimra --capture ...` in the desktop's
// keyboard settings instead; the bindings are still checked and kept for an X11 session.
class WaylandShortcutService : public ShortcutService
{
public:
    QCoro::Task<> registerShortcuts() override;
    QCoro::Task<> reloadBindings() override;
    // Duplicates and the desktop's screenshot keys; there is nothing to probe.
    QCoro::Task<std::optional<QString>> validateBindings(CaptureShortcutBindings candidate) override;
};

} // namespace glimra
