#include "GrFont.h"

#include "RegularFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace TesselGraphics
{

namespace
{

constexpr size_t HEADER_SIZE = sizeof(FontInfoHeader);
const char FILE_TAG[4] = {'f', 'o', 'n', 't'};

// Glyph record size and whole data size that a header describes.
size_t recordSize(const FontInfoHeader &h)
{
    return size_t(h.f_byPline > 0 ? h.f_byPline : 0) * h.f_height + (h.f_width == 0 ? 1 : 0);
}

size_t dataSize(const FontInfoHeader &h)
{
    const size_t codes = h.f_maxascii >= h.f_minascii ? h.f_maxascii - h.f_minascii + 1 : 0;
    return codes * recordSize(h) + HEADER_SIZE;
}

bool headerIsValid(const FontInfoHeader &h)
{
    return h.f_height >= 3 && h.f_height <= 128 && h.f_ucut < h.f_height && h.f_width >= 0 &&
           h.f_width <= 64 && h.f_byPline >= 1 && h.f_byPline <= 8 &&
           h.f_width <= 8 * h.f_byPline && h.f_maxascii >= h.f_minascii;
}

uint32_t readLe32(const unsigned char *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

} // namespace

Font::Font(const unsigned char *data)
{
    fontConst = data;
    updateFontInfo();
}

Font::~Font()
{
    freeData();
}

void Font::freeData()
{
    if (ownsFontData)
        delete[] font;
    ownsFontData = false;
    fontConst = nullptr;
    charsize = 0;
    maxwi = 0;
}

bool Font::setFont(const unsigned char *data)
{
    freeData();
    fontConst = data;
    return updateFontInfo();
}

bool Font::updateFontInfo()
{
    charsize = 0;
    maxwi = 0;
    if (finfo == nullptr)
        return false;
    charsize = static_cast<int16_t>(recordSize(*finfo));
    maxwi = finfo->f_width;
    if (!isValid())
        return false;
    if (finfo->f_width == 0)
        for (int ch = finfo->f_minascii; ch <= finfo->f_maxascii; ++ch)
            maxwi = std::max<int16_t>(maxwi, glyph(ch)[0]);
    return true;
}

bool Font::isValid() const
{
    return finfo != nullptr && headerIsValid(*finfo);
}

size_t Font::fontDatasize() const
{
    return finfo ? dataSize(*finfo) : 0;
}

bool Font::loadFromFile(const char *filename)
{
    freeData();
    uint64_t length = 0;
    FILE *f = regularFileOpen(filename, &length);
    if (f == nullptr)
        return false;
    unsigned char head[8];
    bool ok = fread(head, 1, sizeof head, f) == sizeof head && memcmp(head, FILE_TAG, 4) == 0;
    const uint32_t n = ok ? readLe32(head + 4) : 0;
    // The size comes from the file: believe it only when the file holds that
    // many bytes, so a forged field cannot make us allocate gigabytes.
    ok = ok && n >= HEADER_SIZE && n <= length - sizeof head;
    unsigned char *data = ok ? new (std::nothrow) unsigned char[n] : nullptr;
    ok = data != nullptr && fread(data, 1, n, f) == n &&
         n == dataSize(*reinterpret_cast<const FontInfoHeader *>(data));
    fclose(f);
    if (!ok) {
        delete[] data;
        return false;
    }
    font = data;
    ownsFontData = true;
    return updateFontInfo();
}

bool Font::saveToFile(const char *filename) const
{
    if (!isValid())
        return false;
    FILE *f = fopen(filename, "wb");
    if (f == nullptr)
        return false;
    const uint32_t n = static_cast<uint32_t>(fontDatasize());
    const unsigned char size[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    bool ok = fwrite(FILE_TAG, 1, 4, f) == 4 && fwrite(size, 1, 4, f) == 4 &&
              fwrite(fontConst, 1, n, f) == n;
    ok = fclose(f) == 0 && ok;
    return ok;
}

const unsigned char *Font::glyph(int ch) const
{
    if (!isValid() || ch < finfo->f_minascii || ch > finfo->f_maxascii)
        return nullptr;
    return fontConst + HEADER_SIZE + size_t(ch - finfo->f_minascii) * size_t(charsize);
}

int Font::glyphWidth(const unsigned char *rec) const
{
    return finfo->f_width != 0 ? finfo->f_width : rec[0];
}

int Font::charWidth(int ch) const
{
    const unsigned char *rec = glyph(ch);
    return rec ? glyphWidth(rec) : 0;
}

int Font::drawChar(int ch, long vdbWidth, long vdbHeight, Pixel *dest, const Position &pos,
                   Pixel fg, Pixel bg) const
{
    const unsigned char *rec = glyph(ch);
    if (rec == nullptr)
        return 0;
    const int wi = glyphWidth(rec);
    if (dest == nullptr || vdbWidth <= 0 || vdbHeight <= 0 || vdbWidth > INT32_MAX ||
        vdbHeight > INT32_MAX)
        return wi;
    DisplayBuffer vdb(dest, Size(int32_t(vdbWidth), int32_t(vdbHeight)));
    // A glyph right of or below the array is drawn from its last column or row;
    // one left of or above it is cut at the edge.
    const int64_t x = std::min<int64_t>(vdbWidth - 1, pos.x);
    const int64_t y = std::min<int64_t>(vdbHeight - 1, pos.y);
    const int byPline = finfo->f_byPline;
    // A proportional width byte may claim more columns than a row holds.
    const int64_t cols = std::min<int64_t>({wi, 8 * byPline, vdbWidth - x});
    const int64_t rows = std::min<int64_t>(finfo->f_height, vdbHeight - y);
    const unsigned char *bits = rec + (finfo->f_width == 0 ? 1 : 0);
    for (int64_t r = std::max<int64_t>(0, -y); r < rows; ++r) {
        const unsigned char *row = bits + r * byPline;
        for (int64_t c = std::max<int64_t>(0, -x); c < cols; ++c) {
            if (row[c >> 3] & (0x80 >> (c & 7)))
                vdb.plot(x + c, y + r, fg);
            else if (bg != Pixel(0))
                vdb.plot(x + c, y + r, bg);
        }
    }
    return wi;
}

void Font::drawChar(int ch, DisplayBuffer &vdb, Position &pos, EOrientation orient, int spacing,
                    Pixel fore, Pixel back) const
{
    const int wi = drawChar(ch, vdb.width(), vdb.height(), vdb.getvdb(), pos, fore, back);
    if (wi == 0)
        return;
    // Positions saturate rather than wrap, so a long text never comes back round.
    auto advance = [](int32_t p, int64_t by) {
        return int32_t(std::clamp<int64_t>(p + by, INT32_MIN, INT32_MAX));
    };
    if (orient == EORIENT_HORIZONTAL)
        pos.x = advance(pos.x, int64_t(wi) + spacing);
    else
        pos.y = advance(pos.y, int64_t(finfo->f_height) + spacing);
}

int Font::textLength(const char *text, int spacg) const
{
    if (fontConst == nullptr || text == nullptr)
        return 0;
    int64_t len = 0;
    for (const char *p = text; *p; ++p)
        len += charWidth(static_cast<unsigned char>(*p)) + spacg;
    return int(std::clamp<int64_t>(len, INT32_MIN, INT32_MAX));
}

int Font::textFit(const char *text, int spacg, int width, const char *trailer) const
{
    if (text == nullptr || *text == 0)
        return -1;
    const int64_t trl = trailer && *trailer ? textLength(trailer, spacg) : 0;
    int64_t len = 0;
    int nt = -1;
    for (int i = 0; text[i]; ++i) {
        len += charWidth(static_cast<unsigned char>(text[i]));
        if (nt == -1 && len + trl > width)
            nt = i;
        if (len > width)
            return nt;
        len += spacg;
    }
    return -1;
}

Text::Text(const char *text_, Pixel fg_, const Font &fnt_, EOrientation orientation_, int spacing_)
    : Text(text_, fg_, Pixel(0), fnt_, orientation_, spacing_)
{
}

Text::Text(const char *text_, Pixel fg_, Pixel bg_, const Font &fnt_, EOrientation orientation_,
           int spacing_)
    : text(text_), fg(fg_), bg(bg_), fnt(&fnt_), orientation(orientation_), spacing(spacing_)
{
}

void Text::draw(bool, const Position &p2, DisplayBuffer &vdb) const
{
    Position pos = p2;
    for (const char *p = text.c_str(); *p; ++p)
        fnt->drawChar(static_cast<unsigned char>(*p), vdb, pos, orientation, spacing, fg, bg);
}

} // namespace TesselGraphics
