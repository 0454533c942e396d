/*
 * Probes screen access over a short-lived X connection of its own. It asks for a one-pixel image
 * at the origin of the selected screen's root window, and it counts any image returned as
 * readable.
 */
#include "platform/X11ScreenAccess.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace glimra {

bool x11ScreenReadable()
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    bool readable = false;
    if (!xcb_connection_has_error(connection)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // Steps along the screen list to the screen that the display name selects.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.data) {
            xcb_get_image_reply_t *image = xcb_get_image_reply(
                connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, it.data->root, 0, 0, 1, 1, ~0u),
                nullptr);
            readable = image != nullptr;
            std::free(image);
        }
    }
    xcb_disconnect(connection);
    return readable;
}

} // namespace glimra
