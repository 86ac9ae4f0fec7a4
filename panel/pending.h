// Calls from panelui's main program into the button, encoder, LED, GPIO,
// microphone-gain, "set" command and test-mode modules. Until each of those
// modules lands, pending.cpp holds a placeholder for its calls; a module that
// lands removes its placeholders from pending.cpp and implements them itself.
#pragma once

#include <sys/select.h>

namespace TesselGraphics
{
class GraphicsCommandProcessor;
}

// GPIO outputs and microphone gain.
int gpioOpenAll();
int gpioCloseAll();
void ibp_micGain_init();

// Buttons and encoders: configure the records (btnInit, rencInit), open the
// devices, add the open ones to the main loop's read set, turn readable
// devices into OnFpKey lines, report the initial button states, close.
void rencInit();
void btnInit();
void fpInputsOpen();
void fpInputsAddToReadSet(fd_set *set, int *maxFd);
void fpInputsService(const fd_set *set);
void sendInitialFpState();
void fpInputsClose();

// Button LEDs: build and open, all off, the blink manager (milliseconds until
// the next blink phase, 0 when nothing blinks), close.
void fpLedsOpen();
void fpLedsAllOff();
int fpLedsBlinkManager();
void fpLedsClose();

// The application "set" command of an a: line.
void processSetCommand(int iId, int iState);
// True once "set" asked to switch to the front-panel test mode.
bool fpTestModeRequested();

// The front-panel test mode; returns when its exit gesture is used.
void fpTestMode_run(TesselGraphics::GraphicsCommandProcessor *cmdProc);
// The screen shown when the test mode has ended.
void fpTestMode_drawEnd(TesselGraphics::GraphicsCommandProcessor *cmdProc);
