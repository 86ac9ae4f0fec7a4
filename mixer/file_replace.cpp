#include "file_replace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// O_EXCL fails on any name already there, links included, so the file
// written is always one this call created. A name left by an earlier run
// (or planted) is unlinked: that removes the name itself, never what a link
// points at.
static int create_fresh(const char *tmp_path, mode_t mode)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(tmp_path, flags, mode);
    if (fd < 0 && errno == EEXIST && unlink(tmp_path) == 0)
        fd = open(tmp_path, flags, mode);
    return fd;
}

int file_replace(const char *path, const char *tmp_path, const char *text, size_t len, mode_t mode)
{
    int fd = create_fresh(tmp_path, mode);
    if (fd < 0)
        return -1;
    // A short write is a failure too (file size limit, full file system).
    bool ok = write(fd, text, len) == static_cast<ssize_t>(len);
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp_path, path) == 0)
        return 0;
    unlink(tmp_path);
    return -1;
}
