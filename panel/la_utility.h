// Time utilities of the panel drivers (timeouts of LED blinking and of the
// test mode's exit gesture) and a hexadecimal dump.
//
// Timeouts are measured on CLOCK_MONOTONIC, not the wall clock: a step of the
// system time (NTP, PTP, a manual set) must neither freeze the blinking nor
// end a phase early. The timeval values below are points on that clock.
#pragma once

#include <cstdint>
#include <sys/time.h>

struct laut_timeDiffParse_struct {
    unsigned uiMs;
    unsigned uiSec;
    unsigned uiMin;
    unsigned uiHr;
    unsigned uiDays;
};
typedef laut_timeDiffParse_struct laut_timeDiffParse;

// The clock the functions read: 0 with *now set, or -1. Tests replace it.
typedef int (*laut_clockFn)(timeval *now);
// Puts clock in force (nullptr: CLOCK_MONOTONIC again); returns the previous one.
laut_clockFn laut_setClock(laut_clockFn clock);
// Reads the clock in force.
int laut_now(timeval *now);

// *ptvFuture = base + uiMsecs, normalised (0 <= tv_usec < 1000000).
void laut_addMs(const timeval *base, uint32_t uiMsecs, timeval *ptvFuture);
// Milliseconds from now until then, truncated; 0 or less when then has passed.
int64_t laut_msUntil(const timeval *now, const timeval *then);
// A timeval of ms milliseconds for select(), normalised whatever ms is
// (negative counts as 0).
timeval laut_msToTimeval(int ms);

// *ptvFuture = now + uiMsecs; returns 1, or 0 (base time 0) when the clock
// cannot be read.
int laut_gettimeofdayFutureMs(uint32_t uiMsecs, timeval *ptvFuture);
// 1 when *ptvTimeout is strictly earlier than now, else 0 (also when the clock
// cannot be read).
int laut_timeout(const timeval *ptvTimeout);
// (seconds modulo 2^20) x 1000 + milliseconds of now; 0 when the clock cannot
// be read.
uint32_t laut_gettimeofdayMs();
// Splits stop - start (whole seconds) into days, hours, minutes and seconds;
// -1 when start is later than stop.
int laut_parseTimeDiffSec(const timeval *ptvStart, const timeval *ptvStop, laut_timeDiffParse *ptd);
// Hexadecimal dump of iLen bytes to standard error, 16 to a row.
void laut_printBytes(const void *cpBuf, int iLen, const char *cpTitle);
