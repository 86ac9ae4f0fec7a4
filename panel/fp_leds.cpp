#include "fp_leds.h"

#include "fp_app.h"

#include <syslog.h>

fp_ledGrp mLedGrp;

namespace
{

constexpr int FIRST_LED_NUM = 9;
// Green and red LED index by LED number 9..12.
const int mLedPairs[4][2] = {{4, 5}, {6, 7}, {2, 3}, {0, 1}};

int ledIdx(const char *who, int iLedNum, int colorSlot, int color)
{
    const int slot = iLedNum - FIRST_LED_NUM;
    if (slot < 0 || slot > 3) {
        if (miPrint > 0)
            fpLog(LOG_ERR, "%s BAD LED Keycode=%d", who, iLedNum);
        return -1;
    }
    const int idx = mLedPairs[slot][colorSlot];
    if (miPrint > 1 && ledGetColor(&mLedGrp, idx) != color)
        fpLog(LOG_DEBUG, "%s BtnKeycode=%d, led[%d], COLOR MISMATCH=%d\n", who, iLedNum, idx,
              ledGetColor(&mLedGrp, idx));
    return idx;
}

} // namespace

int btnGreenLedIdx(int iLedNum)
{
    return ledIdx(__func__, iLedNum, 0, FP_LED_GREEN);
}

int btnRedLedIdx(int iLedNum)
{
    return ledIdx(__func__, iLedNum, 1, FP_LED_RED);
}

void fpLedsOpen()
{
    ledBuildAll(&mLedGrp);
    ledOpenAll(&mLedGrp);
}

void fpLedsAllOff()
{
    for (int i = 0; i < FP_LED_MAX; i++)
        ledSetState(&mLedGrp, i, FP_LED_OFF);
}

int fpLedsBlinkManager()
{
    return ledSwBlinkManager(&mLedGrp);
}

void fpLedsClose()
{
    ledCloseAll(&mLedGrp);
}
