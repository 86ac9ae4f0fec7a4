// Statistics report and jitter tracking, in the main context.
#include "imstats.h"
#include "alsa.h"
#include "eaec_worker.h"
#include "file_replace.h"
#include "imcfg.h"
#include "imstats_text.h"
#include "mixd_paths.h"

#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/timex.h>
#include <syslog.h>

struct imstats imstats;
char pretty_stats_file[4096];
char pretty_stats_file_tmp[4096];

constexpr size_t STATS_BUF_SIZE = 65000;
constexpr size_t STATS_BUF_WARN = 32500;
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

static void jitter_history_add(unsigned long v)
{
    jitter_stats[jitter_w] = v;
    jitter_stats[jitter_w + JITTER_HISTORY] = v;
    jitter_w = jitter_w == JITTER_HISTORY - 1 ? 0 : jitter_w + 1;
    const unsigned long *top = jitter_stats + jitter_w + JITTER_HISTORY;
    jitt_max_1s = v;
    jitt_max_1min = ulmax(top - 60, 60);
    jitt_max_5min = ulmax(top - 300, 300);
    jitt_max_15min = ulmax(top - 900, 900);
}

void mixd_stats_period(unsigned long v)
{
    jitter_history_add(v);
    syslog(LOG_DEBUG, "jitter (1s 1min 5min 15min) [us]: %lu %lu %lu %lu\n", jitt_max_1s / 1000,
           jitt_max_1min / 1000, jitt_max_5min / 1000, jitt_max_15min / 1000);
    syslog(LOG_DEBUG,
           "         alsa cap samples %lu err %lu lowbuf %lu xruns %lu rereads %lu peak(S32) %d",
           alsa_cap_samples, alsa_cap_err, alsa_cap_low, alsa_cap_xrun, alsa_cap_reread,
           alsa_cap_peak);
    syslog(LOG_DEBUG, "         alsa play overruns %lu rewrite %lu", alsa_ply_or, alsa_ply_rewrite);
    // The logged peak covers one period.
    alsa_cap_peak = 0;
}

// What the report shows besides the tables: timing, the mixing thread's
// scheduling, the TAI offset, the ALSA counters.
static stats_status stats_status_gather(long time_resync)
{
    stats_status st = {};
    st.time_resync = time_resync;
    st.jitter_ns[0] = jitt_max_1s;
    st.jitter_ns[1] = jitt_max_1min;
    st.jitter_ns[2] = jitt_max_5min;
    st.jitter_ns[3] = jitt_max_15min;
    st.mix_run_pid = imstats.mix_run_pid;
    st.sched_policy = sched_getscheduler(imstats.mix_run_pid);
    if (imstats.clk_id == CLOCK_TAI) {
        struct timex tx;
        memset(&tx, 0, sizeof tx);
        adjtimex(&tx);
        st.show_tai = 1;
        st.tai_offset = tx.tai;
    }
    st.srcs_used = srcs_used;
    st.alsa_cap_samples = alsa_cap_samples;
    st.alsa_cap_err = alsa_cap_err;
    st.alsa_cap_low = alsa_cap_low;
    st.alsa_cap_xrun = alsa_cap_xrun;
    st.alsa_cap_reread = alsa_cap_reread;
    st.alsa_ply_or = alsa_ply_or;
    st.alsa_ply_rewrite = alsa_ply_rewrite;
    for (rtp_dst &d : rtp_dsts)
        if (__atomic_load_n(&d.eaec_source, __ATOMIC_RELAXED) >= 0)
            st.eaec_running++;
    st.eaec_late = eaec_worker_late();
    st.eaec_unstarted = eaec_worker_unstarted();
    return st;
}

void mixd_stats_print(rtp_dst *dsts, rtp_src *srcs, long time_resync,
                      float gain[MIXD_NUM_MIXOUT][MIXD_NUM_DST], mixout *outs)
{
    if (pretty_stats_file[0] == '\0')
        return;
    if (!stats_print_buf)
        stats_print_buf = static_cast<char *>(malloc(STATS_BUF_SIZE));
    if (!stats_print_buf)
        return;
    stats_status st = stats_status_gather(time_resync);
    size_t len =
        mixd_pretty_stats_print(stats_print_buf, STATS_BUF_SIZE, &st, dsts, srcs, gain, outs);
    // The report is written as root into the shared /tmp: only ever as a
    // fresh file renamed over the old one, and a failed write keeps the old.
    file_replace(pretty_stats_file, pretty_stats_file_tmp, stats_print_buf, len, 0444);
    if (len > STATS_BUF_WARN)
        syslog(LOG_WARNING, "mixdstats/pretty using %.f%% of buffer",
               static_cast<double>(len) * 100.0 / STATS_BUF_SIZE);
}
