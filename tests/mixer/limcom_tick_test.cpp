// The limiter-compressors as the mixing tick runs them: in place on a flow's
// ring column, and on a stream's outputs only through channels it has.
#include "CG_LimCom/CG_LimCom_interface.h"
#include "limcom.h"
#include "records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

limcom_params lce(int ch0, int ch1)
{
    limcom_params p{};
    p.enable = 1;
    p.ch0 = ch0;
    p.ch1 = ch1;
    p.attack = 10;
    p.release = 250;
    p.threshold = 0.7;
    p.ratio = 1;
    return p;
}

class LimComTick : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        mix_inp_place();
        memset(mix_inp, 0, sizeof(float) * MIX_INP_FRAMES * MIXD_NUM_DST);
        memset(mix_out, 0, sizeof mix_out);
        for (int i = 0; i < MIXD_NUM_DST; i++)
            CG_limcom_init_instance(&rtp_dsts[i].limcom, nullptr, 1);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(LimComTick, FlowLimiterRunsInPlaceOnItsOwnColumn)
{
    const uint32_t t = 8190; // the tick wraps round the ring
    limcom_params p = lce(0, 1);
    CG_limcom_init_instance(&rtp_dsts[5].limcom, &p, 1);
    for (int n = 0; n < MIXD_TICK; n++) {
        mix_inp_frame(t + n)[5] = 0.1F;
        mix_inp_frame(t + n)[6] = 0.1F;
    }
    cg_limcom_run(t);
    for (int n = 0; n < MIXD_TICK; n++) {
        EXPECT_NEAR(mix_inp_frame(t + n)[5], 0.1 * 0.25 / 0.7 / 1.0001, 1e-7) << n;
        EXPECT_EQ(mix_inp_frame(t + n)[6], 0.1F) << n;
    }
}

// "lce:1;i=27" on a two-channel stream, or a second channel named on a
// one-channel one: the stream goes out unprocessed, nothing is indexed.
TEST_F(LimComTick, StreamLimiterNeedsChannelsTheStreamHas)
{
    struct {
        int nchn, ch0, ch1;
        bool runs;
    } cases[] = {
        {2, 0, 1, true},   {2, 1, 0, true}, {2, 1, 1, true}, {2, 2, 7, false}, {2, 0, 7, false},
        {2, -1, 0, false}, {1, 0, 1, true}, {1, 0, 7, true}, {1, 1, 0, false},
    };
    static rtp_src s;
    for (const auto &c : cases) {
        memset(&s, 0, sizeof s);
        s.nchn = c.nchn;
        s.mix[0] = 3;
        s.mix[1] = 9;
        limcom_params p = lce(c.ch0, c.ch1);
        CG_limcom_init_instance(&s.limcom, &p, c.nchn);
        for (int i = 0; i < MIXD_TICK; i++) {
            mix_out[MIXD_NUM_MIXOUT * i + 3] = 0.1F;
            mix_out[MIXD_NUM_MIXOUT * i + 9] = -0.2F;
        }
        memset(mix_out + LIMCOM_OUT_FIRST, 0, sizeof(float) * (MIX_OUT_SIZE - LIMCOM_OUT_FIRST));
        EXPECT_EQ(limcom_src_channels_ok(&s), c.runs) << c.nchn << " " << c.ch0 << c.ch1;
        cg_limcom_run_src(&s);
        EXPECT_EQ(limcom_src_output(&s), c.runs);
        if (!c.runs) {
            EXPECT_EQ(mix_out[LIMCOM_OUT_FIRST], 0.0F);
            continue;
        }
        // The first limiter output is channel ch0 processed, the second ch1:
        // each keeps its input's sign (the first tick of a step passes the
        // high-pass of the two-channel model).
        const float in0 = c.ch0 == 0 ? 0.1F : -0.2F;
        EXPECT_GT(mix_out[LIMCOM_OUT_FIRST] / in0, 0.1);
        if (c.nchn == 2) {
            const float in1 = c.ch1 == 0 ? 0.1F : -0.2F;
            EXPECT_GT(mix_out[LIMCOM_OUT_SECOND] / in1, 0.1);
        }
    }
}

} // namespace
