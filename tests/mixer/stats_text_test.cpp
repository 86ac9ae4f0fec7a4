// The statistics report's text for a known state of the tables, and its
// small conversions (level digit, Sonabus channel, output lists).
#include "imstats_text.h"

#include <arpa/inet.h>
#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace
{

TEST(StatsText, LevelDigitCountsTheStepsBelowTheLevel)
{
    struct {
        float level;
        int digit;
    } cases[] = {{0.0f, 0}, {-0.5f, 0},  {1e-9f, 1},   {0.003f, 1}, {0.0031f, 2},
                 {0.1f, 6}, {0.126f, 6}, {0.2f, 7},    {0.355f, 8}, {0.3551f, 9},
                 {1.0f, 9}, {NAN, 0},    {INFINITY, 9}};
    for (const auto &c : cases)
        EXPECT_EQ(audiovol10(c.level), c.digit) << c.level;
}

TEST(StatsText, SonabusChannelOfTheAddress)
{
    struct {
        const char *addr, *sbch;
    } cases[] = {{"239.192.1.44", "300"}, {"239.192.0.0", "0"},   {"239.192.127.255", "32767"},
                 {"239.192.128.0", "-"},  {"239.192.200.1", "-"}, {"239.193.0.1", "-"},
                 {"238.192.1.44", "-"},   {"10.0.0.1", "-"}};
    for (const auto &c : cases) {
        char out[IP2SBCH_LEN];
        ip2sbch(out, inet_addr(c.addr));
        EXPECT_STREQ(out, c.sbch) << c.addr;
    }
}

TEST(StatsText, SchedulingPolicyNames)
{
    EXPECT_STREQ(get_sched_policy_str(0), "OTHER (normal)");
    EXPECT_STREQ(get_sched_policy_str(1), "FIFO (real-time)");
    EXPECT_STREQ(get_sched_policy_str(2), "RR (real-time)");
    EXPECT_STREQ(get_sched_policy_str(3), "???");
    EXPECT_STREQ(get_sched_policy_str(-1), "???");
}

sockaddr_in ipv4(const char *addr, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = inet_addr(addr);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return sa;
}

// A known state: flows listed and not, streams listed and not, outputs in
// the three modes, and counters wider than their columns.
struct KnownState {
    std::unique_ptr<rtp_dst[]> dsts{new rtp_dst[MIXD_NUM_DST]()};
    std::unique_ptr<rtp_src[]> srcs{new rtp_src[5]()};
    float gain[MIXD_NUM_MIXOUT][MIXD_NUM_DST] = {};
    mixout outs[MIXD_NUM_MIXOUT] = {};
    stats_status st = {};

    KnownState()
    {
        st.time_resync = 3;
        st.jitter_ns[0] = 1500000;
        st.jitter_ns[1] = 1999999;
        st.jitter_ns[2] = 2000000;
        st.jitter_ns[3] = 15000000;
        st.mix_run_pid = 1234;
        st.sched_policy = 1;
        st.show_tai = 1;
        st.tai_offset = 37;
        st.srcs_used = 5;
        st.alsa_cap_samples = 480000;
        st.alsa_cap_err = 1;
        st.alsa_cap_low = 2;
        st.alsa_cap_xrun = 3;
        st.alsa_cap_reread = 4;
        st.alsa_ply_or = 5;
        st.alsa_ply_rewrite = 6;
        set_flows();
        set_streams();
        set_outputs();
    }

    void set_flows()
    {
        rtp_dst &a = dsts[0]; // multicast flow into outputs 0 and 2
        strcpy(a.src, "239.192.1.44:5004");
        a.ep[0].sa_bind = ipv4("0.0.0.0", 5004);
        a.ep[0].run = 1;
        a.ep[0].rx_reset = 1;
        a.ep[0].rx_count = 123456;
        a.ep[0].rx_srst = 2;
        a.ep[0].rx_seqe = 3;
        a.ep[0].rx_drop = 4;
        a.ep[0].rx_dupl = 5;
        a.ep[0].rx_late = 6;
        a.ep[0].rx_good = 123440;
        a.ep[0].playout.delay = 480;
        a.ep[0].playout.spread = 312;
        a.ep[0].rx_reordered = 37;
        a.ep[0].rx_concealed = 12;
        a.stats_audio_sample = 0.1f;
        gain[0][0] = 1.0f;
        gain[2][0] = 0.5f;

        rtp_dst &b = dsts[2]; // timeline not running: no level shown
        strcpy(b.src, "127.0.0.1:21000");
        b.ep[0].sa_bind = ipv4("127.0.0.1", 21000);
        b.ep[0].rx_count = 7;
        b.stats_audio_sample = 0.5f;
        gain[1][2] = 1.0f;

        dsts[5].ep[0].sa_bind = ipv4("255.255.255.255", 0); // no usable endpoint
        dsts[5].stats_audio_sample = 0.2f;
        gain[3][5] = 1.0f;

        strcpy(dsts[7].src, "alsa:0"); // capture flow: no bind address
        dsts[7].ep[0].sa_dst.sin_family = ALSA_EP_FAMILY;

        rtp_dst &c = dsts[47]; // name and counter wider than their columns
        strcpy(c.src, "studio-b.example.net:5004");
        c.ep[0].sa_bind = ipv4("192.168.1.10", 5004);
        c.ep[0].run = 1;
        c.ep[0].rx_count = LLONG_MAX;
        c.ep[0].rx_good = 42;
        c.ep[0].playout.delay = 144;
        c.ep[0].playout.spread = 48;
        c.stats_audio_sample = 0.003f;
    }

    void set_streams()
    {
        for (int i = 0; i < 4; i++)
            srcs[i].next = &srcs[i + 1];
        rtp_src &a = srcs[0];
        a.ep[0].sa_dst = ipv4("239.192.1.44", 5004);
        a.ep[0].sa_bind = ipv4("192.168.1.10", 5004);
        a.ep[0].tx_pkts = 1000;
        a.nchn = 2;
        a.mix[0] = 0;
        a.mix[1] = 1;

        srcs[1].ep[0].sa_dst.sin_family = ALSA_EP_FAMILY; // local playback
        srcs[1].nchn = 1;

        rtp_src &b = srcs[2];
        b.ep[0].sa_dst = ipv4("10.0.0.2", 6000);
        b.ep[0].sa_bind = ipv4("10.0.0.1", 6001);
        b.ep[0].backoff_cnt = 17;
        b.ep[0].tx_pkts = 5;
        b.ep[0].tx_err = 2;
        b.tx_backoff = 999;
        b.nchn = 1;
        b.mix[0] = 2;

        srcs[3].ep[0].sa_dst = ipv4("10.0.0.3", 6000);
        srcs[3].ep[0].sa_bind = ipv4("255.255.255.255", 0);

        rtp_src &c = srcs[4]; // no output resolved
        c.ep[0].sa_dst = ipv4("239.192.127.255", 65535);
        c.ep[0].sa_bind = ipv4("0.0.0.0", 5004);
    }

    void set_outputs()
    {
        for (mixout &o : outs)
            o.mode = MIXOUT_MODE_NONE;
        outs[0] = {MIXOUT_MODE_SUM, "headset", 0.9f};
        outs[1] = {2, "talk", 0.0f};
        outs[2] = {0, "monitor", 0.05f};
        outs[5].stats_audio_sample = 0.3f; // free output
    }

    std::string report(size_t size = 65000)
    {
        std::string buf(size, '\x55');
        size_t n = mixd_pretty_stats_print(&buf[0], size, &st, dsts.get(), srcs.get(), gain, outs);
        EXPECT_LT(n, size);
        EXPECT_EQ(buf[n], '\0');
        return buf.substr(0, n);
    }
};

const std::string legend =
    "I/O statistics  R    - running/active (- down, * active, 0-9 audio level)                  "
    "Matrix\n"
    "                SBCH - Sonabus channel number\n"
    "                SYNC - stream resynchronization      TXERR - transmit errors\n"
    "                PKTS - packets sent/received         TXBACKOFF - out dupl channel          "
    "S-single\n"
    "                SRST - stream reset                  LATE - packet arrived too late        "
    "M-multiple\n"
    "                GOOD - good packets                  SEQE - RTP sequence errors            "
    "o-unused\n"
    "                DROP - dropped/lost/missing packets  DUPL - duplicate packets\n";

std::string expected_report(char level0, char level47, char out0, char out2)
{
    std::string flows =
        std::string("00 ") + level0 +
        "      1     123456      2      3      4      5      6     123440     239.192.1.44:5004 "
        "+-+-------------\n"
        "02 -      0          7      0      0      0      0      0          0       "
        "127.0.0.1:21000 -+--------------\n"
        "47 " +
        level47 +
        "      0 9223372036854775807      0      0      0      0      0         42 "
        "studio-b.example.net:5004 ----------------\n";
    return "System time re-synchronizations                      :        3\n"
           "Real-time scheduling jitter (1s 1min 5min 15min) [us]: 1500 1999 2000 15000\n"
           "DSP scheduling policy                 (pid 1234)     : 1 FIFO (real-time)\n"
           "Media clock: TAI. TAI offset [seconds from UTC]      : 37\n"
           "\n" +
           legend +
           "\n# Inputs\n\n"
           "## R   SYNC       PKTS   SRST   SEQE   DROP   DUPL   LATE       GOOD Channel           "
           "    0123456789012345\n" +
           std::string(90, '-') + " MSSooooooooooooo\n" + flows +
           "\n# Outputs (5)\n\n"
           "## R       PKTS      TXERR  TXBACKOFF Outs(Mix) SBCH# From                  To        "
           "           \n" +
           std::string(93, '-') +
           "\n"
           "00 *       1000          0          0 00,01   300 192.168.001.010:05004 "
           "239.192.001.044:05004\n"
           "02 -          5          2        999    02     - 010.000.000.001:06001 "
           "010.000.000.002:06000\n"
           "04 *          0          0          0     - 32767 000.000.000.000:05004 "
           "239.192.127.255:65535\n"
           "\n# Mixouts\n\n## R ID\n-------------------\n"
           "00 " +
           out0 + " headset\n01 0 talk\n02 " + out2 +
           " monitor\n"
           "\nALSA Capture : samples 480000 err 1 underruns 2 xruns 3 rereads 4\n"
           "ALSA Playback: overruns 5 rewrites 6\n";
}

// The section that follows the report's own: each listed flow's playout
// delay ("-" before its first packet), spread, reordered and concealed
// packets.
const std::string playout_section = "\n# Playout\n\n## PDLY SPREAD REORDERED CONCEALED\n"
                                    "00  480    312        37        12\n"
                                    "02    -      0         0         0\n"
                                    "47  144     48         0         0\n";

TEST(StatsText, GoldenReportOfAKnownState)
{
    KnownState s;
    EXPECT_EQ(s.report(), expected_report('6', '1', '9', '5') + playout_section);
}

// Echo cancelling adds one line after the ALSA lines once a canceller runs
// or a frame came late; everything before it stays as it was.
TEST(StatsText, EchoCancellersLineIsAppended)
{
    std::string before = expected_report('6', '1', '9', '5');
    KnownState fresh;
    fresh.st.eaec_running = 2;
    fresh.st.eaec_late = 7;
    fresh.st.eaec_unstarted = 3;
    EXPECT_EQ(fresh.report(), before +
                                  "Echo cancellers: 2 running, frames late 7 (never begun 3)\n" +
                                  playout_section);
    KnownState late_only;
    late_only.st.eaec_late = 1;
    std::string r = late_only.report();
    EXPECT_NE(r.find("ALSA Playback: overruns 5 rewrites 6\nEcho cancellers: 0 running, frames "
                     "late 1 (never begun 0)\n\n# Playout\n"),
              std::string::npos);
}

TEST(StatsText, EveryLevelSampleIsTakenListedOrNot)
{
    KnownState s;
    s.report();
    for (int i = 0; i < MIXD_NUM_DST; i++)
        EXPECT_EQ(s.dsts[i].stats_audio_sample, 0.0f) << "flow " << i;
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++)
        EXPECT_EQ(s.outs[o].stats_audio_sample, 0.0f) << "output " << o;
    // The next report shows silence until the mixing thread writes again.
    EXPECT_EQ(s.report(), expected_report('0', '0', '0', '0') + playout_section);
}

TEST(StatsText, WithoutTaiClockOrSchedulingPolicy)
{
    KnownState s;
    s.st.show_tai = 0;
    s.st.sched_policy = -1;
    std::string r = s.report();
    EXPECT_EQ(r.find("Media clock: TAI"), std::string::npos);
    EXPECT_NE(r.find("DSP scheduling policy                 (pid 1234)     : -1 ???\n\nI/O "),
              std::string::npos);
}

TEST(StatsText, ASmallBufferCutsTheTextAndStaysTerminated)
{
    KnownState full;
    std::string whole = full.report();
    for (size_t size : {1u, 2u, 100u, 1000u}) {
        KnownState s;
        std::string cut = s.report(size);
        EXPECT_EQ(cut, whole.substr(0, size - 1)) << size;
    }
}

} // namespace
