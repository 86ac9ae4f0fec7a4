// The low-level display and scan layer under IntercomBeltpack.
#pragma once

// Sends one 768-byte page frame to the OLED. The controller is set up before
// the first frame that reaches it: until its set-up sequence has gone through,
// every frame tries again, so a display that appears late is still switched on.
void hardwareWriteFrameToDisplay(unsigned char *frameData);

// The OLED controller has come out of reset (its reset line was pulsed) and
// lost its set-up and picture: it is set up again and shown the last frame
// once more (with no frame sent yet, the next frame sets it up).
void hardwareDisplayAfterReset();

// Closes the OLED and returns to the state at start: the next frame sets the
// controller up again.
void hardwareCloseDisplay();

// This panel has no event source behind this path: returns false, writes nothing.
bool hardwareScanForKeyEvents(int *keyNumber, int *keyEvent, int *msecElapsed);
