// Stand-in for IIntercomHardware: one 96 x 64 display. Records indicator
// settings and, like the OLED packing, reads every pixel of each drawn frame.
#pragma once

#include "IIntercomHardware.h"

#include <cstdint>
#include <utility>
#include <vector>

class RecordingHardware : public IIntercomHardware
{
  public:
    static constexpr int WIDTH = 96;
    static constexpr int HEIGHT = 64;

    unsigned GetDisplayCount() override { return 1; }
    unsigned GetDisplayWidth(unsigned) override { return WIDTH; }
    unsigned GetDisplayHeight(unsigned) override { return HEIGHT; }
    void DrawDisplay(unsigned, const TesselGraphics::Pixel *pixels) override
    {
        unsigned lit = 0;
        for (int i = 0; i < WIDTH * HEIGHT; ++i)
            lit += (pixels[i].px & 0x00FFFFFF) != 0;
        lastLit = lit;
        ++frames;
    }
    void SetIndicator(unsigned id, unsigned state) override { indicators.emplace_back(id, state); }
    void ScanForHarwareEvents() override {}

    // Change listener for a VirtualDisplay whose context is a Screen.
    struct Screen {
        RecordingHardware *hw;
        TesselGraphics::VirtualDisplay *disp;
    };
    static void onDisplayChange(void *ctx)
    {
        auto *s = static_cast<Screen *>(ctx);
        s->hw->DrawDisplay(0, s->disp->vdbuf());
    }

    unsigned frames = 0;
    unsigned lastLit = 0;
    std::vector<std::pair<unsigned, unsigned>> indicators;
};
