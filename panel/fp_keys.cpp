#include "fp_keys.h"

#include "fp_app.h"

#include <syslog.h>

fp_btnGrp mBtnGrp;
fp_renc mRenc[FP_RENC_MAX];

void rencInit()
{
    rencBuildAll(mRenc);
    for (int i = 0; i < FP_NUM_ENCODERS; ++i)
        rencBuildEntry(mRenc, i, mEncoderConfig[i].sName, mEncoderConfig[i].iExtKeyCode);
}

void btnInit()
{
    buttonBuildGrp(&mBtnGrp);
    for (int i = 0; i < FP_NUM_BUTTONS; ++i)
        buttonBuildEntry(&mBtnGrp, i, mButtonConfig[i].sName, mButtonConfig[i].iExtKeyCode,
                         mButtonConfig[i].iType);
}

void fpInputsOpen()
{
    rencOpenAll(mRenc);
    buttonOpenGrp(&mBtnGrp);
}

void fpInputsAddToReadSet(fd_set *set, int *maxFd)
{
    auto add = [&](int fd) {
        if (fd < 0)
            return;
        FD_SET(fd, set);
        if (fd > *maxFd)
            *maxFd = fd;
    };
    for (const fp_renc &r : mRenc)
        add(r.iFd);
    add(mBtnGrp.iFd);
}

namespace
{

void reportButtons()
{
    for (int i = 0; i < FP_NUM_BUTTONS; ++i) {
        const fp_btn &b = mBtnGrp.btn[i];
        if (!b.iChange)
            continue;
        sendOutput("OnFpKey(%d,%d,%d)\n", b.iExtKeyCode, b.iCurrVal == 1 ? 1 : -1, b.iElapsedMs);
        if (miPrint > 2)
            fpLog(LOG_DEBUG, "%s btn[%d] %s %s\n", __func__, i, b.sName,
                  b.iCurrVal == 1 ? "Down" : "Up");
    }
}

} // namespace

void fpInputsService(const fd_set *set)
{
    for (int i = 0; i < FP_RENC_MAX; ++i) {
        const int fd = mRenc[i].iFd;
        if (fd < 0 || !FD_ISSET(fd, set))
            continue;
        const int steps = rencGetChg(mRenc, i);
        if (steps == 0)
            continue;
        sendOutput("OnFpKey(%d,%d,%d)\n", mRenc[i].iExtKeyCode, steps > 0 ? 2 : -2,
                   mRenc[i].iElapsedMs);
        if (miPrint > 2)
            fpLog(LOG_DEBUG, "%s renc[%d] %s turned %s\n", __func__, i, mRenc[i].sName,
                  steps > 0 ? "CW" : "CCW");
    }
    if (mBtnGrp.iFd < 0 || !FD_ISSET(mBtnGrp.iFd, set))
        return;
    // A read may hold several changes of one button (a quick press and
    // release): each comes out as a line of its own, in order.
    do {
        if (buttonGetGrpData(&mBtnGrp) > 0)
            reportButtons();
    } while (buttonHasPending(&mBtnGrp));
}

void sendInitialFpState()
{
    for (int i = 0; i < FP_NUM_BUTTONS; ++i) {
        const fp_btn &b = mBtnGrp.btn[i];
        sendOutput("OnFpKey(%d,%d,%d)\n", b.iExtKeyCode, b.iCurrVal == 1 ? 1 : -1, -1);
        if (miPrint > 1)
            fpLog(LOG_DEBUG, "%s Btn[%d] %s KeyCode=%d,Ext=%d, Initial Value=%s", __func__, i,
                  b.sName, b.iKeyCode, b.iExtKeyCode, b.iCurrVal == 1 ? "Down" : "Up");
    }
}

void fpInputsClose()
{
    rencCloseAll(mRenc);
    buttonCloseGrp(&mBtnGrp);
}
