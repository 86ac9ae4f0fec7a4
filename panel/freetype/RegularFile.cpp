#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *regularFileOpen(const char *filename, uint64_t *length)
{
    if (filename == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    // Regular files never block; clear the flag so stdio sees ordinary reads.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    if (length != nullptr)
        *length = static_cast<uint64_t>(st.st_size);
    return f;
}
