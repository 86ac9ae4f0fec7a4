// mix_run: the real-time mixing thread.
//
// It runs as a clone() child without thread-local storage of its own: nothing
// here may allocate, use stdio, thread_local or function-local statics.
// Messages go through rt_perror/rt_printf.
#include "mix_thread.h"
#include "alsa.h"
#include "mix_tick.h"
#include "mixd_main_ctx.h"
#include "mixd_opts.h"
#include "mixd_rtlog.h"
#include "mixd_sync.h"
#include "playout.h"
#include "records.h"
#include "rt_sys.h"
#include "rtp_recv.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

pid_t mix_run_parent;
long time_resync;
long jitter_max;
long jitter_max_statperiod;

void timespec_add_ns(timespec *ts, long ns)
{
    ts->tv_nsec += ns;
    if (ts->tv_nsec > NSEC_PER_SEC - 1) {
        ts->tv_nsec -= NSEC_PER_SEC;
        ts->tv_sec += 1;
    }
}

int64_t timespec_diff_ns(const timespec &a, const timespec &b)
{
    return (static_cast<int64_t>(a.tv_sec) - static_cast<int64_t>(b.tv_sec)) * NSEC_PER_SEC +
           (static_cast<int64_t>(a.tv_nsec) - static_cast<int64_t>(b.tv_nsec));
}

uint32_t mediatime_to_rtp_ts(const timespec &t)
{
    uint64_t samples = static_cast<uint64_t>(t.tv_sec) * MIXD_SAMPLERATE +
                       static_cast<uint64_t>(t.tv_nsec) * MIXD_TICK / NSEC_PER_MSEC;
    return static_cast<uint32_t>(samples);
}

mix_wakeup mix_wakeup_eval(timespec *ts, timespec *mediatime, long sysjitter_ns)
{
    mix_wakeup w{};
    w.nsec_lag = timespec_diff_ns(*ts, *mediatime) - NSEC_PER_MSEC;
    ts->tv_nsec -= ts->tv_nsec % NSEC_PER_MSEC;
    if (w.nsec_lag < 0 || w.nsec_lag > sysjitter_ns) {
        w.resync = 1;
        *mediatime = *ts;
        return w;
    }
    int64_t ahead = timespec_diff_ns(*ts, *mediatime);
    w.ticks = static_cast<int>((ahead + NSEC_PER_MSEC - 1) / NSEC_PER_MSEC);
    return w;
}

void stats_reset()
{
    for (rtp_dst &d : rtp_dsts) {
        rtp_ep &ep = d.ep[0];
        ep.rx_reset = ep.rx_count = ep.rx_drop = ep.rx_dupl = 0;
        ep.rx_good = ep.rx_seqe = ep.rx_srst = ep.rx_late = 0;
        ep.rx_reordered = ep.rx_concealed = 0;
    }
}

void fpu_flush_denormals()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ and DAZ
#elif defined(__arm__)
    unsigned fpscr;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(fpscr));
    fpscr |= 1u << 24; // FZ; NEON flushes denormals anyway
    __asm__ volatile("vmsr fpscr, %0" : : "r"(fpscr));
#elif defined(__aarch64__)
    unsigned long fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= 1ul << 24;
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

// The thread stops only through signal_stop; it must not die with its
// parent's configuration frozen, so it follows the parent into death.
static void mix_run_signals()
{
    struct sigaction sa {
    };
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaction(sig, &sa, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent started this thread with every signal blocked, so no handler
    // of the main context ran here before the dispositions above were set.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

static void arm_timer(int timer_fd, long ns)
{
    itimerspec its{};
    its.it_value.tv_nsec = ns;
    timerfd_settime(timer_fd, 0, &its, nullptr);
}

// Drains every socket into the input ring, once for the `ticks` ticks that
// this wake-up computes from local time rtp_ts on.
static void mix_receive(uint32_t rtp_ts, int ticks)
{
    uint32_t behind = static_cast<uint32_t>(ticks - 1) * MIXD_TICK;
    for (list_head *p = load_pub(&rtp_sk_all.next); p != &rtp_sk_all; p = load_pub(&p->next))
        rtp_sk_recvm(list_entry(p, rtp_sk, all), rtp_ts, behind);
}

int mix_run(void *)
{
    mix_run_signals();
    if (getppid() != mix_run_parent)
        return 1; // the main context died before PR_SET_PDEATHSIG was in place
    fpu_flush_denormals();

    long fd = rt_sys_timerfd_create(CLOCK_MONOTONIC, 0);
    if (fd < 0) {
        rt_perror("mixd: timerfd_create", static_cast<int>(-fd));
        return 1;
    }
    int timer_fd = static_cast<int>(fd);
    long err = rt_sys_sched_fifo(sched_get_priority_max(SCHED_FIFO));
    if (err < 0)
        rt_perror("mixd: sched_setscheduler(SCHED_FIFO)", static_cast<int>(-err));

    timespec mediatime{};
    clock_gettime(clk_id, &mediatime);
    long first = 2 * NSEC_PER_MSEC - mediatime.tv_nsec % NSEC_PER_MSEC;
    arm_timer(timer_fd, first);
    timespec_add_ns(&mediatime, first);

    store_pub(&mix_run_alive, 1);
    while (!signal_stop) {
        // Between wake-ups the thread holds no reference into the tables.
        mix_quiescent();
        if (signal_statsreset) {
            signal_statsreset = 0;
            stats_reset();
        }
        uint64_t expirations;
        long r = rt_sys_read(timer_fd, &expirations, sizeof expirations);
        if (r < 0 && r != -EINTR)
            rt_perror("mixd: read(timerfd)", static_cast<int>(-r));

        timespec ts{};
        clock_gettime(clk_id, &ts);
        arm_timer(timer_fd, NSEC_PER_MSEC - ts.tv_nsec % NSEC_PER_MSEC);

        const uint32_t expected = mediatime_to_rtp_ts(mediatime);
        mix_wakeup w = mix_wakeup_eval(&ts, &mediatime, opt_sysjitter_ns);
        if (w.resync) {
            time_resync++;
            // Packets due in the skipped ticks come late through no fault of
            // their path.
            const uint32_t resumed = mediatime_to_rtp_ts(mediatime);
            if (static_cast<int32_t>(resumed - expected) > 0)
                playout_ticks_skipped(expected, resumed);
            // The skipped ticks read no capture: what the codec captured
            // meanwhile is stale when the cycle jumps to the present.
            alsa_rec_drop_backlog();
            continue;
        }
        if (w.nsec_lag > jitter_max)
            jitter_max = static_cast<long>(w.nsec_lag);
        if (w.nsec_lag > jitter_max_statperiod)
            jitter_max_statperiod = static_cast<long>(w.nsec_lag);

        uint32_t rtp_ts = mediatime_to_rtp_ts(mediatime);
        mix_receive(rtp_ts, w.ticks);
        while (timespec_diff_ns(ts, mediatime) > 0) {
            bool catching_up = timespec_diff_ns(ts, mediatime) > NSEC_PER_MSEC;
            mix_tick_run(rtp_ts, catching_up);
            timespec_add_ns(&mediatime, NSEC_PER_MSEC);
            rtp_ts += MIXD_TICK;
        }
    }
    store_pub(&mix_run_alive, 0);
    close(timer_fd);
    return 0;
}
