// System calls of the mixing thread that leave errno alone.
//
// The mixing thread is a clone() child without thread-local storage of its
// own, so it shares errno with the main context: a failure there (EAGAIN of
// an empty socket, every millisecond) would change the value a message of
// the main context reads. These enter the kernel directly and return the
// result, or -errno on failure, without writing errno. (clock_gettime and
// timerfd_settime stay with libc: with the thread's valid arguments they do
// not fail, and their time layouts differ between processors.)
#pragma once

#include <cstddef>
#include <sys/socket.h>

long rt_sys_timerfd_create(int clockid, int flags);
long rt_sys_read(int fd, void *buf, size_t len);
long rt_sys_write(int fd, const void *buf, size_t len);
long rt_sys_recvmmsg(int fd, mmsghdr *msgs, unsigned int n, int flags);
long rt_sys_socket(int domain, int type, int protocol);
long rt_sys_sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
                   socklen_t tolen);
// SCHED_FIFO at the given priority for the calling thread.
long rt_sys_sched_fifo(int priority);
// Wakes up to n waiters on a futex word of this process.
long rt_sys_futex_wake(int *word, int n);
