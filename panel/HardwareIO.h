// The low-level display and scan layer under IntercomBeltpack: the panel's
// display controller, and the frames sent to it.
#pragma once

#include "DisplayController.h"

// The display controller of this panel (a Truly 1M4012 OLED): its info record
// sizes the screen, its operations are the only way to the display.
DisplayController *hardwareDisplay();

// Sends one frame (in the page layout of hardwareDisplay()'s info record) to
// the display; the controller is set up before the first frame that reaches
// it. The frame is kept for hardwareDisplayAfterReset.
void hardwareWriteFrameToDisplay(const unsigned char *frameData);

// The display controller has come out of reset (its reset line was pulsed)
// and lost its set-up and picture: it is set up again and shown the last
// frame once more (with no frame sent yet, the next frame sets it up).
void hardwareDisplayAfterReset();

// Closes the display and returns to the state at start: the next frame sets
// the controller up again.
void hardwareCloseDisplay();

// This panel has no event source behind this path: returns false, writes nothing.
bool hardwareScanForKeyEvents(int *keyNumber, int *keyEvent, int *msecElapsed);
