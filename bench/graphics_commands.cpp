// Graphics commands per second through processCommand: single commands of each
// kind and a mixed screen update, on the 96 x 64 display with a listener that
// reads every pixel (as the OLED packing does).
#include "GraphicsCommandProcessor.h"
#include "RecordingHardware.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

using namespace TesselGraphics;

namespace
{

struct Bench {
    RecordingHardware hw;
    VirtualDisplay screen{96, 64, nullptr};
    RecordingHardware::Screen ctx{&hw, &screen};
    VirtualDisplay *disp[1] = {&screen};
    GraphicsCommandProcessor gp{disp, 1, &hw};
    FILE *sink = fopen("/dev/null", "w");

    Bench()
    {
        screen.onChange(RecordingHardware::onDisplayChange, &ctx);
        gp.setOutput(sink);
        gp.processCommand("vdisp 1 96 64");
    }
    ~Bench() { fclose(sink); }
};

void runCommands(benchmark::State &state, const std::vector<const char *> &cmds)
{
    Bench b;
    for (auto _ : state)
        for (const char *c : cmds)
            benchmark::DoNotOptimize(b.gp.processCommand(c));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cmds.size()));
}

struct Case {
    const char *name;
    std::vector<const char *> cmds;
};

const Case kCases[] = {
    {"Set", {"set 3 1"}},
    {"Info", {"info 0"}},
    {"Unknown", {"nosuchword 1 2 3"}},
    {"QuotedWord", {"'fl\\x75sh' 1 0"}},
    {"CopyBlock", {"copy 0 0 0 0 10 0 20 10"}},
    {"CopyWhole", {"copy 0 1"}},
    {"ForcedFlush", {"flush 0 1"}},
    {"VdispCycle", {"vdisp 2 96 64", "vdispd 2"}},
    // A screen update as a controller sends it: compose off-screen, copy, flush.
    {"ScreenUpdate", {"copy 1 0 0 0 0 0 96 16", "copy 0 1", "set 1 1", "flush 0"}},
};

} // namespace

int main(int argc, char **argv)
{
    for (const Case &c : kCases)
        benchmark::RegisterBenchmark(c.name, runCommands, c.cmds);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
