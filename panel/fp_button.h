#pragma once
// Front-panel push buttons (and the headphone-detect input): one evdev device
// reporting key events, eight button slots.

#include "fp_evdev.h"

#include <sys/time.h>

#define FP_BTN_MAX 8

typedef struct fp_btn_struct {
    const char *sName;     /* display name, not owned */
    int iKeyCode;          /* Linux key code the device reports */
    int iExtKeyCode;       /* key number of the panel protocol */
    int iType;             /* 0 button, 1 headphone detect */
    int iActive;           /* slot configured; only active slots match events */
    int iChange;           /* changed by the latest buttonGetGrpData */
    int iCurrVal;          /* 1 down, 0 up */
    int iElapsedMs;        /* ms between the previous change and the latest one */
    struct timeval tvCurr; /* kernel time of the latest change */
    struct timeval tvPrev; /* kernel time of the change before it */
} fp_btn;

typedef struct fp_btnGrp_struct {
    const char *sFileName;
    int iFd;
    fp_btn btn[FP_BTN_MAX];
    /* Events read from the device but not yet reported: a read that holds two
       changes of one button (a press and its release) is reported in two
       steps, so the controller sees both. */
    struct input_event evQueue[FP_EVT_MAX];
    int iQueueLen;
    int iQueueIdx;
    int iResync; /* SYN_DROPPED seen: skip to the next SYN_REPORT, then re-read the state */
} fp_btnGrp;

void buttonBuildGrp(fp_btnGrp *btnGrp);
int buttonBuildEntry(fp_btnGrp *btnGrp, int iIdx, const char *sName, int iExtKeyCode, int iType);
int buttonOpenGrp(fp_btnGrp *btnGrp);
// Turns queued events (or, with none queued, one read of the device) into
// changes; returns the number of slots whose iChange is set. Call again while
// buttonHasPending() reports events left over.
int buttonGetGrpData(fp_btnGrp *btnGrp);
int buttonHasPending(const fp_btnGrp *btnGrp);
void buttonCloseGrp(fp_btnGrp *btnGrp);
