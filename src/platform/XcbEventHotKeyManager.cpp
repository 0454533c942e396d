/*
 * Registers global hot keys as passive grabs on the root window of the application's own X
 * connection, and turns matching key presses into calls on the installed handlers. The constructor
 * finds the modifier bit that Num Lock sets and installs the native event filter. A registration
 * grabs the key once per lock combination, all or none, and records a Grab under a fresh
 * reference. The filter matches root key events against these grabs and hands the hot key's id to
 * the handlers.
 */
#include "platform/XcbEventHotKeyManager.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

#include "platform/KeyPositions.h"

namespace glimra {

namespace {

// Only Shift, Control, Mod1 and Mod4 are compared; lock bits and other modifiers in an event's
// state are ignored, which is why each grab is repeated for every lock variant.
constexpr quint16 kRelevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;
constexpr quint8 kBadAccess = 10;

// Maps the CarbonModifier flags onto X bits, with cmdKey to Mod4 and optionKey to Mod1; for
// example cmdKey|shiftKey gives Mod4|Shift.
quint16 xModifiers(quint32 carbon)
{
    quint16 mask = 0;
    if (carbon & CarbonModifier::cmdKey)
        mask |= XCB_MOD_MASK_4;
    if (carbon & CarbonModifier::optionKey)
        mask |= XCB_MOD_MASK_1;
    if (carbon & CarbonModifier::controlKey)
        mask |= XCB_MOD_MASK_CONTROL;
    if (carbon & CarbonModifier::shiftKey)
        mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

} // namespace

XcbEventHotKeyManager::XcbEventHotKeyManager()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Without an X application the filter is not installed and m_connection stays null, so every
    // registration returns paramErr.
    if (!x11)
        return;
    m_connection = x11->connection();
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;

    // Num Lock's modifier bit depends on the keymap.
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
    xcb_keycode_t *numLockCodes = xcb_key_symbols_get_keycode(symbols, kNumLockKeysym);
    auto *mapping = xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr);
    if (mapping && numLockCodes) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        // Searches all eight modifier rows for any keycode bound to the Num Lock keysym. The bit
        // of the matching row becomes the mask, and a later row overwrites an earlier one. When no
        // key is bound, the mask stays zero.
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                for (xcb_keycode_t *n = numLockCodes; *n; ++n) {
                    if (codes[modifier * perModifier + i] == *n)
                        m_numLockMask = quint16(1u << modifier);
                }
            }
        }
    }
    std::free(mapping);
    std::free(numLockCodes);
    xcb_key_symbols_free(symbols);

    QCoreApplication::instance()->installNativeEventFilter(this);
}

XcbEventHotKeyManager::~XcbEventHotKeyManager()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

QList<quint16> XcbEventHotKeyManager::lockVariants() const
{
    // With Num Lock on, say, Mod2, this gives 0, Lock, Mod2 and Mod2|Lock; without a Num Lock bit,
    // only the first two.
    QList<quint16> variants{0, XCB_MOD_MASK_LOCK};
    if (m_numLockMask)
        variants << m_numLockMask << quint16(m_numLockMask | XCB_MOD_MASK_LOCK);
    return variants;
}

void XcbEventHotKeyManager::ungrab(quint8 keycode, quint16 modifiers, const QList<quint16> &variants)
{
    for (const quint16 lock : variants)
        xcb_ungrab_key(m_connection, keycode, m_root, quint16(modifiers | lock));
    xcb_flush(m_connection);
}

int XcbEventHotKeyManager::installEventHandler(Handler handler, EventHandlerRef *handlerRef)
{
    // References come from the same counter as hot key references, so a handler and a grab never
    // share a number.
    const EventHandlerRef ref = m_nextRef++;
    m_handlers.insert(ref, std::move(handler));
    if (handlerRef)
        *handlerRef = ref;
    return HotKeyStatus::noErr;
}

int XcbEventHotKeyManager::removeEventHandler(EventHandlerRef handlerRef)
{
    return m_handlers.remove(handlerRef) ? HotKeyStatus::noErr : HotKeyStatus::paramErr;
}

int XcbEventHotKeyManager::registerEventHotKey(quint32 keyCode, quint32 carbonModifiers, EventHotKeyID id,
                                               std::optional<EventHotKeyRef> *hotKeyRef)
{
    if (hotKeyRef)
        hotKeyRef->reset();
    const std::optional<quint32> keycode = KeyPositions::xKeycode(keyCode);
    if (!m_connection || !keycode || *keycode > 255)
        return HotKeyStatus::paramErr;
    const quint16 modifiers = xModifiers(carbonModifiers);
    // X lets a client grab its own combination again; the event manager refuses it.
    for (const Grab &existing : std::as_const(m_grabs)) {
        if (existing.keycode == *keycode && existing.modifiers == modifiers)
            return HotKeyStatus::eventHotKeyExistsErr;
    }

    // Every lock variant, or none: another client may hold only some of them.
    QList<quint16> grabbed;
    int status = HotKeyStatus::noErr;
    for (const quint16 lock : lockVariants()) {
        // Each grab is checked at once, one round trip per variant, so a refusal is known before
        // the next variant is tried.
        xcb_generic_error_t *error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 1, m_root, quint16(modifiers | lock), xcb_keycode_t(*keycode),
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            // BadAccess means another client already holds this combination; any other error is
            // reported as a bad parameter.
            status = error->error_code == kBadAccess ? HotKeyStatus::eventHotKeyExistsErr : HotKeyStatus::paramErr;
            std::free(error);
            break;
        }
        grabbed.append(lock);
    }
    if (status != HotKeyStatus::noErr) {
        // Releases only the variants taken before the refusal, so no partial grab is left behind.
        ungrab(quint8(*keycode), modifiers, grabbed);
        return status;
    }
    const EventHotKeyRef ref = m_nextRef++;
    m_grabs.insert(ref, Grab{quint8(*keycode), modifiers, id});
    if (hotKeyRef)
        *hotKeyRef = ref;
    return HotKeyStatus::noErr;
}

int XcbEventHotKeyManager::unregisterEventHotKey(EventHotKeyRef hotKeyRef)
{
    const auto it = m_grabs.find(hotKeyRef);
    if (it == m_grabs.end())
        return HotKeyStatus::paramErr;
    const Grab grab = *it;
    m_grabs.erase(it);
    // The Num Lock mask is fixed at construction, so these are the variants the key was grabbed
    // with.
    ungrab(grab.keycode, grab.modifiers, lockVariants());
    return HotKeyStatus::noErr;
}

int XcbEventHotKeyManager::getEventParameter(const HotKeyEvent &event, EventHotKeyID *id)
{
    if (!event.directObject)
        return HotKeyStatus::eventNotHandledErr;
    *id = *event.directObject;
    return HotKeyStatus::noErr;
}

bool XcbEventHotKeyManager::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || m_grabs.isEmpty())
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
    if (key->event != m_root)
        return false;
    const quint16 modifiers = key->state & kRelevantModifiers;
    const Grab *match = nullptr;
    for (const Grab &grab : std::as_const(m_grabs)) {
        if (grab.keycode == key->detail && grab.modifiers == modifiers)
            match = &grab;
    }
    if (!match)
        return false;
    // A release of a hot key is consumed and remembered, so a press with the same key and
    // timestamp can be recognized as a repeat.
    if (type == XCB_KEY_RELEASE) {
        m_releasedKeycode = key->detail;
        m_releasedAt = key->time;
        return true;
    }
    if (m_releasedKeycode == key->detail && m_releasedAt == key->time)
        return true; // auto-repeat: one capture per press
    const HotKeyEvent hotKeyEvent{match->id};
    const QList<Handler> handlers = m_handlers.values();
    // The handlers are copied first, so a handler may add or remove handlers during the loop. The
    // first handler that returns noErr stops the rest, and the event is consumed whether or not
    // any handler accepts it.
    for (const Handler &handler : handlers) {
        if (handler(&hotKeyEvent) == HotKeyStatus::noErr)
            break;
    }
    return true;
}

} // namespace glimra
