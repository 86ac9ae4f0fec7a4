#include "fp_led.h"

#include "fp_devops.h"
#include "la_utility.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

const int miInternalBrtStepTab[11] = {4, 9, 20, 36, 57, 82, 109, 140, 175, 213, 254};

namespace
{

struct LedFiles {
    const char *base;
    const char *brightness;
    const char *trigger;
    int color;
};

#define PCA963X_LED(name) "/sys/class/leds/pca963x" name
const LedFiles mLedFiles[FP_LED_MAX] = {
    {":grn:c2/", PCA963X_LED(":grn:c2/brightness"), PCA963X_LED(":grn:c2/trigger"), FP_LED_GREEN},
    {":red:c2/", PCA963X_LED(":red:c2/brightness"), PCA963X_LED(":red:c2/trigger"), FP_LED_RED},
    {":grn:t2/", PCA963X_LED(":grn:t2/brightness"), PCA963X_LED(":grn:t2/trigger"), FP_LED_GREEN},
    {":red:t2/", PCA963X_LED(":red:t2/brightness"), PCA963X_LED(":red:t2/trigger"), FP_LED_RED},
    {":grn:t1/", PCA963X_LED(":grn:t1/brightness"), PCA963X_LED(":grn:t1/trigger"), FP_LED_GREEN},
    {":red:t1/", PCA963X_LED(":red:t1/brightness"), PCA963X_LED(":red:t1/trigger"), FP_LED_RED},
    {":grn:c1/", PCA963X_LED(":grn:c1/brightness"), PCA963X_LED(":grn:c1/trigger"), FP_LED_GREEN},
    {":red:c1/", PCA963X_LED(":red:c1/brightness"), PCA963X_LED(":red:c1/trigger"), FP_LED_RED},
};
#undef PCA963X_LED

constexpr int BLINK_MIN_MS = 100;
constexpr int BLINK_MAX_MS = 10000;
constexpr int LEVEL_MAX = 254;

bool validIdx(const fp_ledGrp *ledGrp, int iLedIdx)
{
    return ledGrp != nullptr && iLedIdx >= 0 && iLedIdx < FP_LED_MAX;
}

// One level as decimal text, in one write on the open brightness file.
int writeLevel(fp_led &led, int level)
{
    if (led.iBrtFd < 0)
        return -1;
    char text[9];
    const int len = snprintf(text, sizeof text, "%d", level);
    const ssize_t n = fpDevops()->write(fpDevops(), led.iBrtFd, text, static_cast<size_t>(len));
    return n < 0 ? static_cast<int>(n) : 0;
}

void resetLed(const fp_ledGrp *ledGrp, fp_led &led)
{
    led.iState = FP_LED_OFF;
    led.iLit = 0;
    led.iBlinking = 0;
    led.iCurrLvl = 0;
    led.iOnLvl = FP_LED_DEFAULT_LEVEL;
    led.iBlinkOnMs = ledGrp->iBlinkOnMs;
    led.iBlinkOffMs = ledGrp->iBlinkOffMs;
}

void stopBlinking(fp_ledGrp *ledGrp, int iLedIdx)
{
    ledGrp->uiBlinkActiveFlags &= ~(1u << iLedIdx);
    ledGrp->led[iLedIdx].iBlinking = 0;
}

// A new on level; written at once when the LED is lit.
int setOnLevel(fp_ledGrp *ledGrp, int iLedIdx, int level)
{
    fp_led &led = ledGrp->led[iLedIdx];
    led.iOnLvl = level;
    if (led.iLit)
        return writeLevel(led, level);
    return 0;
}

// Every blinking LED lit (at its on level) or dark; write errors are ignored.
void driveBlinking(fp_ledGrp *ledGrp, int lit)
{
    for (fp_led &led : ledGrp->led) {
        if (!led.iBlinking)
            continue;
        led.iLit = lit;
        writeLevel(led, lit ? led.iOnLvl : 0);
    }
}

int startPhase(fp_ledGrp *ledGrp, int state, int ms)
{
    ledGrp->iBlinkState = state;
    ledGrp->iBlinkStateMs = ms < 0 ? 0 : ms;
    if (ledGrp->iBlinkStateMs == 0)
        return 0;
    laut_gettimeofdayFutureMs(static_cast<uint32_t>(ledGrp->iBlinkStateMs), &ledGrp->tvTmoBlink);
    return ledGrp->iBlinkStateMs;
}

// Milliseconds left of the running phase, or 0 when it ends now (20 ms or
// less left, over, or the clock unreadable).
int phaseMsLeft(const fp_ledGrp *ledGrp)
{
    timeval now;
    if (laut_now(&now) < 0)
        return 0;
    const int64_t left = laut_msUntil(&now, &ledGrp->tvTmoBlink);
    return left > FP_LED_BLINK_EARLY_MS ? static_cast<int>(left) : 0;
}

// ---- test patterns ----

bool takesPart(const fp_ledGrp *ledGrp, int i)
{
    return ledGrp->led[i].sBrtFileName != nullptr && ledGrp->led[i].iBrtFd >= 0;
}

// An LED whose request failed is closed and leaves the test.
void dropFromTest(fp_ledGrp *ledGrp, int i)
{
    fp_led &led = ledGrp->led[i];
    fpDevops()->close(fpDevops(), led.iBrtFd);
    led.iBrtFd = -1;
}

void testSetState(fp_ledGrp *ledGrp, int i, int state)
{
    if (takesPart(ledGrp, i) && ledSetState(ledGrp, i, state) < 0)
        dropFromTest(ledGrp, i);
}

void testSetBrtStep(fp_ledGrp *ledGrp, int i, int step)
{
    if (takesPart(ledGrp, i) && ledSetBrtStep(ledGrp, i, step) < 0)
        dropFromTest(ledGrp, i);
}

// Every LED that takes part at the default on level; LEDs of `color` in state
// `colorState`, the others off (colorState 0: no change of state).
void prepareColors(fp_ledGrp *ledGrp, int color, int colorState)
{
    for (int i = 0; i < FP_LED_MAX; i++) {
        if (!takesPart(ledGrp, i))
            continue;
        ledGrp->led[i].iOnLvl = FP_LED_DEFAULT_LEVEL;
        if (colorState != 0)
            testSetState(ledGrp, i, ledGrp->led[i].iColor == color ? colorState : FP_LED_OFF);
    }
}

void cycleOne(fp_ledGrp *ledGrp)
{
    fp_ledTest_struct &t = ledGrp->test;
    for (int n = 0; n < FP_LED_MAX; n++) {
        const int lit = (t.iCycleOneIdx + n) % FP_LED_MAX;
        if (!takesPart(ledGrp, lit))
            continue;
        for (int i = 0; i < FP_LED_MAX; i++)
            if (i != lit)
                testSetState(ledGrp, i, FP_LED_OFF);
        testSetState(ledGrp, lit, FP_LED_ON);
        t.iCycleOneIdx = (lit + 1) % FP_LED_MAX;
        return;
    }
}

void nextBrtStep(fp_ledGrp *ledGrp)
{
    fp_ledTest_struct &t = ledGrp->test;
    t.iBrtStep = ledGrp->iBrtNumSteps > 0 ? (t.iBrtStep + 1) % ledGrp->iBrtNumSteps : 0;
}

void stepLedsInState(fp_ledGrp *ledGrp, int state)
{
    for (int i = 0; i < FP_LED_MAX; i++)
        if (ledGrp->led[i].iState == state)
            testSetBrtStep(ledGrp, i, ledGrp->test.iBrtStep);
}

void prepareTest(fp_ledGrp *ledGrp, int type)
{
    switch (type) {
    case 0:
    case 7:
        prepareColors(ledGrp, 0, 0);
        break;
    case 1:
        prepareColors(ledGrp, FP_LED_RED, FP_LED_ON);
        break;
    case 2:
        prepareColors(ledGrp, FP_LED_GREEN, FP_LED_ON);
        break;
    case 3:
        prepareColors(ledGrp, FP_LED_RED, FP_LED_BLINK);
        break;
    case 4:
        prepareColors(ledGrp, FP_LED_GREEN, FP_LED_BLINK);
        break;
    case 5:
    case 6:
        ledGrp->test.iBlinkStepCycleCount = 0;
        for (int i = 0; i < FP_LED_MAX; i++) {
            const int color = type == 5 ? FP_LED_RED : FP_LED_GREEN;
            testSetState(ledGrp, i, ledGrp->led[i].iColor == color ? FP_LED_BLINK : FP_LED_OFF);
        }
        break;
    }
}

void stepTest(fp_ledGrp *ledGrp, int type)
{
    fp_ledTest_struct &t = ledGrp->test;
    switch (type) {
    case 0:
        cycleOne(ledGrp);
        break;
    case 1:
    case 2:
        nextBrtStep(ledGrp);
        stepLedsInState(ledGrp, FP_LED_ON);
        break;
    case 5:
    case 6:
        nextBrtStep(ledGrp);
        t.iBlinkStepCycleCount = (t.iBlinkStepCycleCount + 1) % 3;
        if (t.iBlinkStepCycleCount == 0)
            stepLedsInState(ledGrp, FP_LED_BLINK);
        break;
    default:
        // 3 and 4 blink on their own; 7 would cycle the trigger files, which
        // are never opened.
        break;
    }
}

} // namespace

int ledBuildAll(fp_ledGrp *ledGrp)
{
    if (ledGrp == nullptr)
        return -1;
    ledGrp->iBlinkOnMs = 500;
    ledGrp->iBlinkOffMs = 500;
    ledGrp->iBrtNumSteps = 11;
    ledGrp->iBrtStepTable = miInternalBrtStepTab;
    ledGrp->uiBlinkActiveFlags = 0;
    ledGrp->iBlinkState = 2;
    ledGrp->iBlinkStateMs = 0;
    ledGrp->tvTmoBlink = {0, 0};
    for (int i = 0; i < FP_LED_MAX; i++) {
        fp_led &led = ledGrp->led[i];
        led.sBaseFolderName = mLedFiles[i].base;
        led.sBrtFileName = mLedFiles[i].brightness;
        led.sBlinkFileName = mLedFiles[i].trigger;
        led.iBrtFd = -1;
        led.iBlinkFd = -1;
        led.iColor = mLedFiles[i].color;
        resetLed(ledGrp, led);
    }
    ledGrp->test = {-1, 1, 5, 0, 0};
    return 0;
}

void ledOpenAll(fp_ledGrp *ledGrp)
{
    fp_devops *ops = fpDevops();
    for (fp_led &led : ledGrp->led) {
        // Close-on-exec: panelui runs fw_printenv and hands it none of its devices.
        led.iBrtFd = ops->open(ops, led.sBrtFileName, O_RDWR | O_CLOEXEC);
        if (led.iBrtFd < 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s Error %d: %s", "ledOpen", err, strerror(err));
            continue;
        }
        resetLed(ledGrp, led);
    }
}

void ledCloseAll(fp_ledGrp *ledGrp)
{
    fp_devops *ops = fpDevops();
    for (fp_led &led : ledGrp->led) {
        if (led.iBrtFd >= 0)
            ops->close(ops, led.iBrtFd);
        if (led.iBlinkFd >= 0)
            ops->close(ops, led.iBlinkFd);
        led.iBrtFd = -1;
        led.iBlinkFd = -1;
    }
}

int ledSetState(fp_ledGrp *ledGrp, int iLedIdx, int iState)
{
    if (!validIdx(ledGrp, iLedIdx))
        return -1;
    fp_led &led = ledGrp->led[iLedIdx];
    switch (iState) {
    case FP_LED_ON: {
        if (led.iOnLvl == -1)
            return 0;
        const int rc = writeLevel(led, led.iOnLvl);
        if (rc < 0)
            return rc;
        stopBlinking(ledGrp, iLedIdx);
        led.iLit = 1;
        led.iCurrLvl = led.iOnLvl;
        led.iState = FP_LED_ON;
        return 0;
    }
    case FP_LED_OFF: {
        const int rc = writeLevel(led, 0);
        if (rc < 0)
            return rc;
        stopBlinking(ledGrp, iLedIdx);
        led.iLit = 0;
        led.iCurrLvl = led.iOnLvl;
        led.iState = FP_LED_OFF;
        return 0;
    }
    case FP_LED_BLINK:
        ledGrp->uiBlinkActiveFlags |= 1u << iLedIdx;
        led.iBlinking = 1;
        led.iState = FP_LED_BLINK;
        return 0;
    default:
        return -1;
    }
}

int ledGetState(const fp_ledGrp *ledGrp, int iLedIdx)
{
    return validIdx(ledGrp, iLedIdx) ? ledGrp->led[iLedIdx].iState : -1;
}

int ledSetBrtStep(fp_ledGrp *ledGrp, int iLedIdx, int iBrtStep)
{
    if (!validIdx(ledGrp, iLedIdx) || ledGrp->iBrtStepTable == nullptr || iBrtStep < 0 ||
        iBrtStep >= ledGrp->iBrtNumSteps)
        return -1;
    const int level = ledGrp->iBrtStepTable[iBrtStep];
    if (level < 0 || level > LEVEL_MAX)
        return -1;
    return setOnLevel(ledGrp, iLedIdx, level);
}

int ledSetBrt(fp_ledGrp *ledGrp, int iLedIdx, int iBrt)
{
    if (!validIdx(ledGrp, iLedIdx) || iBrt < 0 || iBrt > LEVEL_MAX)
        return -1;
    return setOnLevel(ledGrp, iLedIdx, iBrt);
}

int ledGetBrt(const fp_ledGrp *ledGrp, int iLedIdx)
{
    return validIdx(ledGrp, iLedIdx) ? ledGrp->led[iLedIdx].iOnLvl : -1;
}

int ledGetColor(const fp_ledGrp *ledGrp, int iLedIdx)
{
    return validIdx(ledGrp, iLedIdx) ? ledGrp->led[iLedIdx].iColor : -1;
}

int ledGetBrtNumSteps(const fp_ledGrp *ledGrp)
{
    return ledGrp != nullptr && ledGrp->iBrtStepTable != nullptr ? ledGrp->iBrtNumSteps : -1;
}

int ledSetBlinkTime(fp_ledGrp *ledGrp, int iBlinkType, int iBlinkMs)
{
    if (ledGrp == nullptr || iBlinkMs < BLINK_MIN_MS || iBlinkMs > BLINK_MAX_MS)
        return -1;
    if (iBlinkType == 0)
        ledGrp->iBlinkOnMs = iBlinkMs;
    else
        ledGrp->iBlinkOffMs = iBlinkMs;
    for (fp_led &led : ledGrp->led) {
        led.iBlinkOnMs = ledGrp->iBlinkOnMs;
        led.iBlinkOffMs = ledGrp->iBlinkOffMs;
    }
    return 0;
}

int ledGetBlinkTime(const fp_ledGrp *ledGrp, int iBlinkType)
{
    if (ledGrp == nullptr)
        return -1;
    return iBlinkType == 0 ? ledGrp->iBlinkOnMs : ledGrp->iBlinkOffMs;
}

uint32_t ledGetBlinkFlags(const fp_ledGrp *ledGrp)
{
    return ledGrp != nullptr ? ledGrp->uiBlinkActiveFlags : 0;
}

int ledSwBlinkManager(fp_ledGrp *ledGrp)
{
    if (ledGrp == nullptr)
        return -1;
    if (ledGrp->uiBlinkActiveFlags == 0) {
        ledGrp->iBlinkStateMs = 0;
        return 0;
    }
    if (ledGrp->iBlinkStateMs != 0) {
        const int left = phaseMsLeft(ledGrp);
        if (left > 0) {
            ledGrp->iBlinkStateMs = left;
            return left;
        }
        if (ledGrp->iBlinkState == 1) {
            driveBlinking(ledGrp, 1);
            return startPhase(ledGrp, 2, ledGrp->iBlinkOnMs);
        }
        if (ledGrp->iBlinkState != 2)
            return startPhase(ledGrp, 2, ledGrp->iBlinkOffMs);
    }
    // No phase running, or an on phase ending: blinking always starts dark.
    driveBlinking(ledGrp, 0);
    return startPhase(ledGrp, 1, ledGrp->iBlinkOffMs);
}

int ledTestAll(fp_ledGrp *ledGrp, int iLedTestType)
{
    if (ledGrp == nullptr)
        return -1;
    if (iLedTestType > 7 || iLedTestType < 0)
        iLedTestType = 0;
    fp_ledTest_struct &t = ledGrp->test;
    if (iLedTestType != t.iPrevTestType || t.iFirstTime) {
        t.iBrtStep = 5;
        prepareTest(ledGrp, iLedTestType);
        t.iCycleOneIdx = 0;
        t.iFirstTime = 0;
        t.iPrevTestType = iLedTestType;
    }
    stepTest(ledGrp, iLedTestType);
    return t.iBrtStep;
}

bool ledIsOpen(const fp_ledGrp *ledGrp, int iLedIdx)
{
    return validIdx(ledGrp, iLedIdx) && ledGrp->led[iLedIdx].iBrtFd >= 0;
}

void ledDumpData(const fp_ledGrp *ledGrp, int iLedIdx)
{
    if (ledGrp == nullptr)
        return;
    fprintf(stderr, "LED Group data: NumLEDs=%d, BlnkOnMs=%d, BlnkOffMs=%d\n", FP_LED_MAX,
            ledGrp->iBlinkOnMs, ledGrp->iBlinkOffMs);
    fprintf(stderr, "  Blink: St=%d,Flgs=0x%02x,Ms=%d\n", ledGrp->iBlinkState,
            ledGrp->uiBlinkActiveFlags, ledGrp->iBlinkStateMs);
    const bool table = ledGrp->iBrtStepTable != nullptr;
    fprintf(stderr, "  BrtStepTable NumSteps=%d %s", ledGrp->iBrtNumSteps,
            table ? "Step Table Data:" : "NO STEP TABLE\n");
    for (int s = 0; table && s < ledGrp->iBrtNumSteps; s++)
        fprintf(stderr, "%s[%d]=%3d, ", s % 6 == 0 ? "\n    " : "", s, ledGrp->iBrtStepTable[s]);
    if (table)
        fputc('\n', stderr);
    for (int i = 0; i < FP_LED_MAX; i++) {
        if (iLedIdx != -1 && iLedIdx != i)
            continue;
        const fp_led &led = ledGrp->led[i];
        fprintf(stderr, "LED[%d] data: BaseName=%s\n", i, led.sBaseFolderName);
        fprintf(stderr, "  BrtFile  FD=%d,Name=%s\n", led.iBrtFd, led.sBrtFileName);
        fprintf(stderr, "  BlnkFile FD=%d,Name=%s\n", led.iBlinkFd, led.sBlinkFileName);
        fprintf(stderr, "  St=%d,Blnk=%d,Lit=%d,CurrLvl=%d,OnLvl=%d,Color=%d\n", led.iState,
                led.iBlinking, led.iLit, led.iCurrLvl, led.iOnLvl, led.iColor);
        fprintf(stderr, "  BlinkOnMs=%d,BlinkOffMs=%d\n", led.iBlinkOnMs, led.iBlinkOffMs);
    }
}
