// Command line of mixd, and the process settings it sets.
#pragma once

#include <cstdint>

extern int debug;
extern int daemonize;
extern const char *mixd_conf_file;
extern long opt_sysjitter_ns;
extern uint16_t vox_notify_port;

struct mixd_opts {
    const char *phc_dev; // null: the system clock (CLOCK_TAI)
    int cpu;             // -1: no affinity
};

// Parses argv into the process settings and *o. Returns -1 to go on
// starting, or the exit status (0 after the usage text, 1 for a value that
// cannot work, with a message on stderr).
int mixd_parse_options(int argc, char **argv, mixd_opts *o);

void mixd_usage(const char *argv0);
