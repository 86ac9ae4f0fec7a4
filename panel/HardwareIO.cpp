#include "HardwareIO.h"

#include "TrulyOLED1M4012.h"

namespace
{
int iFirstTime = 1;
}

void hardwareWriteFrameToDisplay(unsigned char *frameData)
{
    if (iFirstTime && OLEDintf_init() == 0)
        iFirstTime = 0;
    OLEDintf_write(0, frameData);
}

void hardwareCloseDisplay()
{
    OLEDintf_close();
    iFirstTime = 1;
}

bool hardwareScanForKeyEvents(int *, int *, int *)
{
    return false;
}
