// ".fnt" bitmap fonts come from outside: any byte string must give either a
// refusal or a font whose every glyph can be measured and drawn, at any
// position, without leaving the font data or the pixel array.
#include "GrFont.h"
#include "fuzz_file.h"

using namespace TesselGraphics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Font font;
    if (!font.loadFromFile(fuzzFile(data, size)))
        return 0;
    static Pixel pixels[16 * 12];
    DisplayBuffer vdb(pixels, Size(16, 12));
    const Position corners[] = {{0, 0}, {-3, -4}, {14, 10}, {200, 200}, {-70, 5}};
    for (int ch = 0; ch < 256; ++ch)
        for (const Position &at : corners) {
            Position pos = at;
            font.drawChar(ch, vdb, pos, EOrientation(ch & 1), 1, Pixel(0xFFFFFFFF),
                          Pixel(0xFF000000));
        }
    char text[256];
    for (int i = 0; i < 255; ++i)
        text[i] = char(i + 1);
    text[255] = 0;
    return font.textFit(text, 1, 40, "..") + font.textLength(text, 1) > INT32_MAX ? 1 : 0;
}
