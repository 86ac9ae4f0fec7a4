#include "GrBmp.h"
#include "GrShape.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace TesselGraphics;

namespace
{

const Pixel kWhite(255, 255, 255, 255);

void BM_LineAcrossScreen(benchmark::State &state)
{
    VirtualDisplay d(96, 64, nullptr);
    Line line(Position(0, 0), Position(95, 63), kWhite);
    for (auto _ : state) {
        d.draw(line);
        benchmark::DoNotOptimize(d.vdbuf());
    }
}
BENCHMARK(BM_LineAcrossScreen);

// The same visible part, from end points four thousand million pixels apart.
void BM_LineFromFarOutside(benchmark::State &state)
{
    VirtualDisplay d(96, 64, nullptr);
    Line line(Position(INT32_MIN, 0), Position(INT32_MAX, 63), kWhite);
    for (auto _ : state) {
        d.draw(line);
        benchmark::DoNotOptimize(d.vdbuf());
    }
}
BENCHMARK(BM_LineFromFarOutside);

void BM_FilledRectangle(benchmark::State &state)
{
    VirtualDisplay d(96, 64, nullptr);
    const int32_t extent = int32_t(state.range(0));
    Rectangle rect(Size(extent, extent), kWhite, Pixel(128, 128, 128, 255));
    for (auto _ : state) {
        d.drawAt(Position(0, 0), rect);
        benchmark::DoNotOptimize(d.vdbuf());
    }
}
BENCHMARK(BM_FilledRectangle)->Arg(64)->Arg(INT32_MAX);

void BM_ShapeFullScreen(benchmark::State &state)
{
    static unsigned char mask[96 * 64];
    for (size_t i = 0; i < sizeof mask; ++i)
        mask[i] = (i * 7) % 3 == 0;
    VirtualDisplay d(96, 64, nullptr);
    Shape shape(Position(), Size(96, 64), mask);
    shape.setFg(kWhite);
    for (auto _ : state) {
        d.draw(shape);
        benchmark::DoNotOptimize(d.vdbuf());
    }
}
BENCHMARK(BM_ShapeFullScreen);

// A full-screen 32-bit bitmap, blended by its alpha channel.
void BM_BitmapAlphaFullScreen(benchmark::State &state)
{
    BMP *img = BMP_Create(96, 64, 32);
    for (UINT y = 0; y < 64; ++y)
        for (UINT x = 0; x < 96; ++x)
            BMP_SetPixelRGB(img, x, y, UCHAR(x), UCHAR(y), 200);
    const std::string path = "/tmp/bench_drawables." + std::to_string(getpid()) + ".bmp";
    BMP_WriteFile(img, path.c_str());
    BMP_Free(img);
    Bmp bmp;
    if (!bmp.loadFromFile(path.c_str(), true)) {
        state.SkipWithError("could not write the bitmap");
        return;
    }
    std::remove(path.c_str());
    VirtualDisplay d(96, 64, nullptr);
    for (auto _ : state) {
        d.drawAt(Position(), bmp);
        benchmark::DoNotOptimize(d.vdbuf());
    }
}
BENCHMARK(BM_BitmapAlphaFullScreen);

} // namespace

BENCHMARK_MAIN();
