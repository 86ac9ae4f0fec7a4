// FreeType's own view of a text, for the system tests of utext: the width and
// line metrics of a text at a pixel size, or the panel-sized picture of texts
// drawn at given pen positions (a pixel is lit where the glyph's coverage is
// not 0). Uses FreeType directly, not the renderer under test.
//
//   ft_probe FONT PX measure TEXT             prints "width ay sy"
//   ft_probe FONT PX draw X Y TEXT [X Y TEXT]  prints the screen's rows of '0'/'1'
#include "HardwareIO.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// The panel's screen.
const int W = hardwareDisplay()->info.width, H = hardwareDisplay()->info.height;
FT_Face face;

int kerning(unsigned prev, unsigned c)
{
    if (prev == 0 || !FT_HAS_KERNING(face))
        return 0;
    FT_Vector v{};
    FT_Get_Kerning(face, FT_Get_Char_Index(face, prev), FT_Get_Char_Index(face, c),
                   FT_KERNING_DEFAULT, &v);
    return int(v.x / 64);
}

int measure(const char *text)
{
    int width = 0;
    unsigned prev = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (FT_Load_Char(face, *p, FT_LOAD_DEFAULT) != 0)
            exit(2);
        width += kerning(prev, *p) + int(face->glyph->advance.x / 64);
        prev = *p;
    }
    return width;
}

void draw(std::vector<char> &mask, int x, int y, const char *text)
{
    unsigned prev = 0;
    const int ascender = int(face->size->metrics.ascender / 64);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        x += kerning(prev, *p);
        if (FT_Load_Char(face, *p, FT_LOAD_RENDER) != 0)
            exit(2);
        const FT_GlyphSlot g = face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
            for (unsigned c = 0; c < g->bitmap.width; ++c) {
                const int px = x + g->bitmap_left + int(c);
                const int py = y + ascender - g->bitmap_top + int(r);
                if (g->bitmap.buffer[r * unsigned(g->bitmap.pitch) + c] != 0 && px >= 0 && px < W &&
                    py >= 0 && py < H)
                    mask[size_t(py) * W + size_t(px)] = 1;
            }
        x += int(g->advance.x / 64);
        prev = *p;
    }
}

} // namespace

int main(int argc, char **argv)
{
    FT_Library lib;
    if (argc < 5 || FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, argv[1], 0, &face) != 0)
        return 2;
    const FT_UInt px = FT_UInt(atoi(argv[2]));
    if (FT_Set_Pixel_Sizes(face, px, px) != 0)
        return 2;
    const FT_Size_Metrics &m = face->size->metrics;
    if (strcmp(argv[3], "measure") == 0) {
        printf("%d %d %d\n", measure(argv[4]), int((m.height + 31) >> 6),
               int((m.ascender - m.descender + 31) >> 6));
        return 0;
    }
    if (strcmp(argv[3], "draw") != 0 || (argc - 4) % 3 != 0)
        return 2;
    std::vector<char> mask(W * H, 0);
    for (int i = 4; i + 2 < argc; i += 3)
        draw(mask, atoi(argv[i]), atoi(argv[i + 1]), argv[i + 2]);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
            putchar('0' + mask[size_t(y) * W + size_t(x)]);
        putchar('\n');
    }
    return 0;
}
