#include "HardwareIO.h"

#include "TrulyOLED1M4012.h"

#include <vector>

namespace
{
// Whether the controller has taken its set-up since the start, a close or a
// failed set-up or reset.
bool mbSetUp = false;
// The last frame sent, to show again after a reset of the controller.
std::vector<unsigned char> mLastFrame;
} // namespace

DisplayController *hardwareDisplay()
{
    // This panel's display, made at first use (also by static initialisers).
    static TrulyOLED1M4012 panelOled;
    return &panelOled.dc;
}

void hardwareWriteFrameToDisplay(const unsigned char *frameData)
{
    DisplayController *dc = hardwareDisplay();
    if (frameData != mLastFrame.data())
        mLastFrame.assign(frameData, frameData + displayFrameBytes(dc->info));
    if (!mbSetUp)
        mbSetUp = dc->setup(dc) == 0;
    dc->write(dc, frameData);
}

void hardwareDisplayAfterReset()
{
    if (mLastFrame.empty()) {
        mbSetUp = false; // the next frame sets it up
        return;
    }
    DisplayController *dc = hardwareDisplay();
    mbSetUp = dc->reset(dc) == 0;
    dc->write(dc, mLastFrame.data());
}

void hardwareCloseDisplay()
{
    DisplayController *dc = hardwareDisplay();
    dc->close(dc);
    mbSetUp = false;
    mLastFrame.clear();
}

bool hardwareScanForKeyEvents(int *, int *, int *)
{
    return false;
}
