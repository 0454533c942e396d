#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

namespace glimra {

// The hot key operations of an event manager, with its status codes. The application event
// target is implicit: there is only one.
struct EventHotKeyID
{
    quint32 signature = 0; // four characters, the first in the most significant byte
    quint32 id = 0;

    friend bool operator==(const EventHotKeyID &, const EventHotKeyID &) = default;
};

constexpr quint32 fourCharCode(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8)
           | quint32(quint8(code[3]));
}

// A hot-key-pressed event; the identifier is its direct-object parameter.
struct HotKeyEvent
{
    std::optional<EventHotKeyID> directObject;
};

// The event manager's modifier mask bits.
namespace CarbonModifier {
constexpr quint32 cmdKey = 0x0100;
constexpr quint32 shiftKey = 0x0200;
constexpr quint32 optionKey = 0x0800;
constexpr quint32 controlKey = 0x1000;
} // namespace CarbonModifier

using EventHotKeyRef = quint64;
using EventHandlerRef = quint64;

namespace HotKeyStatus {
constexpr int noErr = 0;
constexpr int paramErr = -50;
constexpr int eventNotHandledErr = -9874;
constexpr int eventHotKeyExistsErr = -9878;
} // namespace HotKeyStatus

class EventHotKeyManager
{
public:
    // Gets the event (or none) and answers noErr when it consumed it.
    using Handler = std::function<int(const HotKeyEvent *event)>;

    virtual ~EventHotKeyManager() = default;
    virtual int installEventHandler(Handler handler, EventHandlerRef *handlerRef) = 0;
    virtual int removeEventHandler(EventHandlerRef handlerRef) = 0;
    // A reference comes back only on success.
    virtual int registerEventHotKey(quint32 keyCode, quint32 carbonModifiers, EventHotKeyID id,
                                    std::optional<EventHotKeyRef> *hotKeyRef) = 0;
    virtual int unregisterEventHotKey(EventHotKeyRef hotKeyRef) = 0;
    virtual int getEventParameter(const HotKeyEvent &event, EventHotKeyID *id) = 0;
};

} // namespace glimra
