// Statistics report and jitter tracking.
#include "imstats.h"
#include "mixd_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/timex.h>
#include <syslog.h>
#include <unistd.h>

struct imstats imstats;
char pretty_stats_file[4096];
char pretty_stats_file_tmp[4096];

constexpr size_t STATS_BUF_SIZE = 65000;
static char *stats_print_buf;

// Every value is stored twice, at k and k + 900, so that the newest n values
// always lie contiguously just below w + 900.
static unsigned long jitter_stats[2 * JITTER_HISTORY];
static int jitter_w;
unsigned long jitt_max_1s, jitt_max_1min, jitt_max_5min, jitt_max_15min;

void mixd_stats_init(const char *conf)
{
    mixd_conf_path(pretty_stats_file, sizeof pretty_stats_file, "/tmp/", conf, ".stat");
    mixd_conf_path(pretty_stats_file_tmp, sizeof pretty_stats_file_tmp, "/tmp/~", conf, ".stat");
    memset(&imstats, 0, sizeof imstats);
}

void mixd_stats_reset_history()
{
    memset(jitter_stats, 0, sizeof jitter_stats);
    jitter_w = 0;
    jitt_max_1s = jitt_max_1min = jitt_max_5min = jitt_max_15min = 0;
}

static unsigned long ulmax(const unsigned long *v, int n)
{
    unsigned long m = 0;
    for (int i = 0; i < n; i++)
        m = v[i] > m ? v[i] : m;
    return m;
}

void mixd_stats_period(unsigned long v)
{
    jitter_stats[jitter_w] = v;
    jitter_stats[jitter_w + JITTER_HISTORY] = v;
    jitter_w = jitter_w == JITTER_HISTORY - 1 ? 0 : jitter_w + 1;
    const unsigned long *top = jitter_stats + jitter_w + JITTER_HISTORY;
    jitt_max_1s = v;
    jitt_max_1min = ulmax(top - 60, 60);
    jitt_max_5min = ulmax(top - 300, 300);
    jitt_max_15min = ulmax(top - 900, 900);
    syslog(LOG_DEBUG, "jitter (1s 1min 5min 15min) [us]: %lu %lu %lu %lu\n", jitt_max_1s / 1000,
           jitt_max_1min / 1000, jitt_max_5min / 1000, jitt_max_15min / 1000);
}

static const char *get_sched_policy_str(int policy)
{
    switch (policy) {
    case SCHED_OTHER:
        return "OTHER (normal)";
    case SCHED_FIFO:
        return "FIFO (real-time)";
    case SCHED_RR:
        return "RR (real-time)";
    default:
        return "???";
    }
}

static size_t stats_text(char *b, size_t size, long time_resync)
{
    size_t n = 0;
    auto add = [&](const char *fmt, auto... args) {
        if (n < size)
            n += static_cast<size_t>(snprintf(b + n, size - n, fmt, args...));
    };
    add("System time re-synchronizations                      : %8lu\n",
        static_cast<unsigned long>(time_resync));
    add("Real-time scheduling jitter (1s 1min 5min 15min) [us]: %lu %lu %lu %lu\n",
        jitt_max_1s / 1000, jitt_max_1min / 1000, jitt_max_5min / 1000, jitt_max_15min / 1000);
    char pid[32];
    snprintf(pid, sizeof pid, "(pid %d)", static_cast<int>(imstats.mix_run_pid));
    int policy = sched_getscheduler(imstats.mix_run_pid);
    add("DSP scheduling policy %26s     : %d %s\n", pid, policy, get_sched_policy_str(policy));
    if (imstats.clk_id == CLOCK_TAI) {
        struct timex tx;
        memset(&tx, 0, sizeof tx);
        adjtimex(&tx);
        add("Media clock: TAI. TAI offset [seconds from UTC]      : %d\n", tx.tai);
    }
    return n < size ? n : size - 1;
}

void mixd_stats_print(rtp_dst *, rtp_src *, long time_resync, float (*)[MIXD_NUM_DST], mixout *)
{
    if (pretty_stats_file[0] == '\0')
        return;
    if (!stats_print_buf)
        stats_print_buf = static_cast<char *>(malloc(STATS_BUF_SIZE));
    if (!stats_print_buf)
        return;
    // The temporary file lives in the world-writable /tmp: create it afresh
    // and never through a link someone else placed there.
    unlink(pretty_stats_file_tmp);
    int fd =
        open(pretty_stats_file_tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0)
        return;
    size_t len = stats_text(stats_print_buf, STATS_BUF_SIZE, time_resync);
    bool ok = write(fd, stats_print_buf, len) == static_cast<ssize_t>(len);
    if (close(fd) == 0 && ok)
        rename(pretty_stats_file_tmp, pretty_stats_file);
    else
        unlink(pretty_stats_file_tmp);
}
