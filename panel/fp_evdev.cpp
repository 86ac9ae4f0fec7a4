#include "fp_evdev.h"

#include "fp_devops.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>

int fpEvdevRead(int *piFd, struct input_event *pEv, int iMax, const char *sWho)
{
    if (*piFd < 0)
        return 0;
    fp_devops *ops = fpDevops();
    ssize_t n = ops->read(ops, *piFd, pEv, sizeof(*pEv) * static_cast<size_t>(iMax));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n <= 0) {
        // select() keeps reporting a dead device readable: drop it.
        int iErr = n < 0 ? errno : 0;
        syslog(LOG_ERR, "%s read Error %d: %s, closing fd %d", sWho, iErr,
               n < 0 ? strerror(iErr) : "end of file", *piFd);
        ops->close(ops, *piFd);
        *piFd = -1;
        return 0;
    }
    return static_cast<int>(static_cast<size_t>(n) / sizeof(*pEv));
}

int fpElapsedMs(const struct timeval *tvPrev, const struct timeval *tvCurr)
{
    const long long lSec = static_cast<long long>(tvCurr->tv_sec - tvPrev->tv_sec);
    const long long lUsecMs = static_cast<long long>(tvCurr->tv_usec - tvPrev->tv_usec) / 1000;
    if (lSec < 0)
        return 0;
    if (lSec == 0)
        return lUsecMs < 0 ? 0 : static_cast<int>(lUsecMs);
    if (lSec <= 86400)
        return static_cast<int>(lSec * 1000 + lUsecMs);
    return static_cast<int>(86400000LL + lUsecMs);
}

struct timeval fpEventTime(const struct input_event *pEv)
{
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(pEv->input_event_sec);
    tv.tv_usec = static_cast<suseconds_t>(pEv->input_event_usec);
    return tv;
}
