#pragma once

#include <QMap>
#include <QObject>

#include <memory>
#include <optional>

#include "core/Services.h"
#include "platform/GlobalShortcutsPortal.h"
#include "shortcuts/CaptureShortcutBindings.h"

namespace glimra {

// The portal's key syntax for a binding ("CTRL+SHIFT+4", "ALT+SHIFT+LOGO+a"); empty when the key
// has no name there.
QString portalTrigger(const KeyboardShortcut &shortcut);
// The portal's shortcut ids: "capture-area", "capture-full", "capture-window".
QString portalShortcutId(CaptureMode mode);
std::optional<CaptureMode> modeFromPortalShortcutId(const QString &id);

// The capture shortcuts of a Wayland session. Where the desktop portal offers GlobalShortcuts the
// desktop binds them (the user's keys are only asked for) and a press posts
// "glimra.shortcutTriggered" as the X11 hot key does; elsewhere no key is taken and the user binds
// `glimra --capture ...` in the desktop's settings. Main thread.
class PortalShortcutService : public QObject, public ShortcutService
{
    Q_OBJECT

public:
    // The notification posted when the keys the desktop bound change; the settings read them then.
    static inline const QString changedNotification = QStringLiteral("glimra.desktopShortcutsChanged");

    PortalShortcutService(std::shared_ptr<ShortcutBindingsStore> bindingsStore,
                          std::shared_ptr<GlobalShortcutsPortal> portal);

    QCoro::Task<> registerShortcuts() override;
    QCoro::Task<> reloadBindings() override;
    // Duplicates and the desktop's screenshot keys; there is nothing to probe.
    QCoro::Task<std::optional<QString>> validateBindings(CaptureShortcutBindings candidate) override;

    // Whether the desktop binds the keys (a session with the portal holds).
    bool desktopBinds() const { return m_portal && m_portal->hasSession(); }
    // Each capture's key as the desktop describes it (empty: none bound yet).
    QMap<CaptureMode, QString> boundTriggers() const { return m_triggers; }
    // The desktop's settings for these shortcuts (portal version 2); false where there is none.
    bool configureInDesktop();
    bool canConfigureInDesktop() const { return desktopBinds() && m_portal->canConfigure(); }

private:
    void takeTriggers(const QList<GlobalShortcutsPortal::Shortcut> &shortcuts);
    void onActivated(const QString &id);

    std::shared_ptr<ShortcutBindingsStore> m_bindingsStore;
    std::shared_ptr<GlobalShortcutsPortal> m_portal;
    QMap<CaptureMode, QString> m_triggers;
    bool m_bound = false;
};

} // namespace glimra
