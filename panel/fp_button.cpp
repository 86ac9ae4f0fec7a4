#include "fp_button.h"

#include "fp_devops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

namespace
{

constexpr int kKeyStateBytes = 96; // key codes 0..767

// Reads the device's key state; false (logged) when the request fails.
bool readKeyState(fp_btnGrp *btnGrp, unsigned char *aState)
{
    memset(aState, 0, kKeyStateBytes);
    if (fpDevops()->key_state(fpDevops(), btnGrp->iFd, aState, kKeyStateBytes) < 0) {
        syslog(LOG_ERR, "%s ioctl EVIOCGKEY Error %d: %s", __func__, errno, strerror(errno));
        return false;
    }
    return true;
}

int keyBit(const unsigned char *aState, int iKeyCode)
{
    if (iKeyCode < 0 || iKeyCode >= kKeyStateBytes * 8)
        return 0;
    return (aState[iKeyCode / 8] >> (iKeyCode % 8)) & 1;
}

fp_btn *findSlot(fp_btnGrp *btnGrp, int iKeyCode)
{
    for (fp_btn &b : btnGrp->btn)
        if (b.iActive && b.iKeyCode == iKeyCode)
            return &b;
    return nullptr;
}

void markChange(fp_btn *pBtn, int iVal, const struct timeval &tv)
{
    pBtn->iCurrVal = iVal;
    pBtn->iChange = 1;
    pBtn->tvPrev = pBtn->tvCurr;
    pBtn->tvCurr = tv;
}

// After SYN_DROPPED the events in between are lost: take the state from the
// kernel. Returns false, consuming nothing, when a button whose state differs
// already changed in this round (it is then reported by the next call).
bool resync(fp_btnGrp *btnGrp, const struct timeval &tv, int *piCount)
{
    unsigned char aState[kKeyStateBytes];
    if (!readKeyState(btnGrp, aState))
        return true;
    for (const fp_btn &b : btnGrp->btn)
        if (b.iActive && b.iChange && keyBit(aState, b.iKeyCode) != b.iCurrVal)
            return false;
    for (fp_btn &b : btnGrp->btn)
        if (b.iActive && keyBit(aState, b.iKeyCode) != b.iCurrVal) {
            markChange(&b, keyBit(aState, b.iKeyCode), tv);
            ++*piCount;
        }
    return true;
}

// Applies one event; returns false when it must wait for the next round.
bool applyEvent(fp_btnGrp *btnGrp, const struct input_event &ev, int *piCount)
{
    if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
        btnGrp->iResync = 1;
        return true;
    }
    if (btnGrp->iResync) {
        if (ev.type != EV_SYN || ev.code != SYN_REPORT)
            return true;
        if (!resync(btnGrp, fpEventTime(&ev), piCount))
            return false;
        btnGrp->iResync = 0;
        return true;
    }
    if (ev.type != EV_KEY)
        return true;
    fp_btn *pBtn = findSlot(btnGrp, ev.code);
    // Auto-repeat (2) means the key is still down: no change. Values that do
    // not change the known state (a press already seen by EVIOCGKEY) neither.
    if (pBtn == nullptr || (ev.value != 0 && ev.value != 1) || ev.value == pBtn->iCurrVal)
        return true;
    if (pBtn->iChange)
        return false; // second change of this button: next round
    markChange(pBtn, ev.value, fpEventTime(&ev));
    ++*piCount;
    return true;
}

} // namespace

void buttonBuildGrp(fp_btnGrp *btnGrp)
{
    memset(btnGrp, 0, sizeof(*btnGrp));
    btnGrp->sFileName = "/dev/input/event4";
    btnGrp->iFd = -1;
    for (int i = 0; i < FP_BTN_MAX; ++i) {
        btnGrp->btn[i].iKeyCode = 100 + i;
        btnGrp->btn[i].iExtKeyCode = 100 + i;
    }
}

int buttonBuildEntry(fp_btnGrp *btnGrp, int iIdx, const char *sName, int iExtKeyCode, int iType)
{
    if (iIdx < 0 || iIdx >= FP_BTN_MAX) {
        syslog(LOG_ERR, "%s Error: button idx %d > max (%d)", __func__, iIdx, FP_BTN_MAX - 1);
        return -1;
    }
    fp_btn &b = btnGrp->btn[iIdx];
    if (sName != nullptr)
        b.sName = sName;
    b.iActive = 1;
    if (iExtKeyCode != -1)
        b.iExtKeyCode = iExtKeyCode;
    if (iType != -1)
        b.iType = iType;
    return 0;
}

int buttonOpenGrp(fp_btnGrp *btnGrp)
{
    btnGrp->iFd =
        fpDevops()->open(fpDevops(), btnGrp->sFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (btnGrp->iFd < 0) {
        syslog(LOG_ERR, "%s Error %d: %s", __func__, errno, strerror(errno));
        return -1;
    }
    btnGrp->iQueueLen = btnGrp->iQueueIdx = btnGrp->iResync = 0;
    unsigned char aState[kKeyStateBytes];
    if (readKeyState(btnGrp, aState))
        for (fp_btn &b : btnGrp->btn)
            if (b.iActive)
                b.iCurrVal = keyBit(aState, b.iKeyCode);
    return btnGrp->iFd;
}

int buttonGetGrpData(fp_btnGrp *btnGrp)
{
    if (btnGrp->iQueueIdx >= btnGrp->iQueueLen) {
        btnGrp->iQueueIdx = 0;
        btnGrp->iQueueLen =
            fpEvdevRead(&btnGrp->iFd, btnGrp->evQueue, FP_EVT_MAX, "buttonGetGrpData");
        if (btnGrp->iQueueLen == 0)
            return 0;
    }
    for (fp_btn &b : btnGrp->btn)
        b.iChange = 0;
    int iCount = 0;
    while (btnGrp->iQueueIdx < btnGrp->iQueueLen &&
           applyEvent(btnGrp, btnGrp->evQueue[btnGrp->iQueueIdx], &iCount))
        ++btnGrp->iQueueIdx;
    for (fp_btn &b : btnGrp->btn)
        if (b.iChange)
            b.iElapsedMs = fpElapsedMs(&b.tvPrev, &b.tvCurr);
    return iCount;
}

int buttonHasPending(const fp_btnGrp *btnGrp)
{
    return btnGrp->iQueueIdx < btnGrp->iQueueLen;
}

void buttonCloseGrp(fp_btnGrp *btnGrp)
{
    if (btnGrp->iFd != -1)
        fpDevops()->close(fpDevops(), btnGrp->iFd);
    btnGrp->iFd = -1;
    btnGrp->iQueueLen = btnGrp->iQueueIdx = 0;
}
