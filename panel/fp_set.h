// The application "set" commands of a: lines: LED states, brightness and
// blinking, display contrast, microphone gain, GPIO outputs, the debug level
// and the switch into the front-panel test mode.
#pragma once

// Checks the ID and the state and drives the hardware; rejections are only
// logged (miPrint > 0), no answer goes back to the controller.
void processSetCommand(int iId, int iState);
// True once "set" 200 asked to switch to the front-panel test mode.
bool fpTestModeRequested();
// Gain code 0..18 of the microphone preamplifier for a requested gain.
unsigned gain2pga2505(int x);
