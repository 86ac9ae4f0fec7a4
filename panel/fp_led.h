// The button LEDs: eight LEDs (a green and a red one on four buttons) of a
// PCA963x controller, each a sysfs LED-class device whose brightness file
// takes a decimal level. On/off at each LED's own on level, brightness steps,
// software blinking on one group-wide timer that the main loop drives, and the
// LED patterns of the front-panel test. All access goes through fpDevops();
// times are on the monotonic clock of la_utility.
#pragma once

#include <cstdint>
#include <sys/time.h>

constexpr int FP_LED_MAX = 8;
constexpr int FP_LED_RED = 1;
constexpr int FP_LED_GREEN = 2;
constexpr int FP_LED_OFF = 1;
constexpr int FP_LED_ON = 2;
constexpr int FP_LED_BLINK = 3;
constexpr int FP_LED_DEFAULT_LEVEL = 82;
// Phase changes due this close are carried out at once rather than arming a
// short timeout.
constexpr int FP_LED_BLINK_EARLY_MS = 20;

struct fp_led_struct {
    const char *sBaseFolderName; // short name, for dumps
    const char *sBrtFileName;    // brightness file
    int iBrtFd;                  // negative when not open
    const char *sBlinkFileName;  // trigger file (never opened)
    int iBlinkFd;                // always -1
    int iState;                  // 1 off, 2 on, 3 blinking
    int iLit;                    // driven at its on level
    int iBlinking;               // takes part in software blinking
    int iCurrLvl;                // on level in force at the last on/off change
    int iOnLvl;                  // level written when lit (0..254)
    int iColor;                  // 1 red, 2 green
    int iBlinkOnMs, iBlinkOffMs; // copies of the group's blink times
};
typedef fp_led_struct fp_led;

// State the LED test patterns keep between steps.
struct fp_ledTest_struct {
    int iPrevTestType;
    int iFirstTime;
    int iBrtStep;
    int iCycleOneIdx;
    int iBlinkStepCycleCount;
};

struct fp_ledGrp_struct {
    int iBlinkOnMs;              // on phase of blinking (default 500)
    int iBlinkOffMs;             // off phase of blinking (default 500)
    int iBrtNumSteps;            // brightness steps (11)
    const int *iBrtStepTable;    // brightness by step
    uint32_t uiBlinkActiveFlags; // bit i while LED i is in state 3
    int iBlinkState;             // 2 on phase, 1 off phase
    int iBlinkStateMs;           // length of the running phase, 0 when none runs
    timeval tvTmoBlink;          // end of the running phase (monotonic clock)
    fp_led led[FP_LED_MAX];
    fp_ledTest_struct test;
};
typedef fp_ledGrp_struct fp_ledGrp;

// Brightness by step 0..10; step 5 (82) is the default on level.
extern const int miInternalBrtStepTab[11];

int ledBuildAll(fp_ledGrp *ledGrp);
// Opens every brightness file (a failure is logged, the LED stays unusable).
// Nothing is written to the LEDs.
void ledOpenAll(fp_ledGrp *ledGrp);
void ledCloseAll(fp_ledGrp *ledGrp);

// 1 off, 2 on, 3 blinking; 0, -1 for a bad index or state, or the negative
// result of a failed write (the record is then unchanged).
int ledSetState(fp_ledGrp *ledGrp, int iLedIdx, int iState);
int ledGetState(const fp_ledGrp *ledGrp, int iLedIdx);
// On level from the step table (0 <= step < steps); written at once when lit.
int ledSetBrtStep(fp_ledGrp *ledGrp, int iLedIdx, int iBrtStep);
// On level 0..254; written at once when lit.
int ledSetBrt(fp_ledGrp *ledGrp, int iLedIdx, int iBrt);
int ledGetBrt(const fp_ledGrp *ledGrp, int iLedIdx);
int ledGetColor(const fp_ledGrp *ledGrp, int iLedIdx);
int ledGetBrtNumSteps(const fp_ledGrp *ledGrp);
// Type 0 the on time, else the off time, 100..10000 ms; from the next phase on.
int ledSetBlinkTime(fp_ledGrp *ledGrp, int iBlinkType, int iBlinkMs);
int ledGetBlinkTime(const fp_ledGrp *ledGrp, int iBlinkType);
uint32_t ledGetBlinkFlags(const fp_ledGrp *ledGrp);
// Advances software blinking; the milliseconds until the next phase change,
// 0 when nothing blinks, -1 for a null group.
int ledSwBlinkManager(fp_ledGrp *ledGrp);
// One step of LED test pattern iLedTestType (0..7, above 7 counts as 0);
// returns the current brightness step.
int ledTestAll(fp_ledGrp *ledGrp, int iLedTestType);
// Diagnostic dump of the group and every LED (-1) or of one LED, to standard error.
void ledDumpData(const fp_ledGrp *ledGrp, int iLedIdx);
// True when the LED's brightness file is open.
bool ledIsOpen(const fp_ledGrp *ledGrp, int iLedIdx);
