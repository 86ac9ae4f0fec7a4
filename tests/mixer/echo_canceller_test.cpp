// The echo-canceller binding against a stand-in kit that records what it is
// handed: set-up and release, the failure of a set-up, the frames' timing and
// contents through the worker (run here in the test's own thread, or not in
// time), where the frame boundaries of many flows fall, the reference held
// back by the shortest echo delay and as the flow's timeline moves, and the
// version report.
#include "eaec_kit.h"
#include "eaec_worker.h"
#include "echo_canceller.h"
#include "imcfg.h"
#include "mixd_opts.h"
#include "mixd_xpt.h"
#include "records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// ---- the stand-in kit ---------------------------------------------------------

struct EAEC_PARAMS {
    int id;
};
struct EAEC_STATE {
    int id;
};

namespace
{
struct kit_log {
    bool fail_init = false;
    int inits = 0, dones = 0;
    std::vector<std::vector<INT_PCM>> spk, mic; // the frames handed over
    EAEC_PARAMS params{7};
    EAEC_STATE state{9};
    void *done_params = nullptr, *done_state = nullptr;
} kit;
} // namespace

void CDKprolog() {}

int eaec_getLibInfo(LIB_INFO *info)
{
    // Two modules, with an empty entry between them.
    info[0] = LIB_INFO{"first", "Jan  1 2026", "10:00:00", CDK_EAEC, 0x10203, 0, "1.2.3"};
    info[2] =
        LIB_INFO{"second", "Feb  2 2026", "11:00:00", static_cast<CDK_MODULE_ID>(5), 4, 0, "0.4"};
    return 0;
}

EAEC_STATUS eaec_init(HANDLE_EAEC_PARAMS *params, HANDLE_EAEC_STATE *state, EAEC_CONFIG *config)
{
    kit.inits++;
    EXPECT_EQ(config->sfreq, 48000);
    EXPECT_EQ(config->nspk, 1);
    EXPECT_EQ(config->nmic, 1);
    EXPECT_EQ(config->aec, -12);
    EXPECT_EQ(config->nc, -10);
    EXPECT_EQ(config->sigdelay, 20);
    EXPECT_EQ(config->frame_length, 0);
    if (kit.fail_init)
        return EAEC_STATUS_OUT_OF_MEMORY;
    config->frame_length = 480;
    *params = &kit.params;
    *state = &kit.state;
    return EAEC_STATUS_OK;
}

// Output: the microphone frame less the loudspeaker frame, so both reach the
// flow's input and can be told apart.
EAEC_STATUS eaec_processframe(HANDLE_EAEC_PARAMS, HANDLE_EAEC_STATE, const INT_PCM *spk,
                              const INT_PCM *mic, INT_PCM *out)
{
    kit.spk.emplace_back(spk, spk + 480);
    kit.mic.emplace_back(mic, mic + 480);
    for (int i = 0; i < 480; i++)
        out[i] = static_cast<INT_PCM>(mic[i] - spk[i]);
    return EAEC_STATUS_OK;
}

void eaec_done(HANDLE_EAEC_PARAMS params, HANDLE_EAEC_STATE state)
{
    kit.dones++;
    kit.done_params = params;
    kit.done_state = state;
}

namespace
{

struct EchoBinding : ::testing::Test {
    void SetUp() override
    {
        kit = kit_log{};
        mix_inp_place();
        memset(mix_inp, 0, sizeof(float) * MIX_INP_FRAMES * MIXD_NUM_DST);
        memset(mix_out, 0, sizeof mix_out);
        for (int i = 0; i < MIXD_NUM_DST; i++)
            dst_init(&rtp_dsts[i], i);
    }
};

TEST(EaecPcm16, ConvertsTruncatesAndHolds)
{
    struct {
        float x;
        int16_t want;
    } cases[] = {
        {0.0f, 0},         {0.5f, 16383},       {-0.5f, -16383}, {1.0f, 32767},
        {-1.0f, -32767},   {1.0001f, 32767},    {1.5f, 32767},   {-1.5f, -32768},
        {1e30f, 32767},    {-INFINITY, -32768}, {NAN, 0},        {0.99999f, 32766},
        {2.9f / 32767, 2}, {-2.9f / 32767, -2},
    };
    for (auto &c : cases)
        EXPECT_EQ(eaec_pcm16(c.x), c.want) << c.x;
}

TEST_F(EchoBinding, SetUpAndRelease)
{
    rtp_dst *dst = &rtp_dsts[5];
    dst_eaec_setup(dst, 3);
    EXPECT_EQ(kit.inits, 1);
    EXPECT_EQ(dst->eaec_source, 3);
    EXPECT_EQ(dst->eaec_frame_length, 480);
    EXPECT_EQ(dst->eaec_params, &kit.params);
    EXPECT_EQ(dst->eaec_state, &kit.state);
    EXPECT_EQ(dst->eaec_pos, EAEC_POS_UNALIGNED);

    dst_eaec_setup(dst, 4); // a new set-up releases the old canceller first
    EXPECT_EQ(kit.dones, 1);
    EXPECT_EQ(kit.inits, 2);
    EXPECT_EQ(dst->eaec_source, 4);

    dst_eaec_setup(dst, -1);
    EXPECT_EQ(kit.dones, 2);
    EXPECT_EQ(kit.done_params, &kit.params);
    EXPECT_EQ(kit.done_state, &kit.state);
    EXPECT_EQ(dst->eaec_source, -1);
    EXPECT_EQ(dst->eaec_params, nullptr);
    EXPECT_EQ(dst->eaec_state, nullptr);

    dst_eaec_setup(dst, -1); // nothing left to release
    EXPECT_EQ(kit.dones, 2);
}

TEST_F(EchoBinding, FailedInitLeavesTheFlowWithoutCanceller)
{
    kit.fail_init = true;
    rtp_dst *dst = &rtp_dsts[0];
    dst_eaec_setup(dst, 2);
    EXPECT_EQ(kit.inits, 1);
    EXPECT_EQ(dst->eaec_source, -1);
    EXPECT_EQ(dst->eaec_params, nullptr);
    EXPECT_EQ(dst->eaec_state, nullptr);
    for (int k = 0; k < 30; k++) {
        mix_inp_frame(static_cast<uint32_t>(48 * k))[0] = 0.25f;
        eaec_run(static_cast<uint32_t>(48 * k));
        EXPECT_EQ(mix_inp_frame(static_cast<uint32_t>(48 * k))[0], 0.25f); // untouched
    }
    EXPECT_TRUE(kit.mic.empty());
    dst_eaec_setup(dst, -1);
    EXPECT_EQ(kit.dones, 0);
}

TEST_F(EchoBinding, OutputOutOfRangeGetsNoCanceller)
{
    dst_eaec_setup(&rtp_dsts[0], MIXD_NUM_MIXOUT);
    EXPECT_EQ(kit.inits, 0);
    EXPECT_EQ(rtp_dsts[0].eaec_source, -1);
}

// Flow 6 with output 2 as reference, fed for `ticks` ticks: tick k gives the
// flow the samples 1000 + 48k + i (as 16-bit values) and output 2 the samples
// 10 + i. The worker's queue runs after every tick k for which
// worker_asleep(k, first boundary) is false. Returns what the flow's input
// became, and the tick of the flow's first frame boundary.
struct fed {
    std::vector<float> heard;
    int first_boundary = -1;
};

fed feed_flow(
    rtp_dst *dst, int ticks,
    const std::function<bool(int, int)> &worker_asleep = [](int, int) { return false; })
{
    fed r;
    uint32_t t0 = 8192 - 96; // across the end of the ring
    for (int k = 0; k < ticks; k++) {
        uint32_t t = t0 + static_cast<uint32_t>(48 * k);
        for (int i = 0; i < 48; i++) {
            mix_inp_frame(t + static_cast<uint32_t>(i))[6] =
                static_cast<float>(1000 + 48 * k + i) / 32767.0f;
            mix_out[16 * i + 2] = static_cast<float>(10 + i) / 32767.0f;
            mix_out[16 * i + 1] = 0.9f; // another output
        }
        eaec_run(t);
        if (k == 0) // the new canceller's first tick placed its boundaries
            r.first_boundary = (EAEC_FRAME - dst->eaec_pos) / MIXD_TICK % 10;
        if (!worker_asleep(k, r.first_boundary))
            eaec_worker_run_queued();
        for (int i = 0; i < 48; i++)
            r.heard.push_back(mix_inp_frame(t + static_cast<uint32_t>(i))[6]);
    }
    return r;
}

// The flow's input sample n as the kit sees it: silence before the first
// tick (a new canceller's first frame is only partly filled).
int mic_at(int n)
{
    return n < 0 ? 0 : 1000 + n;
}
int spk_at(int n)
{
    return n < 0 ? 0 : 10 + n % 48;
}

TEST_F(EchoBinding, FramesAndTheirTiming)
{
    rtp_dst *dst = &rtp_dsts[6];
    dst_eaec_setup(dst, 2);
    fed r = feed_flow(dst, 45);
    ASSERT_GE(r.first_boundary, 0);
    ASSERT_LE(r.first_boundary, 9);
    int start = 48 * (r.first_boundary + 1) - EAEC_FRAME; // sample n of frame 0's first
    ASSERT_EQ(kit.mic.size(), static_cast<size_t>((45 - r.first_boundary - 1) / 10 + 1));
    for (size_t f = 0; f < kit.mic.size(); f++)
        for (int m = 0; m < EAEC_FRAME; m++) {
            int n = start + EAEC_FRAME * static_cast<int>(f) + m;
            ASSERT_EQ(kit.mic[f][m], mic_at(n)) << f << " " << m;
            ASSERT_EQ(kit.spk[f][m], spk_at(n)) << f << " " << m;
        }
    // Each frame's result replaces the input of the ten ticks after the next
    // boundary: EAEC_DELAY samples late; silence until the first comes.
    int first_heard = start + EAEC_DELAY;
    for (int n = 0; n < static_cast<int>(r.heard.size()); n++) {
        int want = n < first_heard ? 0 : mic_at(n - EAEC_DELAY) - spk_at(n - EAEC_DELAY);
        ASSERT_FLOAT_EQ(r.heard[static_cast<size_t>(n)], static_cast<float>(want) / 32767.0f) << n;
    }
    EXPECT_EQ(eaec_worker_late(), 0u);
}

// A frame the worker has not finished by the next boundary is never waited
// for: the ten ticks it was due in are silence, it is counted, and the
// frames after it come as before.
TEST_F(EchoBinding, ALateFrameIsSilenceAndCounted)
{
    rtp_dst *dst = &rtp_dsts[6];
    dst_eaec_setup(dst, 2);
    unsigned long late = eaec_worker_late(), unstarted = eaec_worker_unstarted();
    // The worker sleeps from the second boundary to the third: frame 1 is
    // late, and never begun.
    fed r = feed_flow(dst, 45, [](int k, int b0) { return k >= b0 + 10 && k < b0 + 20; });
    int b0 = r.first_boundary;
    EXPECT_EQ(eaec_worker_late(), late + 1);
    EXPECT_EQ(eaec_worker_unstarted(), unstarted + 1);
    // Frame 1 was withdrawn unprocessed: the kit got frames 0, 2, 3, ...
    ASSERT_GE(kit.mic.size(), 3u);
    int start = 48 * (b0 + 1) - EAEC_FRAME;
    EXPECT_EQ(kit.mic[1][0], mic_at(start + 2 * EAEC_FRAME));
    // Frame 0 is heard in the ten ticks after the second boundary, silence
    // in the ten after the third, where frame 1 was due, then frame 2 on.
    for (int n = 0; n < static_cast<int>(r.heard.size()); n++) {
        int want = mic_at(n - EAEC_DELAY) - spk_at(n - EAEC_DELAY);
        if (n < start + EAEC_DELAY ||
            (n >= start + EAEC_DELAY + EAEC_FRAME && n < start + EAEC_DELAY + 2 * EAEC_FRAME))
            want = 0;
        ASSERT_FLOAT_EQ(r.heard[static_cast<size_t>(n)], static_cast<float>(want) / 32767.0f) << n;
    }
}

// Sixteen flows set up at once: their frame boundaries fall on all ten
// ticks, at most two in one.
TEST_F(EchoBinding, FrameBoundariesSpreadOverTheTicks)
{
    for (int f = 0; f < 16; f++)
        dst_eaec_setup(&rtp_dsts[f], 0);
    int per_tick[10] = {};
    for (int k = 0; k < 10; k++) {
        eaec_run(static_cast<uint32_t>(48 * k));
        for (int f = 0; f < 16; f++)
            if (rtp_dsts[f].eaec_pos == 0)
                per_tick[k]++;
        eaec_worker_run_queued();
    }
    for (int k = 0; k < 10; k++)
        EXPECT_GE(per_tick[k], 1) << k;
    EXPECT_EQ(*std::max_element(per_tick, per_tick + 10), 2);
    for (int f = 0; f < 16; f++)
        dst_eaec_setup(&rtp_dsts[f], -1);
}

// Output 1 plays 1, 2, 3, ... for `ticks` ticks into flow dst's canceller;
// ref holds what it played so far.
void play_reference(std::vector<int> &ref, int ticks)
{
    for (int k = 0; k < ticks; k++) {
        for (int i = 0; i < 48; i++) {
            int v = static_cast<int>(ref.size()) + 1;
            mix_out[16 * i + 1] = static_cast<float>(v) / 32767.0f;
            ref.push_back(v);
        }
        eaec_run(static_cast<uint32_t>(48 * ref.size()));
        eaec_worker_run_queued();
    }
}

// How far the reference the kit got lags behind what was played, for each
// sample played (-1 where the kit got silence from before the history).
std::vector<int> reference_lags(const rtp_dst *dst, const std::vector<int> &ref)
{
    std::vector<int> spk; // the reference the kit got, in order
    for (auto &f : kit.spk)
        spk.insert(spk.end(), f.begin(), f.end());
    // Its last sample is the last played at the flow's last boundary.
    size_t lead = ref.size() - spk.size() - static_cast<size_t>(dst->eaec_pos);
    std::vector<int> lags(ref.size(), -1);
    for (size_t j = 0; j < spk.size(); j++)
        if (spk[j] != 0)
            lags[j + lead] = static_cast<int>(j + lead) + 1 - spk[j];
    return lags;
}

// From the flow's first timeline on, the reference is held back by the
// shortest delay its echo can have: the playout delay in use less a packet,
// within the room the history leaves to follow moves.
TEST_F(EchoBinding, ReferenceIsHeldBackByTheShortestEchoDelay)
{
    struct {
        int32_t pdly;
        int ptime, hold;
    } cases[] = {
        {960, 240, 720}, {144, 48, 96}, {1440, 240, 1200}, {480, 480, 0}, {48 * 900, 48, 2048}};
    rtp_dst *dst = &rtp_dsts[3];
    for (auto &c : cases) {
        kit = kit_log{};
        dst->ep[0].playout.delay = c.pdly;
        dst->ep[0].ptime_samples = c.ptime;
        dst->ep[0].rx_reset = 1;
        dst->ep[0].synt = 5000;
        dst_eaec_setup(dst, 1);
        std::vector<int> ref;
        play_reference(ref, 80);
        std::vector<int> lags = reference_lags(dst, ref);
        int seen = 0;
        for (size_t n = 0; n < lags.size(); n++)
            if (lags[n] >= 0) {
                ASSERT_EQ(lags[n], c.hold)
                    << "pdly " << c.pdly << " ptime " << c.ptime << " at " << n;
                seen++;
            }
        EXPECT_GT(seen, 480) << c.pdly;
        dst_eaec_setup(dst, -1);
    }
}

// When the flow's audio moves by d samples, the reference the kit gets is
// held back by d more, so the echo keeps its place against it; a move back,
// or one that brings the echo earlier than before, brings it forward again.
// The audio moves with the timeline offset (a resynchronisation) and with
// the playout delay (adaptive playout).
TEST_F(EchoBinding, ReferenceFollowsTheFlowsAudio)
{
    rtp_dst *dst = &rtp_dsts[3];
    dst->ep[0].playout.delay = 960;
    dst->ep[0].ptime_samples = 240;
    dst->ep[0].rx_reset = 1;
    dst->ep[0].synt = 5000;
    dst_eaec_setup(dst, 1);
    const int hold = 720;
    std::vector<int> ref;
    play_reference(ref, 30);
    dst->ep[0].synt = 5000 - 96; // the echo now comes 96 samples later
    size_t later = ref.size();
    play_reference(ref, 30);
    dst->ep[0].synt = 5000 + 96; // and 96 earlier than at first
    size_t earlier = ref.size();
    play_reference(ref, 30);
    dst->ep[0].playout.delay = 960 + 48; // a raised delay: 48 later again
    size_t raised = ref.size();
    play_reference(ref, 30);
    std::vector<int> lags = reference_lags(dst, ref);
    const size_t starts[] = {0, later, earlier, raised};
    const int moved[] = {0, 96, -96, -48};
    int checked[4] = {};
    for (size_t n = 0; n < lags.size(); n++) {
        if (lags[n] < 0)
            continue;
        int segment = static_cast<int>(std::upper_bound(starts, starts + 4, n) - starts) - 1;
        ASSERT_EQ(lags[n], hold + moved[segment]) << n;
        checked[segment]++;
    }
    for (int c : checked)
        EXPECT_GE(c, 480);
    dst_eaec_setup(dst, -1);
}

TEST_F(EchoBinding, OtherFlowsAreUntouched)
{
    dst_eaec_setup(&rtp_dsts[1], 0);
    for (int i = 0; i < 48; i++) {
        mix_inp_frame(static_cast<uint32_t>(i))[0] = 0.5f;
        mix_inp_frame(static_cast<uint32_t>(i))[2] = 0.5f;
    }
    eaec_run(0);
    for (int i = 0; i < 48; i++) {
        EXPECT_EQ(mix_inp_frame(static_cast<uint32_t>(i))[0], 0.5f);
        EXPECT_EQ(mix_inp_frame(static_cast<uint32_t>(i))[2], 0.5f);
    }
}

// ---- flows of crosspoints that name an echo reference ------------------------

mixd_xpt echo_xpt(const char *mix, const char *ref)
{
    mixd_xpt x{};
    snprintf(x.mix, sizeof x.mix, "%s", mix);
    snprintf(x.src, sizeof x.src, "%s", "127.0.0.1:30500");
    snprintf(x.eaec_mix, sizeof x.eaec_mix, "%s", ref);
    x.chn = 0;
    x.fmt = {PAYLOAD_FORMAT_L24, 24, 48000, 1};
    rtpa2ep(x.src, "127.0.0.1", x.ep, 1);
    return x;
}

struct EchoFlows : EchoBinding {
    void TearDown() override
    {
        for (rtp_dst &d : rtp_dsts)
            if (dst_in_use(&d))
                dst_flow_stop(&d);
        memset(mix_gain, 0, sizeof mix_gain);
        for (mixout &o : mixouts) {
            o.id[0] = 0;
            o.mode = MIXOUT_MODE_NONE;
        }
    }
};

// A flow whose canceller could not be made still answers to its crosspoints:
// a second output shares it, and removing both stops it.
TEST_F(EchoFlows, FlowWithoutItsCancellerIsStillFound)
{
    kit.fail_init = true;
    mixd_xpt a = echo_xpt("a", "ref"), b = echo_xpt("b", "ref");
    ASSERT_EQ(mixd_xpt_add(&a), 0);
    ASSERT_EQ(mixd_xpt_add(&b), 0);
    EXPECT_TRUE(dst_in_use(&rtp_dsts[0]));
    EXPECT_FALSE(dst_in_use(&rtp_dsts[1])); // shared, not a second flow
    EXPECT_EQ(rtp_dsts[0].eaec_source, -1);
    EXPECT_EQ(kit.inits, 1);
    ASSERT_EQ(mixd_xpt_del(&a), 0);
    ASSERT_EQ(mixd_xpt_del(&b), 0);
    EXPECT_FALSE(dst_in_use(&rtp_dsts[0]));
}

// The reference output keeps its name and index while a flow uses it, even
// when nothing else feeds or sends it; it goes with the flow.
TEST_F(EchoFlows, ReferenceOutputStaysWhileItsFlowRuns)
{
    mixd_xpt a = echo_xpt("a", "ref");
    ASSERT_EQ(mixd_xpt_add(&a), 0);
    int ref = rtp_dsts[0].eaec_source;
    ASSERT_GE(ref, 0);
    EXPECT_STREQ(mixouts[ref].id, "ref");
    mixs_prune();
    EXPECT_STREQ(mixouts[ref].id, "ref");
    ASSERT_EQ(mixd_xpt_del(&a), 0);
    EXPECT_EQ(kit.dones, 1);
    EXPECT_EQ(rtp_dsts[0].eaec_source, -1);
    EXPECT_STREQ(mixouts[ref].id, "");
}

TEST(EaecLibInit, ReportsOnlyModulesThatAreThere)
{
    int saved = debug;
    debug = 1;
    testing::internal::CaptureStdout();
    eaec_lib_init();
    std::string out = testing::internal::GetCapturedStdout();
    debug = saved;
    EXPECT_EQ(out, "eaec lib: first 1.2.3 (66051) Jan  1 2026 10:00:00\n"
                   "eaec lib: second 0.4 (4) Feb  2 2026 11:00:00\n");
    debug = 0;
    testing::internal::CaptureStdout();
    eaec_lib_init();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    debug = saved;
}

} // namespace
