/*
 * Holds the three capture shortcuts as global hot keys through the EventHotKeyManager, taking them
 * from the bindings store. registerBindings installs one event handler and then registers each
 * mode's key under the shared signature with the ids from hotKeyId; handleEvent maps a pressed id
 * back to its mode and posts the triggered notification. m_hotKeyRefs keeps one entry per mode,
 * and m_bindings keeps the last bindings asked for, so that setSuspended can release the keys and
 * take them back. validateBindings releases its own keys before probing, and it re-registers the
 * stored bindings only when it finds a conflict.
 */
#include "shortcuts/MacOSShortcutService.h"

#include <algorithm>

#include "core/Logging.h"
#include "platform/NotificationHub.h"

namespace glimra {

MacOSShortcutService::MacOSShortcutService(std::shared_ptr<ShortcutBindingsStore> bindingsStore,
                                           std::shared_ptr<EventHotKeyManager> eventManager)
    : m_bindingsStore(std::move(bindingsStore)), m_eventManager(std::move(eventManager))
{
}

// handleEvent compares against these ids, so each mode needs its own id. No mode maps to 0; it is
// returned only for a value outside the enum.
quint32 MacOSShortcutService::hotKeyId(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::selectedArea: return 1;
    case CaptureMode::fullScreen: return 2;
    case CaptureMode::window: return 3;
    }
    return 0;
}

int MacOSShortcutService::activeHotKeys() const
{
    // A failed registration is stored as an empty optional, so two successes out of three count as
    // 2.
    return int(std::count_if(m_hotKeyRefs.begin(), m_hotKeyRefs.end(), [](const auto &ref) { return ref.has_value(); }));
}

void MacOSShortcutService::installHandler()
{
    // The handler is installed once and kept across suspension and validation; only unregister()
    // removes it.
    if (m_eventHandlerRef)
        return;
    EventHandlerRef ref = 0;
    m_eventManager->installEventHandler([this](const HotKeyEvent *event) { return handleEvent(event); }, &ref);
    m_eventHandlerRef = ref;
}

void MacOSShortcutService::registerEach(const CaptureShortcutBindings &bindings)
{
    // The bindings are kept even while suspended, so setSuspended(false) registers what was set in
    // the meantime.
    m_bindings = bindings;
    if (m_suspended) {
        // While suspended no key is taken and the list stays empty.
        m_hotKeyRefs.clear();
        return;
    }
    QList<std::optional<EventHotKeyRef>> refs;
    for (const CaptureMode mode : allCaptureModes()) {
        const KeyboardShortcut shortcut = bindings.shortcut(mode);
        std::optional<EventHotKeyRef> ref;
        const int status = m_eventManager->registerEventHotKey(shortcut.keyCode, shortcut.carbonModifiers,
                                                               EventHotKeyID{signature, hotKeyId(mode)}, &ref);
        // A failure is only logged. Its empty ref is still appended, so the list keeps one entry
        // per mode in allCaptureModes order.
        if (status != HotKeyStatus::noErr)
            qCCritical(lcShortcut, "Failed to register hotkey mode=%s status=%d", qUtf8Printable(rawValue(mode)), status);
        refs.append(ref);
    }
    // The old list is overwritten here, not released; releaseHotKeys does the releasing.
    m_hotKeyRefs = refs;
}

void MacOSShortcutService::releaseHotKeys()
{
    for (const auto &ref : std::as_const(m_hotKeyRefs)) {
        if (ref)
            m_eventManager->unregisterEventHotKey(*ref);
    }
    m_hotKeyRefs.clear();
}

void MacOSShortcutService::registerBindings(const CaptureShortcutBindings &bindings)
{
    // A second call does nothing, so to change the keys you must call unregister() first, as
    // reloadBindings does.
    if (m_isRegistered) {
        qCDebug(lcShortcut, "register() called but hotkeys already registered \u2014 skipping");
        return;
    }
    installHandler();
    registerEach(bindings);
    m_isRegistered = true;
    qCInfo(lcShortcut, "Global hotkeys registered (%ld shortcuts)", 3L);
}

void MacOSShortcutService::unregister()
{
    if (!m_isRegistered) {
        qCDebug(lcShortcut, "unregister() called but hotkeys not registered \u2014 skipping");
        return;
    }
    releaseHotKeys();
    // Only a full unregister removes the handler; suspension releases the keys alone.
    if (m_eventHandlerRef) {
        m_eventManager->removeEventHandler(*m_eventHandlerRef);
        m_eventHandlerRef.reset();
    }
    m_isRegistered = false;
    qCInfo(lcShortcut, "Global hotkeys unregistered");
}

bool MacOSShortcutService::probe(const KeyboardShortcut &shortcut)
{
    std::optional<EventHotKeyRef> ref;
    // If the registration succeeds, nothing else holds the combination. The ref is freed straight
    // away whenever one came back, whatever the status.
    const int status = m_eventManager->registerEventHotKey(shortcut.keyCode, shortcut.carbonModifiers,
                                                           EventHotKeyID{probeSignature, 1}, &ref);
    if (ref)
        m_eventManager->unregisterEventHotKey(*ref);
    return status == HotKeyStatus::noErr;
}

QCoro::Task<> MacOSShortcutService::registerShortcuts()
{
    const CaptureShortcutBindings bindings = co_await m_bindingsStore->loadBindings();
    // This does nothing if the hot keys are already registered.
    registerBindings(bindings);
}

QCoro::Task<std::optional<QString>> MacOSShortcutService::validateBindings(CaptureShortcutBindings candidate)
{
    const CaptureShortcutBindings stored = co_await m_bindingsStore->loadBindings();
    const ShortcutProbe probeFunction = [this](const KeyboardShortcut &shortcut) { return probe(shortcut); };
    // None of our keys are held, so the probe sees only other holders.
    if (!m_isRegistered)
        co_return conflictMessage(candidate, probeFunction);

    // Our own grabs would look like conflicts.
    releaseHotKeys();
    const std::optional<QString> message = conflictMessage(candidate, probeFunction);
    if (!message)
        co_return std::nullopt; // released until the caller saves and reloads
    // On a conflict the stored bindings, not the candidate, are taken back and marked registered
    // again.
    installHandler();
    registerEach(stored);
    m_isRegistered = true;
    co_return message;
}

QCoro::Task<> MacOSShortcutService::reloadBindings()
{
    const CaptureShortcutBindings bindings = co_await m_bindingsStore->loadBindings();
    // If validation passes, the keys stay released but m_isRegistered stays true. That lets
    // unregister() below still run and remove the handler before registerBindings installs
    // everything again.
    const std::optional<QString> message = co_await validateBindings(bindings);
    if (message) {
        qCCritical(lcShortcut, "Skipped hotkey update because shortcut validation failed");
        co_return;
    }
    unregister();
    // The bindings are read again after the awaits, so the store's current bindings are the ones
    // registered.
    const CaptureShortcutBindings fresh = co_await m_bindingsStore->loadBindings();
    registerBindings(fresh);
}

void MacOSShortcutService::setSuspended(bool suspended)
{
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    qCInfo(lcShortcut, suspended ? "Hotkeys suspended while a shortcut is recorded" : "Hotkeys resumed");
    // The handler stays installed; handleEvent ignores presses while suspended.
    if (suspended)
        releaseHotKeys();
    else if (m_isRegistered)
        registerEach(m_bindings);
}

int MacOSShortcutService::handleEvent(const HotKeyEvent *event)
{
    // eventNotHandledErr hands the event on instead of consuming it.
    if (!event || m_suspended)
        return HotKeyStatus::eventNotHandledErr;
    EventHotKeyID id;
    if (m_eventManager->getEventParameter(*event, &id) != HotKeyStatus::noErr)
        return HotKeyStatus::eventNotHandledErr;
    std::optional<CaptureMode> mode;
    // This is a linear search of the modes; id 2, for example, ends as fullScreen.
    for (const CaptureMode candidate : allCaptureModes()) {
        if (hotKeyId(candidate) == id.id)
            mode = candidate;
    }
    if (!mode)
        return HotKeyStatus::eventNotHandledErr;
    qCInfo(lcShortcut, "Hotkey triggered mode=%s", qUtf8Printable(rawValue(*mode)));
    // The raw hot key id is posted, not the mode name; PortalShortcutService posts the same shape.
    NotificationHub::shared().post(triggeredNotification, QVariantMap{{QStringLiteral("shortcutID"), id.id}});
    return HotKeyStatus::noErr;
}

} // namespace glimra
