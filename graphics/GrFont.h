// Bitmap fonts and the Text drawable. A font is a byte array: a 6-byte header
// (FontInfoHeader) and one glyph record per code of a contiguous range, one bit
// per pixel, most significant bit leftmost. Fonts are built in (F9x5m, F9x5p)
// or loaded from ".fnt" files: "font", the data size (32 bits, little-endian)
// and the data. Glyphs are written through a DisplayBuffer, so a glyph at any
// position, even left of or above the buffer, writes only inside it.
#pragma once

#include "SimpleString.h"
#include "VirtualDisplay.h"

#include <cstddef>
#include <cstdint>

namespace TesselGraphics
{

struct FontInfoHeader {
    unsigned char f_height;   // glyph rows, 3..128
    signed char f_ucut;       // descender rows at the bottom, below f_height
    signed char f_width;      // glyph width 0..64; 0 = proportional
    signed char f_byPline;    // bytes per glyph row, 1..8
    unsigned char f_minascii; // first code
    unsigned char f_maxascii; // last code, >= f_minascii
};
static_assert(sizeof(FontInfoHeader) == 6);

enum EOrientation { EORIENT_HORIZONTAL = 0, EORIENT_VERTICAL = 1 };

class Font
{
  public:
    Font() = default;
    explicit Font(const unsigned char *data);
    Font(const Font &) = delete;
    Font &operator=(const Font &) = delete;
    virtual ~Font();

    // Uses data without owning it; returns whether its header is valid.
    bool setFont(const unsigned char *data);
    // Reads a ".fnt" file. The size field is checked against the file's length
    // before anything is allocated; only regular files are opened.
    bool loadFromFile(const char *filename);
    bool saveToFile(const char *filename) const;

    bool isValid() const;
    const FontInfoHeader *info() const { return finfo; }
    const unsigned char *fontData() const { return fontConst; }
    size_t fontDatasize() const;
    bool isProportional() const { return finfo != nullptr && finfo->f_width == 0; }

    int charWidth(int ch) const;
    int maxWidth() const { return maxwi; }
    int charHeight() const { return finfo ? finfo->f_height : 0; }

    // Draws one glyph with its top-left corner at pos into a w x h pixel
    // array; parts outside the array are cut off. A background of 0 leaves the
    // pixels of clear bits alone. Returns the glyph's width, 0 for a code
    // outside the font.
    int drawChar(int ch, long vdbWidth, long vdbHeight, Pixel *dest, const Position &pos, Pixel fg,
                 Pixel bg) const;
    // The same into a buffer, then moves pos past the glyph (right, or down
    // for vertical text). A code outside the font neither draws nor moves.
    void drawChar(int ch, DisplayBuffer &vdb, Position &pos, EOrientation orient, int spacing,
                  Pixel fore, Pixel back) const;

    // Sum over the bytes of text of (glyph width + spacg), the spacing after
    // the last glyph included.
    int textLength(const char *text, int spacg) const;
    // How many leading characters of text fit into width together with
    // trailer, or -1 when the whole text fits without cutting.
    int textFit(const char *text, int spacg, int width, const char *trailer) const;

  private:
    bool updateFontInfo();
    void freeData();
    // The glyph record of ch, or null outside the font.
    const unsigned char *glyph(int ch) const;
    int glyphWidth(const unsigned char *rec) const;

    bool ownsFontData = false;
    union {
        unsigned char *font;
        const unsigned char *fontConst = nullptr;
        const FontInfoHeader *finfo;
    };
    int16_t charsize = 0;
    int16_t maxwi = 0;
};

// A string in a bitmap font; it has no position of its own and is always
// placed with drawAt.
class Text : public Drawable
{
  public:
    Text(const char *text, Pixel fg, const Font &fnt, EOrientation orientation, int spacing);
    Text(const char *text, Pixel fg, Pixel bg, const Font &fnt, EOrientation orientation,
         int spacing);

    Text &setText(const char *t)
    {
        text = t;
        return *this;
    }
    Text &setFont(const Font &f)
    {
        fnt = &f;
        return *this;
    }
    Text &setOrientation(EOrientation o)
    {
        orientation = o;
        return *this;
    }
    Text &setSpacing(int s)
    {
        spacing = s;
        return *this;
    }
    void draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const override;

  private:
    SimpleString text;
    Pixel fg, bg;
    const Font *fnt;
    EOrientation orientation;
    int spacing;
};

} // namespace TesselGraphics
