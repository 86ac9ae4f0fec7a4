#include "fp_set.h"

#include "HardwareIO.h"
#include "fp_app.h"
#include "fp_display.h"
#include "fp_leds.h"
#include "ibp_gpio.h"
#include "ibp_micGain.h"

#include <syslog.h>

namespace
{

bool mbTestModeRequest = false;

// Green and red LED state by "set" state 0..4: dark, green, red, green
// blinking, red blinking.
const int mLedStateTab[5][2] = {
    {FP_LED_OFF, FP_LED_OFF},   {FP_LED_ON, FP_LED_OFF},    {FP_LED_OFF, FP_LED_ON},
    {FP_LED_BLINK, FP_LED_OFF}, {FP_LED_OFF, FP_LED_BLINK},
};

// A state above 4 (negative ones too) is logged and taken as 0.
int ledSetStateRow(int iState)
{
    if (static_cast<unsigned>(iState) > 4) {
        if (miPrint > 0)
            fpLog(LOG_ERR, "%s command \"set\" bad State=%d", "processSetCommand", iState);
        return 0;
    }
    return iState;
}

void setButtonLeds(int iLedNum, int iState)
{
    const int row = ledSetStateRow(iState);
    ledSetState(&mLedGrp, btnGreenLedIdx(iLedNum), mLedStateTab[row][0]);
    ledSetState(&mLedGrp, btnRedLedIdx(iLedNum), mLedStateTab[row][1]);
}

void setAllLeds(int iState)
{
    const int row = ledSetStateRow(iState);
    for (int i = 0; i < FP_LED_MAX; i++)
        ledSetState(&mLedGrp, i,
                    mLedStateTab[row][ledGetColor(&mLedGrp, i) == FP_LED_GREEN ? 0 : 1]);
}

void setDebugLevel(int iId, int iState)
{
    if (static_cast<unsigned>(iState) > 3) {
        if (miPrint > 0)
            fpLog(LOG_ERR, "%s ID=%d, bad value=%d", "processSetCommand", iId, iState);
        return;
    }
    miPrint = iState;
}

// The OLED's reset line: a controller that comes out of reset has lost its
// set-up and picture, so both are sent again.
void setGpio(int iIdx, int iLevel)
{
    const int before = gpioGetLevel(iIdx);
    if (gpioSetLevel(iIdx, iLevel) == 0 && iIdx == GPIO_OLED_RESET && before == 0 && iLevel != 0)
        hardwareDisplayAfterReset();
}

// fn on both LEDs of LED number iLedNum, green first.
template <typename Fn> void bothLeds(int iLedNum, Fn fn)
{
    fn(btnGreenLedIdx(iLedNum));
    fn(btnRedLedIdx(iLedNum));
}

} // namespace

unsigned gain2pga2505(int x)
{
    if (x <= 15)
        return 0;
    if (x >= 71)
        return 18;
    return static_cast<unsigned>((x - 16) / 3);
}

void processSetCommand(int iId, int iState)
{
    if (miPrint > 2)
        fpLog(LOG_DEBUG, "%s Id=%d,State=%d\n", __func__, iId, iState);
    if (iId >= 9 && iId <= 12)
        setButtonLeds(iId, iState);
    else if (iId == 20)
        setAllLeds(iState);
    else if (iId == 200)
        mbTestModeRequest = true;
    else if (iId == 201)
        displaySetContrastStep(iState);
    else if (iId == 202 || iId == 203)
        ledSetBlinkTime(&mLedGrp, iId - 202, iState);
    else if (iId == 204)
        ibp_micGain_setGain(static_cast<int>(gain2pga2505(iState)));
    else if (iId == 299)
        setDebugLevel(iId, iState);
    else if (iId >= 400 && iId <= 403)
        setGpio(iId - 400, iState);
    else if (iId >= 509 && iId <= 512)
        bothLeds(iId - 500, [&](int i) { ledSetBrtStep(&mLedGrp, i, iState); });
    else if (iId == 520)
        for (int i = 0; i < FP_LED_MAX; i++)
            ledSetBrtStep(&mLedGrp, i, iState);
    else if (iId >= 559 && iId <= 562)
        bothLeds(iId - 550, [&](int i) { ledSetBrt(&mLedGrp, i, iState); });
    else if (iId == 570)
        for (int i = 0; i < FP_LED_MAX; i++)
            ledSetBrt(&mLedGrp, i, iState);
    else if (miPrint > 0)
        fpLog(LOG_ERR, "%s command \"set\" bad ID=%d", __func__, iId);
}

bool fpTestModeRequested()
{
    return mbTestModeRequest;
}
