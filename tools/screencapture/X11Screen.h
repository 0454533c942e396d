#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Geometry.h"
#include "PngWriter.h"

namespace screencapture {

// The X display and the pixels of its root window, read once.
class X11Screen
{
public:
    ~X11Screen();

    // False with a reason when there is no usable X display.
    bool open(std::string &error);

    xcb_connection_t *connection() const { return m_connection; }
    xcb_screen_t *screen() const { return m_screen; }
    Rect bounds() const { return {0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels}; }

    // Device pixels per coordinate unit of the desktop's toolkits (Xft.dpi / 96, QT_SCALE_FACTOR).
    double scaleFactor() const;

    // The monitors showing parts of the screen (RandR), each at its own scale; never empty.
    std::vector<Monitor> monitors() const;

    // Reads the area (in device pixels, inside bounds()) from the root window, or from a pixmap of
    // the screen's depth and size.
    bool grab(const Rect &area, std::string &error, xcb_drawable_t source = XCB_NONE);
    // The last grab.
    PixelSource pixels() const;
    PixelSource pixels(const Rect &crop) const;

private:
    bool grabShm(const Rect &area);
    bool grabSocket(const Rect &area, xcb_drawable_t source, std::string &error);
    void releaseShm();

    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    uint32_t m_redMask = 0, m_greenMask = 0, m_blueMask = 0;
    Rect m_area;
    const uint8_t *m_data = nullptr;
    int m_stride = 0;
    std::vector<uint8_t> m_socketPixels;
    int m_shmId = -1;
    void *m_shmAddress = nullptr;
    uint32_t m_shmSegment = 0;
};

} // namespace screencapture
