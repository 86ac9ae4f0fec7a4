#include "fp_test.h"
#include "fp_test_internal.h"

#include "GraphicsCommandProcessor.h"
#include "fp_app.h"
#include "fp_display.h"
#include "fp_keys.h"
#include "fp_leds.h"
#include "la_utility.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sys/select.h>
#include <syslog.h>
#include <unistd.h>

using TesselGraphics::GraphicsCommandProcessor;

namespace
{

const char *const TEST_FONT = "F9x5m";
constexpr int EXIT_HOLD_MS = 3000;
constexpr int LED_STEP_MS = 500;
constexpr int ATTRACT_PHASE_MS = 1000;
// Below 1 ms per pass the attract screen counts 10000 passes per phase, as
// if a pass took 0.1 ms; the LED steps count on the same assumption.
constexpr int ZERO_INTERVAL_PHASE_PASSES = 10000;
constexpr int ZERO_INTERVAL_LED_PASSES = 5000;
constexpr int SLOT_CALL_2 = 0;
constexpr int SLOT_TALK_2 = 1;

struct fptest_btnRect_struct {
    int iActive, iX, iY, iW, iH, iLX, iLY;
    const char *cpLabel;
};
struct fptest_ledRect_struct {
    int iActive, iX, iY, iW, iH, iLX, iLY, iGrnIdx, iRedIdx;
};
struct fptest_rencRect_struct {
    int iActive, iX, iY, iW, iH, iLX, iLY;
};

const fptest_btnRect_struct fptestBtnBox[FP_NUM_BUTTONS] = {
    {1, 70, 30, 15, 11, 72, 32, "C2"},  {1, 70, 10, 15, 16, 72, 15, "T2"},
    {1, 34, 8, 27, 11, 36, 10, "Menu"}, {1, 10, 10, 15, 16, 12, 15, "T1"},
    {1, 10, 30, 15, 11, 12, 32, "C1"},  {1, 62, 53, 15, 11, 64, 55, "HP"},
};
const fptest_ledRect_struct fptestLedBox[FP_NUM_BUTTONS] = {
    {1, 62, 30, 9, 11, 64, 32, 0, 1}, {1, 62, 15, 9, 11, 64, 17, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 24, 15, 9, 11, 26, 17, 4, 5}, {1, 24, 30, 9, 11, 26, 32, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
};
const fptest_rencRect_struct fptestRencBox[FP_NUM_ENCODERS] = {
    {1, 0, 20, 9, 11, 2, 22},
    {1, 86, 20, 9, 11, 88, 22},
    {1, 86, 53, 9, 11, 88, 55},
};

struct TestState {
    int iActivityDetected = 0;
    int iExitPending = 0;
    timeval tvExit = {0, 0};
    int iLedTestType = -1;
    int iLedTestCycleCount = 0;
    int iLedTstCount = 1;
    // attract screen
    int iInactiveFirstTime = 1, iCyclesPerState = 1, iCycleCount = 0, iState = 0;
    // test screen
    int iActiveFirstTime = 1, iActivityBar_w = 0;
    // standard input is drained while it is open
    bool bInputOpen = true;
};
TestState mTest;

void gfx(GraphicsCommandProcessor *cmdProc, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void gfx(GraphicsCommandProcessor *cmdProc, const char *fmt, ...)
{
    char cmd[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    processGraphicsCommand(cmdProc, cmd);
}

void whiteText(GraphicsCommandProcessor *cmdProc, int x, int y, const char *text)
{
    gfx(cmdProc, "text 0 %u %u '%s' white", x, y, text);
}

// A box with its label: filled with the label black on white, or an outline
// with the label in white (an empty colour argument: no background).
void labelledBox(GraphicsCommandProcessor *cmdProc, int x, int y, int w, int h, int lx, int ly,
                 const char *label, bool filled)
{
    const char *fg = filled ? "black" : "white", *bg = filled ? "white" : "";
    gfx(cmdProc, "rect 0 %u %u %u %u %s %s", x, y, w, h, "white", bg);
    gfx(cmdProc, "text 0 %u %u '%s' %s %s", lx, ly, label, fg, bg);
}

void drawTitle(GraphicsCommandProcessor *cmdProc)
{
    whiteText(cmdProc, 2, 2, "FRONT");
    whiteText(cmdProc, 36, 2, "PANEL");
    whiteText(cmdProc, 70, 2, "TEST");
}

void drawButton(GraphicsCommandProcessor *cmdProc, int i)
{
    const fptest_btnRect_struct &b = fptestBtnBox[i];
    const fp_btn &btn = mBtnGrp.btn[i];
    const char *label = btn.iActive ? b.cpLabel : "XX";
    labelledBox(cmdProc, b.iX, b.iY, b.iW, b.iH, b.iLX, b.iLY, label,
                btn.iActive && btn.iCurrVal != 0);
}

void drawLed(GraphicsCommandProcessor *cmdProc, int i)
{
    const fptest_ledRect_struct &l = fptestLedBox[i];
    if (!l.iActive)
        return;
    // Lit is what the driver last drove, whether or not the LED's file is open.
    const bool gOpen = ledIsOpen(&mLedGrp, l.iGrnIdx), rOpen = ledIsOpen(&mLedGrp, l.iRedIdx);
    const bool gLit = mLedGrp.led[l.iGrnIdx].iLit, rLit = mLedGrp.led[l.iRedIdx].iLit;
    const char *label = "X";
    bool filled = false;
    if (rLit) {
        label = "R";
        filled = true;
    } else if (gLit) {
        label = rOpen ? "G" : "X";
        filled = true;
    } else if (gOpen && rOpen) {
        label = " ";
    }
    labelledBox(cmdProc, l.iX, l.iY, l.iW, l.iH, l.iLX, l.iLY, label, filled);
}

void drawEncoder(GraphicsCommandProcessor *cmdProc, int i)
{
    const fptest_rencRect_struct &r = fptestRencBox[i];
    char label[4] = "X";
    if (mRenc[i].iFd >= 0)
        snprintf(label, sizeof label, "%01d", mRenc[i].iCurrPos);
    labelledBox(cmdProc, r.iX, r.iY, r.iW, r.iH, r.iLX, r.iLY, label, false);
}

void stepLedPattern()
{
    if (++mTest.iLedTestCycleCount < mTest.iLedTstCount)
        return;
    mTest.iLedTestCycleCount = 0;
    if (mTest.iLedTestType < 0)
        mTest.iLedTestType = 0;
    displaySetContrastStep(ledTestAll(&mLedGrp, mTest.iLedTestType));
}

// ---- input ----

void startExitIfBothHeld(int otherSlot)
{
    const fp_btn &other = mBtnGrp.btn[otherSlot];
    if (other.iActive && other.iCurrVal == 1) {
        mTest.iExitPending = 1;
        laut_gettimeofdayFutureMs(EXIT_HOLD_MS, &mTest.tvExit);
    } else {
        mTest.iExitPending = 0;
    }
}

void handleButtonChange(int slot)
{
    const fp_btn &b = mBtnGrp.btn[slot];
    const bool pressed = b.iCurrVal == 1;
    if (slot == SLOT_CALL_2 && pressed)
        mTest.iLedTestType = mTest.iLedTestType >= 4 ? 0 : mTest.iLedTestType + 1;
    if (miAllowTestExit) {
        if (pressed)
            startExitIfBothHeld(slot == SLOT_CALL_2 ? SLOT_TALK_2 : SLOT_CALL_2);
        else
            mTest.iExitPending = 0;
    }
    if (miPrint > 1 && (slot == SLOT_CALL_2 || miAllowTestExit))
        fpLog(LOG_INFO, "%s Btn[%d],Val=%d,ExitPending=%d\n", "fpTest_main", slot, b.iCurrVal,
              mTest.iExitPending);
}

void handleButtons()
{
    for (int i = 0; i < FP_BTN_MAX; i++) {
        const fp_btn &b = mBtnGrp.btn[i];
        if (!b.iActive)
            continue;
        if (miPrint > 1)
            fpLog(LOG_INFO, "%s Btn[%d] %s %s KeyCode=%d,Ext=%d,Val=%d,ElapsedMs=%d", "fpTest_main",
                  i, b.sName, b.iChange ? "*" : " ", b.iKeyCode, b.iExtKeyCode, b.iCurrVal,
                  b.iElapsedMs);
        if (b.iChange && (i == SLOT_CALL_2 || i == SLOT_TALK_2))
            handleButtonChange(i);
    }
}

void serviceDevices(const fd_set *set)
{
    for (int i = 0; i < FP_RENC_MAX; i++) {
        fp_renc &r = mRenc[i];
        if (r.iFd < 0 || !FD_ISSET(r.iFd, set))
            continue;
        const int steps = rencGetChg(mRenc, i);
        if (steps != 0)
            r.iCurrPos = ((r.iCurrPos + steps) % 10 + 10) % 10;
        if (miPrint > 1)
            fpLog(LOG_INFO, "%s renc[%d] %s %s KeyCode=%d,Ext=%d,Rot=%d,Pos=%d,ElapsedMs=%d",
                  "fpTest_main", i, r.sName, r.iRotSteps != 0 ? "*" : " ", r.iKeyCode,
                  r.iExtKeyCode, r.iRotSteps, r.iCurrPos, r.iElapsedMs);
    }
    if (mBtnGrp.iFd < 0 || !FD_ISSET(mBtnGrp.iFd, set))
        return;
    do {
        if (buttonGetGrpData(&mBtnGrp) > 0)
            handleButtons();
    } while (buttonHasPending(&mBtnGrp));
}

// The controller may go on writing while the test runs: what it sends is read
// and dropped, so it never blocks on a full pipe. At its end the input is no
// longer watched.
void drainInput()
{
    char buf[4096];
    const ssize_t n = read(miInputFd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        mTest.bInputOpen = false;
}

bool inputReady()
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(miInputFd, &set);
    timeval zero = {0, 0};
    return select(miInputFd + 1, &set, nullptr, nullptr, &zero) > 0;
}

// Waits for the next pass: until the scan interval has passed or a button or
// encoder device is readable (true, with the readable ones in *set).
bool waitForPass(fd_set *set)
{
    timeval deadline;
    laut_gettimeofdayFutureMs(static_cast<uint32_t>(miScanEveryNMsec), &deadline);
    for (;;) {
        FD_ZERO(set);
        int maxFd = -1;
        fpInputsAddToReadSet(set, &maxFd);
        const bool devices = maxFd >= 0;
        if (mTest.bInputOpen) {
            FD_SET(miInputFd, set);
            if (miInputFd > maxFd)
                maxFd = miInputFd;
        }
        timeval now;
        laut_now(&now);
        const int64_t leftMs = laut_msUntil(&now, &deadline);
        timeval tv = laut_msToTimeval(leftMs > 0 ? static_cast<int>(leftMs) : 0);
        const int n = select(maxFd + 1, set, nullptr, nullptr, &tv);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno != EINTR)
                return false;
            continue;
        }
        if (mTest.bInputOpen && FD_ISSET(miInputFd, set)) {
            // A few bytes at a time would not let a pass through while the
            // controller keeps writing: drain while data is there.
            do
                drainInput();
            while (mTest.bInputOpen && inputReady());
            FD_CLR(miInputFd, set);
            if (n == 1)
                continue;
        }
        if (devices)
            return true;
    }
}

} // namespace

int fpTest_ledStepPasses(int iScanMs)
{
    if (iScanMs < 1)
        return ZERO_INTERVAL_LED_PASSES;
    const int passes = LED_STEP_MS / iScanMs;
    return passes < 1 ? 1 : passes;
}

void fpTest_drawInactiveDisplay(GraphicsCommandProcessor *cmdProc, int iCycleTimeMs)
{
    if (mTest.iInactiveFirstTime) {
        mTest.iInactiveFirstTime = 0;
        gfx(cmdProc, "font 0 '%s'", TEST_FONT);
        mTest.iCyclesPerState =
            iCycleTimeMs < 1 ? ZERO_INTERVAL_PHASE_PASSES : ATTRACT_PHASE_MS / iCycleTimeMs;
        mTest.iCycleCount = mTest.iCyclesPerState + 1;
        mTest.iState = 0;
    } else {
        mTest.iCycleCount++;
    }
    if (mTest.iCycleCount < mTest.iCyclesPerState)
        return;
    mTest.iCycleCount = 0;
    if (mTest.iState == 0) {
        processGraphicsCommand(cmdProc, "clear 0 white");
        processGraphicsCommand(cmdProc, "flush 0");
    } else {
        processGraphicsCommand(cmdProc, "clear 0");
        drawTitle(cmdProc);
        whiteText(cmdProc, 2, 12, "Press any key");
        whiteText(cmdProc, 2, 22, "to continue.");
        whiteText(cmdProc, 2, 37, "C2: LED tests");
        if (miAllowTestExit)
            whiteText(cmdProc, 2, 47, "T2+C2: Exit");
        processGraphicsCommand(cmdProc, "flush 0");
    }
    mTest.iState = 1 - mTest.iState;
}

void fpTest_drawActiveDisplay(GraphicsCommandProcessor *cmdProc)
{
    processGraphicsCommand(cmdProc, "clear 0");
    if (mTest.iActiveFirstTime) {
        mTest.iActiveFirstTime = 0;
        gfx(cmdProc, "font 0 '%s'", TEST_FONT);
    }
    processGraphicsCommand(cmdProc, "rect 0 0 49 96 2 white white");
    whiteText(cmdProc, 0, 55, "Rear Panel");
    mTest.iActivityBar_w = mTest.iActivityBar_w >= 10 ? 1 : mTest.iActivityBar_w + 1;
    gfx(cmdProc, "rect 0 0 0 %u 5 white white", mTest.iActivityBar_w);
    for (int i = 0; i < FP_NUM_BUTTONS; i++) {
        drawButton(cmdProc, i);
        drawLed(cmdProc, i);
    }
    for (int i = 0; i < FP_NUM_ENCODERS; i++)
        drawEncoder(cmdProc, i);
    processGraphicsCommand(cmdProc, "flush 0");
    // The pass interval bounds the blink timing in this mode.
    fpLedsBlinkManager();
    stepLedPattern();
}

void fpTest_drawExit(GraphicsCommandProcessor *cmdProc)
{
    processGraphicsCommand(cmdProc, "clear 0");
    drawTitle(cmdProc);
    whiteText(cmdProc, 2, 12, "Test ended.");
    processGraphicsCommand(cmdProc, "flush 0");
}

void fpTest_begin()
{
    mTest = TestState();
    mTest.iLedTstCount = fpTest_ledStepPasses(miScanEveryNMsec);
}

bool fpTest_pass(GraphicsCommandProcessor *cmdProc, const fd_set *readable)
{
    if (readable != nullptr) {
        mTest.iActivityDetected = 1;
        serviceDevices(readable);
    }
    if (mTest.iExitPending && laut_timeout(&mTest.tvExit)) {
        if (miPrint > 1)
            fpLog(LOG_INFO, "%s exit: button timeout %d ms", "fpTest_main", EXIT_HOLD_MS);
        return false;
    }
    if (mTest.iActivityDetected)
        fpTest_drawActiveDisplay(cmdProc);
    else
        fpTest_drawInactiveDisplay(cmdProc, miScanEveryNMsec);
    return true;
}

void fpTest_main(GraphicsCommandProcessor *cmdProc)
{
    fpTest_begin();
    for (;;) {
        fd_set set;
        const bool activity = waitForPass(&set);
        if (!fpTest_pass(cmdProc, activity ? &set : nullptr))
            return;
    }
}
