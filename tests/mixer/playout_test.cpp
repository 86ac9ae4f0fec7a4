// Reception over an imperfect path, heard tick by tick: the adaptive playout
// delay, packets that come out of order, and the concealment of lost ones.
#include "recv_fixture.h"

#include "codec.h"
#include "conceal.h"
#include "playout.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace
{

constexpr float TONE = 0.25f;
constexpr double TONE_HZ = 1200.0; // a period of 40 samples

// A mono stream through one flow, heard as the mixing thread hears it: at
// each wake-up the packets that have arrived are received, then the tick
// conceals what is missing and takes its 48 samples (and clears them, as the
// mix does).
struct Heard : RecvTest {
    std::vector<float> heard;       // what the flow played, sample by sample
    uint32_t start = 0;             // local time the stream's first sample exists
    std::multimap<uint32_t, std::vector<uint8_t>> on_the_way; // by arrival
    std::vector<int32_t> delays;    // the playout delay in use at every tick

    void SetUp() override
    {
        RecvTest::SetUp();
        dst->fmt = {PAYLOAD_FORMAT_L24, 24, 48000, 1};
        ep->sa_dst.sin_family = AF_INET; // an open endpoint, as the tick wants it
        now = 100000;
        start = now;
        heard.clear();
        on_the_way.clear();
        delays.clear();
    }
    // Makes the flow's codec state, with or without concealment.
    void open(int plc)
    {
        dst->plc = plc;
        const rtp_codec *c = rtp_codec_recv(dst->fmt.payload_format, dst->fmt.bps);
        if (c->flow_open)
            c->flow_open(c, dst);
    }
    void tick()
    {
        conceal_run(now);
        for (uint32_t i = 0; i < MIXD_TICK; i++) {
            heard.push_back(at(now + i));
            mix_inp_frame(now + i)[0] = 0.0f;
        }
        delays.push_back(ep->playout.delay);
        now += MIXD_TICK;
    }
    // The wake-ups up to local time `until` (a tick boundary from `start`).
    void run_until(uint32_t until)
    {
        while (static_cast<int32_t>(until - now) > 0) {
            while (!on_the_way.empty() &&
                   static_cast<int32_t>(on_the_way.begin()->first - now) <= 0) {
                feed(on_the_way.begin()->second);
                on_the_way.erase(on_the_way.begin());
            }
            tick();
        }
    }
    // Packet k of len samples (sequence 1 + k, timestamp 7000 + k * len)
    // leaves when its last sample exists and arrives `late` samples after.
    void send(int k, int len, const std::vector<uint8_t> &payload, int late)
    {
        Rtp r;
        r.pt = 96;
        r.seq = static_cast<uint16_t>(1 + k);
        r.ts = 7000 + static_cast<uint32_t>(k * len);
        r.payload = payload;
        on_the_way.emplace(start + static_cast<uint32_t>((k + 1) * len + late), r.bytes());
    }
    // Sample n of the stream (from 0) as heard: the value n + 1.
    static std::vector<uint8_t> counting(int n0, int len)
    {
        std::vector<uint8_t> v;
        for (int j = 0; j < len; j++)
            put24(v, n0 + j + 1);
        return v;
    }
    // The tone, never exactly 0 (silence must mean silence).
    static float tone(int n)
    {
        return TONE * static_cast<float>(std::sin(2 * M_PI * TONE_HZ * n / 48000.0 + 0.5));
    }
    static std::vector<uint8_t> tone24(int n0, int len)
    {
        std::vector<uint8_t> v;
        for (int j = 0; j < len; j++)
            put24(v, static_cast<int32_t>(tone(n0 + j) * 8388607.0f));
        return v;
    }
    // The counting stream of 1 ms packets, packet k late by late(k) samples,
    // none for late(k) < 0.
    void counting_stream(int packets, const std::function<int(int)> &late)
    {
        for (int k = 0; k < packets; k++)
            if (late(k) >= 0)
                send(k, MIXD_TICK, counting(k * MIXD_TICK, MIXD_TICK), late(k));
    }
    // Where a counting stream was heard: the stream sample of each heard
    // sample, -1 for silence.
    std::vector<int> places() const
    {
        std::vector<int> p;
        for (float v : heard)
            p.push_back(v == 0.0f ? -1 : static_cast<int>(std::lround(v / int24_to_float)) - 1);
        return p;
    }
    // Runs of silence after the first sound: (start index, length).
    std::vector<std::pair<size_t, size_t>> silences() const
    {
        std::vector<std::pair<size_t, size_t>> runs;
        size_t first = 0;
        while (first < heard.size() && heard[first] == 0.0f)
            first++;
        size_t last = heard.size();
        while (last > first && heard[last - 1] == 0.0f)
            last--;
        for (size_t i = first; i < last;) {
            if (heard[i] != 0.0f) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < last && heard[j] == 0.0f)
                j++;
            runs.emplace_back(i, j - i);
            i = j;
        }
        return runs;
    }
    // Largest jump between neighbouring samples heard after the first sound.
    float largest_step() const
    {
        size_t first = 0;
        while (first < heard.size() && heard[first] == 0.0f)
            first++;
        float m = 0.0f;
        for (size_t i = first + 1; i < heard.size(); i++)
            m = std::max(m, std::fabs(heard[i] - heard[i - 1]));
        return m;
    }
};

constexpr uint32_t SECOND = 48000;

// ---- the adaptive playout ------------------------------------------------------

// The path's delay grows by 10 ms for good (in-order packets). The first
// late packet raises the delay in one step, to its lateness plus the margin:
// one run of silence exactly as long as the step, and every sample is heard,
// in order. After 2.5 s of packets later than the timeline's tolerance the
// timeline follows them, and the raised part of the delay gives way to it:
// the audio stays in place and the delay is the automatic one again.
TEST_F(Heard, APathThatGrowsSlowerRaisesTheDelayInOneStep)
{
    open(0);
    const int packets = 5000, step_at = 1000, later = 480;
    counting_stream(packets, [&](int k) { return k < step_at ? 0 : later; });
    run_until(start + (packets + 20) * MIXD_TICK);

    const int32_t raised = MIXD_TICK + later + PLAYOUT_MARGIN; // lateness of a packet + margin
    EXPECT_EQ(*std::max_element(delays.begin(), delays.end()), raised);
    EXPECT_EQ(delays.back(), pdly_auto(MIXD_TICK)) << "the delay gives way to the timeline";
    EXPECT_EQ(ep->rx_late, 1);
    EXPECT_EQ(ep->rx_reset, 2); // the start, and the timeline following the path
    // One silence, of the step's length; every sample heard once, in order.
    auto runs = silences();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].second, static_cast<size_t>(raised - pdly_auto(MIXD_TICK)));
    std::vector<int> p = places();
    p.erase(std::remove(p.begin(), p.end(), -1), p.end());
    const int first_heard = p.front();
    for (size_t i = 0; i < p.size(); i++)
        ASSERT_EQ(p[i], first_heard + static_cast<int>(i)) << "heard sample " << i;
    EXPECT_EQ(p.back(), packets * MIXD_TICK - 1);
}

// One packet held back 10 ms overtaken by the others: it raises the delay but
// is not played (the packets after it were heard already). The delay holds
// for the 10 s its lateness stays in the window, then comes down one tick
// per bin (0.5 s), spliced without a gap, to the automatic value and no
// further.
TEST_F(Heard, ARaisedDelayHoldsThenComesDownToTheAutomaticValue)
{
    open(0);
    const int spike = 4 * 1000; // at 4 s
    counting_stream(30 * 1000, [&](int k) { return k == spike ? 480 : 0; });
    run_until(start + 30 * SECOND);

    const int32_t base = pdly_auto(MIXD_TICK);
    const size_t raised_at = static_cast<size_t>(
        std::find_if(delays.begin(), delays.end(), [&](int32_t d) { return d > base; }) -
        delays.begin());
    ASSERT_LT(raised_at, delays.size());
    const int32_t raised = delays[raised_at];
    EXPECT_EQ(raised, MIXD_TICK + 480 + PLAYOUT_MARGIN);
    EXPECT_EQ(ep->rx_late, 1);
    EXPECT_EQ(ep->rx_reordered, 0);
    // Hold: unchanged for 9.5 s (the bin the spike fell in may end up to
    // 0.5 s early).
    for (size_t t = raised_at; t < raised_at + 9500; t++)
        ASSERT_EQ(delays[t], raised) << "tick " << t;
    // Lower: steps of one tick, at least a bin apart, down to the floor.
    int steps = 0;
    size_t last_step = 0;
    for (size_t t = raised_at + 1; t < delays.size(); t++) {
        if (delays[t] == delays[t - 1])
            continue;
        EXPECT_EQ(delays[t - 1] - delays[t], MIXD_TICK) << "tick " << t;
        if (steps) {
            EXPECT_GE(t - last_step, 500u) << "tick " << t;
        }
        last_step = t;
        steps++;
    }
    EXPECT_EQ(steps, (raised - base) / MIXD_TICK);
    EXPECT_EQ(delays.back(), base);
    // Silence only where the late packet belonged and for the raise; the
    // splices drop a tick each, blended.
    auto runs = silences();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].second, static_cast<size_t>(MIXD_TICK));
    EXPECT_EQ(runs[1].second, static_cast<size_t>(raised - base));
}

// The delay never passes the ring's reach, and an explicit pdly never moves.
TEST_F(Heard, TheCapAndAnExplicitDelayBoundTheRaise)
{
    struct Case {
        const char *name;
        uint32_t pdly;
        int late;
        int32_t expect;
    };
    const Case cases[] = {
        {"beyond the ring's reach", 0, 7968, playout_cap(MIXD_TICK)},
        {"pdly given", 144, 480, 144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        dst->pdly = c.pdly;
        open(0);
        counting_stream(600, [&](int k) { return k < 300 ? 0 : c.late; });
        run_until(start + 600 * MIXD_TICK + static_cast<uint32_t>(c.late));
        EXPECT_EQ(*std::max_element(delays.begin(), delays.end()), c.expect);
    }
    EXPECT_EQ(playout_cap(MIXD_TICK), MIX_INP_FRAMES - 2 * MIXD_TICK - 96);
}

// Packets made late by ticks the mixing thread skipped raise nothing, also
// when the wake-up after a skip is late again.
TEST_F(Heard, TicksTheMixingThreadSkippedRaiseNothing)
{
    open(0);
    counting_stream(400, [](int) { return 0; });
    run_until(start + 200 * MIXD_TICK);
    // A wake-up 5 ms late: the thread jumps over five ticks; the next one is
    // 4 ms late, and it jumps again.
    playout_ticks_skipped(now, now + 5 * MIXD_TICK);
    now += 5 * MIXD_TICK;
    playout_ticks_skipped(now, now + 4 * MIXD_TICK);
    now += 4 * MIXD_TICK;
    run_until(start + 400 * MIXD_TICK);
    EXPECT_GT(ep->rx_late, 0);
    EXPECT_EQ(*std::max_element(delays.begin(), delays.end()), pdly_auto(MIXD_TICK));
}

// ---- reordered packets -------------------------------------------------------------

// A packet overtaken by the next one but still ahead of the read position is
// played in its place and counted as reordered, its gap's drop taken back; a
// true repeat stays a repeat; one that comes after its place was played is
// late.
TEST_F(Heard, AnOvertakenPacketPlaysInItsPlace)
{
    open(0);
    counting_stream(300, [](int k) { return k == 100 ? MIXD_TICK + 1 : 0; }); // after 101
    send(100, MIXD_TICK, counting(100 * MIXD_TICK, MIXD_TICK), 5 * MIXD_TICK); // again
    send(150, MIXD_TICK, counting(150 * MIXD_TICK, MIXD_TICK), 2 * MIXD_TICK); // again
    run_until(start + 320 * MIXD_TICK);
    EXPECT_EQ(ep->rx_reordered, 1);
    EXPECT_EQ(ep->rx_drop, 0);
    EXPECT_EQ(ep->rx_dupl, 2);
    EXPECT_TRUE(silences().empty());
    std::vector<int> p = places();
    p.erase(std::remove(p.begin(), p.end(), -1), p.end());
    for (size_t i = 1; i < p.size(); i++)
        ASSERT_EQ(p[i], p[i - 1] + 1) << i;

    TearDown();
    SetUp();
    dst->pdly = 144; // no raise: the overtaken packet comes after its place
    open(0);
    counting_stream(300, [](int k) { return k == 100 ? 3 * MIXD_TICK : 0; });
    run_until(start + 320 * MIXD_TICK);
    EXPECT_EQ(ep->rx_reordered, 0);
    EXPECT_EQ(ep->rx_drop, 1);
    EXPECT_EQ(ep->rx_late, 1);
    EXPECT_EQ(ep->rx_dupl, 0);
}

// The counters reset (the report's signal) between a gap and the packet that
// fills it: the drop it takes back is no longer counted, and DROP stays 0.
TEST_F(Heard, AResetBetweenAGapAndItsPacketLeavesTheDropCountAlone)
{
    open(0);
    counting_stream(300, [](int k) { return k == 100 ? MIXD_TICK + 1 : 0; }); // after 101
    run_until(start + 103 * MIXD_TICK); // 101 came, 100 not yet
    ASSERT_EQ(ep->rx_drop, 1);
    ep->rx_drop = 0; // what stats_reset does
    run_until(start + 320 * MIXD_TICK);
    EXPECT_EQ(ep->rx_reordered, 1);
    EXPECT_EQ(ep->rx_drop, 0);
}

// ---- concealment -------------------------------------------------------------------

struct Concealed : Heard {
    // The 1200 Hz tone in 1 ms L24 packets; lost(k): packet k never comes.
    void tone_stream(int packets, const std::function<bool(int)> &lost)
    {
        for (int k = 0; k < packets; k++)
            if (!lost(k))
                send(k, MIXD_TICK, tone24(k * MIXD_TICK, MIXD_TICK), 0);
    }
    // Index in `heard` of stream sample n (the stream is heard pdly - 48
    // samples after its last sample exists at the start of a tick).
    size_t heard_index(int n) const
    {
        return static_cast<size_t>(n) + MIXD_TICK + static_cast<size_t>(pdly_auto(MIXD_TICK)) -
               MIXD_TICK;
    }
};

// PCM: one lost packet is filled by the tone's own continuation (the last
// pitch period repeated, fading); a lost stretch fades out over 5 ms to
// silence and back in when packets come again; the last packet lost fades
// out. Never a step. Without plc the loss is silence, as it always was.
// Every stream here ends, and its end fades out like a lost last packet:
// 5 ms, five packets' worth of concealment.
TEST_F(Concealed, PcmLossFadesInsteadOfCutting)
{
    constexpr int end = CONCEAL_FADE / MIXD_TICK;
    struct Case {
        const char *name;
        int plc;
        int from, to; // packets lost
        size_t silence; // samples of exact silence expected after the first sound
        int concealed;
    };
    const Case cases[] = {
        {"one packet", 1, 500, 501, 0, 1 + end},
        {"20 ms", 1, 500, 520, 20 * MIXD_TICK - CONCEAL_FADE, end + end},
        {"the last packet", 1, 999, 1000, 0, end},
        {"one packet, plc off", 0, 500, 501, MIXD_TICK, 0},
    };
    const int packets = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(c.plc);
        tone_stream(packets, [&](int k) { return k >= c.from && k < c.to; });
        run_until(start + static_cast<uint32_t>((packets + 20) * MIXD_TICK));
        size_t silent = 0;
        for (auto &r : silences())
            silent += r.second;
        EXPECT_EQ(silent, c.silence);
        EXPECT_EQ(ep->rx_concealed, c.concealed);
        if (!c.plc)
            continue;
        EXPECT_LT(largest_step(), 0.06f) << "the tone moves by 0.039 at most";
        // The first tick of the fill is the tone itself, fading.
        const size_t i0 = heard_index(c.from * MIXD_TICK);
        for (int j = 0; j < MIXD_TICK; j++) {
            const float gain = 1.0f - static_cast<float>(j) / CONCEAL_FADE;
            ASSERT_NEAR(heard[i0 + static_cast<size_t>(j)], tone(c.from * MIXD_TICK + j) * gain,
                        1e-4)
                << j;
        }
    }
}

struct OpusConcealed : Heard {
    OpusEncoder *enc = nullptr;

    void SetUp() override
    {
        Heard::SetUp();
        dst->fmt = {PAYLOAD_FORMAT_OPUS, 0, 48000, 1};
        int err = 0;
        enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
        ASSERT_NE(enc, nullptr);
    }
    void TearDown() override
    {
        opus_encoder_destroy(enc);
        Heard::TearDown();
    }
    // 20 ms packets of signal(n); lost(k): packet k never comes.
    void opus_stream(int packets, const std::function<float(int)> &signal,
                     const std::function<bool(int)> &lost)
    {
        constexpr int len = 960;
        for (int k = 0; k < packets; k++) {
            float pcm[len];
            for (int j = 0; j < len; j++)
                pcm[j] = signal(k * len + j);
            uint8_t out[1500];
            int n = opus_encode_float(enc, pcm, len, out, sizeof out);
            ASSERT_GT(n, 0);
            if (!lost(k))
                send(k, len, std::vector<uint8_t>(out, out + n), 0);
        }
    }
    // The largest run of exact zeros after the first sound.
    size_t longest_silence() const
    {
        size_t m = 0;
        for (auto &r : silences())
            m = std::max(m, r.second);
        return m;
    }
    double rms(size_t from, size_t n) const
    {
        double e = 0;
        for (size_t i = from; i < from + n; i++)
            e += static_cast<double>(heard[i]) * heard[i];
        return std::sqrt(e / static_cast<double>(n));
    }
};

// Opus: the decoder conceals a lost packet at the automatic delay (the lost
// span is due before the next packet comes): no run of silence, and it
// counts as one concealed packet.
TEST_F(OpusConcealed, TheDecoderConcealsALostPacket)
{
    open(1);
    opus_stream(100, [](int n) { return tone(n); }, [](int k) { return k == 50 || k == 70; });
    run_until(start + 102 * 960);
    EXPECT_EQ(ep->rx_concealed, 2);
    EXPECT_LT(longest_silence(), 16u);
}

// Opus with in-band FEC, at a delay that keeps the lost span ahead when the
// next packet comes: the span is recovered from that packet. A tone that
// begins with the lost packet is heard from its start, which the decoder's
// own concealment (continuing the silence before it) could not do.
TEST_F(OpusConcealed, InBandFecRecoversTheLostPacket)
{
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    dst->pdly = 3 * 960;
    open(1);
    const int begins = 40 * 960;
    auto signal = [&](int n) {
        return n < begins ? 0.0f : 0.3f * static_cast<float>(std::sin(2 * M_PI * 300.0 * n / 48000.0));
    };
    opus_stream(60, signal, [](int k) { return k == 40; });
    run_until(start + 62 * 960);
    // The lost packet's span: heard 3 * 960 - 960 samples after it leaves.
    const size_t span = static_cast<size_t>(41 * 960 + 2 * 960);
    const double lost_rms = rms(span, 960), next_rms = rms(span + 960, 960);
    EXPECT_GT(lost_rms, 0.5 * next_rms) << "recovered " << lost_rms << ", next " << next_rms;
    EXPECT_EQ(ep->rx_concealed, 1);
}

} // namespace
