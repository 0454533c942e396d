#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QMap>

#include "platform/EventHotKeyManager.h"

struct xcb_connection_t;

namespace glimra {

// Global hot keys on X11: passive key grabs on the root window, one per lock combination
// (none, Caps Lock, Num Lock, both), delivered through Qt's native event filter on the main thread.
class XcbEventHotKeyManager : public EventHotKeyManager, public QAbstractNativeEventFilter
{
public:
    // Uses the application's own X connection; registrations fail without one.
    XcbEventHotKeyManager();
    ~XcbEventHotKeyManager() override;

    int installEventHandler(Handler handler, EventHandlerRef *handlerRef) override;
    int removeEventHandler(EventHandlerRef handlerRef) override;
    int registerEventHotKey(quint32 keyCode, quint32 carbonModifiers, EventHotKeyID id,
                            std::optional<EventHotKeyRef> *hotKeyRef) override;
    int unregisterEventHotKey(EventHotKeyRef hotKeyRef) override;
    int getEventParameter(const HotKeyEvent &event, EventHotKeyID *id) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Grab
    {
        quint8 keycode = 0;
        quint16 modifiers = 0;
        EventHotKeyID id;
    };

    QList<quint16> lockVariants() const;
    void ungrab(quint8 keycode, quint16 modifiers, const QList<quint16> &variants);

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint16 m_numLockMask = 0;
    QMap<EventHandlerRef, Handler> m_handlers;
    QHash<EventHotKeyRef, Grab> m_grabs;
    quint64 m_nextRef = 1;
    // Auto-repeat arrives as release and press with one timestamp: remember the release.
    quint8 m_releasedKeycode = 0;
    quint32 m_releasedAt = 0;
};

} // namespace glimra
