// Printing from the mixing thread.
//
// The mixing thread is a clone() child that shares the main context's
// thread-local storage (errno, stdio locks, malloc caches), so it must not use
// stdio or anything that may allocate. These format into a stack buffer and
// hand it to write(2) in one call.
#pragma once

// printf-style line to a descriptor; long output is cut at 255 bytes.
void rt_printf(int fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// perror() without stdio or locale look-ups: "prefix: description\n" on stderr.
void rt_perror(const char *prefix, int err);
