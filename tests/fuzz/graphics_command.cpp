// Feeds arbitrary text to the graphics interpreter, one command per line, with a
// fresh interpreter and a 96 x 64 display (with a listener) per input.
#include "GraphicsCommandProcessor.h"
#include "RecordingHardware.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

using namespace TesselGraphics;

namespace
{

FILE *nullOutput()
{
    static FILE *out = fopen("/dev/null", "w");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RecordingHardware hw;
    VirtualDisplay screen(96, 64, nullptr);
    RecordingHardware::Screen ctx{&hw, &screen};
    screen.onChange(RecordingHardware::onDisplayChange, &ctx);
    VirtualDisplay *disp[1] = {&screen};
    GraphicsCommandProcessor gp(disp, 1, &hw);
    gp.setOutput(nullOutput());

    std::string line;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            gp.processCommand(line.c_str());
            line.clear();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    return 0;
}
