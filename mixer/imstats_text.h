// Text of the statistics report. Pure formatting of a snapshot of the tables;
// the only thing it changes is the level samples, which it takes (reads and
// clears) so that each report shows the peak since the one before.
#pragma once

#include "records.h"

#include <cstddef>
#include <sys/types.h>

// Everything the report shows besides the tables, gathered by the caller.
struct stats_status {
    long time_resync;
    unsigned long jitter_ns[4]; // window maxima: 1 s, 1 min, 5 min, 15 min
    pid_t mix_run_pid;
    int sched_policy; // as sched_getscheduler() returned it, -1 on failure
    int show_tai;     // the media clock is CLOCK_TAI: show tai_offset
    int tai_offset;   // seconds from UTC
    int srcs_used;    // transmit streams configured
    unsigned long alsa_cap_samples, alsa_cap_err, alsa_cap_low, alsa_cap_xrun, alsa_cap_reread;
    unsigned long alsa_ply_or, alsa_ply_rewrite;
    int eaec_running;             // flows with an echo canceller
    unsigned long eaec_late;      // their frames the worker did not finish in time
    unsigned long eaec_unstarted; // of those, the ones it had not begun
};

constexpr size_t IP2SBCH_LEN = 6; // "32767" and its NUL

// Audio level digit 0 to 9 of a linear sample level: how many steps of the
// level table lie strictly below it.
int audiovol10(float level);

// Sonabus channel of a stream address (network byte order): the low 15 bits
// of 239.192.0.0/17 in decimal, "-" for any other address.
void ip2sbch(char out[IP2SBCH_LEN], in_addr_t addr);

// The mixer outputs a stream sends, "%02d" each, comma-separated; "-" for none.
void src2mixs(char *out, size_t size, const rtp_src *s);

// Name of a scheduling policy number; "???" for anything else.
const char *get_sched_policy_str(int policy);

// Builds the whole report into buf (always NUL-terminated, cut at size - 1)
// and returns its length. Takes the level samples of flows and outputs.
size_t mixd_pretty_stats_print(char *buf, size_t size, const stats_status *st, rtp_dst *dsts,
                               const rtp_src *srcs, const float (*gain)[MIXD_NUM_DST],
                               mixout *outs);
