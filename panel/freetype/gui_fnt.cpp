#include "gui_fnt.h"
#include "gui_fnt_internal.h"

#include "RegularFile.h"

#include FT_BITMAP_H

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace
{

constexpr unsigned ELLIPSIS = 0x2026;
constexpr unsigned ELLIPSIS_SLOT = ELLIPSIS & 0xFF;
constexpr size_t FILE_HEADER = 4 + 256 * 24 + 8;
constexpr unsigned NO_CHAR = 0xFFFFFFFFu; // no previous character on the line

FT_Library ft_library;

// ---- FreeType faces, read through a regular file --------------------------

unsigned long streamRead(FT_Stream stream, unsigned long offset, unsigned char *buffer,
                         unsigned long count)
{
    if (count == 0) // a seek
        return offset <= stream->size ? 0 : 1;
    const int fd = fileno(static_cast<FILE *>(stream->descriptor.pointer));
    unsigned long done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, buffer + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<unsigned long>(n);
    }
    return done;
}

void streamClose(FT_Stream stream)
{
    if (stream->descriptor.pointer != nullptr)
        fclose(static_cast<FILE *>(stream->descriptor.pointer));
    stream->descriptor.pointer = nullptr;
}

// Opens font/FILE as the font's face; the file must be a regular file.
FT_Error openFace(font_t *font, const char *path)
{
    uint64_t length = 0;
    FILE *f = regularFileOpen(path, &length);
    if (f == nullptr)
        return FT_Err_Cannot_Open_Resource;
    if (length > 0xFFFFFFFFu) {
        fclose(f);
        return FT_Err_Invalid_Stream_Operation;
    }
    font->stream.size = static_cast<unsigned long>(length);
    font->stream.descriptor.pointer = f;
    font->stream.read = streamRead;
    font->stream.close = streamClose;
    FT_Open_Args args = {};
    args.flags = FT_OPEN_STREAM;
    args.stream = &font->stream;
    // FreeType closes the stream itself when the face cannot be opened.
    return FT_Open_Face(ft_library, &args, 0, &font->face);
}

// SIZE of "ft:FILE:SIZE": digits and "px" (pixels), or a whole number of points.
bool parseSize(const char *size, int64_t *pixels, double *points)
{
    const char *p = size;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p != size && strcmp(p, "px") == 0) {
        *pixels = strtol(size, nullptr, 10);
        return *pixels > 0 && *pixels <= 0xFFFF;
    }
    char *end = nullptr;
    errno = 0;
    *pixels = 0;
    *points = strtod(size, &end);
    return end != size && *end == 0 && errno == 0 && *points > 0 && *points * 64 < 0x7FFFFFFF;
}

font_t *loadScalable(const char *name)
{
    // FILE may itself hold colons: the size, if any, follows the last one.
    const char *colon = strrchr(name, ':');
    char path[256];
    const int len = colon == nullptr
                        ? snprintf(path, sizeof path, "font/%s", name)
                        : snprintf(path, sizeof path, "font/%.*s", int(colon - name), name);
    if (len < 0 || len >= int(sizeof path)) // cut short, it would name another file
        return nullptr;
    int64_t pixels = 0;
    double points = 10;
    if (colon != nullptr && !parseSize(colon + 1, &pixels, &points))
        return nullptr;
    if (ft_library == nullptr && FT_Init_FreeType(&ft_library) != 0) {
        ft_library = nullptr;
        syslog(LOG_ERR, "%s img: unable to init freetype", "Fnt_LoadFont");
        return nullptr;
    }
    font_t *font = static_cast<font_t *>(calloc(1, sizeof(font_t)));
    if (font == nullptr)
        return nullptr;
    const FT_Error err = openFace(font, path);
    if (err != 0) {
        free(font);
        // To the log: standard output carries the controller's protocol, and
        // standard error may be a pipe nobody reads (panelui would block on it).
        syslog(LOG_ERR, "%s img: unable to load font %s error: %d", "Fnt_LoadFont", path, err);
        return nullptr;
    }
    const FT_Error sizeErr =
        pixels > 0 ? FT_Set_Pixel_Sizes(font->face, FT_UInt(pixels), FT_UInt(pixels))
                   : FT_Set_Char_Size(font->face, 0, FT_F26Dot6(unsigned(points * 64)), 96, 96);
    if (sizeErr != 0) {
        FT_Done_Face(font->face);
        free(font);
        return nullptr;
    }
    const FT_Size_Metrics &m = font->face->size->metrics;
    font->ay = int((m.height + 31) >> 6);
    font->sy = int((m.ascender - m.descender + 31) >> 6);
    return font;
}

// ---- file fonts ------------------------------------------------------------

uint32_t le32(const byte *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void freeFont(font_t *font)
{
    if (font->face != nullptr) {
        for (fchar_t &g : font->ch)
            free(g.data);
        FT_Done_Face(font->face);
        FT_Bitmap_Done(ft_library, &font->bitmap);
    }
    free(font->data);
    free(font);
}

// ---- glyphs ----------------------------------------------------------------

bool isTrueType(const font_t *font)
{
    return font->face != nullptr;
}

// Renders code c into its cache slot; the slot keeps no bitmap when the copy
// cannot be allocated.
fchar_t *renderGlyph(font_t *font, unsigned c)
{
    fchar_t *g = &font->ch[c & 0xFF];
    FT_Face face = font->face;
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0)
        return nullptr;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap *src = &slot->bitmap;
    int levels = 256;
    if (src->pixel_mode != FT_PIXEL_MODE_GRAY) {
        if (FT_Bitmap_Convert(ft_library, src, &font->bitmap, 1) != 0)
            return nullptr;
        src = &font->bitmap;
        levels = src->num_grays;
    }
    g->ax = int16_t(slot->advance.x / 64);
    g->ox = int16_t(slot->bitmap_left);
    g->oy = int16_t(face->size->metrics.ascender / 64 - slot->bitmap_top);
    g->w = uint16_t(src->width);
    g->h = uint16_t(src->rows);
    g->offset = c;
    const size_t n = size_t(g->w) * g->h;
    byte *data = n ? static_cast<byte *>(realloc(g->data, n)) : nullptr;
    if (data == nullptr) {
        free(g->data);
        g->data = nullptr;
        g->h = 0;
        return g;
    }
    g->data = data;
    for (unsigned r = 0; r < g->h; ++r) {
        const byte *row = src->buffer + ptrdiff_t(r) * src->pitch;
        byte *out = data + size_t(r) * g->w;
        for (unsigned x = 0; x < g->w; ++x)
            // Two-level (and other short) coverage stretched to 0..255.
            out[x] = levels == 256 ? row[x] : byte(row[x] * 255 / std::max(1, levels - 1));
    }
    return g;
}

// The glyph drawn for code c.
const fchar_t *glyphFor(font_t *font, unsigned c)
{
    if (!isTrueType(font))
        return &font->ch[c < 256 ? c : 0];
    fchar_t *g = &font->ch[c & 0xFF];
    if (g->offset == c)
        return g;
    return renderGlyph(font, c);
}

// Advance of code c, from the cache when it holds c, else asked of FreeType.
int advanceOf(font_t *font, unsigned c)
{
    if (!isTrueType(font))
        return c < 256 ? font->ch[c].ax : 0;
    const fchar_t &g = font->ch[c & 0xFF];
    if (g.offset == c)
        return g.ax;
    if (FT_Load_Char(font->face, c, FT_LOAD_DEFAULT) != 0)
        return 0;
    return int(font->face->glyph->advance.x / 64);
}

int kerning(font_t *font, unsigned prev, unsigned c)
{
    if (prev == NO_CHAR || !isTrueType(font) || !FT_HAS_KERNING(font->face))
        return 0;
    FT_Vector v;
    if (FT_Get_Kerning(font->face, FT_Get_Char_Index(font->face, prev),
                       FT_Get_Char_Index(font->face, c), FT_KERNING_DEFAULT, &v) != 0)
        return 0;
    return int(v.x / 64);
}

int ellipsisWidth(font_t *font)
{
    if (!isTrueType(font))
        return 0;
    const fchar_t &g = font->ch[ELLIPSIS_SLOT];
    if (g.offset == ELLIPSIS)
        return g.ox + g.w;
    if (FT_Load_Char(font->face, ELLIPSIS, FT_LOAD_DEFAULT) != 0)
        return 0;
    const FT_Glyph_Metrics &m = font->face->glyph->metrics;
    return int((m.width + m.horiBearingX) / 64);
}

bool endsLine(unsigned c)
{
    return c == 0 || c == '\n';
}

// ---- layout ----------------------------------------------------------------

// Breaks lines at spaces so that they fit width (the text is changed in place).
void wrapText(font_t *font, char *text, int width)
{
    const char *p = text;
    int64_t lineWidth = 0;
    char *lastSpace = nullptr;
    while (*p) {
        char *at = const_cast<char *>(p);
        const unsigned c = fnt_next_char(&p);
        if (c == '\n') {
            lineWidth = 0;
            lastSpace = nullptr;
            continue;
        }
        if (c == ' ') {
            if (lineWidth > width) {
                *at = '\n';
                lineWidth = 0;
                lastSpace = nullptr;
                continue;
            }
            lastSpace = at;
        } else {
            const fchar_t *g = glyphFor(font, c);
            const int64_t right = g ? std::max<int64_t>(g->ax, int64_t(g->ox) + g->w) : 0;
            if (lineWidth + right > width && lastSpace != nullptr) {
                *lastSpace = '\n';
                p = lastSpace + 1;
                lineWidth = 0;
                lastSpace = nullptr;
                continue;
            }
        }
        lineWidth += advanceOf(font, c);
    }
}

int countLineFeeds(const char *text)
{
    int n = 0;
    for (; *text; ++text)
        n += *text == '\n';
    return n;
}

inline dword loadPixel(const byte *p)
{
    dword v;
    memcpy(&v, p, 4);
    return v;
}

inline void storePixel(byte *p, dword v)
{
    memcpy(p, &v, 4);
}

// Two 8-bit lanes (bits 0..7 and 16..23): each times a / 255, rounded.
inline dword mulDiv255Lanes(dword lanes, dword a)
{
    const dword t = lanes * a + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Two 8-bit lanes: each times f / 256, rounded down.
inline dword mulShift8Lanes(dword lanes, dword f)
{
    return ((lanes * f) >> 8) & 0x00FF00FFu;
}

} // namespace

// ---- public interface --------------------------------------------------------

unsigned fnt_next_char(const char **pp)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(*pp);
    const unsigned lead = *p;
    if (lead == 0)
        return 0;
    ++p;
    unsigned c = lead;
    int more = 0;
    if (lead < 0x80)
        more = 0;
    else if ((lead & 0xE0) == 0xC0)
        more = 1, c = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        more = 2, c = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        more = 3, c = lead & 0x07;
    else if ((lead & 0xFC) == 0xF8)
        more = 4, c = lead & 0x03;
    else if ((lead & 0xFE) == 0xFC)
        more = 5, c = lead & 0x01;
    else { // a stray continuation byte, 0xFE or 0xFF
        while ((*p & 0xC0) == 0x80)
            ++p;
        *pp = reinterpret_cast<const char *>(p);
        return '?';
    }
    for (; more > 0 && (*p & 0xC0) == 0x80; --more, ++p)
        c = c << 6 | (*p & 0x3F);
    *pp = reinterpret_cast<const char *>(p);
    return c;
}

font_t *Fnt_Get(const char *name)
{
    return Fnt_LoadFont(name);
}

font_t *Fnt_LoadFont(const char *name)
{
    if (name == nullptr)
        return nullptr;
    if (strncmp(name, "ft:", 3) == 0)
        return loadScalable(name + 3);
    char path[256];
    if (snprintf(path, sizeof path, "font/%s.font", name) >= int(sizeof path))
        return nullptr;
    return fnt_load_file_font(path, name);
}

font_t *fnt_load_file_font(const char *path, const char *name)
{
    uint64_t length = 0;
    FILE *f = regularFileOpen(path, &length);
    if (f == nullptr)
        return nullptr;
    byte *head = static_cast<byte *>(malloc(FILE_HEADER));
    font_t *font = static_cast<font_t *>(calloc(1, sizeof(font_t)));
    bool ok = head != nullptr && font != nullptr && fread(head, 1, FILE_HEADER, f) == FILE_HEADER &&
              (memcmp(head, "FNT2", 4) == 0 || memcmp(head, "FNT3", 4) == 0);
    if (ok) {
        snprintf(font->name, sizeof font->name, "%s", name ? name : "");
        for (int c = 0; c < 256; ++c) {
            const byte *rec = head + 4 + c * 24;
            fchar_t &g = font->ch[c];
            g.ax = int16_t(le32(rec));
            g.ox = int16_t(le32(rec + 4));
            g.oy = int16_t(le32(rec + 8));
            g.w = uint16_t(le32(rec + 12));
            g.h = uint16_t(le32(rec + 16));
            g.offset = le32(rec + 20);
        }
        font->ay = font->sy = int(le32(head + 4 + 256 * 24));
        font->data_sz = le32(head + 8 + 256 * 24);
        // The data size comes from the file: it must be there before we allocate it.
        ok = font->data_sz <= length - FILE_HEADER;
        for (const fchar_t &g : font->ch)
            ok = ok && uint64_t(g.offset) + uint64_t(g.w) * g.h <= font->data_sz;
    }
    if (ok && font->data_sz > 0) {
        font->data = static_cast<byte *>(malloc(font->data_sz));
        ok = font->data != nullptr && fread(font->data, 1, font->data_sz, f) == font->data_sz;
    }
    fclose(f);
    free(head);
    if (!ok) {
        if (font != nullptr)
            freeFont(font);
        return nullptr;
    }
    for (fchar_t &g : font->ch)
        g.data = font->data ? font->data + g.offset : nullptr;
    return font;
}

void Fnt_CloseFont(font_t *font)
{
    if (font != nullptr)
        freeFont(font);
}

int Fnt_MeasureText(font_t *font, const char *text, int *h)
{
    if (h != nullptr)
        *h = font ? font->ay : 0;
    if (font == nullptr || text == nullptr)
        return 0;
    int64_t width = 0;
    unsigned prev = NO_CHAR;
    for (unsigned c; !endsLine(c = fnt_next_char(&text)); prev = c)
        width += kerning(font, prev, c) + advanceOf(font, c);
    return int(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX));
}

int Fnt_FitText(font_t *font, const char *text, int maxw)
{
    if (font == nullptr || text == nullptr)
        return 0;
    // Kerning may be negative, so a longer prefix can be narrower: every
    // prefix is measured once, in one pass.
    const char *start = text, *p = text;
    int best = 0;
    int64_t width = 0;
    unsigned prev = NO_CHAR;
    for (unsigned c; !endsLine(c = fnt_next_char(&p)); prev = c) {
        width += kerning(font, prev, c) + advanceOf(font, c);
        if (width <= maxw)
            best = int(p - start);
    }
    return best;
}

int fnt_get_num_chars_we(font_t *font, const char *text, int maxw)
{
    if (font == nullptr || text == nullptr)
        return 0;
    const int e = ellipsisWidth(font);
    int chars = 0;
    for (const char *q = text; !endsLine(fnt_next_char(&q));)
        ++chars;
    int k = 0;
    int64_t width = 0;
    unsigned prev = NO_CHAR;
    const char *p = text;
    while (k < chars - 1) {
        const unsigned c = fnt_next_char(&p);
        const int64_t next = width + kerning(font, prev, c) + advanceOf(font, c);
        if (next + kerning(font, c, ELLIPSIS) + e > maxw)
            break;
        width = next;
        prev = c;
        ++k;
    }
    return k;
}

dword fnt_blend_normal(dword d, dword c, unsigned a)
{
    if (a == 0)
        return d;
    if (a >= 255)
        return (d & 0xFF000000u) | (c & 0x00FFFFFFu);
    // d + (a + 1)(c - d) / 256 in each colour byte, two bytes per 32-bit lane.
    const dword f = a + 1;
    const dword rb =
        ((d & 0x00FF00FFu) + ((((c & 0x00FF00FFu) - (d & 0x00FF00FFu)) * f) >> 8)) & 0x00FF00FFu;
    const dword g =
        ((d & 0x0000FF00u) + ((((c & 0x0000FF00u) - (d & 0x0000FF00u)) * f) >> 8)) & 0x0000FF00u;
    return (d & 0xFF000000u) | rb | g;
}

dword fnt_blend_premultiplied(dword d, dword c, unsigned a)
{
    if (a == 0)
        return d;
    if (a >= 255)
        return c;
    const dword ia = 256 - a;
    const dword rb = mulDiv255Lanes(c & 0x00FF00FFu, a) + mulShift8Lanes(d & 0x00FF00FFu, ia);
    // Green and alpha: the colour's green scaled, the coverage itself as alpha.
    const dword ga = (mulDiv255Lanes((c >> 8) & 0xFFu, a) | a << 16) +
                     mulShift8Lanes((d >> 8) & 0x00FF00FFu, ia);
    return rb | ga << 8;
}

dword fnt_blend_coverage(dword d, unsigned a)
{
    const dword alpha = std::min<dword>(255, (d >> 24) + a);
    return (d & 0x00FFFFFFu) | alpha << 24;
}

void fnt_RenderChar(image_t *img, const rect_t *box, int x, int y, const fchar_t *glyph,
                    const byte *color)
{
    if (img == nullptr || box == nullptr || glyph == nullptr || glyph->data == nullptr)
        return;
    // The glyph's rows and columns that fall inside the box and the image.
    const int64_t left = std::max<int64_t>({0, -int64_t(x), -(int64_t(box->x) + x)});
    const int64_t top = std::max<int64_t>({0, -int64_t(y), -(int64_t(box->y) + y)});
    const int64_t right = std::min<int64_t>(
        {int64_t(glyph->w), int64_t(box->w) - x, int64_t(img->w) - int64_t(box->x) - x});
    const int64_t bottom = std::min<int64_t>(
        {int64_t(glyph->h), int64_t(box->h) - y, int64_t(img->h) - int64_t(box->y) - y});
    dword c = 0;
    if (color != nullptr)
        memcpy(&c, color, 4);
    for (int64_t r = top; r < bottom; ++r) {
        const byte *cov = glyph->data + size_t(r) * glyph->w;
        byte *row = img->data + (int64_t(box->y) + y + r) * int64_t(img->stride) +
                    (int64_t(box->x) + x) * 4;
        for (int64_t k = left; k < right; ++k) {
            const unsigned a = cov[k];
            byte *px = row + k * 4;
            if (color == nullptr)
                storePixel(px, fnt_blend_coverage(loadPixel(px), a));
            else if (a != 0)
                storePixel(px, img->prea ? fnt_blend_premultiplied(loadPixel(px), c, a)
                                         : fnt_blend_normal(loadPixel(px), c, a));
        }
    }
}

void Fnt_RenderText(image_t *dst_img, const rect_t *dst_rect, font_t *font, const char *text,
                    dword color, dword, dword flags)
{
    if (dst_img == nullptr || font == nullptr || text == nullptr)
        return;
    rect_t box = dst_rect ? *dst_rect : rect_t{0, 0, dst_img->w, dst_img->h};
    if (box.w <= 0 || box.h <= 0)
        return;
    char *wrapped = nullptr;
    if ((flags & FNT_WRAP) && *text) {
        wrapped = strdup(text);
        if (wrapped != nullptr) {
            wrapText(font, wrapped, box.w);
            text = wrapped;
        }
    }
    int64_t y0 = 0;
    if (flags & (FNT_VCENTER | FNT_BOTTOM)) {
        const int64_t block =
            font->sy + ((flags & FNT_MULTILINE) ? int64_t(font->ay) * countLineFeeds(text) : 0);
        y0 = box.h - block;
        if (flags & FNT_VCENTER)
            y0 = (y0 + 1) / 2;
        if (y0 < 0 && !(flags & FNT_KEEP_NEGATIVE_Y))
            y0 = 0;
    }
    int64_t penStart = 0;
    if (box.x < 0) {
        penStart = box.x;
        box.w += box.x;
        box.x = 0;
    }
    if (box.y < 0) {
        y0 += box.y;
        box.h += box.y;
        box.y = 0;
    }
    box.w = int(std::min<int64_t>(box.w, int64_t(dst_img->w) - box.x));
    box.h = int(std::min<int64_t>(box.h, int64_t(dst_img->h) - box.y));
    if (box.w <= 0 || box.h <= 0) {
        free(wrapped);
        return;
    }
    byte colorBytes[4];
    memcpy(colorBytes, &color, 4);
    const byte *col = (flags & FNT_COVERAGE) ? nullptr : colorBytes;

    const char *p = text;
    for (;;) {
        const int64_t lineWidth = Fnt_MeasureText(font, p, nullptr);
        const int64_t room = box.w - penStart;
        int64_t x = penStart;
        int64_t budget = -1; // unlimited
        const bool aligned = (flags & (FNT_CENTER | FNT_RIGHT)) != 0;
        if (!aligned || ((flags & FNT_WIDE_LEFT) && lineWidth > room)) {
            if ((flags & FNT_ELLIPSIS) && lineWidth > room)
                budget = fnt_get_num_chars_we(font, p, int(std::min<int64_t>(room, INT32_MAX)));
        } else if (flags & FNT_CENTER) {
            x = penStart + (box.w - lineWidth) / 2;
        } else {
            x = penStart + box.w - lineWidth;
        }
        unsigned prev = NO_CHAR;
        unsigned c;
        while (budget != 0) {
            c = fnt_next_char(&p);
            if (c == 0 || (c == '\n' && (flags & FNT_MULTILINE)))
                break;
            x += kerning(font, prev, c);
            const fchar_t *g = glyphFor(font, c);
            if (g != nullptr && x > INT32_MIN / 2 && x < INT32_MAX / 2) {
                fnt_RenderChar(dst_img, &box, int(x + g->ox), int(y0 + g->oy), g, col);
                x += g->ax;
            }
            prev = c;
            if (budget > 0 && --budget == 0 && prev != NO_CHAR) {
                x += kerning(font, prev, ELLIPSIS);
                const fchar_t *e = glyphFor(font, isTrueType(font) ? ELLIPSIS : 0);
                if (e != nullptr && x < INT32_MAX / 2)
                    fnt_RenderChar(dst_img, &box, int(x + e->ox), int(y0 + e->oy), e, col);
            }
        }
        if (budget == 0) { // skip the rest of the line
            do
                c = fnt_next_char(&p);
            while (c != 0 && !(c == '\n' && (flags & FNT_MULTILINE)));
        }
        if (c == 0)
            break;
        y0 += font->ay;
    }
    free(wrapped);
}
