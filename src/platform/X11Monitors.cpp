/*
 * Lists the X server's active RandR monitors with their names and rectangles, over an xcb
 * connection opened and closed within the call. The list comes back empty when the connection
 * fails, when the server has more than one X screen, or when RandR is absent or older than 1.5.
 */
#include "platform/X11Monitors.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace glimra {

namespace {

// xcb replies are allocated with malloc and must be released with free. A null reply gives an
// empty pointer, which the callers test.
template<typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T *reply)
{
    return {reply, &std::free};
}

} // namespace

QList<X11Monitor> x11Monitors()
{
    QList<X11Monitor> monitors;
    int screenNumber = 0;
    // screenNumber receives the default screen of the display named in the environment.
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even when connecting fails, and that object must
    // still be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return monitors;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Separate X screens (one root each) are not one desktop of monitors: the toolkit's screens
    // describe them.
    if (it.rem > 1) {
        xcb_disconnect(connection);
        return monitors;
    }
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (it.data && randr && randr->present) {
        // Version 1.5 is requested because monitor lists need it; an older server answers with a
        // lower version and gets no monitors.
        auto version = owned(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            // Active monitors only: those showing something.
            auto list = owned(xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, it.data->root, 1),
                                                           nullptr));
            // All name requests are sent before any reply is awaited, so there is one wait instead
            // of one per monitor. names is filled alongside monitors, so the same index matches
            // both, and a monitor whose name reply fails keeps an empty name.
            std::vector<xcb_get_atom_name_cookie_t> names;
            for (auto monitor = list ? xcb_randr_get_monitors_monitors_iterator(list.get()) : xcb_randr_monitor_info_iterator_t{};
                 list && monitor.rem; xcb_randr_monitor_info_next(&monitor)) {
                monitors.append({{}, QRect(monitor.data->x, monitor.data->y, monitor.data->width, monitor.data->height)});
                names.push_back(xcb_get_atom_name(connection, monitor.data->name));
            }
            for (qsizetype i = 0; i < monitors.size(); ++i) {
                if (auto name = owned(xcb_get_atom_name_reply(connection, names[size_t(i)], nullptr)))
                    monitors[i].name = QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                         xcb_get_atom_name_name_length(name.get()));
            }
        }
    }
    xcb_disconnect(connection);
    return monitors;
}

} // namespace glimra
