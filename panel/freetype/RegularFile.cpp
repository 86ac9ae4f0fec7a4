#include "RegularFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Opens the regular file at the resolved path `real` read-only, never opening
// anything else: its type is checked before the open, the open follows no
// link and does not wait (a file replaced by a FIFO meanwhile), and the file
// opened must be the one checked.
int openChecked(const char *real, struct stat *st)
{
    if (stat(real, st) != 0)
        return -1;
    if (!S_ISREG(st->st_mode) || st->st_size < 0) {
        errno = EINVAL;
        return -1;
    }
    const int fd = open(real, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != st->st_dev || opened.st_ino != st->st_ino ||
        !S_ISREG(opened.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    *st = opened;
    return fd;
}

} // namespace

FILE *regularFileOpen(const char *filename, uint64_t *length)
{
    if (filename == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Links in the name are resolved first (fonts are often installed as
    // links), so what is checked and opened is the file itself.
    char real[PATH_MAX];
    if (realpath(filename, real) == nullptr)
        return nullptr;
    struct stat st;
    const int fd = openChecked(real, &st);
    if (fd < 0)
        return nullptr;
    // Regular files never block; clear the flag so stdio sees ordinary reads.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        const int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    if (length != nullptr)
        *length = static_cast<uint64_t>(st.st_size);
    return f;
}
