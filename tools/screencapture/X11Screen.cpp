/*
 * Connects to the X server, reads its scale settings and RandR monitor layout, and copies a
 * rectangle of the root window or another drawable into memory. grab() first tries an MIT-SHM
 * segment shared with the server and falls back to GetImage over the socket. Either way m_data,
 * m_stride and m_area describe the last grab, which pixels() hands out as a PixelSource with the
 * root visual's colour masks. open() must succeed first, since the other calls use m_connection
 * and m_screen.
 */
#include "X11Screen.h"

#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace screencapture {

namespace {

// XCB replies are allocated with malloc, so each is held by a pointer that frees it when it goes
// out of scope.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> reply(T *raw)
{
    return Reply<T>(raw, &std::free);
}


} // namespace

X11Screen::~X11Screen()
{
    // The segment is detached before the connection closes, since the detach request is sent over
    // it. xcb_connect returns a connection object even on failure, so this also frees one that
    // open() rejected.
    releaseShm();
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Screen::open(std::string &error)
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        const char *display = std::getenv("DISPLAY");
        error = std::string("cannot open the X display ") + (display ? display : "(DISPLAY is not set)");
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    m_screen = it.data;
    if (!m_screen) {
        error = "the X display has no screen";
        return false;
    }
    // The masks of the root visual tell how a pixel's bytes map to colours.
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(m_screen); depth.rem; xcb_depth_next(&depth)) {
        for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
             xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id == m_screen->root_visual) {
                m_redMask = visual.data->red_mask;
                m_greenMask = visual.data->green_mask;
                m_blueMask = visual.data->blue_mask;
            }
        }
    }
    if (m_screen->root_depth != 24 && m_screen->root_depth != 32) {
        error = "unsupported screen depth " + std::to_string(m_screen->root_depth) + " (24 or 32 bits are read)";
        return false;
    }
    return true;
}

double X11Screen::scaleFactor() const
{
    double factor = 1.0;
    // Xft.dpi in the resource database, as the toolkits read it.
    xcb_get_property_cookie_t cookie = xcb_get_property(m_connection, 0, m_screen->root, XCB_ATOM_RESOURCE_MANAGER,
                                                         XCB_ATOM_STRING, 0, 1 << 16);
    // The length is in 32-bit units, so up to 256 KiB of resources is read. With Xft.dpi: 144 the
    // factor is 1.5, and QT_SCALE_FACTOR=2 then makes it 3.0. A value that is not positive, cannot
    // be parsed, or exceeds kMaxScaleSetting is ignored.
    if (auto resources = reply(xcb_get_property_reply(m_connection, cookie, nullptr))) {
        const std::string text(static_cast<const char *>(xcb_get_property_value(resources.get())),
                               size_t(xcb_get_property_value_length(resources.get())));
        const size_t at = text.find("Xft.dpi:");
        if (at != std::string::npos) {
            const double dpi = std::atof(text.c_str() + at + 8);
            if (dpi > 0 && dpi <= 96.0 * kMaxScaleSetting)
                factor = dpi / 96.0;
        }
    }
    if (const char *env = std::getenv("QT_SCALE_FACTOR")) {
        const double extra = std::atof(env);
        if (extra > 0 && extra <= kMaxScaleSetting)
            factor *= extra;
    }
    return factor;
}

std::vector<Monitor> X11Screen::monitors() const
{
    const double scale = scaleFactor();
    const char *perMonitor = std::getenv("QT_SCREEN_SCALE_FACTORS");
    std::vector<Monitor> result;
    // Without RandR 1.5 or a reply, result stays empty and the fallback below supplies one
    // monitor.
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(m_connection, &xcb_randr_id);
    if (randr && randr->present) {
        auto version = reply(xcb_randr_query_version_reply(m_connection, xcb_randr_query_version(m_connection, 1, 5),
                                                           nullptr));
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            auto list = reply(xcb_randr_get_monitors_reply(
                m_connection, xcb_randr_get_monitors(m_connection, m_screen->root, 1), nullptr));
            // All atom-name requests are sent before any reply is awaited, so the lookups share
            // one round trip instead of one each.
            std::vector<xcb_get_atom_name_cookie_t> names;
            for (auto it = list ? xcb_randr_get_monitors_monitors_iterator(list.get())
                                : xcb_randr_monitor_info_iterator_t{};
                 list && it.rem; xcb_randr_monitor_info_next(&it)) {
                // Each monitor starts with the global scale. The next loop fills in its name and
                // multiplies in monitorScaleSetting for that name and index i.
                result.push_back({{}, {it.data->x, it.data->y, it.data->width, it.data->height}, scale});
                names.push_back(xcb_get_atom_name(m_connection, it.data->name));
            }
            for (size_t i = 0; i < result.size(); ++i) {
                if (auto name = reply(xcb_get_atom_name_reply(m_connection, names[i], nullptr)))
                    result[i].name.assign(xcb_get_atom_name_name(name.get()),
                                          size_t(xcb_get_atom_name_name_length(name.get())));
                result[i].scale = scale * monitorScaleSetting(perMonitor ? perMonitor : "", result[i].name, i);
            }
        }
    }
    // Monitors wholly outside the root window are dropped. If none remain, one monitor spanning
    // bounds() stands in, so the result is never empty.
    std::erase_if(result, [this](const Monitor &monitor) { return monitor.geometry.intersected(bounds()).empty(); });
    if (result.empty())
        result.push_back({{}, bounds(), scale * monitorScaleSetting(perMonitor ? perMonitor : "", {}, 0)});
    return result;
}

void X11Screen::releaseShm()
{
    // Each step clears its own field, so a second call, or one after a partial setup, undoes only
    // what is still held.
    if (m_shmSegment) {
        xcb_shm_detach(m_connection, m_shmSegment);
        m_shmSegment = 0;
    }
    if (m_shmAddress) {
        shmdt(m_shmAddress);
        m_shmAddress = nullptr;
    }
    if (m_shmId >= 0) {
        shmctl(m_shmId, IPC_RMID, nullptr);
        m_shmId = -1;
    }
}

bool X11Screen::grabShm(const Rect &area)
{
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &xcb_shm_id);
    if (!extension || !extension->present)
        return false;
    // The segment holds four bytes per pixel, so a 1920 × 1080 area needs 8,294,400 bytes.
    const size_t size = size_t(area.width) * size_t(area.height) * 4;
    m_shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (m_shmId < 0)
        return false;
    m_shmAddress = shmat(m_shmId, nullptr, 0);
    // shmat signals failure with (void *)-1. The field is reset first so that releaseShm never
    // passes that value to shmdt.
    if (m_shmAddress == reinterpret_cast<void *>(-1)) {
        m_shmAddress = nullptr;
        releaseShm();
        return false;
    }
    m_shmSegment = xcb_generate_id(m_connection);
    // The checked attach waits for the server's answer, so a refusal is known before any image is
    // requested.
    xcb_generic_error_t *failure =
        xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, m_shmSegment, uint32_t(m_shmId), 0));
    // Marked for removal once both sides hold it, so nothing is left behind if we die.
    shmctl(m_shmId, IPC_RMID, nullptr);
    m_shmId = -1;
    if (failure) {
        // A server on another machine cannot see our memory.
        std::free(failure);
        // The server never attached the segment, so clearing its id keeps releaseShm from sending
        // a detach for it.
        m_shmSegment = 0;
        releaseShm();
        return false;
    }
    return true;
}

bool X11Screen::grab(const Rect &area, std::string &error, xcb_drawable_t source)
{
    if (source == XCB_NONE)
        source = m_screen->root;
    m_area = area;
    if (grabShm(area)) {
        // The image covers all planes in Z-pixmap layout and is written at offset 0 of the
        // segment. The reply carries no pixels itself: they stay in the shared memory that m_data
        // then points at.
        xcb_shm_get_image_cookie_t cookie = xcb_shm_get_image(
            m_connection, source, int16_t(area.x), int16_t(area.y), uint16_t(area.width),
            uint16_t(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_shmSegment, 0);
        xcb_generic_error_t *failure = nullptr;
        if (auto image = reply(xcb_shm_get_image_reply(m_connection, cookie, &failure))) {
            m_data = static_cast<const uint8_t *>(m_shmAddress);
            m_stride = area.width * 4;
            return true;
        }
        // When the shared read is refused, the segment is released and the same area is read over
        // the socket instead.
        std::free(failure);
        releaseShm();
    }
    return grabSocket(area, source, error);
}

bool X11Screen::grabSocket(const Rect &area, xcb_drawable_t source, std::string &error)
{
    // One request per band of rows keeps each reply below the server's request limit.
    const int bandRows = std::max(1, (4 << 20) / std::max(1, area.width * 4));
    m_socketPixels.resize(size_t(area.width) * size_t(area.height) * 4);
    // A width of 1920 gives 7680 bytes per row, so a band holds 546 rows and a 1080-row area takes
    // two requests, of 546 and 534 rows. The max(1, …) guards keep at least one row per band and
    // avoid dividing by zero.
    for (int top = 0; top < area.height; top += bandRows) {
        const int rows = std::min(bandRows, area.height - top);
        xcb_generic_error_t *failure = nullptr;
        auto image = reply(xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, source, int16_t(area.x),
                          int16_t(area.y + top), uint16_t(area.width), uint16_t(rows), ~0u),
            &failure));
        if (!image) {
            error = "the X server refused to hand out the screen's pixels (error "
                    + std::to_string(failure ? failure->error_code : 0) + ")";
            std::free(failure);
            return false;
        }
        const int length = xcb_get_image_data_length(image.get());
        const size_t expected = size_t(area.width) * size_t(rows) * 4;
        // A reply shorter than width × rows × 4 bytes cannot fill the band, so the grab fails
        // rather than copy too little.
        if (size_t(length) < expected) {
            error = "unexpected pixel format from the X server";
            return false;
        }
        // Each band lands at byte top × width × 4, which keeps the rows contiguous with a stride
        // of width × 4.
        std::memcpy(m_socketPixels.data() + size_t(top) * size_t(area.width) * 4, xcb_get_image_data(image.get()),
                    expected);
    }
    m_data = m_socketPixels.data();
    m_stride = area.width * 4;
    return true;
}

PixelSource X11Screen::pixels() const
{
    return pixels(m_area);
}

PixelSource X11Screen::pixels(const Rect &crop) const
{
    PixelSource source;
    source.stride = m_stride;
    // The crop must lie inside the last grab. With the grab at (100, 50), a stride of 4000 and a
    // crop at (110, 60), data starts 10 × 4000 + 10 × 4 = 40040 bytes in.
    source.data = m_data + size_t(crop.y - m_area.y) * size_t(m_stride) + size_t(crop.x - m_area.x) * 4;
    source.width = crop.width;
    source.height = crop.height;
    source.redMask = m_redMask;
    source.greenMask = m_greenMask;
    source.blueMask = m_blueMask;
    return source;
}

} // namespace screencapture
