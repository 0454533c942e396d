/*
 * Moves and clicks the pointer under a Wayland compositor through the wlr virtual pointer
 * protocol. create connects to the display named by the environment, binds the first seat and the
 * virtual pointer manager from the registry, and makes one virtual pointer for that seat. It
 * returns null when there is no display or when either global is missing. Each event is followed
 * by a frame and a blocking roundtrip, so the compositor has handled it before the call returns.
 */
#include "support/VirtualPointer.h"

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <cstring>

namespace glimra::test {

namespace {

constexpr uint32_t kLeftButton = 0x110; // BTN_LEFT

} // namespace

// Owns every Wayland object. The destructor frees only those that were created, the pointer before
// its manager and the display last, so a half-built connection left by a failed create is released
// as well.
struct VirtualPointer::Connection
{
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *manager = nullptr;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    // Event timestamps go up by one per event, so each is later than the one before; they are not
    // wall-clock times.
    uint32_t time = 1;

    ~Connection()
    {
        if (pointer)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (manager)
            zwlr_virtual_pointer_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *c = static_cast<Connection *>(data);
        // Only the first seat advertised is bound.
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !c->seat)
            c->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
            c->manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
    static void globalRemove(void *, wl_registry *, uint32_t) {}
    // Removal of globals is ignored; bound objects stay in use until the connection is destroyed.
    static constexpr wl_registry_listener listener{global, globalRemove};
};

std::unique_ptr<VirtualPointer> VirtualPointer::create()
{
    auto connection = std::make_unique<Connection>();
    connection->display = wl_display_connect(nullptr);
    if (!connection->display)
        return nullptr;
    connection->registry = wl_display_get_registry(connection->display);
    wl_registry_add_listener(connection->registry, &Connection::listener, connection.get());
    // The first roundtrip has the compositor announce all globals, so global() has seen each of
    // them before the check below.
    wl_display_roundtrip(connection->display);
    if (!connection->manager || !connection->seat)
        return nullptr;
    connection->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(connection->manager, connection->seat);
    // A second roundtrip ensures the compositor has created the pointer before any event is sent
    // on it.
    wl_display_roundtrip(connection->display);
    return std::unique_ptr<VirtualPointer>(new VirtualPointer(std::move(connection)));
}

VirtualPointer::VirtualPointer(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {}

VirtualPointer::~VirtualPointer() = default;

void VirtualPointer::moveTo(const QPoint &position, const QSize &extent)
{
    Connection &c = *m_connection;
    // The position is given within an extent: for example, (960, 540) in 1920×1080 is the middle
    // of the area.
    zwlr_virtual_pointer_v1_motion_absolute(c.pointer, c.time++, uint32_t(position.x()), uint32_t(position.y()),
                                            uint32_t(extent.width()), uint32_t(extent.height()));
    zwlr_virtual_pointer_v1_frame(c.pointer);
    wl_display_roundtrip(c.display);
}

void VirtualPointer::button(bool pressed)
{
    Connection &c = *m_connection;
    zwlr_virtual_pointer_v1_button(c.pointer, c.time++, kLeftButton,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(c.pointer);
    wl_display_roundtrip(c.display);
}

void VirtualPointer::click(const QPoint &position, const QSize &extent)
{
    // Each step ends with its own roundtrip, so the press and the release land at the new
    // position.
    moveTo(position, extent);
    button(true);
    button(false);
}

} // namespace glimra::test
