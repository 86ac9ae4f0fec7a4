// The main context of mixd: start-up, supervision and shutdown.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

// Whole life of the daemon; returns its exit status.
int mixd_main(int argc, char **argv);

uint32_t rtp_generate_ssrc();
// The SSRC of a CLOCK_MONOTONIC reading: the two 32-bit words seconds and
// nanoseconds as eight little-endian bytes, summed weighted by byte index.
uint32_t rtp_ssrc_from_timespec(const timespec &ts);

// Reaps the mixing thread and reports how it ended. A stopped thread is
// killed and reaped, so its stack is never freed under it. 0 once reaped,
// -1 when it could not be waited for.
int mixd_child_exit_wait(pid_t pid, const char *name);

extern char pid_file[4096];

// ---- process state kept by the main context -----------------------------------

// Media clock: CLOCK_TAI, or the PTP hardware clock given on the command line.
extern clockid_t clk_id;
// Smallest playout delay in samples, from the system jitter allowance.
extern long pdly_samples_min;
// Length of a transmit backoff; LOAD_LEVEL_RELOAD while a configuration loads.
extern int load_level;
// Raised by the signal handlers, taken by the supervision loop and the mixing thread.
extern volatile sig_atomic_t signal_stop;
extern volatile sig_atomic_t signal_hup;
extern volatile sig_atomic_t signal_statsreset;
extern int vox_notify_pending;
