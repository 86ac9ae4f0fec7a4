// panelui: the front-panel daemon. A controller writes command lines to its
// standard input and reads event lines from its standard output; one select()
// loop serves standard input, the button and encoder devices and the LED
// blink timer.
#include "main.h"
#include "GraphicsCommandProcessor.h"
#include "HardwareIO.h"
#include "IntercomBeltpack.h"
#include "fp_app.h"
#include "fp_display.h"
#include "fp_input.h"
#include "fp_keys.h"
#include "fp_leds.h"
#include "fp_set.h"
#include "fp_test.h"
#include "ibp_gpio.h"
#include "ibp_micGain.h"
#include "la_utility.h"

#include <cstdio>
#include <sys/select.h>
#include <syslog.h>

using TesselGraphics::GraphicsCommandProcessor;
using TesselGraphics::VirtualDisplay;

namespace
{

char mInBuf[IBFP_INBUF_SIZE];
ibfp_inCtrl mInCtrl;

class InputLines : public IInputSink
{
  public:
    explicit InputLines(GraphicsCommandProcessor *cmdProc) : m_cmdProc(cmdProc) {}
    void onLine(char *line, int len) override { processInput(m_cmdProc, line, len); }
    bool switchRequested() override { return fpTestModeRequested(); }

  private:
    GraphicsCommandProcessor *m_cmdProc;
};

void sendStartMsg()
{
    const DisplayInfo &screen = hardwareDisplay()->info;
    sendOutput("OnFpId(\"%s\",%d,%d,%d)\n", "beltpack", 1, screen.width, screen.height);
}

// Returns READ_END when standard input has ended, READ_TESTMODE for the switch.
int fpApp_main(GraphicsCommandProcessor *cmdProc)
{
    InputLines lines(cmdProc);
    readInputInit(&mInCtrl, mInBuf);
    int timeoutMs = 0;
    for (;;) {
        fd_set readSet;
        FD_ZERO(&readSet);
        int maxFd = miInputFd;
        fpInputsAddToReadSet(&readSet, &maxFd);
        FD_SET(miInputFd, &readSet);
        timeval tv = laut_msToTimeval(timeoutMs);
        int n = select(maxFd + 1, &readSet, nullptr, nullptr, timeoutMs > 0 ? &tv : nullptr);
        int result = READ_WAIT;
        if (n > 0) {
            fpInputsService(&readSet);
            if (FD_ISSET(miInputFd, &readSet))
                result = readInput(&mInCtrl, miInputFd, lines);
        }
        timeoutMs = fpLedsBlinkManager();
        if (timeoutMs < 0)
            timeoutMs = 0;
        if (result != READ_WAIT)
            return result;
    }
}

void shutdownApp(GraphicsCommandProcessor *cmdProc)
{
    initializeFpOutputs(cmdProc);
    if (miTestMode)
        fpTest_drawExit(cmdProc);
    if (miPrint != 0)
        fpLog(LOG_INFO, "%s closing app.", FP_APP_NAME);
    fpInputsClose();
    fpLedsClose();
    gpioCloseAll();
    ibp_micGain_close();
    fpGfxCopyClose();
}

} // namespace

int panelui_main(int argc, char **argv)
{
    fpEnsureStdDescriptors();
    setlinebuf(stdout);
    openlog(FP_APP_NAME, LOG_CONS, LOG_USER);
    int status = fpParseOptions(argc, argv);
    if (status >= 0)
        return status;

    gpioOpenAll();
    ibp_micGain_init();
    rencInit();
    btnInit();
    fpInputsOpen();
    fpLedsOpen();

    IntercomBeltpack beltpack;
    MyHarwareEventHandler events;
    beltpack.RegisterEventCallback(&events);
    VirtualDisplay display(hardwareDisplay()->info.width, hardwareDisplay()->info.height, nullptr);
    VirtualDisplay *displays[1] = {&display};
    VirtualDisplayInfo info = {&beltpack, &display, 0};
    display.onChange(onDisplayChange, &info);
    {
        GraphicsCommandProcessor cmdProc(displays, 1, &beltpack);
        initializeFpOutputs(&cmdProc);
        if (miTestMode) {
            fpTest_main(&cmdProc);
        } else {
            sendStartMsg();
            sendInitialFpState();
            if (fpApp_main(&cmdProc) == READ_TESTMODE) {
                miTestMode = 1;
                initializeFpOutputs(&cmdProc);
                fpTest_main(&cmdProc);
            }
        }
        shutdownApp(&cmdProc);
    }
    closelog();
    return 0;
}
