// Configuration loader: line contents, endpoints, formats, limiter and voice
// texts, and the calls into crosspoint management a reload makes.
#include "imcfg.h"
#include "mixd_opts.h"

#include <arpa/inet.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// What the loader handed to crosspoint management, in order.
struct Call {
    std::string what; // "del", "update" or "add"
    mixd_xpt cfg;
    int srcs_used;
};
std::vector<Call> calls;

int rec_del(mixd_xpt *x)
{
    calls.push_back({"del", *x, srcs_used});
    return 0;
}
void rec_update()
{
    calls.push_back({"update", {}, srcs_used});
}
int rec_add(mixd_xpt *x)
{
    calls.push_back({"add", *x, srcs_used});
    return 0;
}

std::string addr_port(const sockaddr_in &sa)
{
    char a[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sa.sin_addr, a, sizeof a);
    return std::string(a) + ":" + std::to_string(ntohs(sa.sin_port));
}

std::string addr(in_addr ia)
{
    char a[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &ia, a, sizeof a);
    return a;
}

class Imcfg : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        imcfg_reset();
        saved = imcfg_ops;
        imcfg_ops = {rec_del, rec_update, rec_add};
        calls.clear();
        char tmpl[] = "/tmp/imcfg_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/mixd.conf";
    }
    void TearDown() override
    {
        imcfg_ops = saved;
        imcfg_reset();
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // Writes the file and loads it; returns the calls of that load.
    std::vector<Call> load(const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
        calls.clear();
        imcfg_load(path.c_str());
        return calls;
    }
    // The one crosspoint a single XPT line produces.
    mixd_xpt xpt_of(const std::string &line)
    {
        imcfg_reset();
        load(line + "\n");
        EXPECT_EQ(calls.size(), 2u) << line;
        return calls.empty() ? mixd_xpt{} : calls.back().cfg;
    }
    static std::string names(const std::vector<Call> &cs)
    {
        std::string s;
        for (const auto &c : cs)
            s += c.what + (c.what == "update" ? "" : " " + std::string(c.cfg.mix)) + ";";
        return s;
    }
    imcfg_xpt_ops saved;
    std::string dir, path;
};

TEST_F(Imcfg, XptEndpoints)
{
    struct {
        const char *line, *dst, *bind, *ssm;
    } cases[] = {
        {"GLB x\nXPT mix:m src:239.192.1.1:5006;src=10.0.0.7", "239.192.1.1:5006", "0.0.0.0:5006",
         "10.0.0.7"},
        {"XPT mix:m src:10.1.2.3 ifa:10.1.2.10:6000", "10.1.2.3:5004", "10.1.2.10:6000", "0.0.0.0"},
        {"XPT mix:m src:10.1.2.3 ifa::6000", "10.1.2.3:5004", "10.1.2.3:6000", "0.0.0.0"},
        {"XPT mix:m src:239.192.1.1 ifa:192.168.1.5", "239.192.1.1:5004", "192.168.1.5:5004",
         "0.0.0.0"},
        {"GLB ifs:10.0.0.2:7000\nXPT mix:m src:10.1.2.3", "10.1.2.3:5004", "10.0.0.2:7000",
         "0.0.0.0"},
        {"GLB ifs:10.0.0.2\nXPT mix:m src:10.1.2.3 ifa:10.9.9.9", "10.1.2.3:5004", "10.9.9.9:5004",
         "0.0.0.0"},
        {"XPT mix:m src:sbs://300", "239.192.1.44:5004", "0.0.0.0:5004", "0.0.0.0"},
        {"XPT mix:m src:sbs://10.0.0.1:6000", "10.0.0.1:6000", "0.0.0.0:6000", "0.0.0.0"},
        {"XPT mix:m src:239.192.1.1;src=1.1.1.1;src=2.2.2.2", "239.192.1.1:5004", "0.0.0.0:5004",
         "2.2.2.2"},
    };
    for (const auto &c : cases) {
        mixd_xpt x = xpt_of(c.line);
        EXPECT_EQ(x.ep[0].sa_dst.sin_family, AF_INET) << c.line;
        EXPECT_EQ(addr_port(x.ep[0].sa_dst), c.dst) << c.line;
        EXPECT_EQ(addr_port(x.ep[0].sa_bind), c.bind) << c.line;
        EXPECT_EQ(addr(x.ep[0].ssm_src), c.ssm) << c.line;
    }
}

TEST_F(Imcfg, AddressesThatDoNotParseLeaveTheEndpointZeroed)
{
    for (const char *line : {"XPT mix:m src:alsa:2", "XPT mix:m src:eth0", "XPT mix:m"}) {
        mixd_xpt x = xpt_of(line);
        rtp_ep_spec zero{};
        EXPECT_EQ(memcmp(&x.ep[0], &zero, sizeof zero), 0) << line;
    }
}

TEST_F(Imcfg, XptFieldsAndDefaults)
{
    mixd_xpt x = xpt_of("XPT mix:out1 src:alsa:2");
    EXPECT_STREQ(x.mix, "out1");
    EXPECT_STREQ(x.src, "alsa:2");
    EXPECT_EQ(x.pdly, 48);
    EXPECT_EQ(x.chn, -1);
    EXPECT_EQ(x.gain_dB, 0.0f);
    EXPECT_STREQ(x.eaec_mix, "");
    EXPECT_EQ(x.plc, 0);

    x = xpt_of("xpt Mix:o Src:239.192.0.9;pdly=96 PDLY:10 chn:1 gain:-6.5 ecs:spk PLC:1");
    EXPECT_EQ(x.pdly, 96);
    EXPECT_EQ(x.chn, 1);
    EXPECT_EQ(x.gain_dB, -6.5f);
    EXPECT_STREQ(x.eaec_mix, "spk");
    EXPECT_EQ(x.plc, 1);
    EXPECT_EQ(xpt_of("XPT mix:o src:10.0.0.1 plc:0").plc, 0);
    EXPECT_EQ(xpt_of("XPT mix:o src:10.0.0.1 plc:7").plc, 1) << "any number but 0 turns it on";

    EXPECT_EQ(xpt_of("XPT mix:o src:10.0.0.1 pdly:0x30").pdly, 48);
    EXPECT_EQ(xpt_of("XPT mix:o src:1.2.3.4;pdly=96x;fmt=opus/1 pdly:7").fmt.nchan, 0)
        << "the scan ends at a pdly number not followed by ; or the end";
}

TEST_F(Imcfg, BadNumbersGiveDefinedValues)
{
    EXPECT_EQ(xpt_of("XPT mix:o src:1.2.3.4 chn:99999999999999999999").chn, INT_MAX);
    EXPECT_EQ(xpt_of("XPT mix:o src:1.2.3.4 chn:x").chn, 0);
    EXPECT_EQ(xpt_of("XPT mix:o src:1.2.3.4 gain:nan").gain_dB, 0.0f);
    EXPECT_EQ(xpt_of("XPT mix:o src:1.2.3.4 gain:1e99").gain_dB, 0.0f);
    EXPECT_EQ(xpt_of("XPT mix:o src:1.2.3.4 gain:-inf").gain_dB, 0.0f);
}

// A finite gain too large for a float factor (780 dB is 10^39) stops at the
// largest gain, with a warning that names the line.
TEST_F(Imcfg, HugeGainsStopAtTheLargest)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(xpt_of("XPT mix:o src:1.2.3.4 gain:780").gain_dB, 100.0f);
    EXPECT_EQ(xpt_of("XPT mix:o src:1.2.3.4 gain:100").gain_dB, 100.0f);
    EXPECT_EQ(xpt_of("XPT mix:o src:1.2.3.4 gain:-780").gain_dB, -780.0f) << "silence already";
    load("SRC mix:a:b rtpa:10.0.0.9 gainv:780;-3\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(srcs[0].gainv_dB[0], 100.0f);
    EXPECT_EQ(srcs[0].gainv_dB[1], -3.0f);
    EXPECT_NE(out.find("'XPT mix:o src:1.2.3.4 gain:780\n' gain warning: '780' is above 100 dB. "
                       "Using 100 dB.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("'mix:a:b rtpa:10.0.0.9 gainv:780;-3\n' gain warning: '780' is above"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("'100' is above"), std::string::npos) << out;
}

TEST_F(Imcfg, Formats)
{
    struct {
        const char *fmt;
        rtp_fmt want;
    } cases[] = {
        {"L24/48000/2", {0, 24, 48000, 2}},
        {"opus/2", {1, 0, 48000, 2}},
        {"L24/44100/12", {0, 24, 48000, 2}},
        {"L16/48000/1", {0, 16, 48000, 1}},
        {"L16/2", {0, 16, 48000, 2}},
        {"xyz", {0, 0, 0, 0}},
        {"L24.48000.8", {0, 24, 48000, 8}},
        {"opus.1", {1, 0, 48000, 1}},
        {"NDI/2", {2, 0, 48000, 2}},
        {"ndi/2", {2, 0, 48000, 2}},
        {"Opus/2", {0, 0, 48000, 2}},
        {"L24/48000/-1", {0, 24, 48000, 2}},
        {"L24/99999999999999/1", {0, 24, 48000, 1}},
        {"/48000/2", {0, 0, 0, 0}},
        {"abcdefghijklmnopqrstuvwxyzabcdefg/2", {0, 0, 0, 0}}, // name longer than 32
    };
    for (const auto &c : cases) {
        rtp_fmt f = xpt_of(std::string("XPT mix:o src:1.2.3.4 fmt:") + c.fmt).fmt;
        EXPECT_EQ(f.payload_format, c.want.payload_format) << c.fmt;
        EXPECT_EQ(f.bps, c.want.bps) << c.fmt;
        EXPECT_EQ(f.samplerate, c.want.samplerate) << c.fmt;
        EXPECT_EQ(f.nchan, c.want.nchan) << c.fmt;
    }
}

TEST_F(Imcfg, FormatWarningsNameTheLine)
{
    testing::internal::CaptureStdout();
    xpt_of("XPT mix:o src:1.2.3.4 fmt:L24/44100/12");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("'XPT mix:o src:1.2.3.4 fmt:L24/44100/12\n' fmt warning: Only supports "
                       "48000kHz sample rate. Using default 48000kHz.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("fmt warning: Only supports streams with 1-8 channels. Using 2-channel "
                       "default.\n"),
              std::string::npos);
}

// An encoding name the format table does not hold is named in a warning (it
// would otherwise be received as 24-bit PCM in silence); the rest of the
// format applies as before. Known names, in any of their spellings, are quiet.
TEST_F(Imcfg, UnsupportedEncodingsAreNamed)
{
    testing::internal::CaptureStdout();
    rtp_fmt l32 = xpt_of("XPT mix:o src:1.2.3.4 fmt:L32/48000/1").fmt;
    rtp_fmt part = xpt_of("XPT mix:o src:1.2.3.4;fmt=Opus/2 fmt:L16/1").fmt;
    load("SRC mix:a rtpa:10.0.0.9 fmt:PCMU.1\n");
    for (const char *known : {"L24/2", "L16/48000/1", "opus/2", "NDI/2", "ndi.2"})
        xpt_of(std::string("XPT mix:o src:1.2.3.4 fmt:") + known);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("'XPT mix:o src:1.2.3.4 fmt:L32/48000/1\n' fmt warning: Unsupported "
                       "encoding 'L32'. Supported: L24, L16, opus, NDI.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("'1.2.3.4;fmt=Opus/2' fmt warning: Unsupported encoding 'Opus'."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("'mix:a rtpa:10.0.0.9 fmt:PCMU.1\n' fmt warning: Unsupported encoding "
                       "'PCMU'."),
              std::string::npos)
        << out;
    size_t warnings = 0;
    for (size_t at = out.find("fmt warning"); at != std::string::npos;
         at = out.find("fmt warning", at + 1))
        warnings++;
    EXPECT_EQ(warnings, 3u) << out;
    EXPECT_EQ(l32.payload_format, 0);
    EXPECT_EQ(l32.bps, 0);
    EXPECT_EQ(l32.samplerate, 48000);
    EXPECT_EQ(l32.nchan, 1);
    EXPECT_EQ(part.bps, 16) << "the tag's L16 stays";
    EXPECT_EQ(part.nchan, 2);
}

TEST_F(Imcfg, FormatPartOfSrcOverridesTheTag)
{
    testing::internal::CaptureStdout();
    rtp_fmt f = xpt_of("XPT mix:o src:239.1.1.1;fmt=opus/1;x=y fmt:L24/48000/2").fmt;
    // The encoding opus leaves bps as the tag set it.
    EXPECT_EQ(f.payload_format, 1);
    EXPECT_EQ(f.bps, 24);
    EXPECT_EQ(f.nchan, 1);
    rtp_fmt g = xpt_of("XPT mix:o src:239.1.1.1;fmt=L24/8000/2").fmt;
    EXPECT_EQ(g.samplerate, 48000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("'239.1.1.1;fmt=L24/8000/2' fmt warning: Only supports 48000kHz"),
              std::string::npos)
        << out;
}

TEST_F(Imcfg, LimiterTexts)
{
    struct {
        const char *text;
        limcom_params want;
    } cases[] = {
        {"1;i=01;a=5;r=200;T=-10;R=4", {1, 0, 1, 5, 200, -10, 4}},
        {"1;i=10;a=5", {1, 1, 0, 5, 0, 0, 0}},
        {";i=9", {0, 0, 1, 0, 0, 0, 0}},
        {"", {0, 0, 1, 0, 0, 0, 0}},
        {"1;x=3;a=7", {1, 0, 1, 7, 0, 0, 0}},  // unknown key: number dropped
        {"1;a=5x;r=3", {1, 0, 1, 5, 0, 0, 0}}, // stops at a number not followed by ;
        {"1;A=5", {1, 0, 1, 0, 0, 0, 0}},      // keys are case-sensitive
        {"1;a=", {1, 0, 1, 0, 0, 0, 0}},
        {"1;i=1", {1, 0, 1, 0, 0, 0, 0}},
        {"1;i=23;a=5;r=200;T=-10;R=4", {1, 2, 3, 5, 200, -10, 4}},
        {"1;i=07;a=5", {1, 0, 7, 5, 0, 0, 0}},
        {"1;i=08;a=5", {1, 0, 1, 0, 0, 0, 0}}, // 8 is no channel digit: reading stops
    };
    for (const auto &c : cases) {
        limcom_params p = xpt_of(std::string("XPT mix:o src:1.2.3.4 lce:") + c.text).limcom_params;
        EXPECT_EQ(p.enable, c.want.enable) << c.text;
        EXPECT_EQ(p.ch0, c.want.ch0) << c.text;
        EXPECT_EQ(p.ch1, c.want.ch1) << c.text;
        EXPECT_EQ(p.attack, c.want.attack) << c.text;
        EXPECT_EQ(p.release, c.want.release) << c.text;
        EXPECT_EQ(p.threshold, c.want.threshold) << c.text;
        EXPECT_EQ(p.ratio, c.want.ratio) << c.text;
    }
    limcom_params none = xpt_of("XPT mix:o src:1.2.3.4").limcom_params;
    EXPECT_EQ(none.ch1, 0) << "without an lce text the record stays zero";
}

TEST_F(Imcfg, VoiceTexts)
{
    struct {
        const char *text;
        float threshold_lin;
        int holdtime, gate;
    } cases[] = {
        {"1;t=-40;h=0.5;g=1", 0.01f, 500, 1},
        {"0;t=-40", 0.0f, 1000, 0},
        {"1", static_cast<float>(std::pow(10.0, -48 * 0.05)), 1000, 0},
        {"1;t=-100", 0.0f, 1000, 0},
        {"1;t=-99.9", static_cast<float>(std::pow(10.0, -99.9 * 0.05)), 1000, 0},
        {"1;h=1e30;g=1e30", static_cast<float>(std::pow(10.0, -48 * 0.05)), INT_MAX, INT_MAX},
        {"1;h=-2;g=-1e30", static_cast<float>(std::pow(10.0, -48 * 0.05)), 0, INT_MIN},
        {"1;h=nan", static_cast<float>(std::pow(10.0, -48 * 0.05)), 1000, 0},
        {"1;q=5;h=2", static_cast<float>(std::pow(10.0, -48 * 0.05)), 2000, 0},
    };
    for (const auto &c : cases) {
        mixd_vox_cfg v = xpt_of(std::string("XPT mix:o src:1.2.3.4 vox:") + c.text).vox;
        EXPECT_FLOAT_EQ(v.threshold_lin, c.threshold_lin) << c.text;
        EXPECT_EQ(v.holdtime, c.holdtime) << c.text;
        EXPECT_EQ(v.gate, c.gate) << c.text;
    }
    mixd_vox_cfg none = xpt_of("XPT mix:o src:1.2.3.4").vox;
    EXPECT_EQ(none.holdtime, 0);
}

TEST_F(Imcfg, SrcLines)
{
    testing::internal::CaptureStdout();
    load("SRC mix:a:b rtpa:239.192.0.5:5008 pt:97 ptime:5 gainv:-6;-3 br:64000 cbr:1 "
         "fmt:opus/2 lce:1;i=10\n"
         "SRC mix:\"a b\" rtpa:alsa:1 gainv:-6\n"
         "SRC rtpa:10.0.0.9 pt:200\n"
         "SRC rtpa:10.0.0.9 pt:300 ptime:99999999999 gainv:\"1 2 3\"\n"
         "SRC rtpa:10.0.0.9 gainv:x\n");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(srcs_used, 5);
    const src &s0 = srcs[0];
    EXPECT_STREQ(s0.mix, "a:b");
    EXPECT_STREQ(s0.rtpa, "239.192.0.5:5008");
    EXPECT_EQ(s0.rtp_pt, 97);
    EXPECT_EQ(s0.rtp_ptime_samples, 240) << "one Opus packet carries 5 to 120 ms";
    EXPECT_EQ(s0.gainv_dB[0], -6.0f);
    EXPECT_EQ(s0.gainv_dB[1], -3.0f);
    EXPECT_EQ(s0.bitrate, 64000);
    EXPECT_EQ(s0.cbr, 1);
    EXPECT_EQ(s0.fmt.payload_format, 1);
    EXPECT_EQ(s0.limcom_params.ch0, 1);
    EXPECT_EQ(addr_port(s0.ep[0].sa_dst), "239.192.0.5:5008");
    EXPECT_EQ(addr_port(s0.ep[0].sa_bind), "0.0.0.0:5008");

    const src &s1 = srcs[1];
    EXPECT_STREQ(s1.mix, "a b");
    EXPECT_EQ(s1.ep[0].sa_dst.sin_family, ALSA_EP_FAMILY);
    EXPECT_EQ(ntohs(s1.ep[0].sa_dst.sin_port), 1);
    EXPECT_EQ(s1.ep[0].sa_bind.sin_family, 0);
    EXPECT_EQ(s1.gainv_dB[0], -6.0f);
    EXPECT_EQ(s1.gainv_dB[1], 0.0f);
    EXPECT_EQ(s1.rtp_pt, 255);
    EXPECT_EQ(s1.rtp_ptime_samples, 48);

    EXPECT_EQ(srcs[2].rtp_pt, 255) << "a payload type above 127 would set the marker bit";
    EXPECT_NE(out.find("'rtpa:10.0.0.9 pt:200\n' pt warning"), std::string::npos) << out;
    EXPECT_EQ(srcs[3].rtp_pt, 300 & 0xFF);
    EXPECT_EQ(srcs[3].rtp_ptime_samples, INT_MAX);
    EXPECT_EQ(srcs[3].gainv_dB[0], 1.0f);
    EXPECT_EQ(srcs[3].gainv_dB[1], 2.0f);
    EXPECT_EQ(srcs[4].gainv_dB[0], 0.0f);
}

TEST_F(Imcfg, At64SrcLinesFurtherOnesAreIgnored)
{
    std::string text;
    for (int i = 0; i < 65; i++)
        text += "SRC mix:o" + std::to_string(i) + " rtpa:239.192.0." + std::to_string(i) + "\n";
    load(text);
    EXPECT_EQ(srcs_used, 64);
    EXPECT_STREQ(srcs[63].mix, "o63");
    EXPECT_EQ(imcfg_load_src("SRC mix:x"), -1);
}

TEST_F(Imcfg, GlbAppliesOnlyToLaterLinesAndIsResetPerLoad)
{
    load("XPT mix:a src:10.1.2.3\nGLB ifs:10.0.0.2\nXPT mix:b src:10.1.2.3\n");
    ASSERT_EQ(names(calls), "update;add b;add a;");
    EXPECT_EQ(addr_port(calls[2].cfg.ep[0].sa_bind), "0.0.0.0:5004");
    EXPECT_EQ(addr_port(calls[1].cfg.ep[0].sa_bind), "10.0.0.2:5004");
    EXPECT_STREQ(ifs, "10.0.0.2");
    load("XPT mix:c src:10.1.2.3\n");
    EXPECT_STREQ(ifs, "");
}

TEST_F(Imcfg, LinesThatAreNotCommands)
{
    auto cs = load("#XPT mix:a src:1.2.3.4\n XPT mix:b src:1.2.3.4\nXPTmix:c\n\nXPT\n"
                   "Xpt mix:d src:1.2.3.4\r\n");
    EXPECT_EQ(names(cs), "update;add d;");
    EXPECT_STREQ(cs[1].cfg.src, "1.2.3.4");
}

TEST_F(Imcfg, SameFileTwiceChangesNothing)
{
    const char *text = "XPT mix:a src:239.192.0.1\nXPT mix:b src:239.192.0.2 gain:-3\n";
    EXPECT_EQ(names(load(text)), "update;add b;add a;");
    EXPECT_EQ(names(load(text)), "update;");
}

TEST_F(Imcfg, ReloadDiffs)
{
    const std::string base = "XPT mix:a src:239.192.0.1 chn:0 pdly:96 vox:1 ecs:e lce:1 gain:-3 "
                             "fmt:L24/48000/2";
    struct {
        const char *changed; // replaces the tag at the start of base's matching tag
        const char *from, *to;
        const char *calls;
    } cases[] = {
        {"gain only", "gain:-3", "gain:-4", "update;add a;"},
        {"ifa (endpoint) only", "gain:-3", "gain:-3 ifa:10.0.0.1", "update;add a;"},
        {"fmt only", "fmt:L24/48000/2", "fmt:opus/2", "update;"},
        {"chn", "chn:0", "chn:1", "del a;update;add a;"},
        {"pdly", "pdly:96", "pdly:144", "del a;update;add a;"},
        {"plc", "pdly:96", "pdly:96 plc:1", "del a;update;add a;"},
        {"mix", "mix:a", "mix:z", "del a;update;add z;"},
        {"vox", "vox:1", "vox:1;t=-30", "del a;update;add a;"},
        {"ecs", "ecs:e", "ecs:f", "del a;update;add a;"},
        {"lce", "lce:1", "lce:1;a=3", "del a;update;add a;"},
        {"src", "src:239.192.0.1", "src:239.192.0.9", "del a;update;add a;"},
    };
    for (const auto &c : cases) {
        imcfg_reset();
        load(base + "\n");
        std::string changed = base;
        changed.replace(changed.find(c.from), strlen(c.from), c.to);
        auto cs = load(changed + "\n");
        EXPECT_EQ(names(cs), c.calls) << c.changed;
        // Deleted crosspoints are handed over as they ran.
        for (const auto &call : cs) {
            if (call.what == "del") {
                EXPECT_EQ(call.cfg.gain_dB, -3.0f) << c.changed;
            }
        }
    }
}

TEST_F(Imcfg, ChangedGainIsAddedWithTheNewValueAndFmtChangeKeepsTheOldFormat)
{
    load("XPT mix:a src:239.192.0.1 gain:-3 fmt:L24/48000/2\n");
    auto cs = load("XPT mix:a src:239.192.0.1 gain:-9 fmt:opus/1\n");
    ASSERT_EQ(names(cs), "update;add a;");
    EXPECT_EQ(cs[1].cfg.gain_dB, -9.0f);
    EXPECT_EQ(cs[1].cfg.fmt.payload_format, 1) << "a changed crosspoint takes the whole new record";

    load("XPT mix:a src:239.192.0.1 gain:-9 fmt:L24/48000/2\n");
    ASSERT_FALSE(list_empty(&xpts));
    EXPECT_EQ(list_entry(xpts.next, xpt, list)->cfg.fmt.payload_format, 1)
        << "an unchanged crosspoint keeps running with its earlier format";
}

TEST_F(Imcfg, CallOrderDeletesThenUpdatesThenAddsInReverseFileOrder)
{
    load("XPT mix:a src:1.1.1.1\nXPT mix:b src:1.1.1.1\nXPT mix:c src:1.1.1.1\n"
         "SRC mix:a rtpa:239.192.0.1\n");
    auto cs = load("XPT mix:b src:1.1.1.1\nXPT mix:d src:1.1.1.1\nXPT mix:e src:1.1.1.1\n"
                   "SRC mix:d rtpa:239.192.0.1\nSRC mix:e rtpa:239.192.0.2\n");
    EXPECT_EQ(names(cs), "del c;del a;update;add e;add d;");
    for (const auto &c : cs) {
        EXPECT_EQ(c.srcs_used, 2) << "streams are read before any call";
    }
}

// Identical lines share one flow and one gain: removing one of them must not
// delete what the other still needs, and the one left applies its gain again.
TEST_F(Imcfg, IdenticalLinesGiveTwoCrosspointsAndBothSurviveAReload)
{
    const char *text = "XPT mix:a src:1.1.1.1\nXPT mix:a src:1.1.1.1\n";
    EXPECT_EQ(names(load(text)), "update;add a;add a;");
    EXPECT_EQ(names(load(text)), "update;");
    EXPECT_EQ(names(load("XPT mix:a src:1.1.1.1\n")), "update;add a;");
    load("XPT mix:a src:1.1.1.1 gain:-6\nXPT mix:a src:1.1.1.1 gain:-3\n");
    auto cs = load("XPT mix:a src:1.1.1.1 gain:-6\n");
    ASSERT_EQ(names(cs), "update;add a;");
    EXPECT_EQ(cs[1].cfg.gain_dB, -6.0f);
    EXPECT_EQ(names(load("")), "del a;update;");
}

int fail_add(mixd_xpt *x)
{
    rec_add(x);
    return -1;
}

// A crosspoint that could not be applied is not taken for a running one: the
// next load tries it again.
TEST_F(Imcfg, FailedCrosspointIsTriedAgainAtTheNextLoad)
{
    const char *text = "XPT mix:a src:1.1.1.1\nXPT mix:b src:2.2.2.2\n";
    imcfg_ops.xpt_add = fail_add;
    int debug_was = debug;
    debug = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(names(load(text)), "update;add b;add a;");
    std::string out = testing::internal::GetCapturedStdout();
    debug = debug_was;
    EXPECT_NE(out.find("! xpt 1.1.1.1 -> a not applied, tried again at the next load\n"),
              std::string::npos)
        << out;
    imcfg_ops.xpt_add = rec_add;
    EXPECT_EQ(names(load(text)), "update;add b;add a;");
    EXPECT_EQ(names(load(text)), "update;");
    EXPECT_EQ(names(load("")), "del a;del b;update;");
}

TEST_F(Imcfg, OpusPacketTimes)
{
    struct {
        const char *ptime;
        int samples;
        bool warns;
    } cases[] = {
        {"", 480, false},
        {" ptime:10", 480, false},
        {" ptime:20", 960, false},
        {" ptime:40", 1920, false},
        {" ptime:60", 2880, false},
        {" ptime:25", 1200, false},
        {" ptime:5", 240, false},
        {" ptime:30", 1440, false},
        {" ptime:80", 3840, false},
        {" ptime:100", 4800, false},
        {" ptime:120", 5760, false},
        {" ptime:1", 480, true},
        {" ptime:7", 480, true},
        {" ptime:0", 480, true},
        {" ptime:125", 480, true},
        {" ptime:-10", 480, true},
    };
    for (const auto &c : cases) {
        std::string line = std::string("SRC mix:a rtpa:10.0.0.9 fmt:opus/1") + c.ptime;
        testing::internal::CaptureStdout();
        load(line + "\n");
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(srcs_used, 1) << line;
        EXPECT_EQ(srcs[0].rtp_ptime_samples, c.samples) << line;
        std::string warning = "'" + line.substr(4) +
                              "\n' ptime warning: Opus packets carry 5 to 120 ms in steps of 5 "
                              "ms. Using 10 ms.\n";
        EXPECT_EQ(out.find(warning) != std::string::npos, c.warns) << line << ": " << out;
    }
    load("SRC mix:a rtpa:10.0.0.9 ptime:25\n");
    EXPECT_EQ(srcs[0].rtp_ptime_samples, 1200) << "PCM packet times stay as given";
}

TEST_F(Imcfg, MissingOrUnreadableFileDeletesEverything)
{
    load("XPT mix:a src:1.1.1.1\nSRC mix:a rtpa:239.192.0.1\n");
    calls.clear();
    testing::internal::CaptureStderr();
    imcfg_load((dir + "/missing.conf").c_str());
    EXPECT_EQ(names(calls), "del a;update;");
    EXPECT_EQ(calls[1].srcs_used, 0);

    load("XPT mix:b src:1.1.1.1\n");
    calls.clear();
    imcfg_load(dir.c_str()); // a directory opens but cannot be read
    EXPECT_EQ(names(calls), "del b;update;");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("imcfg_load: No such file or directory"), std::string::npos) << err;
    EXPECT_NE(err.find("imcfg_load: Is a directory"), std::string::npos) << err;
}

TEST_F(Imcfg, OverlongLinesAreReadInPiecesAndOverlongValuesAreCut)
{
    // The second piece of a long line starts with a command word of its own.
    std::string first = "XPT mix:a src:1.1.1.1 x:" + std::string(IMCFG_LINE_BUF - 1 - 24, 'x');
    ASSERT_EQ(first.size(), static_cast<size_t>(IMCFG_LINE_BUF - 1));
    auto cs = load(first + "XPT mix:b src:2.2.2.2\n");
    EXPECT_EQ(names(cs), "update;add b;add a;");

    std::string longv(500, 'm');
    auto cs2 = load("XPT mix:" + longv + " src:" + longv + " ecs:" + longv + "\nSRC mix:" + longv +
                    " rtpa:" + longv + "\n");
    ASSERT_EQ(cs2.size(), 4u); // the two old ones deleted, the new one added
    const mixd_xpt &x = cs2.back().cfg;
    EXPECT_EQ(strlen(x.mix), 64u);
    EXPECT_EQ(strlen(x.src), 64u);
    EXPECT_EQ(strlen(x.eaec_mix), 64u);
    EXPECT_EQ(strlen(srcs[0].mix), 129u);
    EXPECT_EQ(strlen(srcs[0].rtpa), 64u);
}

TEST_F(Imcfg, GarbageFileLoadsNothing)
{
    std::string junk;
    unsigned v = 12345;
    for (int i = 0; i < 20000; i++) {
        v = v * 1103515245u + 12345u;
        junk += static_cast<char>(v >> 16);
    }
    // What ran before is removed, and nothing of the junk takes its place.
    ASSERT_EQ(names(load("XPT mix:a src:1.1.1.1\nSRC mix:a rtpa:239.1.1.1\n")), "update;add a;");
    auto cs = load(junk);
    EXPECT_EQ(names(cs), "del a;update;");
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[1].srcs_used, 0);
    // A last line cut off after a quote and a backslash is still an XPT line:
    // its mix is the lone backslash, and it has no stream.
    cs = load(junk + "\nXPT mix:\"\\");
    EXPECT_EQ(names(cs), "update;add \\;");
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_STREQ(cs[1].cfg.src, "");
}

} // namespace
