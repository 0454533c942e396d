/*
 * Draws antialiased text into a Canvas with a bold sans-serif font that fontconfig picks and
 * FreeType renders. available() does the lookup once and keeps the library and face.
 * setPixelSize() sets the size and caches ascent and descent. width() and draw() walk the UTF-8
 * text one code point at a time, summing or painting each glyph's advance.
 */
#include "Text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

namespace screencapture {

namespace {

FT_Face face(void *handle)
{
    return static_cast<FT_Face>(handle);
}

// The next code point of UTF-8 text (our own labels: ASCII and a few Latin-1 signs).
char32_t nextCodePoint(std::string_view &text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    // A two-byte sequence is joined from its payload bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 =
    // 0xE9. Any other byte, or a lead byte with nothing after it, is returned alone.
    if (lead >= 0xc0 && lead < 0xe0 && text.size() >= 2) {
        const char32_t point = char32_t(lead & 0x1f) << 6 | (static_cast<unsigned char>(text[1]) & 0x3f);
        text.remove_prefix(2);
        return point;
    }
    text.remove_prefix(1);
    return lead;
}

std::string sansSerifFile(int &index)
{
    std::string path;
    // Asks for the best match to a bold sans-serif. When no file is found the path stays empty,
    // and when parsing or matching fails index is left as passed.
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("sans-serif:weight=bold"));
    if (!pattern)
        return path;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern *match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
            path = reinterpret_cast<const char *>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

} // namespace

TextPainter::~TextPainter()
{
    // The face is released before the library that created it, and FcFini runs only once a lookup
    // has happened.
    if (m_face)
        FT_Done_Face(face(m_face));
    if (m_library)
        FT_Done_FreeType(static_cast<FT_Library>(m_library));
    if (m_looked)
        FcFini();
}

bool TextPainter::available()
{
    if (!m_looked) {
        // This is set before trying, so a missing font is looked up only once and later calls just
        // answer false.
        m_looked = true;
        int index = 0;
        const std::string file = sansSerifFile(index);
        FT_Library library = nullptr;
        FT_Face loaded = nullptr;
        if (!file.empty() && FT_Init_FreeType(&library) == 0) {
            m_library = library;
            if (FT_New_Face(library, file.c_str(), index, &loaded) == 0)
                m_face = loaded;
        }
    }
    return m_face != nullptr;
}

void TextPainter::setPixelSize(int size)
{
    if (!available() || size == m_size)
        return;
    m_size = size;
    FT_Set_Pixel_Sizes(face(m_face), 0, FT_UInt(size));
    // FreeType metrics are 26.6 fixed point, so >> 6 gives whole pixels (960 becomes 15). The
    // descender is negative and is negated.
    m_ascent = int(face(m_face)->size->metrics.ascender >> 6);
    m_descent = int(-face(m_face)->size->metrics.descender >> 6);
}

int TextPainter::width(std::string_view utf8)
{
    if (!available())
        return 0;
    int advance = 0;
    while (!utf8.empty()) {
        if (FT_Load_Char(face(m_face), nextCodePoint(utf8), FT_LOAD_DEFAULT) == 0)
            advance += int(face(m_face)->glyph->advance.x >> 6);
    }
    return advance;
}

void TextPainter::draw(Canvas &canvas, int x, int y, std::string_view utf8, uint32_t colour)
{
    if (!available())
        return;
    while (!utf8.empty()) {
        // A glyph that fails to load is skipped and adds no advance. Its code point is already
        // consumed, so the loop still moves on.
        if (FT_Load_Char(face(m_face), nextCodePoint(utf8), FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot glyph = face(m_face)->glyph;
        const FT_Bitmap &bitmap = glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const uint8_t coverage = bitmap.buffer[row * unsigned(bitmap.pitch) + column];
                // Rows step by pitch rather than width. bitmap_top is measured up from the
                // baseline, hence the subtraction from y.
                canvas.blend(x + glyph->bitmap_left + int(column), y - glyph->bitmap_top + int(row), colour, coverage);
            }
        }
        x += int(glyph->advance.x >> 6);
    }
}

} // namespace screencapture
