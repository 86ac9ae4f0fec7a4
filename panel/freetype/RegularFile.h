#pragma once
#include <cstdint>
#include <cstdio>

// Opens a data file whose name came from a command line of the controller.
// The name could point at a FIFO, a terminal or the panel's own pipes, so the
// file is opened without blocking and accepted only when it is a regular file;
// its length is returned so that readers can check every size they take from
// the file against it before allocating anything.
// Returns an open stream for binary reading, or null with errno set (EINVAL
// when the path exists but is not a regular file).
FILE *regularFileOpen(const char *filename, uint64_t *length);
