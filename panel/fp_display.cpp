#include "fp_display.h"

#include "HardwareIO.h"
#include "fp_app.h"
#include "fp_leds.h"

#include <syslog.h>

void onDisplayChange(void *ctx)
{
    auto *info = static_cast<VirtualDisplayInfo *>(ctx);
    info->icomBeltpack->DrawDisplay(info->index, info->disp->vdbuf());
}

void displaySetContrastStep(int step)
{
    if (static_cast<unsigned>(step) > 10) {
        if (miPrint > 0)
            fpLog(LOG_ERR, "%s Bad display contrast step %d, use %d\n", __func__, step,
                  FP_DEFAULT_CONTRAST_STEP);
        step = FP_DEFAULT_CONTRAST_STEP;
    }
    DisplayController *dc = hardwareDisplay();
    dc->contrast(dc, miDisplayContrastStepTab[step]);
}

void clearAll(TesselGraphics::GraphicsCommandProcessor *cmdProc)
{
    processGraphicsCommand(cmdProc, "clear 0");
    processGraphicsCommand(cmdProc, "flush 0");
}

void initializeFpOutputs(TesselGraphics::GraphicsCommandProcessor *cmdProc)
{
    fpLedsAllOff();
    hardwareDisplay()->info.variant = getDisplayType() == 1 ? 1 : 0;
    clearAll(cmdProc);
    displaySetContrastStep(FP_DEFAULT_CONTRAST_STEP);
}
