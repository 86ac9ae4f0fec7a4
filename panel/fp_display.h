// panelui's OLED screen: the glue from the 96 x 64 virtual display to the
// hardware, the screen reset of start-up and shutdown, and the contrast.
#pragma once

#include "IntercomBeltpack.h"

namespace TesselGraphics
{
class GraphicsCommandProcessor;
}

// Context of the physical display's change listener.
struct VirtualDisplayInfo {
    IntercomBeltpack *icomBeltpack;
    TesselGraphics::VirtualDisplay *disp;
    unsigned index;
};

// Change listener of the physical display: hands its pixels to the hardware.
void onDisplayChange(void *ctx);

// Contrast step 0..10 of the display (a bad step, negative ones too, is step 5).
void displaySetContrastStep(int step);

// "clear 0" and "flush 0" through the interpreter.
void clearAll(TesselGraphics::GraphicsCommandProcessor *cmdProc);

// LEDs off, panel variant from the boot environment, cleared screen, default
// contrast: the state at start-up, at the switch to the test mode and at shutdown.
void initializeFpOutputs(TesselGraphics::GraphicsCommandProcessor *cmdProc);
