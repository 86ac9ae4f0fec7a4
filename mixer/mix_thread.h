// The real-time mixing thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

constexpr long NSEC_PER_SEC = 1000000000L;
constexpr long NSEC_PER_MSEC = 1000000L;

// Entry of the mixing thread (started with clone()): 0 after signal_stop,
// 1 when its timer cannot be created.
int mix_run(void *arg);

// Adds ns (0 <= ns < 1 s) to ts, carrying into the seconds.
void timespec_add_ns(timespec *ts, long ns);

// a - b in nanoseconds, in 64 bits so that clock steps of seconds do not
// overflow a 32-bit long.
int64_t timespec_diff_ns(const timespec &a, const timespec &b);

// Local media time in samples of a media-clock instant, modulo 2^32.
uint32_t mediatime_to_rtp_ts(const timespec &t);

// What one wake-up of the timer means for the cycle.
struct mix_wakeup {
    int resync;       // 1: out of tolerance, skip this wake-up's work
    int64_t nsec_lag; // lateness against the expected wake-up
    int ticks;        // ticks to run (0 when resync)
};

// Judges a wake-up that read the media clock as *ts while the next tick to
// compute starts at *mediatime. Cuts *ts down to its whole millisecond and,
// on a resynchronisation, moves *mediatime there.
mix_wakeup mix_wakeup_eval(timespec *ts, timespec *mediatime, long sysjitter_ns);

// Clears the eight receive counters of every flow.
void stats_reset();

// Denormal floats are flushed to zero in the calling thread.
void fpu_flush_denormals();

// Pid of the main context, recorded before the mixing thread is started, so
// that the thread can tell whether its parent is already gone.
extern pid_t mix_run_parent;

// Written by the mixing thread, read by the report: resynchronisations, and
// the largest wake-up lateness (ns) overall and in this statistics period.
extern long time_resync;
extern long jitter_max;
extern long jitter_max_statperiod;
