// panelui's button LEDs: the one LED group, the LED numbers of the protocol
// (key number + 8) and the calls of the main loop.
#pragma once

#include "fp_led.h"

extern fp_ledGrp mLedGrp;

// LED numbers 9..12 (Talk_1, Call_1, Talk_2, Call_2) to the index of their
// green / red LED; -1 for any other number.
int btnGreenLedIdx(int iLedNum);
int btnRedLedIdx(int iLedNum);

// Builds and opens the group.
void fpLedsOpen();
// Every LED off.
void fpLedsAllOff();
// The blink manager: milliseconds until the next phase change, 0 when nothing blinks.
int fpLedsBlinkManager();
void fpLedsClose();
