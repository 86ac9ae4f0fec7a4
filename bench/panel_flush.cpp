// Cost of one OLED flush: packing the 96 x 64 ARGB buffer into the page frame,
// and packing plus the 16 SPI transfers. The transfers need /dev/spidev3.0 and
// 3.1 (bench/panel_flush.sh runs this on the board stand-in); without them that
// benchmark is skipped.
#include "HardwareIO.h"
#include "IntercomBeltpack.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{

std::vector<TesselGraphics::Pixel> testPicture()
{
    const DisplayInfo &info = hardwareDisplay()->info;
    std::vector<TesselGraphics::Pixel> pixels(size_t(info.width * info.height));
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = TesselGraphics::Pixel((i * 2654435761u) & 0x10 ? 0xFFFFFFFFu : 0xFF000000u);
    return pixels;
}

void BM_PackFrame(benchmark::State &state)
{
    auto pixels = testPicture();
    const DisplayInfo &info = hardwareDisplay()->info;
    std::vector<unsigned char> frame(size_t(displayFrameBytes(info)));
    for (auto _ : state) {
        IntercomBeltpack::packFrame(info, pixels.data(), frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackFrame);

bool spiPresent()
{
    for (const char *dev : {"/dev/spidev3.0", "/dev/spidev3.1"}) {
        int fd = open(dev, O_RDWR | O_NONBLOCK);
        if (fd < 0)
            return false;
        close(fd);
    }
    return true;
}

void BM_Flush(benchmark::State &state)
{
    if (!spiPresent()) {
        state.SkipWithError("no /dev/spidev3.0 and 3.1 (run bench/panel_flush.sh as root)");
        return;
    }
    auto pixels = testPicture();
    IntercomBeltpack beltpack;
    beltpack.DrawDisplay(0, pixels.data()); // the first frame sets the controller up
    for (auto _ : state)
        beltpack.DrawDisplay(0, pixels.data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Flush)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
