// The main context of mixd: start-up, supervision and shutdown.
#pragma once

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
