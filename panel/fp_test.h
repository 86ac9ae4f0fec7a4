// The front-panel test mode: every button, LED and rotary encoder of the panel
// on the OLED, with LED patterns to step through. It owns the main loop while
// it runs; standard input is drained and dropped, nothing goes to standard
// output. All drawing is graphics commands through the interpreter.
#pragma once

namespace TesselGraphics
{
class GraphicsCommandProcessor;
}

// Runs the test; returns only when its exit gesture (Talk_2 and Call_2 held
// together for 3 s, allowed with -t) completes.
void fpTest_main(TesselGraphics::GraphicsCommandProcessor *cmdProc);
// The attract screen: fully lit and the instructions in turn, about once a second.
void fpTest_drawInactiveDisplay(TesselGraphics::GraphicsCommandProcessor *cmdProc,
                                int iCycleTimeMs);
// The test screen: buttons, LEDs, encoders; steps the LED patterns.
void fpTest_drawActiveDisplay(TesselGraphics::GraphicsCommandProcessor *cmdProc);
// The screen left on the display when the test has ended.
void fpTest_drawExit(TesselGraphics::GraphicsCommandProcessor *cmdProc);
