// Reception of single datagrams into the input ring.
#include "recv_fixture.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

TEST_F(RecvTest, NewStreamResetsThenPlaysAPlayoutDelayAhead)
{
    Rtp r;
    r.seq = 1;
    r.ts = 5000;
    r.payload = pcm24(48, 2);
    feed(r);
    EXPECT_EQ(ep->rx_srst, 1);
    EXPECT_EQ(ep->rx_count, 1);
    EXPECT_EQ(column(), std::vector<float>(MIX_INP_FRAMES, 0.0f));
    r.seq = 2;
    r.ts = 5048;
    feed(r);
    EXPECT_EQ(ep->rx_reset, 1);
    EXPECT_EQ(ep->rx_good, 1);
    EXPECT_EQ(ep->ptime_samples, 48);
    // automatic delay 144, packet placed at now - 48: 96 ahead of the read position
    EXPECT_EQ(at(now + 96), 1000 * int24_to_float);
    EXPECT_EQ(at(now + 96 + 47), 1047 * int24_to_float);
    EXPECT_EQ(at(now + 95), 0.0f);
    EXPECT_EQ(pdly_auto(240), 1440);
}

TEST_F(RecvTest, SequenceDuplicatesGapsAndRtcp)
{
    establish();
    Rtp r;
    r.payload = pcm24(48, 2);
    r.seq = 2; // repeat
    r.ts = 5048;
    feed(r);
    EXPECT_EQ(ep->rx_dupl, 1);
    EXPECT_EQ(ep->rx_seqe, 1);
    EXPECT_EQ(ep->rtp_seq0, 2);
    r.seq = 6; // 3 missing
    r.ts = 5048 + 4 * 48;
    feed(r);
    EXPECT_EQ(ep->rx_drop, 3);
    EXPECT_EQ(ep->rx_seqe, 2);
    long long count = ep->rx_count;
    Rtp rtcp; // sender report: type 200 with the marker bit reads as 72
    rtcp.pt = 72;
    rtcp.marker = 1;
    rtcp.payload.assign(16, 0);
    feed(rtcp);
    EXPECT_EQ(ep->rx_count, count);
    EXPECT_EQ(ep->rx_srst, 1);
}

// Datagrams whose header claims more than they hold, or that carry nonsense
// padding, change nothing: no counter, no sample.
TEST_F(RecvTest, MalformedDatagramsWriteNothing)
{
    establish();
    const std::vector<float> before = column();
    const long long count = ep->rx_count;
    struct Case {
        const char *name;
        Rtp r;
        size_t truncate_to; // 0 = whole datagram
    };
    auto base = [] {
        Rtp r;
        r.seq = 3;
        r.ts = 5096;
        r.payload = pcm24(48, 2);
        return r;
    };
    std::vector<Case> cases;
    for (size_t n : {0u, 1u, 11u})
        cases.push_back({"shorter than a header", base(), n == 0 ? 1000000u : n});
    Case c{"CSRC list beyond the datagram", base(), 0};
    c.r.cc = 15;
    c.r.payload.resize(20);
    cases.push_back(c);
    c = {"extension header cut", base(), 14};
    c.r.ext_words = 0;
    c.r.payload.clear();
    cases.push_back(c);
    c = {"extension beyond the datagram", base(), 0};
    c.r.ext_words = 0xFFFF;
    c.r.payload.resize(8);
    cases.push_back(c);
    c = {"padding longer than the payload", base(), 0};
    c.r.pad = 255;
    c.r.payload.resize(6);
    cases.push_back(c);
    c = {"padding count zero", base(), 0};
    c.r.pad = 0;
    cases.push_back(c);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> b = k.r.bytes();
        if (k.truncate_to == 1000000u)
            b.clear();
        else if (k.truncate_to)
            b.resize(k.truncate_to);
        if (b.empty()) {
            rtp_ep_recv_packet(ep, nullptr, 0, now);
        } else {
            feed(b);
        }
        EXPECT_EQ(ep->rx_count, count);
        EXPECT_EQ(column(), before);
    }
}

TEST_F(RecvTest, PaddingAndExtensionsAreSkipped)
{
    establish();
    Rtp r;
    r.seq = 3;
    r.ts = 5096;
    r.cc = 2;
    r.csrc_present = 2;
    r.ext_words = 1;
    r.ext_present = 1;
    r.payload = pcm24(2, 2);
    r.payload.push_back(0x7F); // padding bytes, counted by the last byte
    r.payload.push_back(0x7F);
    r.pad = 3;
    now += 48;
    feed(r);
    uint32_t T = now + 96;
    EXPECT_EQ(at(T), 1000 * int24_to_float);
    EXPECT_EQ(at(T + 1), 1001 * int24_to_float);
    EXPECT_EQ(at(T + 2), 0.0f); // the padding is not played
}

// A trailing part frame yields nothing: its sample is not entirely inside the
// payload (the exact-size datagram makes a read past it a sanitizer error).
TEST_F(RecvTest, TrailingPartFrameIsNotRead)
{
    establish();
    Rtp r;
    r.seq = 3;
    r.ts = 5096;
    r.payload = pcm24(1, 2);
    r.payload.push_back(0x11); // one byte of a second frame
    now += 48;
    feed(r);
    uint32_t T = now + 96;
    EXPECT_EQ(at(T), 1000 * int24_to_float);
    EXPECT_EQ(at(T + 1), 0.0f);
}

TEST_F(RecvTest, ChannelSelectionAndDownmix)
{
    struct Case {
        int nchan, bps, mode;
        float expect; // first sample; 0 = nothing written
    };
    const Case cases[] = {
        {4, 24, 0, 1000 * int24_to_float},
        {4, 24, 3, 4000 * int24_to_float},
        {4, 24, 4, 0.0f},
        {2, 24, -1, static_cast<float>(3000 * int24_to_float * 0.707946)},
        {1, 24, -1, 1000 * int24_to_float},
        {2, 16, 1, 2000 * int16_to_float},
        {2, 16, -1, 1000 * int16_to_float},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nchan << "ch " << c.bps << " mode " << c.mode);
        SetUp();
        dst->fmt = {PAYLOAD_FORMAT_L24, c.bps, 48000, c.nchan};
        dst->channel_mode = c.mode;
        Rtp r;
        r.payload = c.bps == 16 ? pcm16(48, c.nchan) : pcm24(48, c.nchan);
        r.seq = 1;
        r.ts = 7000;
        feed(r);
        r.seq = 2;
        r.ts = 7048;
        feed(r);
        EXPECT_EQ(at(now + 96), c.expect);
    }
}

TEST_F(RecvTest, DefaultsComeFromThePayloadType)
{
    dst->fmt = {PAYLOAD_FORMAT_L24, 0, 0, 0};
    dst->channel_mode = 0;
    Rtp r;
    r.pt = 111; // one channel, 16 bits
    r.payload = pcm16(48, 1);
    r.seq = 1;
    r.ts = 100;
    feed(r);
    r.seq = 2;
    r.ts = 148;
    feed(r);
    EXPECT_EQ(at(now + 96), 1000 * int16_to_float);
    EXPECT_EQ(at(now + 97), 1001 * int16_to_float);
}

// A sample size no format of the table holds is never taken for another: a
// flow told to expect 32-bit samples counts the packets and writes nothing
// (they were once read as 24-bit ones).
TEST_F(RecvTest, SampleSizesWithoutACodecWriteNothing)
{
    dst->fmt = {PAYLOAD_FORMAT_L24, 32, 48000, 1};
    Rtp r;
    r.payload.assign(4 * 48, 0x40);
    for (uint16_t seq = 1; seq <= 3; seq++) {
        r.seq = seq;
        r.ts = 100 + 48 * seq;
        feed(r);
    }
    EXPECT_EQ(ep->rx_count, 3);
    EXPECT_EQ(ep->rx_good, 2);
    EXPECT_EQ(column(), std::vector<float>(MIX_INP_FRAMES, 0.0f));
}

// Positions outside the ring's window are dropped and counted: a stream
// running 10 ms late is not heard 160 ms later, and a position a whole ring
// ahead does not land on the frame being played.
TEST_F(RecvTest, PositionsOutsideTheRingAreDropped)
{
    dst->pdly = 144; // given: the playout delay does not follow the packets
    establish();
    std::vector<float> before = column();
    Rtp r;
    r.payload = pcm24(48, 2);
    r.seq = 3;
    r.ts = 5096;
    now += 48 + 480; // 10 ms late
    feed(r);
    EXPECT_EQ(ep->rx_late, 1);
    EXPECT_EQ(ep->rx_reset, 1); // the timeline is kept for a while
    EXPECT_EQ(column(), before);

    SetUp();
    dst->pdly = 8192 + 48; // lands exactly one ring ahead
    establish();
    EXPECT_EQ(ep->rx_late, 1);
    EXPECT_EQ(column(), std::vector<float>(MIX_INP_FRAMES, 0.0f));
}

// A wake-up 2 ms late drains three packets at once and computes three ticks
// from its first one on. The newest packets are on time for the newest tick:
// the timeline stays, and no packet of the stream is lost or moved. A packet
// that is early even for the newest tick still resynchronises, against it.
TEST_F(RecvTest, ALateWakeUpKeepsTheTimeline)
{
    dst->fmt.nchan = 1;
    establish(1); // ts 5048 plays from now + 96
    const uint32_t playout = now + 96 - 5048;
    Rtp r;
    uint16_t seq = 3;
    uint32_t ts = 5096;
    auto send = [&](uint32_t first) {
        r.seq = seq++;
        r.ts = ts;
        r.payload.clear();
        for (int k = 0; k < 48; k++)
            put24(r.payload, static_cast<int32_t>(first + static_cast<uint32_t>(k)));
        feed(r);
        ts += 48;
    };
    for (int i = 0; i < 3; i++) {
        now += 48;
        send(ts);
    }
    now += 48; // this wake-up comes 2 ms late: the next three packets wait
    behind = 96;
    for (int i = 0; i < 3; i++)
        send(ts);
    now += 3 * 48;
    behind = 0;
    for (int i = 0; i < 3; i++) {
        send(ts);
        now += 48;
    }
    EXPECT_EQ(ep->rx_reset, 1);
    EXPECT_EQ(ep->rx_late, 0);
    int misplaced = 0;
    for (uint32_t t = 5096; t < ts; t++)
        misplaced += at(t + playout) != static_cast<float>(t) * int24_to_float;
    EXPECT_EQ(misplaced, 0);

    // A sender 10 ms ahead is early for every tick of a late wake-up.
    ts += 480;
    behind = 96;
    send(7777);
    EXPECT_EQ(ep->rx_reset, 2);
    EXPECT_EQ(at(now + behind + 96), 7777 * int24_to_float);
}

TEST_F(RecvTest, LatePacketsResyncAfterTwoAndAHalfSeconds)
{
    establish();
    Rtp r;
    r.payload = pcm24(48, 2);
    uint16_t seq = 3;
    uint32_t ts = 5096;
    for (int i = 0; i < 2600; i++, seq++, ts += 48) {
        now += 48;
        r.seq = seq;
        r.ts = ts;
        // every packet 10 ms late
        uint32_t keep = now;
        now += 480;
        feed(r);
        now = keep;
    }
    EXPECT_GE(ep->rx_reset, 2);
    EXPECT_LT(ep->rx_late, 2600);
}

// A playout delay below the tolerance (120 against 96 + 48): packets that all
// come two packets late are inside the tolerance yet land behind the read
// position. They count as late, so the stream is resynchronised after 2.5 s
// and heard again rather than silent for good.
TEST_F(RecvTest, PacketsBehindTheReadPositionResyncAfterTwoAndAHalfSeconds)
{
    dst->pdly = 120;
    establish();
    Rtp r;
    r.payload = pcm24(48, 2);
    uint16_t seq = 3;
    uint32_t ts = 5096;
    unsigned long long late_after_resync = 0;
    for (int i = 0; i < 2600; i++, seq++, ts += 48) {
        now += 48;
        r.seq = seq;
        r.ts = ts;
        uint32_t keep = now;
        if (i >= 3)
            now += 96; // on time at first, then every packet 2 ms late
        unsigned long long late0 = ep->rx_late;
        long long reset0 = ep->rx_reset;
        feed(r);
        if (ep->rx_reset > 1 && ep->rx_reset == reset0)
            late_after_resync += ep->rx_late - late0;
        now = keep;
    }
    EXPECT_EQ(ep->rx_reset, 2);
    EXPECT_GT(ep->rx_late, 2000u);
    EXPECT_EQ(late_after_resync, 0u);
}

// Senders may cut a stream into packets of varying size (here 482, 482 and
// 60 samples of each 1024-sample block, sent together when the block is
// complete): each packet's own length places it, so a stream whose
// timestamps continue keeps one timeline.
TEST_F(RecvTest, PacketsOfVaryingSizeKeepOneTimeline)
{
    dst->fmt = {PAYLOAD_FORMAT_L24, 24, 48000, 1};
    constexpr int blocks = 6, block = 1024;
    uint16_t seq = 1;
    uint32_t ts = 7000;
    int k = 0;
    for (int b = 0; b < blocks; b++) {
        now += block;
        for (int n : {482, 482, 60}) {
            Rtp r;
            r.seq = seq++;
            r.ts = ts;
            for (int j = 0; j < n; j++)
                put24(r.payload, k + j + 1);
            feed(r);
            ts += static_cast<uint32_t>(n);
            k += n;
        }
    }
    // the first burst settles the timeline on its last packet
    EXPECT_EQ(ep->rx_reset, 2);
    EXPECT_EQ(ep->rx_good, 3 * blocks - 1);
    // from the second block on, sample k sits at one fixed offset from k
    uint32_t p = 0;
    while (p < MIX_INP_FRAMES && at(p) != static_cast<float>(block + 1) * int24_to_float)
        p++;
    ASSERT_LT(p, static_cast<uint32_t>(MIX_INP_FRAMES));
    int misplaced = 0;
    for (int j = block; j < blocks * block; j++)
        misplaced +=
            at(p + static_cast<uint32_t>(j - block)) != static_cast<float>(j + 1) * int24_to_float;
    EXPECT_EQ(misplaced, 0);
}

// Some senders set the marker bit on every packet: a marked packet that
// continues the sequence and the timeline is played; one after a pause (its
// timestamp jumps) is a restart and sets a new timeline.
TEST_F(RecvTest, MarkedPacketsPlayWhenTheyContinue)
{
    Rtp r;
    r.marker = 1;
    r.payload = pcm24(48, 2);
    for (int i = 0; i < 5; i++) {
        r.seq = static_cast<uint16_t>(1 + i);
        r.ts = 5000 + 48u * static_cast<uint32_t>(i);
        feed(r);
        if (i < 4)
            now += 48;
    }
    EXPECT_EQ(ep->rx_srst, 1);
    EXPECT_EQ(ep->rx_reset, 1);
    EXPECT_EQ(ep->rx_good, 4);
    EXPECT_EQ(at(now + 96), 1000 * int24_to_float);

    now += 48000; // a second of silence, then the sender goes on
    r.seq = 6;
    r.ts += 48000 + 48;
    feed(r);
    EXPECT_EQ(ep->rx_srst, 2) << "a timestamp jump is a restart";
    EXPECT_EQ(at(now + 96), 0.0f) << "the first packet of a restart is not played";
    now += 48;
    r.seq = 7;
    r.ts += 48;
    feed(r);
    EXPECT_EQ(ep->rx_srst, 2);
    EXPECT_EQ(ep->rx_reset, 2);
    EXPECT_EQ(at(now + 96), 1000 * int24_to_float);
}

// The mixing thread shares errno with the main context: an empty socket
// (EAGAIN every millisecond) must leave it alone.
TEST(RecvErrno, EmptySocketLeavesErrnoAlone)
{
    rtp_sk sk{};
    for (list_head &b : sk.rtp_sk_ep_list_ip_dst_hash)
        INIT_LIST_HEAD(&b);
    sk.fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sk.fd, 0);
    errno = 4321;
    rtp_sk_recvm(&sk, 0);
    EXPECT_EQ(errno, 4321);
    close(sk.fd);
}

TEST_F(RecvTest, OpusUsesTheDecodersLayout)
{
    int err;
    OpusEncoder *enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
    ASSERT_NE(enc, nullptr);
    float pcm[480];
    for (int i = 0; i < 480; i++)
        pcm[i] = 0.5f * static_cast<float>(i % 48 < 24 ? 1 : -1);
    uint8_t pkt[1500];
    int n = 0;
    for (int k = 0; k < 3; k++)
        n = opus_encode_float(enc, pcm, 480, pkt, sizeof pkt);
    opus_encoder_destroy(enc);
    ASSERT_GT(n, 2);

    struct Case {
        const char *name;
        int nchan, mode;
        bool decoder;
        bool garbage;
        bool expect_audio;
    };
    const Case cases[] = {
        {"mono packet, stereo decoder, right channel", 2, 1, true, false, true},
        {"stereo decoder downmix", 2, -1, true, false, true},
        {"mono decoder, channel 1 does not exist", 1, 1, true, false, false},
        {"no decoder", 2, 0, false, false, false},
        {"garbage", 2, 0, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        dst->fmt = {PAYLOAD_FORMAT_OPUS, 0, 48000, c.nchan};
        dst->channel_mode = c.mode;
        if (c.decoder)
            dst->opus_dec = opus_decoder_create(48000, c.nchan == 1 ? 1 : 2, &err);
        std::vector<uint8_t> payload(pkt, pkt + n);
        if (c.garbage)
            payload.assign(n, 0xFF);
        Rtp r;
        r.payload = payload;
        r.seq = 1;
        r.ts = 1000;
        feed(r);
        r.seq = 2;
        r.ts = 1480;
        feed(r);
        bool audio = false;
        for (uint32_t t = 0; t < MIX_INP_FRAMES; t++)
            audio |= mix_inp_frame(t)[0] != 0.0f;
        EXPECT_EQ(audio, c.expect_audio);
    }
}

} // namespace
