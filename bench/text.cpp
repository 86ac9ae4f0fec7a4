// Text on the 96 x 64 panel display: a bitmap-font line, and TrueType text
// once its glyphs are in the font's cache (the normal case: the same labels
// are drawn again and again) against the first rendering of each glyph.
#include "BuiltinFonts.h"
#include "GrFont.h"
#include "gui_fnt.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace TesselGraphics;

namespace
{

const Pixel kWhite(255, 255, 255, 255);
const char *const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

image_t imageOf(VirtualDisplay &d)
{
    image_t img = {};
    img.w = d.width();
    img.h = d.height();
    img.stride = 4 * d.width();
    img.data = reinterpret_cast<byte *>(d.vdbuf());
    return img;
}

// DejaVuSans at 18 px; Fnt_Get finds faces under font/ of the working
// directory, so the benchmark works in a scratch folder with a link there.
font_t *openFace(benchmark::State &state)
{
    char dir[] = "/tmp/bench_text.XXXXXX";
    font_t *f = nullptr;
    if (access(kDejaVuSans, R_OK) == 0 && mkdtemp(dir) != nullptr) {
        const std::string font = std::string(dir) + "/font", link = font + "/Sans";
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr && mkdir(font.c_str(), 0755) == 0 &&
            symlink(kDejaVuSans, link.c_str()) == 0 && chdir(dir) == 0) {
            f = Fnt_Get("ft:Sans:18px");
            if (chdir(cwd) != 0)
                f = nullptr;
        }
        unlink(link.c_str());
        rmdir(font.c_str());
        rmdir(dir);
    }
    if (f == nullptr)
        state.SkipWithError("needs fonts-dejavu-core");
    return f;
}

void BM_BitmapTextLine(benchmark::State &state)
{
    VirtualDisplay d(96, 64, nullptr);
    const Font font(F9x5p);
    const Text text("Channel A: talk 12", kWhite, Pixel(0), font, EORIENT_HORIZONTAL, 1);
    for (auto _ : state) {
        d.drawAt(Position(2, 20), text);
        benchmark::DoNotOptimize(d.vdbuf());
    }
}
BENCHMARK(BM_BitmapTextLine);

// Renders the texts, in turn, on each iteration.
void renderTrueTypeLines(benchmark::State &state, std::initializer_list<const char *> texts)
{
    font_t *f = openFace(state);
    if (f == nullptr)
        return;
    VirtualDisplay d(96, 64, nullptr);
    image_t img = imageOf(d);
    for (auto _ : state) {
        for (const char *text : texts)
            Fnt_RenderText(&img, nullptr, f, text, 0xFFFFFF, 0, 181);
        benchmark::DoNotOptimize(d.vdbuf());
    }
    Fnt_CloseFont(f);
}

void BM_TrueTypeCachedLine(benchmark::State &state)
{
    renderTrueTypeLines(state, {"Main Menu"});
}
BENCHMARK(BM_TrueTypeCachedLine);

// Every glyph rendered by FreeType: two texts whose codes share their low
// bytes (A/U+0141, ...) evict each other from the cache each time.
void BM_TrueTypeUncachedLine(benchmark::State &state)
{
    renderTrueTypeLines(state, {"Menu", "\xC5\x8D\xC5\xA5\xC5\xAE\xC5\xB5"});
}
BENCHMARK(BM_TrueTypeUncachedLine);

} // namespace

BENCHMARK_MAIN();
