// Statistics report text: one piece per part of the report.
#include "imstats_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sched.h>

namespace
{

// Appends formatted text to a fixed buffer; once full it keeps the text cut
// at the end, so an oversized report is shortened, never overrun.
struct stats_text {
    char *buf;
    size_t size;
    size_t len;
};

__attribute__((format(printf, 2, 3))) void text_add(stats_text *t, const char *fmt, ...)
{
    if (t->len + 1 >= t->size)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(t->buf + t->len, t->size - t->len, fmt, ap);
    va_end(ap);
    if (n > 0)
        t->len = std::min(t->len + static_cast<size_t>(n), t->size - 1);
}

void text_char(stats_text *t, char c)
{
    if (t->len + 1 >= t->size)
        return;
    t->buf[t->len++] = c;
    t->buf[t->len] = '\0';
}

// The level sample is written by the mixing thread at every packet or tick;
// taking it clears it for the next period.
float level_take(float *sample)
{
    float zero = 0.0f, v;
    __atomic_exchange(sample, &zero, &v, __ATOMIC_RELAXED);
    return v;
}

char level_char(float level)
{
    return static_cast<char>('0' + audiovol10(level));
}

unsigned long long counter(long long v)
{
    return static_cast<unsigned long long>(v);
}

bool ep_unusable(const sockaddr_in &bind)
{
    return bind.sin_addr.s_addr == 0xFFFFFFFFu;
}

const uint8_t *octets(const sockaddr_in &sa)
{
    return reinterpret_cast<const uint8_t *>(&sa.sin_addr.s_addr);
}

void print_header(stats_text *t, const stats_status *st)
{
    text_add(t, "System time re-synchronizations                      : %8lu\n",
             static_cast<unsigned long>(st->time_resync));
    text_add(t, "Real-time scheduling jitter (1s 1min 5min 15min) [us]: %lu %lu %lu %lu\n",
             st->jitter_ns[0] / 1000, st->jitter_ns[1] / 1000, st->jitter_ns[2] / 1000,
             st->jitter_ns[3] / 1000);
    char pid[32];
    snprintf(pid, sizeof pid, "(pid %d)", static_cast<int>(st->mix_run_pid));
    text_add(t, "DSP scheduling policy %26s     : %d %s\n", pid, st->sched_policy,
             get_sched_policy_str(st->sched_policy));
    if (st->show_tai)
        text_add(t, "Media clock: TAI. TAI offset [seconds from UTC]      : %d\n", st->tai_offset);
}

void print_legend(stats_text *t)
{
    text_add(t,
             "\n"
             "I/O statistics  R    - running/active (- down, * active, 0-9 audio level)"
             "                  Matrix\n"
             "                SBCH - Sonabus channel number\n"
             "                SYNC - stream resynchronization      TXERR - transmit errors\n"
             "                PKTS - packets sent/received         TXBACKOFF - out dupl channel"
             "          S-single\n"
             "                SRST - stream reset                  LATE - packet arrived too late"
             "        M-multiple\n"
             "                GOOD - good packets                  SEQE - RTP sequence errors"
             "            o-unused\n"
             "                DROP - dropped/lost/missing packets  DUPL - duplicate packets\n");
}

void print_matrix_ids(stats_text *t)
{
    text_add(t,
             "\n# Inputs\n\n## R   SYNC       PKTS   SRST   SEQE   DROP   DUPL   LATE       GOOD "
             "Channel               ");
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++)
        text_char(t, static_cast<char>('0' + o % 10));
    text_char(t, '\n');
}

char mode_char(int mode)
{
    if (mode == MIXOUT_MODE_SUM)
        return 'M';
    return mode == MIXOUT_MODE_NONE ? 'o' : 'S';
}

void print_matrix_modes(stats_text *t, const mixout *outs)
{
    for (int i = 0; i < 90; i++)
        text_char(t, '-');
    text_char(t, ' ');
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++)
        text_char(t, mode_char(outs[o].mode));
    text_char(t, '\n');
}

bool flow_listed(const rtp_dst *d)
{
    return d->ep[0].sa_bind.sin_family != 0 && !ep_unusable(d->ep[0].sa_bind);
}

void print_matrix_inp(stats_text *t, rtp_dst *dsts, const float (*gain)[MIXD_NUM_DST])
{
    for (int i = 0; i < MIXD_NUM_DST; i++) {
        rtp_dst *d = &dsts[i];
        float level = level_take(&d->stats_audio_sample);
        if (!flow_listed(d))
            continue;
        const rtp_ep &ep = d->ep[0];
        text_add(t, "%02d %c %6llu %10llu %6llu %6llu %6llu %6llu %6llu %10llu %21s ", i,
                 ep.run ? level_char(level) : '-', counter(ep.rx_reset), counter(ep.rx_count),
                 counter(ep.rx_srst), counter(ep.rx_seqe), counter(ep.rx_drop), counter(ep.rx_dupl),
                 counter(ep.rx_late), counter(ep.rx_good), d->src);
        for (int o = 0; o < MIXD_NUM_MIXOUT; o++)
            text_char(t, gain[o][i] != 0.0f ? '+' : '-');
        text_char(t, '\n');
    }
}

void print_streams_header(stats_text *t, int srcs_used)
{
    text_add(t,
             "\n# Outputs (%d)\n\n## R       PKTS      TXERR  TXBACKOFF %-*s SBCH# From        "
             "          To                   \n--------------------------------------%-*s-------"
             "-------------------------------------------\n",
             srcs_used, 5, "Outs(Mix)", 5, "-----");
}

bool stream_listed(const rtp_src *s)
{
    return s->ep[0].sa_dst.sin_family == AF_INET && !ep_unusable(s->ep[0].sa_bind);
}

void print_streams(stats_text *t, const rtp_src *srcs)
{
    int n = 0;
    for (const rtp_src *s = srcs; s; s = s->next, n++) {
        if (!stream_listed(s))
            continue;
        const rtp_ep &ep = s->ep[0];
        char mixs[3 * MIXD_SRC_NCHAN + 1], sbch[IP2SBCH_LEN];
        src2mixs(mixs, sizeof mixs, s);
        ip2sbch(sbch, ep.sa_dst.sin_addr.s_addr);
        const uint8_t *f = octets(ep.sa_bind), *to = octets(ep.sa_dst);
        text_add(t,
                 "%02d %c %10llu %10llu %10llu %*s %5s %03d.%03d.%03d.%03d:%05d "
                 "%03d.%03d.%03d.%03d:%05d\n",
                 n, ep.backoff_cnt == 0 ? '*' : '-', counter(ep.tx_pkts), counter(ep.tx_err),
                 counter(s->tx_backoff), 5, mixs, sbch, f[0], f[1], f[2], f[3],
                 ntohs(ep.sa_bind.sin_port), to[0], to[1], to[2], to[3], ntohs(ep.sa_dst.sin_port));
    }
}

void print_mixouts(stats_text *t, mixout *outs)
{
    text_add(t, "\n# Mixouts\n\n## R ID\n-------------------\n");
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++) {
        float level = level_take(&outs[o].stats_audio_sample);
        if (outs[o].id[0])
            text_add(t, "%02d %c %s\n", o, level_char(level), outs[o].id);
    }
}

void print_alsa(stats_text *t, const stats_status *st)
{
    text_add(t, "\nALSA Capture : samples %lu err %lu underruns %lu xruns %lu rereads %lu\n",
             st->alsa_cap_samples, st->alsa_cap_err, st->alsa_cap_low, st->alsa_cap_xrun,
             st->alsa_cap_reread);
    text_add(t, "ALSA Playback: overruns %lu rewrites %lu\n", st->alsa_ply_or,
             st->alsa_ply_rewrite);
    // Last, and only once there is echo cancelling to tell of. Late frames
    // the worker never began say the machine held it off for a whole frame.
    if (st->eaec_running > 0 || st->eaec_late > 0)
        text_add(t, "Echo cancellers: %d running, frames late %lu (never begun %lu)\n",
                 st->eaec_running, st->eaec_late, st->eaec_unstarted);
}

// How each listed flow plays out: the playout delay in use (samples; "-"
// before its first packet), the spread of its packets' lateness over the
// last 10 s, the packets played in their place after a later one, the
// packets' worth of lost samples concealed.
void print_playout(stats_text *t, const rtp_dst *dsts)
{
    text_add(t, "\n# Playout\n\n## PDLY SPREAD REORDERED CONCEALED\n");
    for (int i = 0; i < MIXD_NUM_DST; i++) {
        const rtp_dst *d = &dsts[i];
        if (!flow_listed(d))
            continue;
        const rtp_ep &ep = d->ep[0];
        char delay[16] = "-";
        if (ep.playout.delay > 0)
            snprintf(delay, sizeof delay, "%d", static_cast<int>(ep.playout.delay));
        text_add(t, "%02d %4s %6d %9llu %9llu\n", i, delay, static_cast<int>(ep.playout.spread),
                 counter(ep.rx_reordered), counter(ep.rx_concealed));
    }
}

} // namespace

int audiovol10(float level)
{
    static const float steps[] = {0.0f,   0.003f, 0.007f, 0.015f, 0.047f,
                                  0.079f, 0.126f, 0.211f, 0.355f};
    int lo = 0, hi = static_cast<int>(sizeof steps / sizeof steps[0]);
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (steps[mid] < level)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void ip2sbch(char out[IP2SBCH_LEN], in_addr_t addr)
{
    uint32_t a = ntohl(addr);
    if ((a & 0xFFFF8000u) == 0xEFC00000u) // 239.192.0.0/17
        snprintf(out, IP2SBCH_LEN, "%u", static_cast<unsigned>(a & 0x7FFFu));
    else
        snprintf(out, IP2SBCH_LEN, "-");
}

void src2mixs(char *out, size_t size, const rtp_src *s)
{
    stats_text t = {out, size, 0};
    out[0] = '\0';
    int nchn = std::min(s->nchn, MIXD_SRC_NCHAN);
    for (int k = 0; k < nchn; k++)
        text_add(&t, k ? ",%02d" : "%02d", s->mix[k]);
    if (t.len == 0)
        text_add(&t, "-");
}

const char *get_sched_policy_str(int policy)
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

size_t mixd_pretty_stats_print(char *buf, size_t size, const stats_status *st, rtp_dst *dsts,
                               const rtp_src *srcs, const float (*gain)[MIXD_NUM_DST], mixout *outs)
{
    stats_text t = {buf, size, 0};
    if (size)
        buf[0] = '\0';
    print_header(&t, st);
    print_legend(&t);
    print_matrix_ids(&t);
    print_matrix_modes(&t, outs);
    print_matrix_inp(&t, dsts, gain);
    print_streams_header(&t, st->srcs_used);
    print_streams(&t, srcs);
    print_mixouts(&t, outs);
    print_alsa(&t, st);
    print_playout(&t, dsts);
    return t.len;
}
