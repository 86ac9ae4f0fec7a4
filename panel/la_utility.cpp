#include "la_utility.h"

#include <cstdio>
#include <ctime>

namespace
{

int monotonicNow(timeval *now)
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) < 0)
        return -1;
    now->tv_sec = ts.tv_sec;
    now->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

laut_clockFn clockInForce = monotonicNow;

} // namespace

laut_clockFn laut_setClock(laut_clockFn clock)
{
    laut_clockFn previous = clockInForce;
    clockInForce = clock != nullptr ? clock : monotonicNow;
    return previous;
}

int laut_now(timeval *now)
{
    return clockInForce(now);
}

void laut_addMs(const timeval *base, uint32_t uiMsecs, timeval *ptvFuture)
{
    // Whole seconds and the rest apart, so no product can overflow tv_usec.
    int64_t usec = static_cast<int64_t>(base->tv_usec) + (uiMsecs % 1000) * 1000;
    int64_t sec = static_cast<int64_t>(base->tv_sec) + uiMsecs / 1000 + usec / 1000000;
    ptvFuture->tv_sec = static_cast<time_t>(sec);
    ptvFuture->tv_usec = static_cast<suseconds_t>(usec % 1000000);
}

int64_t laut_msUntil(const timeval *now, const timeval *then)
{
    const int64_t us = (static_cast<int64_t>(then->tv_sec) - now->tv_sec) * 1000000 +
                       (static_cast<int64_t>(then->tv_usec) - now->tv_usec);
    return us / 1000;
}

timeval laut_msToTimeval(int ms)
{
    if (ms < 0)
        ms = 0;
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

int laut_gettimeofdayFutureMs(uint32_t uiMsecs, timeval *ptvFuture)
{
    timeval now = {0, 0};
    const int ok = laut_now(&now) == 0;
    if (!ok)
        now = {0, 0};
    laut_addMs(&now, uiMsecs, ptvFuture);
    return ok ? 1 : 0;
}

int laut_timeout(const timeval *ptvTimeout)
{
    timeval now;
    if (laut_now(&now) < 0)
        return 0;
    if (ptvTimeout->tv_sec != now.tv_sec)
        return ptvTimeout->tv_sec < now.tv_sec;
    return ptvTimeout->tv_usec < now.tv_usec;
}

uint32_t laut_gettimeofdayMs()
{
    timeval now;
    if (laut_now(&now) < 0)
        return 0;
    return static_cast<uint32_t>(now.tv_sec % (1 << 20)) * 1000 +
           static_cast<uint32_t>(now.tv_usec / 1000);
}

int laut_parseTimeDiffSec(const timeval *ptvStart, const timeval *ptvStop, laut_timeDiffParse *ptd)
{
    if (ptvStart->tv_sec > ptvStop->tv_sec)
        return -1;
    uint64_t s = static_cast<uint64_t>(ptvStop->tv_sec - ptvStart->tv_sec);
    ptd->uiMs = 0;
    ptd->uiDays = static_cast<unsigned>(s / 86400);
    s %= 86400;
    ptd->uiHr = static_cast<unsigned>(s / 3600);
    s %= 3600;
    ptd->uiMin = static_cast<unsigned>(s / 60);
    ptd->uiSec = static_cast<unsigned>(s % 60);
    return 0;
}

void laut_printBytes(const void *cpBuf, int iLen, const char *cpTitle)
{
    const auto *p = static_cast<const unsigned char *>(cpBuf);
    if (cpTitle != nullptr)
        fprintf(stderr, "\r\n%s Len=%d", cpTitle, iLen);
    for (int i = 0; i < iLen; i++) {
        if (i % 16 == 0)
            fprintf(stderr, "\r\n%04x ", i);
        fprintf(stderr, "%02x ", p[i]);
        if (i % 16 == 7)
            fputc(' ', stderr);
    }
    fputs("\r\n", stderr);
}
