#pragma once
#include <cstdint>
#include <cstdio>

// Opens a data file whose name came from a command line of the controller.
// The name could point at a device (opening a watchdog starts it, opening a
// serial line raises its modem lines), a FIFO, a terminal or the panel's own
// pipes, so nothing but a regular file is ever opened: links in the name are
// resolved, the file's type is checked before the open, the open neither
// follows a link nor blocks, and the file opened must be the one checked. Its
// length is returned so that readers can check every size they take from the
// file against it before allocating anything.
// Returns an open stream for binary reading, or null with errno set (EINVAL
// when the path exists but is not a regular file).
FILE *regularFileOpen(const char *filename, uint64_t *length);
