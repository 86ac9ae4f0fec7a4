// Statistics report: once a second a text file in /tmp named after the
// configuration file, replaced atomically: timing of the mixing thread, every
// open flow with its counters, level and matrix row, the transmit streams,
// the mixer outputs and the ALSA counters. Also the jitter history behind the
// report's windows and a short summary to syslog every period.
#pragma once

#include "records.h"

#include <ctime>
#include <sys/types.h>

struct imstats {
    pid_t mix_run_pid;
    clockid_t clk_id;
};
extern struct imstats imstats;

extern char pretty_stats_file[4096];
extern char pretty_stats_file_tmp[4096];

constexpr int JITTER_HISTORY = 900;

void mixd_stats_init(const char *conf);
void mixd_stats_period(unsigned long jitter_max_statperiod);
void mixd_stats_print(rtp_dst *dsts, rtp_src *srcs, long time_resync,
                      float gain[MIXD_NUM_MIXOUT][MIXD_NUM_DST], mixout *outs);

// Window maxima of the latest period, nanoseconds.
extern unsigned long jitt_max_1s, jitt_max_1min, jitt_max_5min, jitt_max_15min;

// Clears the jitter history.
void mixd_stats_reset_history();
