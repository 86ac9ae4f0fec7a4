// The pieces of the front-panel test mode that its unit tests drive one by
// one: fpTest_main is fpTest_begin, then fpTest_pass after each wait for the
// scan interval or a readable button or encoder device.
#pragma once

#include <sys/select.h>

namespace TesselGraphics
{
class GraphicsCommandProcessor;
}

// The test's state as at its start, for the scan interval in force.
void fpTest_begin();
// One pass: the readable devices of readable (none: the interval passed)
// handled, then the exit gesture checked and the screen drawn. False when
// the exit gesture has completed (nothing drawn then).
bool fpTest_pass(TesselGraphics::GraphicsCommandProcessor *cmdProc, const fd_set *readable);
// Passes per LED pattern step for a scan interval (ms).
int fpTest_ledStepPasses(int iScanMs);
