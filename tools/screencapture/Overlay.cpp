/*
 * Runs the interactive picker: a full-screen override-redirect window shows a frozen, dimmed copy
 * of the screen and lets the user choose an area or a top-level window, returning a PickResult.
 * pick() builds an Overlay and calls run(). run() calls create() to find RENDER formats, freeze
 * and dim the screen into server pixmaps, map the window and grab input, then loops over events.
 * Each batch of events goes through handle(), which updates the pointer and the Selection;
 * updateCursor() and paint() then draw one frame. paint() composes a Scene, redraws only what
 * differs from the one shown into a back pixmap, and copies that to the window.
 */
#include "Overlay.h"

#include <xcb/render.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include "Canvas.h"
#include "Selection.h"
#include "Text.h"

namespace screencapture {

namespace {

// Replies from xcb are malloc'd and must be released with free; wrapping them frees each one on
// every return path.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Deduces T from the raw pointer; a null reply yields an empty Reply, which the callers test
// before use.
template<typename T>
Reply<T> reply(T *raw)
{
    return Reply<T>(raw, &std::free);
}

namespace key {
// Compared against the level-0 keysym that key() looks up, so each action lists both its main key
// and its keypad key.
constexpr xcb_keysym_t escape = 0xff1b, enter = 0xff0d, keypadEnter = 0xff8d;
constexpr xcb_keysym_t left = 0xff51, up = 0xff52, right = 0xff53, down = 0xff54;
constexpr xcb_keysym_t keypadLeft = 0xff96, keypadUp = 0xff97, keypadRight = 0xff98, keypadDown = 0xff99;
} // namespace key

// Glyphs of the X cursor font.
namespace glyph {
// Passed to cursor(), which uses the following glyph in the font as the mask.
constexpr uint16_t crosshair = 34, move = 52, topLeft = 134, topRight = 136, bottomLeft = 12, bottomRight = 14,
                   top = 138, bottom = 16, left = 70, right = 96;
} // namespace glyph

// The desktops' usual double-click time.
constexpr xcb_timestamp_t kDoubleClickMs = 400;
constexpr int kMagnifierCells = 15; // odd: the pointer's pixel sits in the middle

// Stored premultiplied by argb(): in kPanel, red 24 becomes 24*235/255 = 22, so these values can
// be blended on a Canvas and sent to RENDER as they are.
constexpr uint32_t kAccent = argb(255, 47, 140, 255);
constexpr uint32_t kPanel = argb(235, 24, 24, 27);
constexpr uint32_t kText = argb(255, 255, 255, 255);
constexpr uint32_t kSubtleText = argb(255, 190, 190, 198);
constexpr uint32_t kOffScreen = argb(255, 40, 40, 44);

// Widens each 8-bit channel to 16 bits by multiplying by 0x101, so 0xff maps to 0xffff and 0x80 to
// 0x8080; the channels stay premultiplied, as RENDER colours are.
xcb_render_color_t renderColour(uint32_t premultiplied)
{
    const auto wide = [premultiplied](int shift) { return uint16_t(((premultiplied >> shift) & 0xffu) * 0x101u); };
    return {wide(16), wide(8), wide(0), wide(24)};
}

// One top-level window that window mode can pick, in root coordinates.
struct Candidate
{
    xcb_window_t window;
    Rect frame; // what the user sees as the window
    // Border width from the window's geometry; leaveOutShadows uses it to find where the window's
    // inside begins.
    int border = 0;
};

// What one frame shows; a new frame redraws only where it differs from the last one.
struct Scene
{
    Rect bright; // the selection or the window under the pointer
    // Crosshair lines through the pointer, drawn only when area mode has no selection yet.
    std::vector<Rect> guides;
    std::vector<Rect> frame; // lines around the bright area
    std::vector<Rect> handles;
    Rect label;
    Rect magnifier;
    int pointerX = -1, pointerY = -1;
    bool atRest = false; // a finished selection waiting for Enter

    // Lists everything painted over the dim and bright background, so paint() can damage both
    // where it was and where it goes. The label and magnifier are added even when they are empty.
    std::vector<Rect> covered() const
    {
        std::vector<Rect> rects = guides;
        for (const Rect &line : frame)
            rects.push_back(line);
        for (const Rect &handle : handles)
            rects.push_back(handle);
        rects.push_back(label);
        rects.push_back(magnifier);
        return rects;
    }
};

// Holds every X resource and all interaction state of one pick; pick() creates one, runs it once
// and then lets it go.
class Overlay
{
public:
    // m_selection is built from m_bounds, which works because m_bounds is declared first. No
    // request reaches the server until run() calls create().
    Overlay(X11Screen &screen, PickMode mode)
        : m_screen(screen), m_c(screen.connection()), m_mode(mode), m_bounds(screen.bounds()), m_selection(m_bounds)
    {
    }
    ~Overlay();

    PickResult run();

private:
    bool create(std::string &error);
    bool findFormats(std::string &error);
    void putImage(xcb_drawable_t target, xcb_gcontext_t gc, uint8_t depth, int width, int height, int x, int y,
                  const uint8_t *data, int stride);
    xcb_cursor_t cursor(uint16_t glyph);
    bool grabInput(std::string &error);
    void collectWindows();
    void leaveOutShadows(std::vector<Candidate> &windows);
    const Candidate *windowAt(int x, int y) const;

    double scaleAt(int x, int y) const { return monitorAt(m_monitors, x, y).scale; }
    // Rounds a length in logical pixels to device pixels for the monitor at the point, never below
    // 1: 4 at scale 1.5 gives 6, and 0.3 at scale 1 gives 1.
    int scaled(double value, int x, int y) const { return std::max(1, int(std::lround(value * scaleAt(x, y)))); }
    Scene compose();
    void composeLabel(Scene &scene);
    void composeMagnifier(Scene &scene);
    void paint();
    void upload(Canvas &canvas, xcb_pixmap_t &pixmap, xcb_render_picture_t &picture, int &capacityW, int &capacityH);
    void updateCursor();
    uint32_t frozenAt(int x, int y) const;

    void pointerTo(int x, int y);
    // Tests a square, not a circle, around the last press: at scale 2 the slop is 8, so a pointer
    // 8 pixels off on both axes still counts.
    bool nearLastPress() const
    {
        const int slop = scaled(4, m_pointerX, m_pointerY);
        return std::abs(m_pointerX - m_lastPressX) <= slop && std::abs(m_pointerY - m_lastPressY) <= slop;
    }
    std::optional<PickResult> handle(const xcb_generic_event_t *event);
    std::optional<PickResult> key(const xcb_key_press_event_t *event);
    std::optional<PickResult> confirm();

    X11Screen &m_screen;
    xcb_connection_t *m_c;
    PickMode m_mode;
    Rect m_bounds;
    std::vector<Monitor> m_monitors;
    PixelSource m_pixels;
    // Where each channel sits in the grabbed pixels; create() replaces these defaults using the
    // pixel masks.
    int m_redShift = 16, m_greenShift = 8, m_blueShift = 0;

    xcb_window_t m_window = 0;
    // m_frozen holds the screen as it was, m_dimmed holds the darkened copy that is also the
    // window's background, and m_back holds the frame being drawn before it is copied to the
    // window.
    xcb_pixmap_t m_frozen = 0, m_dimmed = 0, m_back = 0;
    xcb_gcontext_t m_gc = 0, m_argbGc = 0;
    xcb_render_pictformat_t m_screenFormat = 0, m_argbFormat = 0;
    xcb_render_picture_t m_backPicture = 0;
    xcb_pixmap_t m_labelPixmap = 0, m_magnifierPixmap = 0;
    xcb_render_picture_t m_labelPicture = 0, m_magnifierPicture = 0;
    // Width and height each pixmap was created with. They only grow, so a pixmap is rebuilt only
    // when a canvas outgrows it.
    int m_labelCapacity[2] = {0, 0}, m_magnifierCapacity[2] = {0, 0};
    xcb_font_t m_cursorFont = 0;
    // Cursors already made, keyed by glyph, so each glyph is created once and freed in the
    // destructor.
    std::vector<std::pair<uint16_t, xcb_cursor_t>> m_cursors;
    xcb_cursor_t m_currentCursor = 0;
    xcb_key_symbols_t *m_keys = nullptr;
    std::vector<Candidate> m_candidates;
    TextPainter m_text;
    Canvas m_labelCanvas, m_magnifierCanvas;

    Selection m_selection;
    int m_pointerX = 0, m_pointerY = 0;
    // A double click is two presses close in time and place, the first released where it was made.
    xcb_timestamp_t m_lastPress = 0;
    int m_lastPressX = 0, m_lastPressY = 0;
    // m_pressIsClick stays true while the pointer has not left the slop around the current press;
    // m_lastWasClick records that the previous press was released inside it.
    bool m_pressIsClick = false, m_lastWasClick = false;
    Scene m_shown;
    // Rectangles from Expose events, redrawn and cleared by the next paint().
    std::vector<Rect> m_exposed;
    // Makes the first paint() draw the overlays and the bright area even though no Scene has been
    // shown yet.
    bool m_firstFrame = true;
};

// Releases what create() and paint() made, skipping ids that are still zero, so a create() that
// stopped early is undone as far as it got. Pictures are freed before the pixmaps they draw on,
// and the flush sends these requests at once instead of leaving them queued.
Overlay::~Overlay()
{
    if (m_keys)
        xcb_key_symbols_free(m_keys);
    if (m_window) {
        xcb_ungrab_keyboard(m_c, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(m_c, XCB_CURRENT_TIME);
        xcb_destroy_window(m_c, m_window);
    }
    for (xcb_render_picture_t picture : {m_backPicture, m_labelPicture, m_magnifierPicture})
        if (picture)
            xcb_render_free_picture(m_c, picture);
    for (xcb_pixmap_t pixmap : {m_frozen, m_dimmed, m_back, m_labelPixmap, m_magnifierPixmap})
        if (pixmap)
            xcb_free_pixmap(m_c, pixmap);
    for (const auto &entry : m_cursors)
        xcb_free_cursor(m_c, entry.second);
    if (m_cursorFont)
        xcb_close_font(m_c, m_cursorFont);
    xcb_flush(m_c);
}

bool Overlay::findFormats(std::string &error)
{
    const xcb_query_extension_reply_t *render = xcb_get_extension_data(m_c, &xcb_render_id);
    // Every drawing step uses RENDER, so without it no overlay can be shown.
    if (!render || !render->present) {
        error = "the X server lacks the RENDER extension";
        return false;
    }
    // The version request goes out before any other RENDER request, as the extension expects. It
    // is in flight together with the format query, and its reply is only discarded.
    xcb_render_query_version_cookie_t version = xcb_render_query_version(m_c, 0, 11);
    auto formats = reply(xcb_render_query_pict_formats_reply(m_c, xcb_render_query_pict_formats(m_c), nullptr));
    std::free(xcb_render_query_version_reply(m_c, version, nullptr));
    if (!formats) {
        error = "the X server did not list its picture formats";
        return false;
    }
    // Looks for the 32-bit format whose layout matches Canvas pixels (alpha at 24, red 16, green
    // 8, blue 0), so label and magnifier canvases upload byte for byte.
    for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
         xcb_render_pictforminfo_next(&it)) {
        const xcb_render_pictforminfo_t &f = *it.data;
        if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == 32 && f.direct.alpha_mask == 0xff
            && f.direct.alpha_shift == 24 && f.direct.red_shift == 16 && f.direct.green_shift == 8
            && f.direct.blue_shift == 0)
            m_argbFormat = f.id;
    }
    // The root visual's format describes the root-depth pixmaps (frozen, dimmed, back) to RENDER.
    for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats.get()); screens.rem;
         xcb_render_pictscreen_next(&screens)) {
        for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem;
             xcb_render_pictdepth_next(&depths)) {
            for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem;
                 xcb_render_pictvisual_next(&visuals)) {
                if (visuals.data->visual == m_screen.screen()->root_visual)
                    m_screenFormat = visuals.data->format;
            }
        }
    }
    if (!m_argbFormat || !m_screenFormat) {
        error = "the X server offers no picture format for the screen";
        return false;
    }
    return true;
}

// Uploads client pixels with PutImage, split into bands of rows, because one request may not
// exceed the server's maximum length, which is counted in 4-byte units.
void Overlay::putImage(xcb_drawable_t target, xcb_gcontext_t gc, uint8_t depth, int width, int height, int x, int y,
                       const uint8_t *data, int stride)
{
    // Bands that fit one request.
    const uint32_t maxBytes = xcb_get_maximum_request_length(m_c) * 4 - 64;
    // At least one row per band, even if a single row exceeds the limit. With a limit of 262140
    // units, 1048496 bytes remain, and a 4000-byte stride gives 262 rows per band.
    const int bandRows = std::max(1, int(maxBytes / uint32_t(stride)));
    for (int top = 0; top < height; top += bandRows) {
        // The last band takes whatever rows remain.
        const int rows = std::min(bandRows, height - top);
        xcb_put_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, target, gc, uint16_t(width), uint16_t(rows), int16_t(x),
                      int16_t(y + top), 0, depth, uint32_t(rows * stride), data + size_t(top) * size_t(stride));
    }
}

// Returns a cached cursor or makes one. The cursor font is opened once, on first use, and shared
// by every glyph. The glyph after the shape serves as its mask, and the shape is drawn black on
// white.
xcb_cursor_t Overlay::cursor(uint16_t glyph)
{
    for (const auto &entry : m_cursors)
        if (entry.first == glyph)
            return entry.second;
    if (!m_cursorFont) {
        m_cursorFont = xcb_generate_id(m_c);
        xcb_open_font(m_c, m_cursorFont, 6, "cursor");
    }
    const xcb_cursor_t made = xcb_generate_id(m_c);
    xcb_create_glyph_cursor(m_c, made, m_cursorFont, m_cursorFont, glyph, uint16_t(glyph + 1), 0, 0, 0, 0xffff,
                            0xffff, 0xffff);
    m_cursors.emplace_back(glyph, made);
    return made;
}

// Order matters: formats are needed for the pictures, the screen is frozen before the overlay
// appears over it, and the window must be mapped before grabInput() can succeed.
bool Overlay::create(std::string &error)
{
    xcb_screen_t *s = m_screen.screen();
    if (!findFormats(error))
        return false;
    const auto makePixmap = [&](uint8_t depth, int width, int height) {
        const xcb_pixmap_t pixmap = xcb_generate_id(m_c);
        xcb_create_pixmap(m_c, depth, pixmap, s->root, uint16_t(width), uint16_t(height));
        return pixmap;
    };
    const uint16_t width = uint16_t(m_bounds.width), height = uint16_t(m_bounds.height);
    m_frozen = makePixmap(s->root_depth, width, height);
    m_dimmed = makePixmap(s->root_depth, width, height);
    m_back = makePixmap(s->root_depth, width, height);
    m_gc = xcb_generate_id(m_c);
    const uint32_t noExposures = 0;
    // Graphics exposures are off, so copies between pixmaps generate no GraphicsExpose or NoExpose
    // events for the loop to handle.
    xcb_create_gc(m_c, m_gc, m_frozen, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);

    // The screen is frozen and dimmed on the server: nothing crosses the socket before the overlay
    // shows, and every redraw is a copy on the server.
    const uint32_t fromEverything = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    // Including inferiors makes the copy from the root take the pixels of all windows on it, not
    // just the root's own background.
    xcb_change_gc(m_c, m_gc, XCB_GC_SUBWINDOW_MODE, &fromEverything);
    xcb_copy_area(m_c, s->root, m_frozen, m_gc, 0, 0, 0, 0, width, height);
    const uint32_t fromWindow = XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN;
    // Later copies go back to clipping by children.
    xcb_change_gc(m_c, m_gc, XCB_GC_SUBWINDOW_MODE, &fromWindow);
    // Dimmed in one pass: the frozen picture through a half-transparent mask.
    const xcb_render_picture_t frozen = xcb_generate_id(m_c), half = xcb_generate_id(m_c), dimmed = xcb_generate_id(m_c);
    xcb_render_create_picture(m_c, frozen, m_frozen, m_screenFormat, 0, nullptr);
    xcb_render_create_solid_fill(m_c, half, renderColour(argb(128, 0, 0, 0)));
    xcb_render_create_picture(m_c, dimmed, m_dimmed, m_screenFormat, 0, nullptr);
    // SRC through a mask of alpha 128 stores each frozen channel times 128/255, about half
    // brightness, in one request; the temporary pictures are freed right after.
    xcb_render_composite(m_c, XCB_RENDER_PICT_OP_SRC, frozen, half, dimmed, 0, 0, 0, 0, 0, 0, width, height);
    for (xcb_render_picture_t picture : {frozen, half, dimmed})
        xcb_render_free_picture(m_c, picture);
    m_backPicture = xcb_generate_id(m_c);
    xcb_render_create_picture(m_c, m_backPicture, m_back, m_screenFormat, 0, nullptr);

    m_window = xcb_generate_id(m_c);
    // With the dimmed pixmap as background, the server paints the dimmed screen itself whenever
    // the window is exposed; override-redirect keeps window managers from framing or moving the
    // window.
    const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_CURSOR;
    const uint32_t values[] = {m_dimmed, 1,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS
                                   | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                               cursor(glyph::crosshair)};
    // Kept so grabInput() and updateCursor() know which cursor is already in use.
    m_currentCursor = values[3];
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, s->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, mask, values);
    static const char title[] = "Glimra capture";
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);

    m_keys = xcb_key_symbols_alloc(m_c);
    // Collected before mapping, so the overlay itself is still unmapped and fails the viewable
    // check in collectWindows().
    if (m_mode == PickMode::window)
        collectWindows();
    xcb_map_window(m_c, m_window);
    xcb_flush(m_c);
    if (!grabInput(error))
        return false;

    // What only the drawing and the file need comes after the overlay is up.
    if (!m_screen.grab(m_bounds, error, m_frozen))
        return false;
    m_pixels = m_screen.pixels();
    // Index of each mask's lowest set bit, such as 16 for 0x00ff0000; an empty mask gives 0
    // instead of calling ctz on zero.
    const auto shift = [](uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; };
    m_redShift = shift(m_pixels.redMask);
    m_greenShift = shift(m_pixels.greenMask);
    m_blueShift = shift(m_pixels.blueMask);
    m_monitors = m_screen.monitors();
    // The starting pointer position places the first frame's guides and magnifier; if the query
    // fails, they start at 0,0.
    if (auto pointer = reply(xcb_query_pointer_reply(m_c, xcb_query_pointer(m_c, s->root), nullptr))) {
        m_pointerX = pointer->root_x;
        m_pointerY = pointer->root_y;
    }
    return true;
}

// Tries up to 200 times, 5 ms apart, about a second in all. The keyboard is grabbed first; if the
// pointer grab then fails, the keyboard is released, so no half grab remains between attempts or
// after failure.
bool Overlay::grabInput(std::string &error)
{
    // The window must be viewable before the grabs succeed; that takes a moment after mapping.
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto keyboard = reply(xcb_grab_keyboard_reply(
            m_c, xcb_grab_keyboard(m_c, 1, m_window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        if (keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS) {
            const uint16_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
                                    | XCB_EVENT_MASK_POINTER_MOTION;
            // With owner_events 0, pointer events go to the overlay whatever lies under the
            // pointer, and the grab shows the current cursor.
            auto pointer = reply(xcb_grab_pointer_reply(m_c,
                                                        xcb_grab_pointer(m_c, 0, m_window, events, XCB_GRAB_MODE_ASYNC,
                                                                         XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                                                         m_currentCursor, XCB_CURRENT_TIME),
                                                        nullptr));
            if (pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS)
                return true;
            xcb_ungrab_keyboard(m_c, XCB_CURRENT_TIME);
        }
        usleep(5000);
    }
    error = "another program holds the keyboard or the pointer";
    return false;
}

// Lists the root's direct children, which are the top-level windows or their window manager
// frames, as candidates for window mode.
void Overlay::collectWindows()
{
    xcb_window_t root = m_screen.screen()->root;
    auto tree = reply(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, root), nullptr));
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // All questions first, then the answers: one round trip instead of two per window.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = 0; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(m_c, children[i]));
        geometries.push_back(xcb_get_geometry(m_c, children[i]));
    }
    // Children come bottom to top; keep them top first.
    std::vector<Candidate> found;
    for (int i = 0; i < count; ++i) {
        auto attribute = reply(xcb_get_window_attributes_reply(m_c, attributes[size_t(i)], nullptr));
        auto geometry = reply(xcb_get_geometry_reply(m_c, geometries[size_t(i)], nullptr));
        // Unmapped and InputOnly windows cannot be seen, so they are not offered.
        if (!attribute || !geometry || attribute->map_state != XCB_MAP_STATE_VIEWABLE
            || attribute->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const int border = geometry->border_width;
        // Geometry x and y give the outer corner of the border relative to the root, so the frame
        // adds the border on both sides: 400 wide with border 2 becomes 404.
        found.push_back({children[i],
                         {geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border},
                         border});
    }
    leaveOutShadows(found);
    // Reversed so windowAt() meets the topmost window first.
    m_candidates.assign(found.rbegin(), found.rend());
}

void Overlay::leaveOutShadows(std::vector<Candidate> &windows)
{
    // Toolkits that draw their own frame draw a shadow around it, which the user does not see as
    // part of the window. They say how wide it is (left, right, top, bottom) on their window: the
    // top-level one, or the one inside a window manager's frame.
    static const char name[] = "_GTK_FRAME_EXTENTS";
    // Interned with only_if_exists, so the atom is NONE when no client has created it.
    auto atom = reply(xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 1, sizeof name - 1, name), nullptr));
    if (!atom || atom->atom == XCB_NONE)
        return; // no program has said it yet
    struct Client
    {
        size_t index;
        xcb_window_t window;
        bool topLevel;
        xcb_get_property_cookie_t extents;
        xcb_get_geometry_cookie_t geometry;
    };
    // Every request is sent before any reply is read: a tree query per candidate, then a property
    // request and a geometry request for the candidate and for each of its children.
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const Candidate &candidate : windows)
        trees.push_back(xcb_query_tree(m_c, candidate.window));
    std::vector<Client> clients;
    const auto ask = [&](size_t index, xcb_window_t window, bool topLevel) {
        clients.push_back({index, window, topLevel,
                           xcb_get_property(m_c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4),
                           xcb_get_geometry(m_c, window)});
    };
    for (size_t i = 0; i < windows.size(); ++i) {
        ask(i, windows[i].window, true);
        if (auto tree = reply(xcb_query_tree_reply(m_c, trees[i], nullptr))) {
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            for (int j = 0; j < xcb_query_tree_children_length(tree.get()); ++j)
                ask(i, children[j], false);
        }
    }
    // Marks candidates already trimmed. Only the first of a candidate's clients with usable
    // extents changes its frame, checking the candidate itself before its children.
    std::vector<bool> trimmed(windows.size(), false);
    for (Client &client : clients) {
        auto extents = reply(xcb_get_property_reply(m_c, client.extents, nullptr));
        auto geometry = reply(xcb_get_geometry_reply(m_c, client.geometry, nullptr));
        // The property must hold four 32-bit values, 16 bytes, or it is ignored.
        if (trimmed[client.index] || !extents || !geometry || extents->format != 32
            || xcb_get_property_value_length(extents.get()) != 16)
            continue;
        const auto *sides = static_cast<const uint32_t *>(xcb_get_property_value(extents.get()));
        Candidate &candidate = windows[client.index];
        // Where the client lies inside the top-level window, inside its border.
        const int x = candidate.frame.x + (client.topLevel ? candidate.border : candidate.border + geometry->x);
        const int y = candidate.frame.y + (client.topLevel ? candidate.border : candidate.border + geometry->y);
        const Rect drawn{x, y, geometry->width, geometry->height};
        // Caps each extent at 32768, so a huge value cannot overflow the int arithmetic below.
        const auto side = [](uint32_t value) { return int(std::min<uint32_t>(value, 1u << 15)); };
        // Takes the extents off the drawn area's sides: a client 800×600 at 100,50 with extents
        // 20, 20, 15, 25 leaves 760×560 at 120,65.
        const Rect visible = drawn.adjusted(side(sides[0]), side(sides[2]), -side(sides[1]), -side(sides[3]));
        if (!visible.empty()) {
            // Intersected with the frame, so the result never reaches beyond the window it belongs
            // to.
            candidate.frame = visible.intersected(candidate.frame);
            trimmed[client.index] = true;
        }
    }
}

// Returns the first, and so topmost, candidate whose frame holds the point, or null. The pointer
// stays valid until m_candidates is rebuilt.
const Candidate *Overlay::windowAt(int x, int y) const
{
    for (const Candidate &candidate : m_candidates) {
        if (candidate.frame.contains(x, y))
            return &candidate;
    }
    return nullptr;
}

// Reads one grabbed pixel, four bytes wide, with memcpy to avoid an unaligned load, and rebuilds
// it as opaque ARGB from the masks. Callers check that x, y lies within m_bounds.
uint32_t Overlay::frozenAt(int x, int y) const
{
    uint32_t raw;
    std::memcpy(&raw, m_pixels.data + size_t(y) * size_t(m_pixels.stride) + size_t(x) * 4, 4);
    const auto channel = [raw](uint32_t mask, int shift) { return uint8_t((raw & mask) >> shift); };
    return argb(255, channel(m_pixels.redMask, m_redShift), channel(m_pixels.greenMask, m_greenShift),
                channel(m_pixels.blueMask, m_blueShift));
}

// Decides what the next frame shows from the pointer, the mode and the Selection, without touching
// the server.
Scene Overlay::compose()
{
    Scene scene;
    scene.pointerX = m_pointerX;
    scene.pointerY = m_pointerY;
    if (m_mode == PickMode::window) {
        if (const Candidate *candidate = windowAt(m_pointerX, m_pointerY))
            scene.bright = candidate->frame.intersected(m_bounds);
    } else if (m_selection.exists()) {
        scene.bright = m_selection.rect();
        scene.atRest = !m_selection.dragging();
    } else {
        const Rect monitor = monitorAt(m_monitors, m_pointerX, m_pointerY).geometry;
        // With no selection yet, area mode draws a one-pixel crosshair spanning the monitor under
        // the pointer.
        scene.guides = {{m_pointerX, monitor.y, 1, monitor.height}, {monitor.x, m_pointerY, monitor.width, 1}};
    }
    if (!scene.bright.empty()) {
        const Rect &b = scene.bright;
        // The frame is drawn outside the bright area. For a bright area of 200×50 at 100,100 and
        // scale 1, the lines are 202×1 at 99,99 and 202×1 at 99,150 across, and 1×50 at 99,100 and
        // 1×50 at 300,100 down.
        const int line = scaled(m_mode == PickMode::window ? 2 : 1, b.x, b.y);
        scene.frame = {{b.x - line, b.y - line, b.width + 2 * line, line},
                       {b.x - line, b.bottom(), b.width + 2 * line, line},
                       {b.x - line, b.y, line, b.height},
                       {b.right(), b.y, line, b.height}};
        // Handles appear only while a finished selection rests: eight squares at the corners and
        // edge midpoints, with the centre skipped, each centred on its point. At size 7, the
        // handle for b.x starts at b.x - 3.
        if (m_mode == PickMode::area && scene.atRest) {
            const int size = scaled(7, b.x, b.y);
            const int xs[] = {b.x, b.x + b.width / 2, b.right() - 1};
            const int ys[] = {b.y, b.y + b.height / 2, b.bottom() - 1};
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    if (row != 1 || column != 1)
                        scene.handles.push_back({xs[column] - size / 2, ys[row] - size / 2, size, size});
        }
        composeLabel(scene);
    }
    if (m_mode == PickMode::area)
        composeMagnifier(scene);
    return scene;
}

// Draws the size, the position and, at rest, a capture hint into m_labelCanvas, and sets where the
// label goes. Without a text painter it returns early, leaving scene.label empty, so paint()
// composites nothing.
void Overlay::composeLabel(Scene &scene)
{
    const Rect &b = scene.bright;
    if (!m_text.available())
        return;
    char size[48], position[48];
    std::snprintf(size, sizeof size, "%d \xc3\x97 %d", b.width, b.height);
    std::snprintf(position, sizeof position, "%d, %d", b.x, b.y);
    const char *hint = scene.atRest ? "Enter or double-click to capture" : nullptr;
    // Scaled by the monitor holding the bright area, not the one under the pointer.
    const double scale = monitorOf(m_monitors, b).scale;
    const auto px = [scale](double value) { return std::max(1, int(std::lround(value * scale))); };

    m_text.setPixelSize(px(13));
    const int sizeWidth = m_text.width(size);
    const int gap = px(10);
    const int positionWidth = m_text.width(position);
    const int lineHeight = m_text.ascent() + m_text.descent();
    // The width is the wider of the first line and the hint, plus padding on both sides: texts 60
    // and 50 wide at scale 1 give 60 + 10 + 50 + 12 = 132.
    int width = sizeWidth + gap + positionWidth;
    int hintWidth = 0, hintHeight = 0;
    if (hint) {
        m_text.setPixelSize(px(11));
        hintWidth = m_text.width(hint);
        hintHeight = m_text.ascent() + m_text.descent();
        width = std::max(width, hintWidth);
    }
    const int padding = px(6);
    const int height = padding * 2 + lineHeight + (hint ? px(2) + hintHeight : 0);
    width += padding * 2;

    m_labelCanvas.reset(width, height);
    m_labelCanvas.fillRounded({0, 0, width, height}, px(5), kPanel);
    // Reset to 13 because measuring the hint left the painter at 11.
    m_text.setPixelSize(px(13));
    const int baseline = padding + m_text.ascent();
    m_text.draw(m_labelCanvas, padding, baseline, size, kText);
    m_text.draw(m_labelCanvas, padding + sizeWidth + gap, baseline, position, kSubtleText);
    if (hint) {
        m_text.setPixelSize(px(11));
        // The hint's baseline sits below the first line, spaced with the 11-pixel metrics.
        m_text.draw(m_labelCanvas, padding, baseline + m_text.descent() + px(2) + m_text.ascent() + px(2), hint,
                    kSubtleText);
    }
    scene.label = labelPlacement(m_monitors, b, width, height, px(8));
}

// Draws a zoomed grid of the pixels around the pointer into m_magnifierCanvas: 15 cells of zoom
// pixels each inside a border, with the coordinates beneath when text is available.
void Overlay::composeMagnifier(Scene &scene)
{
    const double scale = scaleAt(m_pointerX, m_pointerY);
    const auto px = [scale](double value) { return std::max(1, int(std::lround(value * scale))); };
    const int zoom = px(10);
    const int border = px(2);
    // At scale 1, zoom 10 and border 2 give a 150-pixel grid in a 154-pixel square, before the
    // text row.
    const int grid = kMagnifierCells * zoom;
    char coordinates[48];
    std::snprintf(coordinates, sizeof coordinates, "%d, %d", m_pointerX, m_pointerY);
    const bool text = m_text.available();
    if (text)
        m_text.setPixelSize(px(12));
    const int textHeight = text ? m_text.ascent() + m_text.descent() + px(6) : 0;
    const int width = grid + 2 * border;
    const int height = grid + 2 * border + textHeight;

    Canvas &c = m_magnifierCanvas;
    c.reset(width, height);
    c.fillRounded({0, 0, width, height}, px(6), kPanel);
    // The pointer's pixel lands in the middle cell: pointer 500,300 puts the grid's first cell at
    // 493,293 and cell 7 on 500,300.
    const int originX = m_pointerX - kMagnifierCells / 2;
    const int originY = m_pointerY - kMagnifierCells / 2;
    const Rect selected = m_selection.rect();
    for (int row = 0; row < kMagnifierCells; ++row) {
        for (int column = 0; column < kMagnifierCells; ++column) {
            const int x = originX + column, y = originY + row;
            uint32_t colour = kOffScreen;
            // Cells beyond the screen keep kOffScreen. Cells outside the selection are dimmed by
            // halving each colour channel and keeping alpha opaque, so 0xffc08040 becomes
            // 0xff602020.
            if (m_bounds.contains(x, y)) {
                colour = frozenAt(x, y);
                // Outside the selection as dim as on the overlay, so the magnifier shows what is in.
                if (m_selection.exists() && !selected.contains(x, y))
                    colour = (colour >> 1 & 0x007f7f7fu) | 0xff000000u;
            }
            c.fill({border + column * zoom, border + row * zoom, zoom, zoom}, colour);
        }
    }
    // Faint lines at alpha 50 separate the cells: 14 lines each way for 15 cells.
    for (int i = 1; i < kMagnifierCells; ++i) {
        c.fill({border + i * zoom, border, 1, grid}, argb(50, 0, 0, 0));
        c.fill({border, border + i * zoom, grid, 1}, argb(50, 0, 0, 0));
    }
    // The selection's edges lie on the lines between pixels.
    if (m_selection.exists()) {
        // Maps a screen coordinate to the canvas position of the grid line before that pixel. The
        // selection's right and bottom, one past its last column and row, therefore land on the
        // line after it.
        const auto lineX = [&](int x) { return border + (x - originX) * zoom; };
        const auto lineY = [&](int y) { return border + (y - originY) * zoom; };
        const Rect inner{border, border, grid, grid};
        // Edge lengths are clamped to the grid, so a selection larger than the view runs to the
        // grid's border; each edge is then clipped to the grid, which drops edges that fall
        // outside it.
        const int top = std::max(lineY(selected.y), border), bottom = std::min(lineY(selected.bottom()), border + grid);
        const int left = std::max(lineX(selected.x), border), right = std::min(lineX(selected.right()), border + grid);
        const int line = px(1);
        for (const Rect &edge : {Rect{lineX(selected.x) - line / 2, top, line, bottom - top},
                                 Rect{lineX(selected.right()) - line / 2, top, line, bottom - top},
                                 Rect{left, lineY(selected.y) - line / 2, right - left, line},
                                 Rect{left, lineY(selected.bottom()) - line / 2, right - left, line}})
            c.fill(edge.intersected(inner), kAccent);
    }
    // The pointer's pixel, outlined dark and light so it shows on any colour.
    const int centre = kMagnifierCells / 2;
    // One pixel wider and taller than a cell, so the outline covers the grid lines on both sides.
    // The black ring is drawn first and the white one inset by 1.
    const Rect cell{border + centre * zoom, border + centre * zoom, zoom + 1, zoom + 1};
    for (const auto &[inset, colour] : {std::pair{0, argb(255, 0, 0, 0)}, std::pair{1, argb(255, 255, 255, 255)}}) {
        const Rect r = cell.adjusted(inset, inset, -inset, -inset);
        c.fill({r.x, r.y, r.width, 1}, colour);
        c.fill({r.x, r.bottom() - 1, r.width, 1}, colour);
        c.fill({r.x, r.y, 1, r.height}, colour);
        c.fill({r.right() - 1, r.y, 1, r.height}, colour);
    }
    if (text) {
        const int textWidth = m_text.width(coordinates);
        // Centred under the grid, px(3) below it.
        m_text.draw(c, (width - textWidth) / 2, grid + 2 * border + px(3) + m_text.ascent(), coordinates, kText);
    }
    // magnifierPlacement chooses the on-screen spot from the pointer, the size and a px(20)
    // distance.
    scene.magnifier = magnifierPlacement(m_monitors, m_pointerX, m_pointerY, width, height, px(20));
}

// Sends a canvas to a 32-bit pixmap with an ARGB picture, reusing them while they are big enough.
// Capacity grows to the larger of old and new in each dimension, so alternating wide and tall
// canvases stop forcing rebuilds.
void Overlay::upload(Canvas &canvas, xcb_pixmap_t &pixmap, xcb_render_picture_t &picture, int &capacityW,
                     int &capacityH)
{
    if (canvas.width() > capacityW || canvas.height() > capacityH) {
        if (picture)
            xcb_render_free_picture(m_c, picture);
        if (pixmap)
            xcb_free_pixmap(m_c, pixmap);
        capacityW = std::max(capacityW, canvas.width());
        capacityH = std::max(capacityH, canvas.height());
        pixmap = xcb_generate_id(m_c);
        // Depth 32 matches m_argbFormat and the 4 bytes of each Canvas pixel.
        xcb_create_pixmap(m_c, 32, pixmap, m_screen.screen()->root, uint16_t(capacityW), uint16_t(capacityH));
        // One GC serves every depth-32 pixmap on this root, so it is made once, with the first
        // such pixmap.
        if (!m_argbGc) {
            m_argbGc = xcb_generate_id(m_c);
            xcb_create_gc(m_c, m_argbGc, pixmap, 0, nullptr);
        }
        picture = xcb_generate_id(m_c);
        xcb_render_create_picture(m_c, picture, pixmap, m_argbFormat, 0, nullptr);
    }
    // Only the canvas's own size is uploaded; the pixmap may be larger.
    putImage(pixmap, m_argbGc, 32, canvas.width(), canvas.height(), 0, 0,
             reinterpret_cast<const uint8_t *>(canvas.data()), canvas.width() * 4);
}

// Builds the next Scene and redraws only damaged areas: the exposed ones and, when anything shown
// has changed, the old and new overlays plus the parts of the bright area that gained or lost
// brightness.
void Overlay::paint()
{
    Scene next = compose();
    // Moved out and cleared, so exposures that arrive while this frame is drawn wait for the next
    // one.
    std::vector<Rect> damage = std::move(m_exposed);
    m_exposed.clear();
    // compose() derives the other Scene fields from the bright area, the pointer and atRest, so
    // comparing these catches a change.
    if (m_firstFrame || next.bright != m_shown.bright || next.pointerX != m_shown.pointerX
        || next.pointerY != m_shown.pointerY || next.atRest != m_shown.atRest || !damage.empty()) {
        for (const Rect &rect : m_shown.covered())
            damage.push_back(rect);
        for (const Rect &rect : next.covered())
            damage.push_back(rect);
        for (const Rect &rect : subtracted(m_shown.bright, next.bright))
            damage.push_back(rect);
        for (const Rect &rect : subtracted(next.bright, m_shown.bright))
            damage.push_back(rect);
    }
    m_firstFrame = false;
    for (Rect &rect : damage)
        rect = rect.intersected(m_bounds);
    // The result is handed to the server as YX-banded clip rectangles; an empty result means there
    // is nothing to draw.
    const std::vector<Rect> clip = disjointUnion(damage);
    if (clip.empty())
        return;
    std::vector<xcb_rectangle_t> clipRects;
    // box bounds all the damage, so each copy is one request. The clip set on the GC and on the
    // back picture keeps every copy and fill inside the damaged rectangles.
    Rect box;
    for (const Rect &rect : clip) {
        clipRects.push_back({int16_t(rect.x), int16_t(rect.y), uint16_t(rect.width), uint16_t(rect.height)});
        box = box.united(rect);
    }
    const auto count = uint32_t(clipRects.size());
    xcb_set_clip_rectangles(m_c, XCB_CLIP_ORDERING_YX_BANDED, m_gc, 0, 0, count, clipRects.data());
    xcb_render_set_picture_clip_rectangles(m_c, m_backPicture, 0, 0, count, clipRects.data());

    // Background first: the dimmed screen, then the frozen screen where the bright area is, both
    // copied between server pixmaps.
    xcb_copy_area(m_c, m_dimmed, m_back, m_gc, int16_t(box.x), int16_t(box.y), int16_t(box.x), int16_t(box.y),
                  uint16_t(box.width), uint16_t(box.height));
    const Rect bright = next.bright.intersected(box);
    if (!bright.empty())
        xcb_copy_area(m_c, m_frozen, m_back, m_gc, int16_t(bright.x), int16_t(bright.y), int16_t(bright.x),
                      int16_t(bright.y), uint16_t(bright.width), uint16_t(bright.height));

    // Blends rectangles onto the back picture with OVER, skipping the request when there are none.
    const auto fill = [this](const std::vector<Rect> &rects, uint32_t colour) {
        std::vector<xcb_rectangle_t> boxes;
        for (const Rect &r : rects)
            boxes.push_back({int16_t(r.x), int16_t(r.y), uint16_t(r.width), uint16_t(r.height)});
        if (!boxes.empty())
            xcb_render_fill_rectangles(m_c, XCB_RENDER_PICT_OP_OVER, m_backPicture, renderColour(colour),
                                       uint32_t(boxes.size()), boxes.data());
    };
    fill(next.guides, argb(150, 255, 255, 255));
    fill(next.frame, kAccent);
    // Each handle is an accent square with a white square inset by 1 drawn on top, which leaves a
    // one-pixel accent outline.
    if (!next.handles.empty()) {
        std::vector<Rect> inner;
        for (const Rect &handle : next.handles)
            inner.push_back(handle.adjusted(1, 1, -1, -1));
        fill(next.handles, kAccent);
        fill(inner, argb(255, 255, 255, 255));
    }
    const auto composite = [this](const Rect &at, xcb_render_picture_t picture) {
        if (!at.empty() && picture)
            xcb_render_composite(m_c, XCB_RENDER_PICT_OP_OVER, picture, XCB_NONE, m_backPicture, 0, 0, 0, 0,
                                 int16_t(at.x), int16_t(at.y), uint16_t(at.width), uint16_t(at.height));
    };
    // The label and magnifier are uploaded on every frame that reaches this point, then composited
    // over the rest.
    if (!next.label.empty()) {
        upload(m_labelCanvas, m_labelPixmap, m_labelPicture, m_labelCapacity[0], m_labelCapacity[1]);
        composite(next.label, m_labelPicture);
    }
    if (!next.magnifier.empty()) {
        upload(m_magnifierCanvas, m_magnifierPixmap, m_magnifierPicture, m_magnifierCapacity[0],
               m_magnifierCapacity[1]);
        composite(next.magnifier, m_magnifierPicture);
    }

    // One copy to the window per frame, so nothing half-drawn is ever seen.
    xcb_copy_area(m_c, m_back, m_window, m_gc, int16_t(box.x), int16_t(box.y), int16_t(box.x), int16_t(box.y),
                  uint16_t(box.width), uint16_t(box.height));
    // Stored so the next frame can be compared against it; an early return above keeps the old
    // one.
    m_shown = std::move(next);
}

// Chooses the cursor glyph for the part of the selection under the pointer, using a scaled 6-pixel
// margin; window mode and empty space keep the crosshair.
void Overlay::updateCursor()
{
    uint16_t shape = glyph::crosshair;
    if (m_mode == PickMode::area) {
        using Part = Selection::Part;
        const int margin = scaled(6, m_pointerX, m_pointerY);
        // While dragging, the cursor stays as it was when the drag began.
        switch (m_selection.dragging() ? Part::none : m_selection.partAt(m_pointerX, m_pointerY, margin)) {
        case Part::inside: shape = glyph::move; break;
        case Part::left: shape = glyph::left; break;
        case Part::right: shape = glyph::right; break;
        case Part::top: shape = glyph::top; break;
        case Part::bottom: shape = glyph::bottom; break;
        case Part::topLeft: shape = glyph::topLeft; break;
        case Part::topRight: shape = glyph::topRight; break;
        case Part::bottomLeft: shape = glyph::bottomLeft; break;
        case Part::bottomRight: shape = glyph::bottomRight; break;
        case Part::none: break;
        }
    }
    const xcb_cursor_t wanted = cursor(shape);
    if (wanted != m_currentCursor && !m_selection.dragging()) {
        m_currentCursor = wanted;
        // ChangeActivePointerGrab also sets the grab's event mask, so the grab's events are listed
        // again.
        xcb_change_active_pointer_grab(m_c, wanted, XCB_CURRENT_TIME,
                                       XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
                                           | XCB_EVENT_MASK_POINTER_MOTION);
    }
}

// Clamps to the last on-screen pixel and warps the real pointer there, so keyboard moves and the
// pointer agree.
void Overlay::pointerTo(int x, int y)
{
    m_pointerX = std::clamp(x, m_bounds.x, m_bounds.right() - 1);
    m_pointerY = std::clamp(y, m_bounds.y, m_bounds.bottom() - 1);
    xcb_warp_pointer(m_c, XCB_NONE, m_screen.screen()->root, 0, 0, 0, 0, int16_t(m_pointerX), int16_t(m_pointerY));
}

// Returns the rectangle to capture. An empty one, such as when no window is under the pointer,
// yields nothing and the pick goes on.
std::optional<PickResult> Overlay::confirm()
{
    PickResult result;
    if (m_mode == PickMode::window) {
        if (const Candidate *candidate = windowAt(m_pointerX, m_pointerY))
            result.rect = candidate->frame.intersected(m_bounds);
    } else {
        result.rect = m_selection.rect();
    }
    if (result.rect.empty())
        return std::nullopt;
    return result;
}

std::optional<PickResult> Overlay::key(const xcb_key_press_event_t *event)
{
    // Level 0 ignores Shift, so Shift+arrow still reads as an arrow and only sets the larger step.
    const xcb_keysym_t symbol = xcb_key_symbols_get_keysym(m_keys, event->detail, 0);
    // Shift makes arrows move 10 pixels instead of 1.
    const int step = (event->state & XCB_MOD_MASK_SHIFT) ? 10 : 1;
    int dx = 0, dy = 0;
    switch (symbol) {
    case key::escape: {
        PickResult result;
        result.cancelled = true;
        return result;
    }
    case key::enter:
    case key::keypadEnter:
        // Without a selection, Enter starts one at the pointer, so the keyboard alone can choose.
        if (m_mode == PickMode::area && !m_selection.exists()) {
            m_selection.start(m_pointerX, m_pointerY);
            return std::nullopt;
        }
        return confirm();
    case key::left: case key::keypadLeft: dx = -step; break;
    case key::right: case key::keypadRight: dx = step; break;
    case key::up: case key::keypadUp: dy = -step; break;
    case key::down: case key::keypadDown: dy = step; break;
    default: return std::nullopt;
    }
    // A resting selection is nudged and the pointer follows its corner; otherwise the pointer
    // moves and any drag follows it.
    if (m_mode == PickMode::area && m_selection.exists() && !m_selection.dragging()) {
        m_selection.nudge(dx, dy);
        pointerTo(m_selection.cornerX(), m_selection.cornerY());
    } else {
        pointerTo(m_pointerX + dx, m_pointerY + dy);
        if (m_selection.dragging())
            m_selection.move(m_pointerX, m_pointerY);
    }
    return std::nullopt;
}

// Applies one event to the state and returns a result only when the pick ends, either with a
// capture or with a cancellation.
std::optional<PickResult> Overlay::handle(const xcb_generic_event_t *event)
{
    // Masking with 0x7f drops the bit that marks events sent by another client.
    const uint8_t type = event->response_type & 0x7f;
    switch (type) {
    case XCB_EXPOSE: {
        const auto *expose = reinterpret_cast<const xcb_expose_event_t *>(event);
        m_exposed.push_back({expose->x, expose->y, expose->width, expose->height});
        break;
    }
    case XCB_KEY_PRESS:
        return key(reinterpret_cast<const xcb_key_press_event_t *>(event));
    case XCB_MOTION_NOTIFY: {
        const auto *motion = reinterpret_cast<const xcb_motion_notify_event_t *>(event);
        m_pointerX = motion->root_x;
        m_pointerY = motion->root_y;
        m_selection.move(m_pointerX, m_pointerY);
        // Once the pointer leaves the slop, the press stops counting as a click until the next
        // press.
        m_pressIsClick = m_pressIsClick && nearLastPress();
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        const auto *button = reinterpret_cast<const xcb_button_press_event_t *>(event);
        m_pointerX = button->root_x;
        m_pointerY = button->root_y;
        // Button 3 cancels on either press or release.
        if (button->detail == XCB_BUTTON_INDEX_3) {
            PickResult result;
            result.cancelled = true;
            return result;
        }
        if (button->detail != XCB_BUTTON_INDEX_1)
            break;
        if (type == XCB_BUTTON_RELEASE) {
            m_selection.release(m_pointerX, m_pointerY);
            // A click is a press released near where it was made, without the pointer having left
            // that area in between.
            m_lastWasClick = m_pressIsClick && nearLastPress();
            break;
        }
        // Window mode picks on the first press.
        if (m_mode == PickMode::window)
            return confirm();
        // Computed before the last-press fields are overwritten, because it needs the previous
        // press's time and place. The timestamps are unsigned, so the difference stays correct
        // across a wrap.
        const bool doubleClick = m_lastWasClick && button->time - m_lastPress <= kDoubleClickMs && nearLastPress();
        m_lastPress = button->time;
        m_lastPressX = m_pointerX;
        m_lastPressY = m_pointerY;
        m_pressIsClick = true;
        if (doubleClick && m_selection.exists())
            return confirm();
        // The scaled 6-pixel margin lets a press near an edge or corner grab it.
        m_selection.press(m_pointerX, m_pointerY, scaled(6, m_pointerX, m_pointerY));
        break;
    }
    default:
        break;
    }
    return std::nullopt;
}

// Draws a first frame, then waits for events and returns as soon as handle() gives a result; the
// Overlay's destructor releases everything afterwards.
PickResult Overlay::run()
{
    PickResult result;
    if (!create(result.error)) {
        result.failed = true;
        return result;
    }
    paint();
    xcb_flush(m_c);
    using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;
    // xcb_wait_for_event returns null only when the connection fails, which ends the loop.
    while (Event event{xcb_wait_for_event(m_c), &std::free}) {
        // Everything that has arrived is handled before one frame is drawn for all of it.
        for (Event next = std::move(event); next; next.reset(xcb_poll_for_queued_event(m_c))) {
            if (std::optional<PickResult> done = handle(next.get()))
                return *done;
        }
        // Cursor and frame are updated once per batch.
        updateCursor();
        paint();
        xcb_flush(m_c);
    }
    result.failed = true;
    result.error = "the connection to the X server was lost";
    return result;
}

} // namespace

// The Overlay lives only for this call, so its grabs and window are released as soon as the pick
// ends.
PickResult pick(X11Screen &screen, PickMode mode)
{
    Overlay overlay(screen, mode);
    return overlay.run();
}

} // namespace screencapture
