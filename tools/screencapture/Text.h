#pragma once

#include <string_view>

#include "Canvas.h"

namespace screencapture {

// Antialiased text in the desktop's sans-serif font (through fontconfig and FreeType). The font is
// looked up on first use, after the overlay is on screen; without one, text is left out.
class TextPainter
{
public:
    TextPainter() = default;
    TextPainter(const TextPainter &) = delete;
    TextPainter &operator=(const TextPainter &) = delete;
    ~TextPainter();

    bool available();
    void setPixelSize(int size);
    int width(std::string_view utf8);
    int ascent() const { return m_ascent; }
    int descent() const { return m_descent; }
    // Draws with the baseline at y.
    void draw(Canvas &canvas, int x, int y, std::string_view utf8, uint32_t colour);

private:
    void *m_library = nullptr; // FT_Library
    void *m_face = nullptr;    // FT_Face
    bool m_looked = false;
    int m_size = 0;
    int m_ascent = 0;
    int m_descent = 0;
};

} // namespace screencapture
