#include "Overlay.h"

#include <xcb/shm.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace screencapture {

namespace {

constexpr xcb_keysym_t kEscape = 0xff1b;
constexpr uint16_t kCrosshairGlyph = 34;

struct Candidate
{
    xcb_window_t window;
    Rect frame;
};

class OverlayWindow
{
public:
    OverlayWindow(X11Screen &screen, PickMode mode) : m_screen(screen), m_c(screen.connection()), m_mode(mode) {}
    ~OverlayWindow();

    PickResult run();

private:
    bool create(std::string &error);
    bool grabInput(std::string &error);
    void collectWindows();
    void redraw();
    void drawFrame(const Rect &rect);
    void drawLabel(const Rect &rect, int pointerX, int pointerY);
    const Candidate *windowAt(int x, int y) const;
    std::optional<PickResult> handle(const xcb_generic_event_t *event);

    X11Screen &m_screen;
    xcb_connection_t *m_c;
    PickMode m_mode;
    xcb_window_t m_window = 0;
    xcb_pixmap_t m_frozen = 0;
    xcb_gcontext_t m_copyGc = 0, m_whiteGc = 0, m_blackGc = 0, m_textGc = 0;
    xcb_font_t m_font = 0;
    bool m_haveFont = false;
    xcb_cursor_t m_cursor = 0;
    xcb_key_symbols_t *m_keys = nullptr;
    std::vector<Candidate> m_candidates;

    bool m_dragging = false;
    int m_anchorX = 0, m_anchorY = 0;
    int m_pointerX = 0, m_pointerY = 0;
};

Rect spanning(int x0, int y0, int x1, int y1)
{
    return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

OverlayWindow::~OverlayWindow()
{
    if (m_keys)
        xcb_key_symbols_free(m_keys);
    if (m_window) {
        xcb_ungrab_keyboard(m_c, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(m_c, XCB_CURRENT_TIME);
        xcb_destroy_window(m_c, m_window);
    }
    if (m_frozen)
        xcb_free_pixmap(m_c, m_frozen);
    xcb_flush(m_c);
}

bool OverlayWindow::create(std::string &error)
{
    xcb_screen_t *s = m_screen.screen();
    const Rect bounds = m_screen.bounds();

    m_frozen = xcb_generate_id(m_c);
    xcb_create_pixmap(m_c, s->root_depth, m_frozen, s->root, uint16_t(bounds.width), uint16_t(bounds.height));
    m_copyGc = xcb_generate_id(m_c);
    uint32_t noExposures = 0;
    xcb_create_gc(m_c, m_copyGc, m_frozen, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);

    // The frozen picture goes to the server once; every redraw is a copy on the server.
    const PixelSource pixels = m_screen.pixels();
    if (m_screen.shmSegment()) {
        xcb_shm_put_image(m_c, m_frozen, m_copyGc, uint16_t(bounds.width), uint16_t(bounds.height), 0, 0,
                          uint16_t(bounds.width), uint16_t(bounds.height), 0, 0, s->root_depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_screen.shmSegment(), 0);
    } else {
        const uint32_t maxBytes = xcb_get_maximum_request_length(m_c) * 4 - 64;
        const int bandRows = std::max(1, int(maxBytes / uint32_t(pixels.stride)));
        for (int top = 0; top < pixels.height; top += bandRows) {
            const int rows = std::min(bandRows, pixels.height - top);
            xcb_put_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_frozen, m_copyGc, uint16_t(pixels.width), uint16_t(rows),
                          0, int16_t(top), 0, s->root_depth, uint32_t(rows * pixels.stride),
                          pixels.data + size_t(top) * size_t(pixels.stride));
        }
    }

    xcb_font_t cursorFont = xcb_generate_id(m_c);
    xcb_open_font(m_c, cursorFont, 6, "cursor");
    m_cursor = xcb_generate_id(m_c);
    xcb_create_glyph_cursor(m_c, m_cursor, cursorFont, cursorFont, kCrosshairGlyph, kCrosshairGlyph + 1, 0, 0, 0,
                            0xffff, 0xffff, 0xffff);
    xcb_close_font(m_c, cursorFont);

    m_window = xcb_generate_id(m_c);
    const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_CURSOR;
    const uint32_t values[] = {m_frozen, 1,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS
                                   | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                               m_cursor};
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, s->root, 0, 0, uint16_t(bounds.width),
                      uint16_t(bounds.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, mask, values);
    static const char title[] = "Glimra capture";
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);

    const uint32_t black[] = {s->black_pixel, 3, 0};
    m_blackGc = xcb_generate_id(m_c);
    xcb_create_gc(m_c, m_blackGc, m_window, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH | XCB_GC_GRAPHICS_EXPOSURES, black);
    const uint32_t white[] = {s->white_pixel, 1, 0};
    m_whiteGc = xcb_generate_id(m_c);
    xcb_create_gc(m_c, m_whiteGc, m_window, XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH | XCB_GC_GRAPHICS_EXPOSURES, white);

    m_font = xcb_generate_id(m_c);
    static const char fontName[] = "fixed";
    if (xcb_generic_error_t *failure = xcb_request_check(m_c, xcb_open_font_checked(m_c, m_font, sizeof fontName - 1, fontName))) {
        std::free(failure); // no core fonts: the size label is left out
    } else {
        m_haveFont = true;
        const uint32_t text[] = {s->white_pixel, s->black_pixel, m_font, 0};
        m_textGc = xcb_generate_id(m_c);
        xcb_create_gc(m_c, m_textGc, m_window,
                      XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT | XCB_GC_GRAPHICS_EXPOSURES, text);
    }

    m_keys = xcb_key_symbols_alloc(m_c);
    if (m_mode == PickMode::window)
        collectWindows();
    xcb_map_window(m_c, m_window);
    xcb_flush(m_c);
    return grabInput(error);
}

bool OverlayWindow::grabInput(std::string &error)
{
    // The window must be viewable before the grabs succeed; that takes a moment after mapping.
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto keyboard = std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)>(
            xcb_grab_keyboard_reply(m_c, xcb_grab_keyboard(m_c, 1, m_window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                          XCB_GRAB_MODE_ASYNC),
                                    nullptr),
            &std::free);
        if (keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS) {
            const uint16_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
                                    | XCB_EVENT_MASK_POINTER_MOTION;
            auto pointer = std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&std::free)>(
                xcb_grab_pointer_reply(m_c,
                                       xcb_grab_pointer(m_c, 0, m_window, events, XCB_GRAB_MODE_ASYNC,
                                                        XCB_GRAB_MODE_ASYNC, XCB_NONE, m_cursor, XCB_CURRENT_TIME),
                                       nullptr),
                &std::free);
            if (pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS)
                return true;
            xcb_ungrab_keyboard(m_c, XCB_CURRENT_TIME);
        }
        usleep(5000);
    }
    error = "another program holds the keyboard or the pointer";
    return false;
}

void OverlayWindow::collectWindows()
{
    xcb_window_t root = m_screen.screen()->root;
    auto tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>(
        xcb_query_tree_reply(m_c, xcb_query_tree(m_c, root), nullptr), &std::free);
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // Children come bottom to top; keep them top first.
    for (int i = count - 1; i >= 0; --i) {
        auto attributes = std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)>(
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, children[i]), nullptr), &std::free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        auto geometry = std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>(
            xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, children[i]), nullptr), &std::free);
        if (!geometry)
            continue;
        const int border = geometry->border_width;
        m_candidates.push_back({children[i], {geometry->x, geometry->y, geometry->width + 2 * border,
                                              geometry->height + 2 * border}});
    }
}

const Candidate *OverlayWindow::windowAt(int x, int y) const
{
    for (const Candidate &candidate : m_candidates) {
        const Rect &f = candidate.frame;
        if (x >= f.x && y >= f.y && x < f.x + f.width && y < f.y + f.height)
            return &candidate;
    }
    return nullptr;
}

void OverlayWindow::drawFrame(const Rect &rect)
{
    if (rect.empty())
        return;
    const xcb_rectangle_t r{int16_t(rect.x), int16_t(rect.y), uint16_t(std::max(0, rect.width - 1)),
                            uint16_t(std::max(0, rect.height - 1))};
    xcb_poly_rectangle(m_c, m_window, m_blackGc, 1, &r);
    xcb_poly_rectangle(m_c, m_window, m_whiteGc, 1, &r);
}

void OverlayWindow::drawLabel(const Rect &rect, int pointerX, int pointerY)
{
    if (!m_haveFont)
        return;
    char text[48];
    // "×" in the font's Latin-1 range.
    const int length = std::snprintf(text, sizeof text, "%d \xd7 %d", rect.width, rect.height);
    const Rect bounds = m_screen.bounds();
    const int x = std::min(pointerX + 14, bounds.width - 8 * length - 4);
    const int y = std::min(pointerY + 26, bounds.height - 6);
    xcb_image_text_8(m_c, uint8_t(length), m_window, m_textGc, int16_t(x), int16_t(y), text);
}

void OverlayWindow::redraw()
{
    const Rect bounds = m_screen.bounds();
    xcb_copy_area(m_c, m_frozen, m_window, m_copyGc, 0, 0, 0, 0, uint16_t(bounds.width), uint16_t(bounds.height));
    if (m_mode == PickMode::area && m_dragging) {
        const Rect selection = spanning(m_anchorX, m_anchorY, m_pointerX, m_pointerY);
        drawFrame(selection);
        drawLabel(selection, m_pointerX, m_pointerY);
    } else if (m_mode == PickMode::window) {
        if (const Candidate *candidate = windowAt(m_pointerX, m_pointerY)) {
            const Rect frame = candidate->frame.intersected(bounds);
            drawFrame(frame);
            drawLabel(frame, m_pointerX, m_pointerY);
        }
    }
    xcb_flush(m_c);
}

std::optional<PickResult> OverlayWindow::handle(const xcb_generic_event_t *event)
{
    PickResult result;
    const uint8_t type = event->response_type & 0x7f;
    switch (type) {
    case XCB_EXPOSE:
        redraw();
        break;
    case XCB_KEY_PRESS: {
        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
        if (xcb_key_symbols_get_keysym(m_keys, key->detail, 0) == kEscape) {
            result.cancelled = true;
            return result;
        }
        break;
    }
    case XCB_MOTION_NOTIFY: {
        const auto *motion = reinterpret_cast<const xcb_motion_notify_event_t *>(event);
        m_pointerX = motion->root_x;
        m_pointerY = motion->root_y;
        redraw();
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        const auto *button = reinterpret_cast<const xcb_button_press_event_t *>(event);
        m_pointerX = button->root_x;
        m_pointerY = button->root_y;
        if (button->detail == XCB_BUTTON_INDEX_3) {
            result.cancelled = true;
            return result;
        }
        if (button->detail != XCB_BUTTON_INDEX_1)
            break;
        if (m_mode == PickMode::window) {
            if (type != XCB_BUTTON_PRESS)
                break;
            if (const Candidate *candidate = windowAt(m_pointerX, m_pointerY)) {
                result.rect = candidate->frame.intersected(m_screen.bounds());
                if (!result.rect.empty())
                    return result;
            }
            break;
        }
        if (type == XCB_BUTTON_PRESS) {
            m_dragging = true;
            m_anchorX = m_pointerX;
            m_anchorY = m_pointerY;
        } else if (m_dragging) {
            m_dragging = false;
            result.rect = spanning(m_anchorX, m_anchorY, m_pointerX, m_pointerY).intersected(m_screen.bounds());
            if (!result.rect.empty())
                return result;
            redraw(); // a click without a drag starts over
        }
        break;
    }
    default:
        break;
    }
    return std::nullopt;
}

PickResult OverlayWindow::run()
{
    PickResult result;
    if (!create(result.error)) {
        result.failed = true;
        return result;
    }
    redraw();
    using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;
    Event pending(nullptr, &std::free);
    for (;;) {
        Event event = pending ? std::move(pending) : Event(xcb_wait_for_event(m_c), &std::free);
        if (!event)
            break;
        if ((event->response_type & 0x7f) == XCB_MOTION_NOTIFY) {
            // Draw only the latest position when motion piles up.
            while (xcb_generic_event_t *next = xcb_poll_for_queued_event(m_c)) {
                if ((next->response_type & 0x7f) != XCB_MOTION_NOTIFY) {
                    pending.reset(next);
                    break;
                }
                event.reset(next);
            }
        }
        if (std::optional<PickResult> done = handle(event.get()))
            return *done;
    }
    result.failed = true;
    result.error = "the connection to the X server was lost";
    return result;
}

} // namespace

PickResult pick(X11Screen &screen, PickMode mode)
{
    OverlayWindow overlay(screen, mode);
    return overlay.run();
}

} // namespace screencapture
