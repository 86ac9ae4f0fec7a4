// Files named after the configuration file: the pid file and the report.
#pragma once

#include <cstddef>
#include <sys/types.h>

// The configuration file's name without its folder and its last extension:
// returns where it starts and stores its length in *len.
const char *mixd_conf_name(const char *conf, int *len);

// prefix + name + suffix into buf (cut to size).
void mixd_conf_path(char *buf, size_t size, const char *prefix, const char *conf,
                    const char *suffix);

// Identity of a file this process created, so that it removes only its own.
struct pidfile_id {
    dev_t dev;
    ino_t ino;
    pid_t pid;
    int valid;
};

// Writes "pid\n" to path without following a link planted there and only
// into a plain file of the caller's own with a single name. 0 or -1.
int pidfile_write(const char *path, pid_t pid, pidfile_id *id);

// Removes path only if it is still the file recorded by pidfile_write,
// holding the pid written then.
int pidfile_remove(const char *path, const pidfile_id *id);
