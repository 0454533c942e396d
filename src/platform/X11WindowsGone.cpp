/*
 * Opens a separate X connection while the program's top-level windows are still mapped. For each
 * window it climbs to the child of the root that holds it, and it records how much of the screen
 * that frame shows past other clients' windows. It selects structure events on those frames and,
 * when Damage is available, creates a raw-rectangle damage object on the root. After start(),
 * readEvents() marks frames as unmapped and subtracts each drawn rectangle from the frames already
 * gone. checkDone() then sends a closing round trip, and the reply to it confirms the wait.
 */
#include "platform/X11WindowsGone.h"

#include <QSet>
#include <QSocketNotifier>

#include <xcb/damage.h>
#include <xcb/xcbext.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace glimra {

namespace {

// Replies from xcb are allocated with malloc and belong to the caller; freeing them through
// std::free also copes with the null reply of a failed request.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> own(T *reply)
{
    return Reply<T>(reply, &std::free);
}

} // namespace

std::unique_ptr<X11WindowsGone> X11WindowsGone::watch(const QList<quint32> &windows)
{
    std::unique_ptr<X11WindowsGone> watch(new X11WindowsGone);
    // A caller only receives a watcher whose masks and damage object are already in place; on any
    // failure the half-built object is destroyed with its connection and null is returned.
    if (!watch->open(windows))
        return nullptr;
    return watch;
}

X11WindowsGone::~X11WindowsGone()
{
    // The damage object and the event masks go with the connection.
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11WindowsGone::open(const QList<quint32> &windows)
{
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection))
        return false;
    xcb_connection_t *c = m_connection;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;

    // The frame a window manager put around each window, or the window itself.
    QSet<xcb_window_t> ours;
    QList<xcb_window_t> frames;
    for (const quint32 window : windows) {
        xcb_window_t current = window;
        // Climbs parents until it reaches the window whose parent is the root. A window under
        // another root, or one the server no longer knows, is dropped. After 16 levels, whatever
        // window has been reached is kept.
        for (int depth = 0; depth < 16; ++depth) {
            const auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
            if (!tree || tree->root != root) {
                current = XCB_WINDOW_NONE;
                break;
            }
            if (tree->parent == root)
                break;
            current = tree->parent;
        }
        if (current != XCB_WINDOW_NONE && !ours.contains(current)) {
            ours.insert(current);
            frames.append(current);
        }
    }

    // Every window on the root from bottom to top, with whether and where it shows.
    const auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return false;
    const xcb_window_t *stack = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    QList<xcb_get_window_attributes_cookie_t> attributeCookies;
    QList<xcb_get_geometry_cookie_t> geometryCookies;
    // All requests are sent before any reply is read, so the whole stack costs one wait instead of
    // two round trips per window.
    for (int i = 0; i < count; ++i) {
        attributeCookies.append(xcb_get_window_attributes(c, stack[i]));
        geometryCookies.append(xcb_get_geometry(c, stack[i]));
    }
    QList<QRect> shown(count);
    for (int i = 0; i < count; ++i) {
        const auto attributes = own(xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        const auto geometry = own(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
        // Only viewable windows count; every other window keeps an empty rect. The geometry's x
        // and y give the outer corner, so the border is added on both sides: a 100×50 window with
        // a 2-pixel border covers 104×54.
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            shown[i] = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                             geometry->height + 2 * geometry->border_width);
    }

    // What each of ours shows: its place on the screen less the windows of others above it. A
    // window of ours above another of ours counts for nothing: the lower one's place is drawn
    // again only once the lower one is gone too.
    const QRect screenRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    const quint32 structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (int i = 0; i < count; ++i) {
        if (!ours.contains(stack[i]) || shown[i].isEmpty())
            continue;
        // The region is clipped to the screen first. A frame wholly covered by others still gets
        // an entry, with an empty region, so for that frame only its unmap is awaited.
        QRegion showing = QRegion(shown[i].intersected(screenRect));
        for (int above = i + 1; above < count; ++above) {
            if (!ours.contains(stack[above]) && !shown[above].isEmpty())
                showing -= shown[above];
        }
        xcb_change_window_attributes(c, stack[i], XCB_CW_EVENT_MASK, &structure);
        m_windows.append({stack[i], false, showing});
    }
    if (m_windows.isEmpty())
        return true;

    // Every drawing on the screen after a window went tells what of its place is drawn again.
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (damage && damage->present) {
        const auto version = own(xcb_damage_query_version_reply(
            c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
        // The version must be negotiated before other Damage requests are used. With raw
        // rectangles, each drawing is reported on its own instead of as an accumulated area.
        if (version) {
            m_damageEvent = damage->first_event;
            m_damage = xcb_generate_id(c);
            xcb_damage_create(c, m_damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        }
    }
    // Without Damage no redrawing can be observed, so the wait rests on the unmaps alone.
    if (!m_damage) {
        for (Window &window : m_windows)
            window.uncovered = QRegion();
    }
    // The masks must be in force before the program's own connection hides the windows.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return !xcb_connection_has_error(c);
}

void X11WindowsGone::start()
{
    if (m_finished)
        return;
    if (m_windows.isEmpty()) {
        finish(true);
        return;
    }
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11WindowsGone::readEvents);
    // Events that earlier blocking calls already read off the socket sit in xcb's queue and would
    // not wake the notifier, so the queue is drained once now.
    readEvents();
}

void X11WindowsGone::giveUp()
{
    finish(false);
}

void X11WindowsGone::readEvents()
{
    if (m_finished)
        return;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        const quint8 type = event->response_type & 0x7f;
        if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
            const xcb_window_t gone = type == XCB_UNMAP_NOTIFY
                                          ? reinterpret_cast<xcb_unmap_notify_event_t *>(event)->window
                                          : reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window;
            for (Window &window : m_windows) {
                if (window.frame == gone)
                    window.unmapped = true;
            }
        } else if (m_damage && type == m_damageEvent + XCB_DAMAGE_NOTIFY) {
            const auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            const QRect drawn(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
            // Only frames already unmapped lose area; drawing that happened before a frame went
            // does not count against it.
            for (Window &window : m_windows) {
                if (window.unmapped)
                    window.uncovered -= drawn;
            }
        }
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        finish(false);
        return;
    }
    // Once the closing round trip has been sent, only its reply matters, and checkDone() is not
    // run again, so no second request goes out.
    if (m_roundTrip) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(m_connection, m_roundTrip, &reply, &error)) {
            std::free(reply);
            std::free(error);
            finish(true);
        }
        return;
    }
    checkDone();
}

void X11WindowsGone::checkDone()
{
    // Any frame still mapped, or with part of its area not yet redrawn, keeps the wait going; the
    // next batch of events calls this check again.
    for (const Window &window : std::as_const(m_windows)) {
        if (!window.unmapped || !window.uncovered.isEmpty())
            return;
    }
    // Whatever the server did before is done once it answers.
    m_roundTrip = xcb_get_input_focus(m_connection).sequence;
    xcb_flush(m_connection);
}

void X11WindowsGone::finish(bool confirmed)
{
    if (m_finished)
        return;
    m_finished = true;
    m_confirmed = confirmed;
    if (m_notifier)
        m_notifier->setEnabled(false);
    emit finished();
}

} // namespace glimra
