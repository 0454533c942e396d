/*
 * Holds the shortcuts under edit for one page, their conflict message, a count of the recorders
 * now recording, and an optional link to the portal service. Each setter emits its signal only on
 * a real change. recorderRecording adjusts the count and signals only when it crosses zero. The
 * desktop accessors forward to a PortalShortcutService held through a QPointer, so once that
 * service is destroyed they read as if there were no desktop service.
 */
#include "shortcuts/ShortcutBindingsDraft.h"

#include <algorithm>

#include <QPointer>

#include "core/Async.h"
#include "core/Services.h"
#include "platform/NotificationHub.h"
#include "shortcuts/PortalShortcutService.h"

namespace glimra {

ShortcutBindingsDraft::ShortcutBindingsDraft(ShortcutBindingsStore *store, QObject *parent)
    : QObject(parent), m_store(store)
{
}

void ShortcutBindingsDraft::setBindings(const CaptureShortcutBindings &bindings)
{
    if (bindings == m_bindings)
        return;
    m_bindings = bindings;
    emit bindingsChanged();
}

void ShortcutBindingsDraft::setShortcut(CaptureMode mode, const KeyboardShortcut &shortcut)
{
    // The copy goes through setBindings, so one signal is emitted and only if something differs.
    CaptureShortcutBindings bindings = m_bindings;
    switch (mode) {
    case CaptureMode::fullScreen:
        bindings.fullScreen = shortcut;
        break;
    case CaptureMode::selectedArea:
        bindings.selectedArea = shortcut;
        break;
    case CaptureMode::window:
        bindings.window = shortcut;
        break;
    }
    setBindings(bindings);
}

void ShortcutBindingsDraft::setConflictMessage(std::optional<QString> message)
{
    // Equal messages, including both being none, emit nothing.
    if (message == m_conflictMessage)
        return;
    m_conflictMessage = std::move(message);
    emit conflictMessageChanged();
}

void ShortcutBindingsDraft::loadStored()
{
    if (!m_store)
        return;
    // A QPointer guards the draft, which may be destroyed before the store answers; the result is
    // then dropped.
    auto load = [](QPointer<ShortcutBindingsDraft> self, ShortcutBindingsStore *store) -> QCoro::Task<> {
        const CaptureShortcutBindings stored = co_await store->loadBindings();
        if (self)
            self->setBindings(stored);
    };
    // This is not awaited; loadStored returns at once.
    runDetached(load(this, m_store), "loadShortcutBindings");
}

void ShortcutBindingsDraft::recorderRecording(bool recording)
{
    const bool before = isRecording();
    // Clamped at 0, so extra stops do nothing. With two recorders: 0→1 emits true, 1→2 and 2→1
    // emit nothing, and 1→0 emits false.
    m_recorders = std::max(0, m_recorders + (recording ? 1 : -1));
    if (before != isRecording())
        emit recordingChanged(isRecording());
}

void ShortcutBindingsDraft::setDesktopShortcuts(PortalShortcutService *service)
{
    m_desktop = service;
    if (!service)
        return;
    // This receives every posted notification and reacts only to the portal's change name.
    connect(&NotificationHub::shared(), &NotificationHub::posted, this, [this](const Notification &notification) {
        if (notification.name == PortalShortcutService::changedNotification)
            emit desktopShortcutsChanged();
    });
    // This fires once at once, so bound views read the current state.
    emit desktopShortcutsChanged();
}

bool ShortcutBindingsDraft::desktopBinds() const
{
    return m_desktop && m_desktop->desktopBinds();
}

QStringList ShortcutBindingsDraft::desktopTriggers() const
{
    QStringList triggers;
    // No entries are returned when the desktop does not bind.
    if (!desktopBinds())
        return triggers;
    const QMap<CaptureMode, QString> bound = m_desktop->boundTriggers();
    // This order matches desktopTriggerTitles item for item.
    for (const CaptureMode mode : {CaptureMode::window, CaptureMode::selectedArea, CaptureMode::fullScreen}) {
        const QString trigger = bound.value(mode);
        triggers.append(trigger.isEmpty() ? QStringLiteral("Not set") : trigger);
    }
    return triggers;
}

QStringList ShortcutBindingsDraft::desktopTriggerTitles() const
{
    return {shortcutLabel(CaptureMode::window), shortcutLabel(CaptureMode::selectedArea),
            shortcutLabel(CaptureMode::fullScreen)};
}

bool ShortcutBindingsDraft::canConfigureInDesktop() const
{
    return m_desktop && m_desktop->canConfigureInDesktop();
}

void ShortcutBindingsDraft::configureInDesktop()
{
    // The portal's result is ignored.
    if (m_desktop)
        m_desktop->configureInDesktop();
}

} // namespace glimra
