#pragma once

#include <QList>

#include <memory>
#include <optional>

#include "core/Services.h"
#include "platform/EventHotKeyManager.h"
#include "shortcuts/CaptureShortcutBindings.h"

namespace glimra {

// The three capture shortcuts as global hot keys; a press posts "glimra.shortcutTriggered".
// Main thread.
class MacOSShortcutService : public ShortcutService
{
public:
    static constexpr quint32 signature = fourCharCode("GLMR");
    static constexpr quint32 probeSignature = fourCharCode("PBRB");
    static inline const QString triggeredNotification = QStringLiteral("glimra.shortcutTriggered");

    MacOSShortcutService(std::shared_ptr<ShortcutBindingsStore> bindingsStore,
                         std::shared_ptr<EventHotKeyManager> eventManager);

    QCoro::Task<> registerShortcuts() override;
    QCoro::Task<> reloadBindings() override;
    QCoro::Task<std::optional<QString>> validateBindings(CaptureShortcutBindings candidate) override;
    // Releases the keys (so that a recorder receives them) and takes them back with the bindings
    // registered meanwhile.
    void setSuspended(bool suspended) override;
    bool isSuspended() const { return m_suspended; }

    bool isRegistered() const { return m_isRegistered; }
    // How many hot keys are held now.
    int activeHotKeys() const;

    void registerBindings(const CaptureShortcutBindings &bindings);
    void unregister();
    bool probe(const KeyboardShortcut &shortcut);
    // The id of a mode's hot key: 1 selected area, 2 full screen, 3 window.
    static quint32 hotKeyId(CaptureMode mode);

private:
    void installHandler();
    void registerEach(const CaptureShortcutBindings &bindings);
    void releaseHotKeys();
    int handleEvent(const HotKeyEvent *event);

    std::shared_ptr<ShortcutBindingsStore> m_bindingsStore;
    std::shared_ptr<EventHotKeyManager> m_eventManager;
    bool m_isRegistered = false;
    bool m_suspended = false;
    CaptureShortcutBindings m_bindings = CaptureShortcutBindings::defaults();
    QList<std::optional<EventHotKeyRef>> m_hotKeyRefs;
    std::optional<EventHandlerRef> m_eventHandlerRef;
};

} // namespace glimra
