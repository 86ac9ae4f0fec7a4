// The echo-canceller binding against a stand-in kit that records what it is
// handed: set-up and release, the failure of a set-up, the frames' timing and
// contents, and the version report.
#include "eaec_kit.h"
#include "echo_canceller.h"
#include "imcfg.h"
#include "mixd_opts.h"
#include "mixd_xpt.h"
#include "records.h"

#include <cmath>
#include <cstring>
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
    EXPECT_EQ(dst->eaec_pos, 0);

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

// Flow 6 with output 2 as reference. Tick k gives the flow the samples
// 1000 + 48k + i (as 16-bit values) and output 2 the samples 10 + i.
TEST_F(EchoBinding, FramesAndTheirTiming)
{
    rtp_dst *dst = &rtp_dsts[6];
    dst_eaec_setup(dst, 2);
    uint32_t t0 = 8192 - 96; // across the end of the ring
    std::vector<float> heard;
    for (int k = 0; k < 30; k++) {
        uint32_t t = t0 + static_cast<uint32_t>(48 * k);
        for (int i = 0; i < 48; i++) {
            mix_inp_frame(t + static_cast<uint32_t>(i))[6] =
                static_cast<float>(1000 + 48 * k + i) / 32767.0f;
            mix_out[16 * i + 2] = static_cast<float>(10 + i) / 32767.0f;
            mix_out[16 * i + 1] = 0.9f; // another output
        }
        eaec_run(t);
        for (int i = 0; i < 48; i++)
            heard.push_back(mix_inp_frame(t + static_cast<uint32_t>(i))[6]);
        EXPECT_EQ(dst->eaec_pos, (k + 1) % 10 * 48) << k;
    }
    ASSERT_EQ(kit.mic.size(), 3u);
    for (int f = 0; f < 3; f++)
        for (int n = 0; n < 480; n++) {
            ASSERT_EQ(kit.mic[f][n], 1000 + 480 * f + n) << f << " " << n;
            ASSERT_EQ(kit.spk[f][n], 10 + n % 48) << f << " " << n;
        }
    // The first 480 samples are silence, then each frame's result follows
    // one frame late.
    for (int n = 0; n < 480; n++)
        ASSERT_EQ(heard[n], 0.0f) << n;
    for (int n = 480; n < 1440; n++) {
        int want = (1000 + n - 480) - (10 + n % 48);
        ASSERT_FLOAT_EQ(heard[static_cast<size_t>(n)], static_cast<float>(want) / 32767.0f) << n;
    }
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
