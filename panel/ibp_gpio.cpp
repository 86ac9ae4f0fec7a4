#include "ibp_gpio.h"

#include "fp_devops.h"
#include "la_gpio.h"

#include <cstdio>

namespace
{

ibp_gpio mGpio[miGpioNum] = {
    {254, -1, "Power LED", 1, -1, -1},
    {9, -1, "Vibration Motor", 1, -1, -1},
    {105, -1, "Mic ADC Reset_N", 2, -1, -1},
    {255, -1, "OLED Display Reset_N", 2, -1, -1},
};

bool validOpen(int iIdx)
{
    return iIdx >= 0 && iIdx < miGpioNum && mGpio[iIdx].iFd >= 0;
}

// A line whose value file failed: its descriptor is closed (not only
// forgotten), so failures do not pile up open files.
void markClosed(ibp_gpio &g)
{
    fpDevops()->close(fpDevops(), g.iFd);
    g.iFd = -1;
    g.iCurrLevel = -1;
}

bool openEntry(ibp_gpio &g)
{
    g.iFd = lagp_openGpio(g.iSysfsNum, g.iDirection);
    if (g.iFd < 0) {
        // Left exported by an earlier run: release it and try once more.
        lagp_closeGpio(g.iSysfsNum, -1);
        g.iFd = lagp_openGpio(g.iSysfsNum, g.iDirection);
    }
    if (g.iFd < 0)
        return false;
    if (g.iDirection == 1 || g.iDirection == 2) {
        g.iInitLevel = g.iCurrLevel = g.iDirection == 2 ? 1 : 0;
        return true;
    }
    const int level = lagp_readGpio(g.iFd);
    if (level < 0) {
        markClosed(g);
        return false;
    }
    g.iInitLevel = g.iCurrLevel = level;
    return true;
}

} // namespace

int gpioOpenAll()
{
    int failures = 0;
    for (ibp_gpio &g : mGpio)
        if (!openEntry(g))
            ++failures;
    return -failures;
}

int gpioCloseAll()
{
    for (ibp_gpio &g : mGpio) {
        if (g.iFd < 0)
            continue;
        lagp_closeGpio(g.iSysfsNum, g.iFd);
        g.iFd = -1;
    }
    return 0;
}

int gpioSetLevel(int iIdx, int iLevel)
{
    if (!validOpen(iIdx))
        return -1;
    ibp_gpio &g = mGpio[iIdx];
    if (lagp_writeGpio(g.iFd, iLevel != 0 ? 1 : 0) < 0) {
        markClosed(g);
        return -1;
    }
    g.iCurrLevel = iLevel;
    return 0;
}

int gpioGetLevel(int iIdx)
{
    if (!validOpen(iIdx))
        return -1;
    ibp_gpio &g = mGpio[iIdx];
    if (g.iDirection == 1 || g.iDirection == 2)
        return g.iCurrLevel;
    const int level = lagp_readGpio(g.iFd);
    if (level < 0) {
        markClosed(g);
        return -1;
    }
    g.iCurrLevel = level;
    return level;
}

void gpioDumpData(int iIdx)
{
    if (iIdx == -1)
        fprintf(stderr, "Num GPIOs = %d\n", miGpioNum);
    for (int i = 0; i < miGpioNum; i++) {
        if (iIdx != -1 && iIdx != i)
            continue;
        const ibp_gpio &g = mGpio[i];
        fprintf(stderr, "GPIO[%d] data: Name=%s, number=%d\n", i, g.strName, g.iSysfsNum);
        fprintf(stderr, "  FD=%d,Dir=%d,Lvl: Curr=%d,Init=%d\n", g.iFd, g.iDirection, g.iCurrLevel,
                g.iInitLevel);
        fprintf(stderr, "  Get Level=%d\n", gpioGetLevel(i));
    }
}

const ibp_gpio *gpioEntry(int iIdx)
{
    return iIdx >= 0 && iIdx < miGpioNum ? &mGpio[iIdx] : nullptr;
}
