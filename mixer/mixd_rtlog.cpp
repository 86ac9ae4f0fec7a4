#include "mixd_rtlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

void rt_printf(int fd, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    ssize_t w = write(fd, buf, len);
    (void)w; // nowhere to report a failed report
}

void rt_perror(const char *prefix, int err)
{
    // strerrordesc_np returns a constant, untranslated text: no locale data, no allocation.
    const char *desc = strerrordesc_np(err);
    rt_printf(2, "%s: %s\n", prefix, desc ? desc : "Unknown error");
}
