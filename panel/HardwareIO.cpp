#include "HardwareIO.h"

#include "TrulyOLED1M4012.h"

#include <cstring>

namespace
{
int iFirstTime = 1;
// The last frame sent, to show again after a reset of the controller.
unsigned char mLastFrame[PanelGeometry::FRAME_BYTES];
bool mbHaveFrame = false;
} // namespace

void hardwareWriteFrameToDisplay(unsigned char *frameData)
{
    if (frameData != mLastFrame) {
        memcpy(mLastFrame, frameData, sizeof mLastFrame);
        mbHaveFrame = true;
    }
    if (iFirstTime && OLEDintf_init() == 0)
        iFirstTime = 0;
    OLEDintf_write(0, frameData);
}

void hardwareDisplayAfterReset()
{
    iFirstTime = 1;
    if (mbHaveFrame)
        hardwareWriteFrameToDisplay(mLastFrame);
}

void hardwareCloseDisplay()
{
    OLEDintf_close();
    iFirstTime = 1;
    mbHaveFrame = false;
}

bool hardwareScanForKeyEvents(int *, int *, int *)
{
    return false;
}
