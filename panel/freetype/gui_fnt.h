// gui_fnt: anti-aliased UTF-8 text drawn into 32-bit BGRA images. A font is a
// scalable face rasterised by FreeType ("ft:FILE[:SIZE]", FILE under font/) or
// a pre-rendered 8-bit coverage font ("NAME", read from font/NAME.font). Text
// is measured, cut with an ellipsis, wrapped at spaces, aligned, kerned and
// blended into the image glyph by glyph; rendered TrueType glyphs are cached
// in the font, one slot per low byte of the character code.
//
// Font files are opened only when they are regular files, and every size
// taken from a ".font" file is checked against the file's length before
// anything is allocated.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

typedef uint32_t dword;
typedef uint8_t byte;

struct rect_t {
    int x, y, w, h;
};

// Pixels are 4 bytes each: blue, green, red, alpha. Only prea, w, h, stride
// and data are read here.
struct image_t {
    char name[64];
    dword hash;
    image_t *next;
    int alpha;
    int prea; // the pixels hold premultiplied alpha
    int w, h;
    int stride; // bytes per row
    void *hwbuf;
    byte *data;
};

struct fchar_t {
    int16_t ax;    // advance
    int16_t ox;    // left edge of the bitmap from the pen
    int16_t oy;    // top edge of the bitmap from the top of the line
    uint16_t w, h; // bitmap size
    dword offset;  // file font: offset in the glyph data; TrueType: the code held
    byte *data;    // w x h coverage bytes, 0 transparent .. 255 opaque
};

struct font_t {
    fchar_t ch[256];
    int ay; // line advance
    int sy; // height of the first line
    // A file font's glyph data. A TrueType font keeps no data here: FreeType
    // reads the face through the open file (see `stream`).
    dword data_sz;
    byte *data;
    FT_Face face;     // none for a file font
    FT_Bitmap bitmap; // conversion of glyphs to 8-bit coverage
    char name[64];
    dword hash;
    font_t *next;
    FT_StreamRec stream; // the face's file, read with pread
};

// Flags of Fnt_RenderText.
enum : dword {
    FNT_CENTER = 0x1,
    FNT_RIGHT = 0x2,
    FNT_VCENTER = 0x4,
    FNT_BOTTOM = 0x8,
    FNT_MULTILINE = 0x10,
    FNT_WRAP = 0x20,
    FNT_COVERAGE = 0x40,
    FNT_WIDE_LEFT = 0x1000,
    FNT_ELLIPSIS = 0x2000,
    FNT_KEEP_NEGATIVE_Y = 0x4000,
};

// A new font of that name (each call loads anew), or null.
font_t *Fnt_Get(const char *name);
font_t *Fnt_LoadFont(const char *name);
// Releases the face, the glyph data, every cached bitmap and the record.
void Fnt_CloseFont(font_t *font);

// Width of the first line of text (advances and kerning); *h receives ay.
int Fnt_MeasureText(font_t *font, const char *text, int *h);
// Bytes of the longest prefix of text's first line that measures at most
// maxw; never splits a character.
int Fnt_FitText(font_t *font, const char *text, int maxw);
// How many leading characters of the first line fit into maxw together with
// a trailing ellipsis.
int fnt_get_num_chars_we(font_t *font, const char *text, int maxw);

void Fnt_RenderText(image_t *dst_img, const rect_t *dst_rect, font_t *font, const char *text,
                    dword color, dword bgColor, dword flags);
// Blends one glyph at (x, y) relative to box (clipped to the box and the
// image); color is 4 bytes blue, green, red, alpha, or null for coverage
// mode (coverage added to the alpha byte).
void fnt_RenderChar(image_t *img, const rect_t *box, int x, int y, const fchar_t *glyph,
                    const byte *color);
