#include "fp_renc.h"

#include "fp_devops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

void rencBuildAll(fp_renc *renc)
{
    static const char *const asDevice[FP_RENC_MAX] = {"/dev/input/event1", "/dev/input/event2",
                                                      "/dev/input/event3"};
    for (int i = 0; i < FP_RENC_MAX; ++i) {
        memset(&renc[i], 0, sizeof(renc[i]));
        renc[i].sFileName = asDevice[i];
        renc[i].iFd = -1;
        renc[i].iKeyCode = 120 + i;
        renc[i].iExtKeyCode = 120 + i;
    }
}

int rencBuildEntry(fp_renc *renc, int iIdx, const char *sName, int iExtKeyCode)
{
    if (iIdx < 0 || iIdx >= FP_RENC_MAX) {
        syslog(LOG_ERR, "%s Error: Rotary Encoder idx %d > max (%d)", __func__, iIdx,
               FP_RENC_MAX - 1);
        return -1;
    }
    if (sName != nullptr)
        renc[iIdx].sName = sName;
    if (iExtKeyCode != -1)
        renc[iIdx].iExtKeyCode = iExtKeyCode;
    return 0;
}

void rencOpenAll(fp_renc *renc)
{
    for (int i = 0; i < FP_RENC_MAX; ++i) {
        if (renc[i].sFileName == nullptr)
            continue;
        int iFd =
            fpDevops()->open(fpDevops(), renc[i].sFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (iFd < 0) {
            syslog(LOG_ERR, "%s Error %d: %s", "rencOpen", errno, strerror(errno));
            renc[i].iFd = -1;
            continue;
        }
        renc[i].iFd = iFd;
        renc[i].iCurrPos = 0;
        renc[i].iRotSteps = 0;
        renc[i].iResync = 0;
    }
}

int rencGetChg(fp_renc *renc, int iRencIdx)
{
    if (renc == nullptr || iRencIdx < 0 || iRencIdx >= FP_RENC_MAX)
        return 0;
    fp_renc &r = renc[iRencIdx];
    struct input_event aEv[FP_EVT_MAX];
    const int iCount = fpEvdevRead(&r.iFd, aEv, FP_EVT_MAX, "rencGetChg");
    if (iCount == 0)
        return 0;
    r.iRotSteps = 0;
    bool bMoved = false;
    for (int i = 0; i < iCount; ++i) {
        const struct input_event &ev = aEv[i];
        if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
            r.iResync = 1; // the kernel's queue overflowed: the rest of this packet is partial
            continue;
        }
        if (r.iResync) {
            if (ev.type == EV_SYN && ev.code == SYN_REPORT)
                r.iResync = 0;
            continue;
        }
        if (ev.type != EV_REL)
            continue;
        r.iRotSteps += ev.value;
        if (!bMoved)
            r.tvPrev = r.tvCurr;
        bMoved = true;
        r.tvCurr = fpEventTime(&ev);
    }
    if (bMoved)
        r.iElapsedMs = fpElapsedMs(&r.tvPrev, &r.tvCurr);
    return r.iRotSteps;
}

void rencCloseAll(fp_renc *renc)
{
    for (int i = 0; i < FP_RENC_MAX; ++i) {
        if (renc[i].iFd != -1)
            fpDevops()->close(fpDevops(), renc[i].iFd);
        renc[i].iFd = -1;
    }
}
