// Placeholders for the modules that have not landed yet (see pending.h).
#include "pending.h"

#include "fp_app.h"
#include "fp_display.h"

#include <syslog.h>

int gpioOpenAll()
{
    return 0;
}
int gpioCloseAll()
{
    return 0;
}
void ibp_micGain_init() {}

void fpLedsOpen() {}
void fpLedsAllOff() {}
int fpLedsBlinkManager()
{
    return 0;
}
void fpLedsClose() {}

namespace
{
bool mbTestModeRequest = false;
}

void processSetCommand(int iId, int iState)
{
    if (iId == 200)
        mbTestModeRequest = true;
    else if (iId == 201)
        displaySetContrastStep(iState);
    else if (miPrint > 0)
        fpLog(LOG_ERR, "%s command \"set\" bad ID=%d", __func__, iId);
}

bool fpTestModeRequested()
{
    return mbTestModeRequest;
}

void fpTestMode_run(TesselGraphics::GraphicsCommandProcessor *)
{
    fpLog(LOG_ERR, "%s front-panel test mode not available in this build", __func__);
}

void fpTestMode_drawEnd(TesselGraphics::GraphicsCommandProcessor *) {}
