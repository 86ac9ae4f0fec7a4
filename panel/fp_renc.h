#pragma once
// Front-panel rotary encoders: one evdev device each, relative movement.

#include "fp_evdev.h"

#include <sys/time.h>

#define FP_RENC_MAX 3

typedef struct fp_renc_struct {
    const char *sName;     /* display name, not owned */
    const char *sFileName; /* device path */
    int iFd;               /* -1 when closed */
    int iKeyCode;          /* internal number */
    int iExtKeyCode;       /* key number of the panel protocol */
    int iRotSteps;         /* net steps of the latest read, positive clockwise */
    int iCurrPos;          /* position kept by the test mode */
    int iElapsedMs;        /* ms between the previous movement and the latest one */
    struct timeval tvCurr;
    struct timeval tvPrev;
    int iResync; /* SYN_DROPPED seen: skip to the next SYN_REPORT */
} fp_renc;

void rencBuildAll(fp_renc *renc);
int rencBuildEntry(fp_renc *renc, int iIdx, const char *sName, int iExtKeyCode);
void rencOpenAll(fp_renc *renc);
int rencGetChg(fp_renc *renc, int iRencIdx);
void rencCloseAll(fp_renc *renc);
