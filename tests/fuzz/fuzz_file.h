// Hands a fuzz input to readers that take a file name: the bytes go into one
// memory-backed regular file per process, named through /proc/self/fd.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

inline const char *fuzzFile(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("fuzz-input", 0);
    static std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        __builtin_trap();
    return name.c_str();
}
