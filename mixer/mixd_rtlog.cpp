#include "mixd_rtlog.h"
#include "rt_sys.h"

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
    rt_sys_write(fd, buf, len); // a failed report has nowhere to go
}

void rt_perror(const char *prefix, int err)
{
    // strerrordesc_np returns a constant, untranslated text: no locale data, no allocation.
    const char *desc = strerrordesc_np(err);
    rt_printf(2, "%s: %s\n", prefix, desc ? desc : "Unknown error");
}
