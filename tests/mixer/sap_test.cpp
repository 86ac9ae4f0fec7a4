// Stream announcements: the SDP text and SAP packets mixd sends, what the
// listener takes and refuses, its directory, and how mixd describes a
// running stream.
#include "imcfg.h"
#include "mixd_xpt.h"
#include "sap_announce.h"
#include "sap_listen.h"
#include "sap_sdp.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{

in_addr_t ip(const char *text)
{
    return inet_addr(text);
}

sap_stream l24_stream()
{
    sap_stream s;
    memset(&s, 0, sizeof s);
    snprintf(s.name, sizeof s.name, "Talk 1");
    s.origin = ip("10.0.0.5");
    s.group = ip("239.192.0.5");
    s.port = 5004;
    s.ttl = 64;
    s.pt = 96;
    s.nchan = 2;
    s.ptime_ms = 1;
    s.clock = SAP_CLOCK_LOCAL;
    s.ptp_domain = -1;
    s.sess_id = 263607913157516ull;
    s.sess_version = 3900000000ull;
    return s;
}

std::string sdp_of(const sap_stream &s)
{
    char buf[SAP_ANNOUNCE_MAX];
    int n = sap_sdp_write(s, buf, sizeof buf);
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::vector<uint8_t> packet_of(const std::string &sdp, bool deletion = false,
                               uint16_t hash = 0x1234)
{
    std::vector<uint8_t> p(SAP_PACKET_MAX);
    int n = sap_packet_write(deletion, hash, ip("10.0.0.5"), sdp.data(), sdp.size(), p.data(),
                             p.size());
    EXPECT_GT(n, 0);
    p.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return p;
}

} // namespace

// ---- what mixd sends ------------------------------------------------------------------------

TEST(SdpText, L24StreamAsAes67ReceiversReadIt)
{
    EXPECT_EQ(sdp_of(l24_stream()), "v=0\r\n"
                                    "o=- 263607913157516 3900000000 IN IP4 10.0.0.5\r\n"
                                    "s=Talk 1\r\n"
                                    "c=IN IP4 239.192.0.5/64\r\n"
                                    "t=0 0\r\n"
                                    "m=audio 5004 RTP/AVP 96\r\n"
                                    "a=rtpmap:96 L24/48000/2\r\n"
                                    "a=recvonly\r\n"
                                    "a=ptime:1\r\n"
                                    "a=ts-refclk:local\r\n"
                                    "a=mediaclk:direct=0\r\n");
}

TEST(SdpText, OpusParametersAndPtpClock)
{
    sap_stream s = l24_stream();
    s.opus = 1;
    s.nchan = 1;
    s.pt = 101;
    s.ptime_ms = 20;
    s.cbr = 1;
    s.bitrate = 32000;
    s.clock = SAP_CLOCK_PTP;
    snprintf(s.ptp_gmid, sizeof s.ptp_gmid, "39-A7-94-FF-FE-07-CB-D0");
    s.ptp_domain = 0;
    std::string t = sdp_of(s);
    // RFC 7587: opus/48000/2 whatever is sent; mono said by the fmtp.
    EXPECT_NE(t.find("m=audio 5004 RTP/AVP 101\r\n"
                     "a=rtpmap:101 opus/48000/2\r\n"
                     "a=fmtp:101 stereo=0; sprop-stereo=0; cbr=1; maxaveragebitrate=32000\r\n"
                     "a=recvonly\r\n"
                     "a=ptime:20\r\n"
                     "a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:0\r\n"
                     "a=mediaclk:direct=0\r\n"),
              std::string::npos)
        << t;
    s.ptp_domain = -1;
    EXPECT_NE(sdp_of(s).find("a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0\r\n"),
              std::string::npos);
}

TEST(SapPacket, HeaderPayloadTypeAndDeletionFlag)
{
    std::string sdp = sdp_of(l24_stream());
    std::vector<uint8_t> p = packet_of(sdp, false, 0xBEEF);
    std::vector<uint8_t> head = {0x20, 0x00, 0xBE, 0xEF, 10, 0, 0, 5};
    ASSERT_EQ(p.size(), 8 + 16 + sdp.size());
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 8), head);
    EXPECT_EQ(std::string(p.begin() + 8, p.begin() + 24), std::string("application/sdp\0", 16));
    EXPECT_EQ(std::string(p.begin() + 24, p.end()), sdp);
    EXPECT_EQ(packet_of(sdp, true)[0], 0x24);
    uint8_t small[40];
    EXPECT_EQ(sap_packet_write(false, 1, 0, sdp.data(), sdp.size(), small, sizeof small), -1);
}

TEST(SapPacket, ReadsBackWhatItWrites)
{
    sap_stream s = l24_stream();
    std::vector<uint8_t> p = packet_of(sdp_of(s), false, 0x4321);
    sap_packet h{};
    ASSERT_EQ(sap_packet_read(p.data(), p.size(), &h), SAP_OK);
    EXPECT_FALSE(h.deletion);
    EXPECT_EQ(h.hash, 0x4321);
    EXPECT_STREQ(h.source, "10.0.0.5");
    sdp_summary d;
    ASSERT_EQ(sdp_read(h.payload, h.payload_len, &d), SAP_OK);
    EXPECT_STREQ(d.name, "Talk 1");
    EXPECT_STREQ(d.origin, "- 263607913157516 IN IP4 10.0.0.5");
    EXPECT_STREQ(d.version, "3900000000");
    EXPECT_STREQ(d.addr, "239.192.0.5");
    EXPECT_EQ(d.port, 5004);
    EXPECT_EQ(d.pt, 96);
    EXPECT_STREQ(d.format, "L24/48000/2");
    EXPECT_STREQ(d.ptime, "1");
}

// ---- what a listener takes and refuses --------------------------------------------------------

TEST(SapRead, TakesWhatOtherAnnouncersSend)
{
    // PipeWire's lines end in LF alone; SAPv1 announcers leave the payload
    // type out; the address may stand with the medium; IPv6 sources and
    // authentication data (skipped) are allowed.
    std::string lf = "v=0\no=pw 3883629975 0 IN IP4 127.0.0.1\ns=PipeWire sink\nt=0 0\n"
                     "m=audio 7000 RTP/AVP 127\nc=IN IP4 127.0.0.1/1\na=rtpmap:127 L24/48000/1\n";
    struct {
        const char *what;
        std::vector<uint8_t> packet;
    } cases[] = {
        {"LF lines", packet_of(lf)},
        {"no payload type",
         [&] {
             std::vector<uint8_t> p = {0x20, 0, 1, 2, 127, 0, 0, 1};
             p.insert(p.end(), lf.begin(), lf.end());
             return p;
         }()},
        {"IPv6 source, authentication",
         [&] {
             std::vector<uint8_t> p = {0x30, 1, 1, 2};
             p.insert(p.end(), {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
             p.insert(p.end(), {0xff, 0xff, 0xff, 0xff});
             p.insert(p.end(), SAP_MIME_SDP, SAP_MIME_SDP + strlen(SAP_MIME_SDP) + 1);
             p.insert(p.end(), lf.begin(), lf.end());
             return p;
         }()},
    };
    for (const auto &c : cases) {
        sap_directory dir;
        sap_event e = sap_directory_take(dir, c.packet.data(), c.packet.size(), 0);
        EXPECT_EQ(e.change, SAP_NEW) << c.what << ": " << sap_refusal_name(e.refusal);
        EXPECT_STREQ(e.session.sdp.name, "PipeWire sink") << c.what;
        EXPECT_STREQ(e.session.sdp.addr, "127.0.0.1") << c.what;
        EXPECT_STREQ(e.session.sdp.format, "L24/48000/1") << c.what;
    }
}

TEST(SapRead, RefusesMalformedAndHostilePackets)
{
    std::string good = sdp_of(l24_stream());
    std::vector<uint8_t> ok = packet_of(good);
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> p = ok;
        p[at] = v;
        return p;
    };
    auto typed = [&](const std::string &type, const std::string &payload) {
        std::vector<uint8_t> p(ok.begin(), ok.begin() + 8);
        p.insert(p.end(), type.begin(), type.end());
        p.insert(p.end(), payload.begin(), payload.end());
        return p;
    };
    std::string no_media = good.substr(0, good.find("m="));
    std::string no_addr = good;
    no_addr.erase(no_addr.find("c="), no_addr.find("t=") - no_addr.find("c="));
    struct {
        const char *what;
        std::vector<uint8_t> packet;
        sap_refusal why;
    } cases[] = {
        {"empty", {}, SAP_TRUNCATED},
        {"header cut", std::vector<uint8_t>(ok.begin(), ok.begin() + 3), SAP_TRUNCATED},
        {"origin cut", std::vector<uint8_t>(ok.begin(), ok.begin() + 7), SAP_TRUNCATED},
        {"header alone", std::vector<uint8_t>(ok.begin(), ok.begin() + 8), SAP_TRUNCATED},
        {"version 0", with(0, 0x00), SAP_BAD_VERSION},
        {"version 2", with(0, 0x40), SAP_BAD_VERSION},
        {"encrypted", with(0, 0x22), SAP_ENCRYPTED},
        {"compressed", with(0, 0x21), SAP_COMPRESSED},
        {"authentication past the end", with(1, 200), SAP_TRUNCATED},
        {"payload type unterminated", typed("application/sdp", ""), SAP_TRUNCATED},
        {"0-length payload type", typed(std::string(1, '\0'), good), SAP_EMPTY_TYPE},
        {"other payload type", typed(std::string("text/plain\0", 11), good), SAP_NOT_SDP},
        {"payload type, no payload", typed(std::string("application/sdp\0", 16), ""),
         SAP_TRUNCATED},
        {"not SDP", typed(std::string("application/sdp\0", 16), "hello\r\n"), SAP_BAD_SDP},
        {"NUL inside",
         typed(std::string("application/sdp\0", 16), good.substr(0, 20) + '\0' + good),
         SAP_BAD_SDP},
        {"no medium", typed(std::string("application/sdp\0", 16), no_media), SAP_BAD_SDP},
        {"no address", typed(std::string("application/sdp\0", 16), no_addr), SAP_BAD_SDP},
        {"port out of range",
         typed(std::string("application/sdp\0", 16),
               std::string(good).replace(good.find("5004"), 4, "70000")),
         SAP_BAD_SDP},
        {"huge", typed(std::string("application/sdp\0", 16), good + std::string(5000, 'x')),
         SAP_TOO_LARGE},
    };
    sap_directory dir;
    unsigned long want[SAP_REFUSALS] = {};
    for (const auto &c : cases) {
        sap_event e = sap_directory_take(dir, c.packet.data(), c.packet.size(), 0);
        EXPECT_EQ(e.change, SAP_REFUSED) << c.what;
        EXPECT_EQ(e.refusal, c.why) << c.what << ": " << sap_refusal_name(e.refusal);
        want[c.why]++;
    }
    EXPECT_TRUE(dir.sessions.empty());
    for (int r = 0; r < SAP_REFUSALS; r++)
        EXPECT_EQ(dir.refused[r], want[r]) << sap_refusal_name(static_cast<sap_refusal>(r));
    // The good packet cut anywhere before its description is never taken.
    for (size_t n = 0; n < 24; n++)
        EXPECT_EQ(sap_directory_take(dir, ok.data(), n, 0).change, SAP_REFUSED) << n;
}

// ---- the listener's directory ------------------------------------------------------------------

TEST(SapDirectory, NewRepeatedChangedDeletedAndTimedOut)
{
    sap_stream s = l24_stream();
    sap_directory dir;
    auto take = [&](const std::vector<uint8_t> &p, long long t) {
        return sap_directory_take(dir, p.data(), p.size(), t);
    };
    EXPECT_EQ(take(packet_of(sdp_of(s)), 1000).change, SAP_NEW);
    EXPECT_EQ(take(packet_of(sdp_of(s)), 6000).change, SAP_NOTHING);
    ASSERT_EQ(dir.sessions.size(), 1u);
    EXPECT_EQ(dir.sessions[0].period_ms, 5000);
    EXPECT_EQ(sap_timeout_ms(dir.sessions[0]), SAP_TIMEOUT_MIN_MS);

    // A new version of the same session (same origin but for the version).
    s.sess_version++;
    snprintf(s.name, sizeof s.name, "Talk 2");
    sap_event e = take(packet_of(sdp_of(s)), 7000);
    EXPECT_EQ(e.change, SAP_CHANGED);
    EXPECT_STREQ(e.session.sdp.name, "Talk 2");
    ASSERT_EQ(dir.sessions.size(), 1u);

    // A second session, deleted by its origin line alone (RFC 2974)...
    sap_stream other = l24_stream();
    other.sess_id = 77;
    EXPECT_EQ(take(packet_of(sdp_of(other)), 7000).change, SAP_NEW);
    // (the packet in a buffer of its own size: the line has no end to stop at)
    std::vector<uint8_t> del = packet_of("o=- 77 1 IN IP4 10.0.0.5", true);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[del.size()]);
    memcpy(exact.get(), del.data(), del.size());
    EXPECT_EQ(sap_directory_take(dir, exact.get(), del.size(), 7100).change, SAP_DELETED);
    // ... the first by its whole description, as PipeWire deletes.
    e = take(packet_of(sdp_of(s), true), 7200);
    EXPECT_EQ(e.change, SAP_DELETED);
    EXPECT_STREQ(e.session.sdp.name, "Talk 2");
    EXPECT_TRUE(dir.sessions.empty());
    EXPECT_EQ(take(packet_of(sdp_of(s), true), 7300).change, SAP_NOTHING);

    // Heard once: gone after ten unknown periods; heard every 20 s: after 200 s.
    take(packet_of(sdp_of(s)), 0);
    EXPECT_TRUE(sap_directory_expire(dir, 10 * SAP_PERIOD_UNKNOWN_MS).empty());
    EXPECT_EQ(sap_directory_expire(dir, 10 * SAP_PERIOD_UNKNOWN_MS + 1).size(), 1u);
    take(packet_of(sdp_of(s)), 0);
    take(packet_of(sdp_of(s)), 20000);
    EXPECT_TRUE(sap_directory_expire(dir, 220000).empty());
    EXPECT_EQ(sap_directory_expire(dir, 220001).size(), 1u);
}

TEST(SapDirectory, TableFullRefusesNewSessionsOnly)
{
    sap_directory dir;
    sap_stream s = l24_stream();
    for (size_t i = 0; i < SAP_DIRECTORY_MAX; i++) {
        s.sess_id = i;
        std::vector<uint8_t> p = packet_of(sdp_of(s));
        ASSERT_EQ(sap_directory_take(dir, p.data(), p.size(), 0).change, SAP_NEW);
    }
    s.sess_id = SAP_DIRECTORY_MAX;
    std::vector<uint8_t> p = packet_of(sdp_of(s));
    EXPECT_EQ(sap_directory_take(dir, p.data(), p.size(), 0).refusal, SAP_FULL);
    s.sess_id = 3;
    p = packet_of(sdp_of(s));
    EXPECT_EQ(sap_directory_take(dir, p.data(), p.size(), 1).change, SAP_NOTHING);
}

// ---- how mixd describes its streams -------------------------------------------------------------

namespace
{

rtp_src stream(const char *dst, uint16_t port, int nchn, int ptime_samples, const char *name)
{
    rtp_src s;
    memset(&s, 0, sizeof s);
    s.ep[0].sa_dst.sin_family = AF_INET;
    s.ep[0].sa_dst.sin_addr.s_addr = ip(dst);
    s.ep[0].sa_dst.sin_port = htons(port);
    s.nchn = nchn;
    s.rtp_pt = RTP_PT_DEFAULT;
    s.rtp_ptime_samples = ptime_samples;
    snprintf(s.sap_name, sizeof s.sap_name, "%s", name);
    return s;
}

} // namespace

TEST(SapDescribe, PayloadTypePacketTimeAndChannels)
{
    struct {
        const char *what;
        rtp_src s;
        bool announced;
        int pt, nchan, ptime;
    } cases[] = {
        {"mono, 1 ms", stream("239.192.0.5", 5004, 1, 48, "a"), true, 101, 1, 1},
        {"stereo, 1 ms", stream("239.192.0.5", 5004, 2, 48, "a"), true, 96, 2, 1},
        // A stereo L24 packet is full after 5 ms (1440 bytes), a mono one after 10.
        {"stereo, 10 ms", stream("239.192.0.5", 5004, 2, 480, "a"), true, 96, 2, 5},
        {"mono, 20 ms", stream("239.192.0.5", 5004, 1, 960, "a"), true, 101, 1, 10},
        {"ptime 0", stream("239.192.0.5", 5004, 1, 0, "a"), true, 101, 1, 1},
        {"unicast", stream("10.0.0.7", 5004, 1, 48, "a"), false, 0, 0, 0},
        {"no name", stream("239.192.0.5", 5004, 1, 48, ""), false, 0, 0, 0},
    };
    for (auto &c : cases) {
        sap_stream d;
        ASSERT_EQ(sap_stream_describe(&c.s, CLOCK_TAI, "", &d), c.announced) << c.what;
        if (!c.announced)
            continue;
        EXPECT_EQ(d.pt, c.pt) << c.what;
        EXPECT_EQ(d.nchan, c.nchan) << c.what;
        EXPECT_EQ(d.ptime_ms, c.ptime) << c.what;
        EXPECT_EQ(d.opus, 0) << c.what;
        EXPECT_EQ(d.port, 5004) << c.what;
        EXPECT_EQ(d.group, ip("239.192.0.5")) << c.what;
    }
    rtp_src opus = stream("239.192.0.6", 5006, 2, 960, "b");
    opus.fmt.payload_format = PAYLOAD_FORMAT_OPUS;
    opus.rtp_pt = 111;
    sap_stream d;
    ASSERT_TRUE(sap_stream_describe(&opus, CLOCK_TAI, "", &d));
    EXPECT_EQ(d.opus, 1);
    EXPECT_EQ(d.pt, 111);
    EXPECT_EQ(d.ptime_ms, 10); // without a joiner every packet is one 10 ms frame
    opus.opus_rp = reinterpret_cast<OpusRepacketizer *>(&opus);
    ASSERT_TRUE(sap_stream_describe(&opus, CLOCK_TAI, "", &d));
    EXPECT_EQ(d.ptime_ms, 20);
}

TEST(SapDescribe, ClockAsMixdRunsOnIt)
{
    rtp_src s = stream("239.192.0.5", 5004, 1, 48, "a");
    const clockid_t phc = static_cast<clockid_t>((~3u << 3) | 3u);
    struct {
        clockid_t clock;
        const char *ptp;
        sap_clock_kind kind;
        const char *gmid;
        int domain;
    } cases[] = {
        {CLOCK_TAI, "", SAP_CLOCK_LOCAL, "", -1},
        // The system clock may follow anything: what GLB ptp names is not claimed.
        {CLOCK_TAI, "39-a7-94-ff-fe-07-cb-d0:0", SAP_CLOCK_LOCAL, "", -1},
        {phc, "", SAP_CLOCK_LOCAL, "", -1},
        {phc, "39-a7-94-ff-fe-07-cb-d0:0", SAP_CLOCK_PTP, "39-A7-94-FF-FE-07-CB-D0", 0},
        {phc, "39-A7-94-FF-FE-07-CB-D0", SAP_CLOCK_PTP, "39-A7-94-FF-FE-07-CB-D0", -1},
        {phc, "39-A7-94-FF-FE-07-CB-D0:128", SAP_CLOCK_LOCAL, "", -1},
        {phc, "39-A7-94-FF-FE-07-CB", SAP_CLOCK_LOCAL, "", -1},
        {phc, "39-A7-94-FF-FE-07-CB-DX", SAP_CLOCK_LOCAL, "", -1},
    };
    for (const auto &c : cases) {
        sap_stream d;
        ASSERT_TRUE(sap_stream_describe(&s, c.clock, c.ptp, &d));
        EXPECT_EQ(d.clock, c.kind) << c.ptp;
        EXPECT_STREQ(d.ptp_gmid, c.gmid) << c.ptp;
        EXPECT_EQ(d.ptp_domain, c.domain) << c.ptp;
    }
}

TEST(SapTiming, IntervalAndMessageIdentifier)
{
    // A few announcements: every 5 s; RFC 2974's 4000 bit/s share beyond.
    EXPECT_EQ(sap_interval_ms(1, 400), SAP_INTERVAL_MIN_MS);
    EXPECT_EQ(sap_interval_ms(6, 400), SAP_INTERVAL_MIN_MS);
    EXPECT_EQ(sap_interval_ms(64, 500), 64000);
    EXPECT_NE(sap_hash(1, 2), sap_hash(1, 3));
    for (uint64_t v = 0; v < 100000; v++)
        ASSERT_NE(sap_hash(v, v * 7), 0);
}

// ---- configuration
// -------------------------------------------------------------------------------

TEST(SapConfig, SessionNameIsPartOfTheStreamIdentity)
{
    imcfg_reset();
    imcfg_load_glb("ifs:10.0.0.5 sapa:224.0.0.56 ptp:39-A7-94-FF-FE-07-CB-D0:0");
    imcfg_load_glb("ifs:10.0.0.6");
    EXPECT_STREQ(sapa, "224.0.0.56");
    EXPECT_STREQ(ptp_ref, "39-A7-94-FF-FE-07-CB-D0:0");
    ASSERT_EQ(imcfg_load_src("SRC mix:a rtpa:239.192.0.5 sap:\"Talk 1\""), 0);
    ASSERT_EQ(imcfg_load_src("SRC mix:a rtpa:239.192.0.5"), 0);
    EXPECT_STREQ(srcs[0].sap_name, "Talk 1");
    EXPECT_STREQ(srcs[1].sap_name, "");

    rtp_src s = stream("239.192.0.5", 5004, 1, 48, "Talk 1");
    s.ep[0].sa_dst = srcs[0].ep[0].sa_dst;
    snprintf(s.in_mix, sizeof s.in_mix, "a");
    s.rtp_ptime_samples = srcs[0].rtp_ptime_samples;
    EXPECT_TRUE(rtp_src_cmp(&s, &srcs[0]));
    EXPECT_FALSE(rtp_src_cmp(&s, &srcs[1]));
    imcfg_reset();
    EXPECT_STREQ(sapa, "");
}
