#include "rt_sys.h"

#include <cerrno>
#include <cstdint>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// The kernel returns -errno in the result register; nothing else is written.
#if defined(__x86_64__)
long raw_syscall(long nr, long a, long b, long c, long d, long e, long f)
{
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return ret;
}
#elif defined(__aarch64__)
long raw_syscall(long nr, long a, long b, long c, long d, long e, long f)
{
    register long x8 __asm__("x8") = nr;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    register long x4 __asm__("x4") = e;
    register long x5 __asm__("x5") = f;
    __asm__ volatile("svc #0"
                     : "+r"(x0)
                     : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
                     : "memory", "cc");
    return x0;
}
#elif defined(__arm__) && defined(__ARM_EABI__)
long raw_syscall(long nr, long a, long b, long c, long d, long e, long f)
{
    register long r0 __asm__("r0") = a;
    register long r1 __asm__("r1") = b;
    register long r2 __asm__("r2") = c;
    register long r3 __asm__("r3") = d;
    register long r4 __asm__("r4") = e;
    register long r5 __asm__("r5") = f;
#if defined(__thumb__)
    // The call number goes in r7, which Thumb code may use as its frame
    // pointer: r6 carries it and is swapped with r7 around the call.
    register long r6 __asm__("r6") = nr;
    __asm__ volatile("eor r7, r6\n\teor r6, r7\n\teor r7, r6\n\tsvc #0\n\tmov r7, r6"
                     : "+r"(r0), "+r"(r6)
                     : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
                     : "memory", "cc");
#else
    register long r7 __asm__("r7") = nr;
    __asm__ volatile("svc #0"
                     : "+r"(r0)
                     : "r"(r7), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
                     : "memory", "cc");
#endif
    return r0;
}
#else
// Other processors go through libc and put errno back, which narrows the
// window in which the main context could see the thread's value.
long raw_syscall(long nr, long a, long b, long c, long d, long e, long f)
{
    int saved = errno;
    long r = syscall(nr, a, b, c, d, e, f);
    if (r == -1)
        r = -errno;
    errno = saved;
    return r;
}
#endif

long arg(const void *p)
{
    return static_cast<long>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

long rt_sys_read(int fd, void *buf, size_t len)
{
    return raw_syscall(SYS_read, fd, arg(buf), static_cast<long>(len), 0, 0, 0);
}

long rt_sys_write(int fd, const void *buf, size_t len)
{
    return raw_syscall(SYS_write, fd, arg(buf), static_cast<long>(len), 0, 0, 0);
}

long rt_sys_recvmmsg(int fd, mmsghdr *msgs, unsigned int n, int flags)
{
    // No timeout: the call never waits (MSG_DONTWAIT), so the timespec layout
    // of the processor's recvmmsg does not matter.
    return raw_syscall(SYS_recvmmsg, fd, arg(msgs), static_cast<long>(n), flags, 0, 0);
}

long rt_sys_socket(int domain, int type, int protocol)
{
    return raw_syscall(SYS_socket, domain, type, protocol, 0, 0, 0);
}

long rt_sys_sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
                   socklen_t tolen)
{
    return raw_syscall(SYS_sendto, fd, arg(buf), static_cast<long>(len), flags, arg(to),
                       static_cast<long>(tolen));
}

long rt_sys_sched_fifo(int priority)
{
    sched_param sp{};
    sp.sched_priority = priority;
    return raw_syscall(SYS_sched_setscheduler, 0, SCHED_FIFO, arg(&sp), 0, 0, 0);
}

long rt_sys_timerfd_create(int clockid, int flags)
{
    return raw_syscall(SYS_timerfd_create, clockid, flags, 0, 0, 0, 0);
}

long rt_sys_futex_wake(int *word, int n)
{
    return raw_syscall(SYS_futex, arg(word), FUTEX_WAKE_PRIVATE, n, 0, 0, 0);
}
