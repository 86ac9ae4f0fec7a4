// ".font" coverage fonts come from outside: any byte string must give either
// a refusal or a font whose glyphs can all be measured and drawn without
// leaving the glyph data or the image.
#include "fuzz_file.h"
#include "gui_fnt_internal.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    font_t *font = fnt_load_file_font(fuzzFile(data, size), "fuzz");
    if (font == nullptr)
        return 0;
    static uint32_t pixels[24 * 16];
    image_t img = {};
    img.w = 24;
    img.h = 16;
    img.stride = 24 * 4;
    img.data = reinterpret_cast<byte *>(pixels);
    std::string text;
    for (int c = 1; c < 256; c += 7)
        text += char(c);
    text += "\xE2\x80\xA6 a b\nc";
    const dword flagSets[] = {0, 0x1 | 0x4 | 0x10 | 0x20, 0x2 | 0x8 | 0x2000,
                              0x40 | 0x1000 | 0x4000};
    for (dword flags : flagSets) {
        Fnt_RenderText(&img, nullptr, font, text.c_str(), 0xFFFFFFFF, 0, flags);
        const rect_t r = {-5, -7, 20, 30};
        Fnt_RenderText(&img, &r, font, text.c_str(), 0xFF808080, 0, flags);
    }
    img.prea = 1;
    Fnt_RenderText(&img, nullptr, font, text.c_str(), 0x80FFFFFF, 0, 0x2000);
    const int width = Fnt_MeasureText(font, text.c_str(), nullptr);
    Fnt_CloseFont(font);
    return width & 0;
}
