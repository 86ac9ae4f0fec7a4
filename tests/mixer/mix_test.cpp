// The mixing arithmetic and the packets a stream builds.
#include "codec_opus.h"
#include "loopback_udp.h"
#include "mix_thread.h"
#include "mix_tick_internal.h"
#include "mixd_main_ctx.h"
#include "records.h"
#include "rtp_recv_internal.h"
#include "rtp_send.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// The vector form must give the scalar reference's float result bit for bit,
// over ordinary, tiny, huge and cancelling values.
TEST(Vector64, BitExactWithTheScalarOrder)
{
    // As in the mixing thread: the NEON unit of the target always flushes
    // denormals, so the scalar unit must too for the two to agree.
    fpu_flush_denormals();
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> e(-140, 120);
    alignas(16) float a[48], b[48];
    int mismatches = 0;
    for (int trial = 0; trial < 20000; trial++) {
        for (int i = 0; i < 48; i++) {
            a[i] = u(rng) * (trial % 3 == 0 ? std::ldexp(1.0f, e(rng)) : 1.0f);
            b[i] = u(rng) * (trial % 5 == 0 ? 1e30f : 1.0f);
        }
        if (trial % 7 == 0)
            for (int i = 0; i < 48; i += 2)
                a[i + 1] = -a[i]; // cancellation makes the order visible
        if (bits(vector64(a, b, 48)) != bits(vector64_scalar(a, b, 48)))
            mismatches++;
    }
    EXPECT_EQ(mismatches, 0);
    // The order is the one specified, not a plain left-to-right sum.
    for (int i = 0; i < 48; i++) {
        a[i] = i == 0 ? 1e8f : (i == 4 ? -1e8f : 1.0f);
        b[i] = 1.0f;
    }
    float plain = 0.0f;
    for (int i = 0; i < 48; i++)
        plain = plain + a[i] * b[i];
    EXPECT_EQ(plain, 43.0f);
    EXPECT_EQ(vector64_scalar(a, b, 48), 36.0f);
    EXPECT_EQ(vector64(a, b, 48), 36.0f);
}

struct MixTest : ::testing::Test {
    void SetUp() override
    {
        mix_inp_place();
        memset(mix_inp, 0, sizeof(float) * MIX_INP_FRAMES * MIXD_NUM_DST);
        memset(mix_gain, 0, sizeof mix_gain);
        memset(mix_out, 0, sizeof mix_out);
        for (mixout &m : mixouts) {
            m.mode = MIXOUT_MODE_NONE;
            m.stats_audio_sample = 0;
        }
    }
};

TEST_F(MixTest, ModesClampAndConsumeTheFrames)
{
    const uint32_t t = 8190; // the tick wraps around the ring
    for (int i = 0; i < 48; i++) {
        mix_inp_frame(t + i)[3] = 0.75f;
        mix_inp_frame(t + i)[7] = 0.25f;
    }
    mix_gain[0][3] = 2.0f; // one input, clamped
    mixouts[0].mode = 3;
    mix_gain[1][3] = 0.5f; // two inputs
    mix_gain[1][7] = -1.0f;
    mixouts[1].mode = MIXOUT_MODE_SUM;
    mix_gain[2][3] = 1.0f; // gain present but mode says silence
    do_dsp(t);
    for (int i = 0; i < 48; i++) {
        EXPECT_EQ(mix_out[16 * i + 0], 1.0f);
        EXPECT_EQ(mix_out[16 * i + 1], 0.125f);
        EXPECT_EQ(mix_out[16 * i + 2], 0.0f);
        for (int k = 0; k < 48; k++)
            ASSERT_EQ(mix_inp_frame(t + i)[k], 0.0f);
    }
    EXPECT_EQ(mixouts[0].stats_audio_sample, 1.0f);
}

// The whole mix step against a plain reference built on vector64_scalar:
// every mode, random gains (zeros among them, so products of -0 occur),
// random frames, ticks that wrap around the ring's end. Outputs must agree bit
// for bit and every frame read must be silence afterwards.
TEST_F(MixTest, WholeTickBitExactWithTheScalarReference)
{
    fpu_flush_denormals();
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> flow(0, MIXD_NUM_DST - 1);
    std::vector<float> want(MIXD_TICK * MIXD_NUM_MIXOUT);
    std::vector<float> frames(MIXD_TICK * MIXD_NUM_DST);
#if defined(__x86_64__)
    const bool avx = vector64_use_avx;
    for (bool use : {false, avx}) {
        vector64_use_avx = use;
        SCOPED_TRACE(use ? "AVX" : "SSE");
#else
    {
#endif
        for (uint32_t t : {0u, 8100u, 8144u, 8150u, 8191u, 8192u * 3 + 8190u, 0xFFFFFFF0u}) {
            SCOPED_TRACE(t);
            for (int o = 0; o < MIXD_NUM_MIXOUT; o++) {
                int kind = pick(rng);
                mixouts[o].mode =
                    kind < 6 ? MIXOUT_MODE_SUM : (kind < 8 ? flow(rng) : MIXOUT_MODE_NONE);
                for (int f = 0; f < MIXD_NUM_DST; f++)
                    mix_gain[o][f] = pick(rng) < 3 ? 0.0f : 2.0f * u(rng);
            }
            // A summing output whose every product is zero, some of them -0.
            for (int f = 0; f < MIXD_NUM_DST; f++)
                mix_gain[5][f] = 0.0f;
            mixouts[5].mode = MIXOUT_MODE_SUM;
            // Frames 0 and 7 hold only negative values: output 5 then sums -0s.
            for (int i = 0; i < MIXD_TICK; i++)
                for (int f = 0; f < MIXD_NUM_DST; f++) {
                    float v = pick(rng) == 0 ? -0.0f : u(rng) * (f % 5 == 0 ? 1e-3f : 1.0f);
                    if (i % 7 == 0)
                        v = -std::fabs(v);
                    frames[MIXD_NUM_DST * i + f] = mix_inp_frame(t + i)[f] = v;
                }
            for (int i = 0; i < MIXD_TICK; i++) {
                const float *x = &frames[MIXD_NUM_DST * i];
                for (int o = 0; o < MIXD_NUM_MIXOUT; o++) {
                    int m = mixouts[o].mode;
                    float a = m == MIXOUT_MODE_SUM ? vector64_scalar(x, mix_gain[o], MIXD_NUM_DST)
                              : m == MIXOUT_MODE_NONE ? 0.0f
                                                      : x[m] * mix_gain[o][m];
                    want[MIXD_NUM_MIXOUT * i + o] = std::min(std::max(a, -1.0f), 1.0f);
                }
            }
            do_dsp(t);
            int mismatches = 0, left = 0;
            for (int k = 0; k < MIXD_TICK * MIXD_NUM_MIXOUT; k++)
                mismatches += bits(mix_out[k]) != bits(want[k]);
            for (int i = 0; i < MIXD_TICK; i++)
                for (int f = 0; f < MIXD_NUM_DST; f++)
                    left += bits(mix_inp_frame(t + i)[f]) != 0;
            EXPECT_EQ(mismatches, 0);
            EXPECT_EQ(left, 0);
            EXPECT_EQ(bits(mix_out[5]), 0u); // +0, never -0
            EXPECT_EQ(bits(mix_out[MIXD_NUM_MIXOUT * 7 + 5]), 0u);
        }
    }
#if defined(__x86_64__)
    vector64_use_avx = avx;
#endif
}

// Runs body once with each form of the mix this processor has.
template <class F> void with_each_mix_form(F body)
{
#if defined(__x86_64__)
    const bool avx = vector64_use_avx;
    for (bool use : {false, avx}) {
        vector64_use_avx = use;
        SCOPED_TRACE(use ? "AVX" : "SSE");
        body();
    }
    vector64_use_avx = avx;
#else
    body();
#endif
}

// An infinite gain (gain:780 once became one) times silence is not a number;
// sums of infinities of both signs are none either. Every output is still a
// number within full scale, in every form of the mix: not a number becomes
// silence, infinities clip. It must never reach the wire, an encoder or a
// stream's limiter.
TEST_F(MixTest, OutputsAreNumbersWithinFullScale)
{
    const float inf = INFINITY;
    const uint32_t t = 8180;
    for (int i = 0; i < 48; i++) {
        mix_inp_frame(t + i)[0] = 0.0f;
        mix_inp_frame(t + i)[1] = 0.5f;
        mix_inp_frame(t + i)[2] = -0.5f;
    }
    struct Output {
        float gain[3];
        int mode;
        float want;
    };
    const Output outputs[] = {
        {{inf, 0, 0}, 0, 0.0f},           // one input: silence times infinity
        {{0, inf, 0}, 1, 1.0f},           // one input: clips
        {{0, 0, inf}, 2, -1.0f},          // one input: clips
        {{dB2lin(780.0f), 0, 0}, 0, 0.0f} // the gain as the configuration gives it
    };
    const Output sums[] = {
        {{0, inf, inf}, MIXOUT_MODE_SUM, 0.0f}, // +inf + -inf
        {{inf, 1, 0}, MIXOUT_MODE_SUM, 0.0f},   // 0 x inf in the sum
        {{0, inf, 1}, MIXOUT_MODE_SUM, 1.0f},   // clips
        {{0, 0.5f, 0}, MIXOUT_MODE_SUM, 0.25f}, // an ordinary sum beside them
        {{-inf, 0, 0}, MIXOUT_MODE_SUM, 0.0f},  // in the second group of four
    };
    std::vector<Output> all(std::begin(outputs), std::end(outputs));
    all.insert(all.end(), std::begin(sums), std::end(sums));
    for (size_t o = 0; o < all.size(); o++) {
        for (int f = 0; f < 3; f++)
            mix_gain[o][f] = all[o].gain[f];
        mixouts[o].mode = all[o].mode;
    }
    with_each_mix_form([&] {
        do_dsp(t);
        for (size_t o = 0; o < all.size(); o++)
            for (int i = 0; i < 48; i++)
                ASSERT_EQ(bits(mix_out[16 * i + o]), bits(all[o].want)) << "output " << o;
        for (int i = 0; i < 48; i++) {
            mix_inp_frame(t + i)[1] = 0.5f;
            mix_inp_frame(t + i)[2] = -0.5f;
        }
    });
}

TEST(Convert, FloatToS24SaturatesAndNeverWraps)
{
    EXPECT_EQ(float_to_s24(8388607.0f * 2), 8388607);
    EXPECT_EQ(float_to_s24(-8388607.0f * 2), -8388608);
    EXPECT_EQ(float_to_s24(1e30f), 8388607);
    EXPECT_EQ(float_to_s24(-INFINITY), -8388608);
    EXPECT_EQ(float_to_s24(NAN), 0);
    EXPECT_EQ(float_to_s24(-1.9f), -1);
    EXPECT_EQ(float_to_s24(1234.9f), 1234);
}

struct SendTest : MixTest {
    rtp_src *s = nullptr;
    void SetUp() override
    {
        MixTest::SetUp();
        s = static_cast<rtp_src *>(calloc(1, sizeof(rtp_src)));
        s->mix[0] = 0;
        s->mix[1] = 1;
        s->nchn = 2;
        s->gainv[0] = s->gainv[1] = 1.0f;
        s->rtp_pt = RTP_PT_DEFAULT;
        s->rtp_ptime_samples = 48;
        mixd_ssrc = 0x11223344;
        opus_enc_rtp_ts = 0;
    }
    void TearDown() override
    {
        if (s->opus_enc)
            opus_encoder_destroy(s->opus_enc);
        free(s);
    }
    int32_t sample(int i) const
    {
        const uint8_t *p = s->packet + 12 + 3 * i;
        return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) |
                                    (p[2] << 8)) >>
               8;
    }
};

TEST_F(SendTest, L24HeaderSequenceAndClipping)
{
    for (int i = 0; i < 48; i++) {
        mix_out[16 * i + 0] = 1.0f;
        mix_out[16 * i + 1] = -0.5f;
    }
    s->gainv[0] = 2.0f; // beyond full scale: clipped, not wrapped
    rtp_send(s, 4800);
    EXPECT_EQ(s->rtp_seq, 1);
    EXPECT_EQ(s->packet_data, nullptr);
    const uint8_t hdr[12] = {0x80, 96, 0, 0, 0, 0, 0x12, 0xC0, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(memcmp(s->packet, hdr, 12), 0);
    EXPECT_EQ(sample(0), 8388607);
    EXPECT_EQ(sample(1), static_cast<int32_t>(-0.5f * 8388607.0f));
    rtp_send(s, 4848);
    EXPECT_EQ(s->rtp_seq, 2);
    EXPECT_EQ(s->packet[3], 1);
    EXPECT_EQ(s->packet[7], 0xF0);
}

TEST_F(SendTest, PacketSizesAndPayloadTypes)
{
    struct Case {
        int nchn, ptime, ticks_per_packet, pt;
    };
    const Case cases[] = {{2, 48, 1, 96}, {2, 480, 5, 96}, {1, 480, 10, 101}, {1, 96, 2, 101}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nchn << "ch ptime " << c.ptime);
        TearDown();
        SetUp();
        s->nchn = c.nchn;
        s->rtp_ptime_samples = c.ptime;
        int ticks = 0;
        while (s->rtp_seq == 0 && ticks < 20)
            rtp_send(s, static_cast<uint32_t>(48 * ticks++));
        EXPECT_EQ(ticks, c.ticks_per_packet);
        EXPECT_EQ(s->packet[1], c.pt);
    }
}

TEST_F(SendTest, SameOutputOnBothChannelsIsThreeDecibelsDown)
{
    s->mix[1] = 0;
    for (int i = 0; i < 48; i++)
        mix_out[16 * i] = 0.5f;
    rtp_send(s, 0);
    float g = static_cast<float>(1.0 * 0.707946) * 8388607.0f;
    EXPECT_EQ(sample(0), static_cast<int32_t>(g * 0.5f));
    EXPECT_EQ(sample(1), sample(0));
}

// Each Opus frame leaves as one packet: a packet time of 0 sends no empty
// packets, a long one never lets the encoder write past the packet, and two
// streams never start a frame in the same tick.
TEST_F(SendTest, OpusFramesPacketsAndStaggering)
{
    int err;
    for (int ptime : {0, 48, 960, 4800}) {
        SCOPED_TRACE(ptime);
        TearDown();
        SetUp();
        s->fmt.payload_format = PAYLOAD_FORMAT_OPUS;
        s->rtp_ptime_samples = ptime;
        s->opus_enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(s->opus_enc, OPUS_SET_BITRATE(510000));
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        int sent_ticks[4] = {};
        int packets = 0;
        for (int tick = 1; tick <= 100; tick++) {
            for (int i = 0; i < 96; i++)
                mix_out[(i / 2) * 16 + (i % 2)] = noise(rng);
            uint16_t seq = s->rtp_seq;
            rtp_send(s, static_cast<uint32_t>(48 * tick));
            if (s->rtp_seq != seq && packets < 4)
                sent_ticks[packets++] = tick;
        }
        EXPECT_EQ(s->rtp_seq, 10);
        EXPECT_EQ(sent_ticks[0], 10);
        EXPECT_EQ(sent_ticks[1], 20);
    }

    rtp_src *second = static_cast<rtp_src *>(calloc(1, sizeof(rtp_src)));
    *second = *s;
    second->opus_enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &err);
    s->rtp_seq = second->rtp_seq = 0;
    s->opus_inbuf_avail = second->opus_inbuf_avail = 0;
    s->packet_data = second->packet_data = nullptr;
    int first_done = 0, second_done = 0;
    uint32_t ts = 0;
    for (int tick = 1000; tick < 1030; tick++) {
        rtp_send(s, static_cast<uint32_t>(48 * tick));
        rtp_send(second, static_cast<uint32_t>(48 * tick));
        if (!first_done && s->rtp_seq)
            first_done = tick;
        if (!second_done && second->rtp_seq) {
            second_done = tick;
            ts = (static_cast<uint32_t>(second->packet[4]) << 24) | (second->packet[5] << 16) |
                 (second->packet[6] << 8) | second->packet[7];
        }
    }
    EXPECT_EQ(second_done, first_done + 1);
    // The packet's timestamp is the tick of its first sample.
    EXPECT_EQ(ts, 48u * 1001);
    opus_encoder_destroy(second->opus_enc);
    free(second);
}

// An armed backoff withholds load_level + 1 packets; another sender with a
// lower address, or the same address and a lower SSRC, re-arms it; garbage
// and RTCP never do.
TEST_F(SendTest, MulticastBackoff)
{
    rtp_sk fake{};
    fake.fd = -1; // nothing leaves
    rtp_ep *ep = &s->ep[0];
    ep->sk = &fake;
    ep->sa_dst.sin_family = AF_INET;
    ep->if_addr_h = 0x0A000005; // 10.0.0.5
    ep->backoff_cnt = RTP_BACKOFF_ARMED;
    load_level = 5;
    int withheld = 0;
    while (ep->backoff_cnt != 0 && withheld < 100) {
        rtp_send(s, static_cast<uint32_t>(48 * withheld));
        withheld++;
    }
    EXPECT_EQ(withheld, 6);
    EXPECT_EQ(s->tx_backoff, 6);

    uint8_t rtp[32] = {0x80, 96};
    rtp[8] = 0x00; // SSRC 0x00112233, below ours
    rtp[9] = 0x11;
    rtp[10] = 0x22;
    rtp[11] = 0x33;
    uint8_t garbage[32] = {0x00, 96};
    uint8_t rtcp[32] = {0x80, 200};
    struct Case {
        const char *name;
        const uint8_t *p;
        uint32_t from;
        bool arms;
    };
    const Case cases[] = {
        {"lower address", rtp, 0x0A000004, true},
        {"higher address", rtp, 0x0A000006, false},
        {"own address, lower SSRC", rtp, 0x0A000005, true},
        {"not RTP", garbage, 0x0A000004, false},
        {"RTCP", rtcp, 0x0A000004, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ep->backoff_cnt = 0;
        rtp_backoff_rule(ep, c.p, 32, c.from);
        EXPECT_EQ(ep->backoff_cnt != 0, c.arms);
    }
    // This device's own packets, looped back, neither arm nor re-arm it.
    const uint8_t own[32] = {0x80, 96, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    ep->backoff_cnt = 3;
    rtp_backoff_rule(ep, own, 32, 0x0A000005);
    EXPECT_EQ(ep->backoff_cnt, 3);
    ep->backoff_cnt = 0;
    rtp_backoff_rule(ep, own, 32, 0x0A000005);
    EXPECT_EQ(ep->backoff_cnt, 0);
    ep->backoff_cnt = 3; // counting down: any other valid datagram re-arms
    rtp_backoff_rule(ep, rtp, 32, 0x0A000009);
    EXPECT_EQ(ep->backoff_cnt, RTP_BACKOFF_ARMED);
    ep->sk = nullptr;
}

// A stream's socket sending to a local receiver.
struct Loopback {
    rtp_sk sk{};
    int rx = -1;
    explicit Loopback(rtp_ep *ep)
    {
        sockaddr_in a{};
        rx = loopback_udp_socket(&a);
        EXPECT_GE(rx, 0);
        sk.fd = socket(AF_INET, SOCK_DGRAM, 0);
        ep->sk = &sk;
        ep->sa_dst = a;
        ep->backoff_cnt = 0;
    }
    ~Loopback()
    {
        close(rx);
        close(sk.fd);
    }
    std::vector<std::vector<uint8_t>> packets() const
    {
        std::vector<std::vector<uint8_t>> got;
        uint8_t buf[2048];
        ssize_t n;
        while ((n = recv(rx, buf, sizeof buf, MSG_DONTWAIT)) >= 0)
            got.emplace_back(buf, buf + n);
        return got;
    }
};

// Packets of 20, 40 and 60 ms join 10 ms frames: each holds its packet time,
// the timestamps advance by it, and even at the highest bit rate a packet
// never exceeds the packet buffer.
TEST_F(SendTest, OpusJoinsFramesIntoLongerPackets)
{
    for (int ptime : {960, 1920, 2880}) {
        SCOPED_TRACE(ptime);
        TearDown();
        SetUp();
        Loopback lo(&s->ep[0]);
        int err;
        s->fmt.payload_format = PAYLOAD_FORMAT_OPUS;
        s->rtp_ptime_samples = ptime;
        s->opus_enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(s->opus_enc, OPUS_SET_BITRATE(510000));
        s->opus_rp = opus_repacketizer_create();
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int tick = 1; tick <= 600; tick++) {
            for (int i = 0; i < 96; i++)
                mix_out[(i / 2) * 16 + (i % 2)] = noise(rng);
            rtp_send(s, static_cast<uint32_t>(48 * tick));
        }
        auto got = lo.packets();
        opus_repacketizer_destroy(s->opus_rp);
        s->opus_rp = nullptr;
        s->ep[0].sk = nullptr;
        ASSERT_EQ(got.size(), static_cast<size_t>(600 * 48 / ptime));
        uint32_t ts0 = 0;
        for (size_t i = 0; i < got.size(); i++) {
            const auto &p = got[i];
            ASSERT_GT(p.size(), 12u);
            EXPECT_LE(p.size(), static_cast<size_t>(RTP_PACKET_SIZE));
            EXPECT_EQ(opus_packet_get_nb_samples(p.data() + 12,
                                                 static_cast<opus_int32>(p.size() - 12), 48000),
                      ptime);
            uint32_t ts = (static_cast<uint32_t>(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
            if (i == 0)
                ts0 = ts;
            EXPECT_EQ(ts - ts0, static_cast<uint32_t>(ptime) * i);
        }
    }
}

// Every packet time one Opus packet can carry, set up as the crosspoints set
// a stream up: 10 ms frames joined up to 120 ms, 5 ms frames for the odd
// multiples of 5 ms. Each packet holds its packet time, a real decoder takes
// it whole, the timestamps advance by it, and at the highest bit rate it still
// fits the packet buffer.
TEST_F(SendTest, OpusCarriesEveryPacketTimeUpTo120Ms)
{
    int err;
    OpusDecoder *dec = opus_decoder_create(48000, 2, &err);
    ASSERT_NE(dec, nullptr);
    std::vector<float> pcm(2 * 5760);
    for (int ms : {5, 25, 30, 50, 80, 100, 115, 120}) {
        SCOPED_TRACE(testing::Message() << ms << " ms");
        TearDown();
        SetUp();
        Loopback lo(&s->ep[0]);
        s->fmt.payload_format = PAYLOAD_FORMAT_OPUS;
        s->rtp_ptime_samples = ms * 48;
        s->bitrate = 510000;
        codec_opus.stream_open(&codec_opus, s);
        ASSERT_NE(s->opus_enc, nullptr);
        for (int tick = 1; tick <= 600; tick++) {
            for (int i = 0; i < 96; i++)
                mix_out[(i / 2) * 16 + (i % 2)] =
                    0.5f * std::sin(0.13f * static_cast<float>(48 * tick + i / 2 + 7 * (i % 2)));
            rtp_send(s, static_cast<uint32_t>(48 * tick));
        }
        auto got = lo.packets();
        s->ep[0].sk = nullptr;
        codec_opus.stream_close(&codec_opus, s);
        ASSERT_EQ(got.size(), static_cast<size_t>(600 / ms));
        uint32_t ts0 = 0;
        for (size_t i = 0; i < got.size(); i++) {
            const auto &p = got[i];
            ASSERT_GT(p.size(), 12u);
            EXPECT_LE(p.size(), static_cast<size_t>(RTP_PACKET_SIZE));
            const auto len = static_cast<opus_int32>(p.size() - 12);
            EXPECT_EQ(opus_packet_get_nb_samples(p.data() + 12, len, 48000), ms * 48) << i;
            EXPECT_EQ(opus_decode_float(dec, p.data() + 12, len, pcm.data(), 5760, 0), ms * 48)
                << i;
            uint32_t ts = (static_cast<uint32_t>(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
            if (i == 0)
                ts0 = ts;
            EXPECT_EQ(ts - ts0, static_cast<uint32_t>(ms * 48) * i);
        }
    }
    opus_decoder_destroy(dec);
}

// The mixing thread shares errno with the main context: a failed send must
// leave it alone.
TEST_F(SendTest, FailedSendLeavesErrnoAlone)
{
    rtp_sk sk{};
    sk.fd = socket(AF_INET, SOCK_DGRAM, 0);
    close(sk.fd); // a descriptor that is gone: the send fails
    rtp_ep *ep = &s->ep[0];
    ep->sk = &sk;
    ep->sa_dst.sin_family = AF_INET;
    ep->sa_dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ep->sa_dst.sin_port = htons(9);
    errno = 4321;
    rtp_send(s, 0);
    EXPECT_EQ(ep->tx_err, 1);
    EXPECT_EQ(errno, 4321);
    ep->sk = nullptr;
}

} // namespace
