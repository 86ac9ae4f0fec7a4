// Timing of the mixing thread: wake-up judgement, media time, the SSRC.
#include "mix_thread.h"
#include "mixd_main_ctx.h"
#include "records.h"

#include <climits>
#include <gtest/gtest.h>

namespace
{

timespec ts_of(long long sec, long nsec)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(sec);
    t.tv_nsec = nsec;
    return t;
}

TEST(MixWakeup, JudgesLatenessAgainstTheTolerance)
{
    struct {
        const char *what;
        long long now_ns; // media clock at the wake-up, relative to mediatime
        int resync, ticks;
        long long lag;
    } cases[] = {
        {"on time", 1000000, 0, 1, 0},
        {"slightly late", 1020000, 0, 1, 20000},
        {"1.5 ms late", 2500000, 0, 2, 1500000},
        {"exactly the tolerance", 3000000, 0, 3, 2000000},
        {"3 ms late", 4000000, 1, 0, 3000000},
        {"early (first wake-up)", 0, 1, 0, -1000000},
        {"clock stepped back 5 s", -5000000000LL, 1, 0, -5001000000LL},
        {"clock stepped ahead 3 s", 3000000000LL, 1, 0, 2999000000LL},
    };
    for (const auto &c : cases) {
        timespec mediatime = ts_of(1000, 999000000);
        timespec now = mediatime;
        long long ns = static_cast<long long>(now.tv_nsec) + c.now_ns;
        long long sec = now.tv_sec + ns / 1000000000LL - (ns % 1000000000LL < 0 ? 1 : 0);
        ns = ((ns % 1000000000LL) + 1000000000LL) % 1000000000LL;
        now = ts_of(sec, static_cast<long>(ns));
        timespec cut = now;
        mix_wakeup w = mix_wakeup_eval(&cut, &mediatime, 2000000);
        EXPECT_EQ(w.resync, c.resync) << c.what;
        EXPECT_EQ(w.ticks, c.ticks) << c.what;
        EXPECT_EQ(w.nsec_lag, c.lag) << c.what;
        EXPECT_EQ(cut.tv_nsec % 1000000, 0) << c.what;
        if (c.resync) {
            EXPECT_EQ(mediatime.tv_sec, cut.tv_sec) << c.what;
            EXPECT_EQ(mediatime.tv_nsec, cut.tv_nsec) << c.what;
        }
    }
}

TEST(MixWakeup, TimeArithmeticIs64Bit)
{
    // Ten years apart: would overflow a 32-bit nanosecond count.
    EXPECT_EQ(timespec_diff_ns(ts_of(315360000, 5), ts_of(0, 0)), 315360000000000005LL);
    EXPECT_EQ(timespec_diff_ns(ts_of(1, 0), ts_of(3, 999999999)), -2999999999LL);
    timespec t = ts_of(7, 999500000);
    timespec_add_ns(&t, 1000000);
    EXPECT_EQ(t.tv_sec, 8);
    EXPECT_EQ(t.tv_nsec, 500000);
    t = ts_of(7, 998000000);
    timespec_add_ns(&t, 1000000);
    EXPECT_EQ(t.tv_nsec, 999000000);
}

TEST(MixWakeup, RtpTimeIsSamplesModulo2To32)
{
    EXPECT_EQ(mediatime_to_rtp_ts(ts_of(0, 1000000)), 48u);
    EXPECT_EQ(mediatime_to_rtp_ts(ts_of(1, 999000000)), 48000u + 47952u);
    // Whole nanosecond field times 48 exceeds 32 bits.
    EXPECT_EQ(mediatime_to_rtp_ts(ts_of(0, 999999999)), 47999u);
    long long sec = 1800000000LL; // a TAI time in 2027
    EXPECT_EQ(mediatime_to_rtp_ts(ts_of(sec, 500000000)),
              static_cast<uint32_t>(static_cast<uint64_t>(sec) * 48000 + 24000));
}

TEST(Ssrc, SumsTheTwoWordsBytesWeightedByIndex)
{
    // Bytes of seconds 0x04030201 at indices 0..3, of nanoseconds 0x00000105 at 4..7.
    EXPECT_EQ(rtp_ssrc_from_timespec(ts_of(0x04030201, 0x105)),
              1u * 0 + 2u * 1 + 3u * 2 + 4u * 3 + 5u * 4 + 1u * 5);
    // Only the low 32 bits of the seconds count, whatever the size of time_t.
    EXPECT_EQ(rtp_ssrc_from_timespec(ts_of(0x100000000LL + 0xFF, 0)), 0u);
    EXPECT_EQ(rtp_ssrc_from_timespec(ts_of(0, 999999999)),
              0xFFu * 4 + 0xC9u * 5 + 0x9Au * 6 + 0x3Bu * 7);
}

TEST(StatsReset, ClearsTheEightReceiveCountersOnly)
{
    for (rtp_dst &d : rtp_dsts) {
        rtp_ep &e = d.ep[0];
        e.rx_reset = e.rx_count = e.rx_drop = e.rx_dupl = 3;
        e.rx_good = e.rx_seqe = e.rx_srst = e.rx_late = 4;
        e.tx_pkts = e.tx_err = 5;
    }
    stats_reset();
    for (const rtp_dst &d : rtp_dsts) {
        const rtp_ep &e = d.ep[0];
        EXPECT_EQ(e.rx_reset + e.rx_count + e.rx_drop + e.rx_dupl + e.rx_good + e.rx_seqe +
                      e.rx_srst + e.rx_late,
                  0);
        EXPECT_EQ(e.tx_pkts, 5);
        EXPECT_EQ(e.tx_err, 5);
    }
}

} // namespace
