// Limiter-compressor models against the golden tables of an independent
// reference (limcom_reference.py), and the behaviour of their interface.
#include "CG_LimCom/CG_LimCom_interface.h"
#include "mix_thread.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

// A piece of test signal from sample `start` on: offset + amplitude, or a
// square wave of that amplitude around offset when half_period is not 0.
struct limcom_segment {
    int start;
    float offset;
    float amplitude;
    int half_period;
};

struct limcom_golden_case {
    const char *name;
    int nchan;
    double attack, release, threshold, ratio;
    int frames;
    const limcom_segment *in[LIMCOM_NCHAN_MAX];
    int nsegments[LIMCOM_NCHAN_MAX];
    const float *out[LIMCOM_NCHAN_MAX];
};

#include "limcom_golden.inc"

std::vector<float> make_signal(const limcom_segment *seg, int nseg, int frames)
{
    std::vector<float> x(static_cast<size_t>(frames * LIMCOM_FRAME), 0.0F);
    for (int s = 0; s < nseg; s++)
        for (size_t n = static_cast<size_t>(seg[s].start); n < x.size(); n++) {
            int pos = static_cast<int>(n) - seg[s].start;
            bool high = seg[s].half_period == 0 || (pos / seg[s].half_period) % 2 == 0;
            x[n] = seg[s].offset + seg[s].amplitude * (high ? 1.0F : -1.0F);
        }
    return x;
}

limcom_params enabled(double attack, double release, double threshold, double ratio)
{
    limcom_params p{};
    p.enable = 1;
    p.ch0 = 0;
    p.ch1 = 1;
    p.attack = attack;
    p.release = release;
    p.threshold = threshold;
    p.ratio = ratio;
    return p;
}

// Distance in units in the last place between two floats of the same sign.
long ulps(float a, float b)
{
    int32_t ia, ib;
    memcpy(&ia, &a, sizeof ia);
    memcpy(&ib, &b, sizeof ib);
    if ((ia < 0) != (ib < 0))
        return a == b ? 0 : std::numeric_limits<long>::max();
    return std::labs(static_cast<long>(ia) - static_cast<long>(ib));
}

// One frame per channel into the instance, one step, the outputs back.
void run_frame(LimCom_Instance *li, const std::vector<float> *x, int frame, float *out)
{
    for (int c = 0; c < li->nchan; c++)
        memcpy(li->inputBuffer + c * LIMCOM_FRAME, x[c].data() + frame * LIMCOM_FRAME,
               sizeof(float) * LIMCOM_FRAME);
    CG_limcom_process(li);
    memcpy(out, li->outputBuffer, sizeof(float) * LIMCOM_FRAME_2CH);
}

class LimComGolden : public ::testing::TestWithParam<limcom_golden_case>
{
};

TEST_P(LimComGolden, FollowsTheReferenceSampleForSample)
{
    const limcom_golden_case &g = GetParam();
    static LimCom_Instance li;
    limcom_params p = enabled(g.attack, g.release, g.threshold, g.ratio);
    CG_limcom_init_instance(&li, &p, g.nchan);
    std::vector<float> x[LIMCOM_NCHAN_MAX];
    for (int c = 0; c < g.nchan; c++)
        x[c] = make_signal(g.in[c], g.nsegments[c], g.frames);
    long worst = 0;
    for (int f = 0; f < g.frames; f++) {
        float out[LIMCOM_FRAME_2CH];
        run_frame(&li, x, f, out);
        for (int c = 0; c < g.nchan; c++)
            for (int i = 0; i < LIMCOM_FRAME; i++) {
                float want = g.out[c][f * LIMCOM_FRAME + i], got = out[c * LIMCOM_FRAME + i];
                long d = ulps(got, want);
                if (std::fabs(got - want) > 1e-9F)
                    worst = std::max(worst, d);
                ASSERT_TRUE(d <= 4 || std::fabs(got - want) <= 1e-9F)
                    << g.name << " channel " << c << " frame " << f << " sample " << i << ": got "
                    << got << ", want " << want;
            }
    }
    RecordProperty("worst_ulps", static_cast<int>(worst));
}

INSTANTIATE_TEST_SUITE_P(Cases, LimComGolden, ::testing::ValuesIn(limcom_golden_cases),
                         [](const ::testing::TestParamInfo<limcom_golden_case> &i) {
                             return std::string(i.param.name);
                         });

const limcom_golden_case &golden(const char *name)
{
    for (const limcom_golden_case &g : limcom_golden_cases)
        if (strcmp(g.name, name) == 0)
            return g;
    throw std::runtime_error(name);
}

// The gain each channel received: output over the pre-filtered input.
TEST(LimCom2ch, BothChannelsGetTheGainOfTheLouderOne)
{
    const limcom_golden_case &g = golden("two_link");
    static LimCom_Instance li;
    limcom_params p = enabled(g.attack, g.release, g.threshold, g.ratio);
    CG_limcom_init_instance(&li, &p, 2);
    std::vector<float> x[2] = {make_signal(g.in[0], g.nsegments[0], g.frames),
                               make_signal(g.in[1], g.nsegments[1], g.frames)};
    const float *filtered = li.instance.inst_2ch.signals.DigitalFilter;
    double lowest_gain = 1.0;
    for (int f = 0; f < g.frames; f++) {
        float out[LIMCOM_FRAME_2CH];
        run_frame(&li, x, f, out);
        for (int i = 0; i < LIMCOM_FRAME; i++) {
            if (std::fabs(filtered[i]) < 1e-3F || std::fabs(filtered[LIMCOM_FRAME + i]) < 1e-3F)
                continue;
            double g0 = out[i] / filtered[i],
                   g1 = out[LIMCOM_FRAME + i] / filtered[LIMCOM_FRAME + i];
            ASSERT_NEAR(g1, g0, 1e-6 * g0) << "frame " << f << " sample " << i;
            lowest_gain = std::min(lowest_gain, g0);
        }
    }
    // The loud channel is over the threshold: the link matters.
    EXPECT_LT(lowest_gain, 0.25 / 0.7 * 0.8);
}

TEST(LimCom2ch, RemovesDcWhileTheOneChannelModelPassesIt)
{
    const limcom_golden_case &g = golden("two_dc");
    static LimCom_Instance li;
    limcom_params p = enabled(g.attack, g.release, g.threshold, g.ratio);
    CG_limcom_init_instance(&li, &p, 2);
    std::vector<float> x[2] = {make_signal(g.in[0], g.nsegments[0], g.frames),
                               make_signal(g.in[1], g.nsegments[1], g.frames)};
    float out[LIMCOM_FRAME_2CH];
    for (int f = 0; f < g.frames; f++)
        run_frame(&li, x, f, out);
    // 60 ms after the step the offset is down by more than 50 dB.
    const double passed = 0.5 * 0.25 / 0.7;
    for (float y : out)
        EXPECT_LT(std::fabs(y), passed * 0.0032);

    CG_limcom_init_instance(&li, &p, 1);
    for (int f = 0; f < g.frames; f++)
        run_frame(&li, x, f, out);
    for (int i = 0; i < LIMCOM_FRAME; i++)
        EXPECT_NEAR(out[i], 0.5 * 0.25 / 0.7 / (1 + 0.0001), 1e-7);
}

TEST(LimCom1ch, BelowThresholdTheGainIsAlmostOneAndALongStepSettlesAtTheOutputDrive)
{
    static LimCom_Instance li;
    limcom_params p = enabled(10, 250, 0.7, 1);
    CG_limcom_init_instance(&li, &p, 1);
    std::fill(li.inputBuffer, li.inputBuffer + LIMCOM_FRAME, 0.1F);
    CG_limcom_process(&li);
    EXPECT_NEAR(li.outputBuffer[47], 0.1 * 0.25 / 0.7 / (1 + 0.0001), 1e-8);
    // 1.0 is 1.43 x the threshold; with ratio 1 the output level is held
    // at the output drive once the envelope has caught up.
    std::fill(li.inputBuffer, li.inputBuffer + LIMCOM_FRAME, 1.0F);
    for (int f = 0; f < 300; f++)
        CG_limcom_process(&li);
    EXPECT_NEAR(li.outputBuffer[47], 0.25, 1e-6);
}

TEST(LimCom2ch, AfterALongSilenceTheGainIsAlmostOne)
{
    static LimCom_Instance li;
    limcom_params p = enabled(2, 0.02, 0.7, 1); // slow release 10 ms
    CG_limcom_init_instance(&li, &p, 2);
    // The fast detector keeps its 500 ms release: about 5 s to settle.
    for (int f = 0; f < 8000; f++)
        CG_limcom_process(&li);
    const double want = 0.25 / 0.7 / (1 + 0.0001);
    for (int i = 0; i < LIMCOM_FRAME_2CH; i++)
        li.inputBuffer[i] = (i / 6) % 2 ? -0.05F : 0.05F;
    CG_limcom_process(&li);
    const float *filtered = li.instance.inst_2ch.signals.DigitalFilter;
    for (int i = 0; i < LIMCOM_FRAME_2CH; i++)
        EXPECT_NEAR(li.outputBuffer[i], want * filtered[i], 1e-7) << i;
}

TEST(LimComInterface, MapsTheConfiguredValuesOntoEachModel)
{
    static LimCom_Instance li;
    limcom_params p = enabled(5, 200, 0.5, 4);
    p.ch0 = 1;
    p.ch1 = 0;
    CG_limcom_init_instance(&li, &p, 1);
    const P_CG_LimCom_1ch_T &p1 = li.instance.inst_1ch.params;
    EXPECT_EQ(p1.Attackms_Gain, 5);
    EXPECT_EQ(p1.Releasems_Gain, 200);
    EXPECT_EQ(p1.Lim_Threshold_Gain, 0.5);
    EXPECT_EQ(p1.ratio_Gain, 4);
    EXPECT_EQ(p1.Output_Drive_Gain, 0.25);
    EXPECT_EQ(p1.Saturation1_UpperSat, std::numeric_limits<double>::infinity());
    EXPECT_EQ(memcmp(&li.current_params, &p, sizeof p), 0);
    EXPECT_TRUE(CG_limcom_is_enabled(&li));

    CG_limcom_init_instance(&li, &p, 2);
    const P_CG_LimCom_2ch_T &p2 = li.instance.inst_2ch.params;
    EXPECT_EQ(p2.PL_Attack_Gain, 5);
    EXPECT_EQ(p2.PL_Release_Gain, 200);
    EXPECT_EQ(p2.Attack_Gain, 2.5);
    EXPECT_EQ(p2.Release_Gain, 500);
    EXPECT_EQ(p2.Lim_Threshold_Gain, 0.5);
    EXPECT_EQ(p2.ratio_Gain, 4);
    EXPECT_EQ(p2.Saturation2_UpperSat, std::numeric_limits<double>::infinity());
    EXPECT_EQ(memcmp(&li.current_params, &p, sizeof p), 0);
}

// Values the model cannot use keep its default (or, for a time shorter than
// one sample, become one sample); the record keeps what was configured.
TEST(LimComInterface, ValuesTheModelCannotUseKeepItsDefaults)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        limcom_params given;
        double attack, release, threshold, ratio; // 1-channel model
    } cases[] = {
        {enabled(0, 0, 0, 0), 10, 250, 0.7, 0},
        {enabled(-5, -1, -0.5, -2), 10, 250, 0.7, 1},
        {enabled(nan, nan, nan, nan), 10, 250, 0.7, 1},
        {enabled(inf, inf, inf, inf), 10, 250, 0.7, 1},
        {enabled(0.001, 1e-9, 1e-39, 1e6), 1.0 / 48, 1.0 / 48, 0.7, 1e6},
        {enabled(1, 2, 1e-30, 0.5), 1, 2, 1e-30, 0.5},
    };
    static LimCom_Instance li;
    for (const auto &c : cases) {
        CG_limcom_init_instance(&li, &c.given, 1);
        const P_CG_LimCom_1ch_T &p = li.instance.inst_1ch.params;
        EXPECT_EQ(p.Attackms_Gain, c.attack) << c.given.attack;
        EXPECT_EQ(p.Releasems_Gain, c.release) << c.given.release;
        EXPECT_EQ(p.Lim_Threshold_Gain, c.threshold) << c.given.threshold;
        EXPECT_EQ(p.ratio_Gain, c.ratio) << c.given.ratio;
        EXPECT_EQ(memcmp(&li.current_params, &c.given, sizeof c.given), 0);
    }
    // The two-channel model's configured times are multiples of 2.5 and
    // 500 ms: one sample is 1/120 and 1/24000 of them.
    CG_limcom_init_instance(&li, &cases[4].given, 2);
    EXPECT_EQ(li.instance.inst_2ch.params.PL_Attack_Gain, 1.0 / (48 * 2.5));
    EXPECT_EQ(li.instance.inst_2ch.params.PL_Release_Gain, 1.0 / (48 * 500.0));
    CG_limcom_init_instance(&li, &cases[0].given, 2);
    EXPECT_EQ(li.instance.inst_2ch.params.PL_Attack_Gain, 30);
    EXPECT_EQ(li.instance.inst_2ch.params.PL_Release_Gain, 25);
}

// Loud and quiet bursts through settings that would divide by zero or let
// the follower overshoot without bound: every output is a number.
TEST(LimComInterface, UnusableSettingsNeverProduceNanOrInfinity)
{
    const limcom_params settings[] = {
        enabled(0, 0, 0, 0),             // "lce:1" alone
        enabled(0.0001, 0.0001, 0.7, 1), // follower faster than a sample
        enabled(10, 250, 1e-38, 1e300),
    };
    static LimCom_Instance li;
    for (const limcom_params &p : settings)
        for (int nchan = 1; nchan <= 2; nchan++) {
            CG_limcom_init_instance(&li, &p, nchan);
            for (int f = 0; f < 2000; f++) {
                for (int i = 0; i < LIMCOM_FRAME_2CH; i++) {
                    float amp = (f / 50) % 2 ? 0.001F : 1.0F;
                    li.inputBuffer[i] = (i * 7 + f) % 5 < 2 ? -amp : amp;
                }
                CG_limcom_process(&li);
                for (int i = 0; i < LIMCOM_FRAME * nchan; i++)
                    ASSERT_TRUE(std::isfinite(li.outputBuffer[i]))
                        << "settings " << (&p - settings) << ", " << nchan << " channels, frame "
                        << f << " sample " << i;
            }
        }
}

TEST(LimComInterface, DisabledInstancesLeaveTheirBuffersAlone)
{
    static LimCom_Instance li;
    limcom_params p = enabled(10, 250, 0.7, 1);
    CG_limcom_init_instance(&li, &p, 3);
    EXPECT_FALSE(CG_limcom_is_enabled(&li));
    limcom_params zero{};
    EXPECT_EQ(memcmp(&li.current_params, &zero, sizeof zero), 0);

    const limcom_params *disabling[] = {nullptr, &zero};
    for (const limcom_params *given : disabling) {
        CG_limcom_init_instance(&li, given, 1);
        EXPECT_FALSE(CG_limcom_is_enabled(&li));
        std::fill(li.inputBuffer, li.inputBuffer + LIMCOM_FRAME_2CH, 0.5F);
        std::fill(li.outputBuffer, li.outputBuffer + LIMCOM_FRAME_2CH, -3.0F);
        CG_limcom_process(&li);
        for (float y : li.outputBuffer)
            ASSERT_EQ(y, -3.0F);
    }
}

// One sample that is not a number (or is infinite) used to break a model's
// state for good: every later frame came out not a number, long after the
// input was sound again (a stream keeps its limiter when only its gains
// change). The model starts afresh instead: that frame is silence, and from
// the next one on it gives what a new instance gives.
TEST(LimComInterface, ABrokenStateStartsAfresh)
{
    static LimCom_Instance li, fresh;
    const limcom_params p = enabled(10, 250, 0.7, 1);
    auto fill = [](LimCom_Instance &x, int f) {
        for (int i = 0; i < LIMCOM_FRAME_2CH; i++)
            x.inputBuffer[i] = (i * 7 + f) % 5 < 2 ? -0.9F : 0.9F;
    };
    for (int nchan = 1; nchan <= 2; nchan++)
        for (float bad :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            SCOPED_TRACE(testing::Message() << nchan << " channels, " << bad);
            CG_limcom_init_instance(&li, &p, nchan);
            CG_limcom_init_instance(&fresh, &p, nchan);
            for (int f = 0; f < 20; f++) {
                fill(li, f);
                CG_limcom_process(&li);
            }
            fill(li, 20);
            li.inputBuffer[LIMCOM_FRAME * nchan - 5] = bad;
            CG_limcom_process(&li);
            for (int i = 0; i < LIMCOM_FRAME * nchan; i++)
                ASSERT_EQ(li.outputBuffer[i], 0.0F) << i;
            for (int f = 21; f < 100; f++) {
                fill(li, f);
                fill(fresh, f);
                CG_limcom_process(&li);
                CG_limcom_process(&fresh);
                ASSERT_EQ(memcmp(li.outputBuffer, fresh.outputBuffer,
                                 sizeof(float) * LIMCOM_FRAME * nchan),
                          0)
                    << "frame " << f;
            }
        }
}

// Runs body with denormals flushed as in the mixing thread, then restores
// the floating-point environment.
template <class F> void with_flush(F body)
{
    fenv_t env;
    fegetenv(&env);
    fpu_flush_denormals();
    body();
    fesetenv(&env);
}

bool normal_or_zero(double v)
{
    return v == 0.0 || std::isnormal(v);
}

// With denormals flushed, the envelope's decrement is flushed once it
// would be denormal: the envelope stops just above that range, a normal
// number that costs nothing, and silence gives exactly 0.
TEST(LimComStates, EnvelopeDecaysWithoutBecomingDenormal)
{
    with_flush([] {
        static LimCom_Instance li;
        limcom_params p = enabled(10, 1, 0.7, 1); // 1 ms release: 710 ms to 1e-308
        CG_limcom_init_instance(&li, &p, 1);
        std::fill(li.inputBuffer, li.inputBuffer + LIMCOM_FRAME, 1.0F);
        for (int f = 0; f < 100; f++)
            CG_limcom_process(&li);
        std::fill(li.inputBuffer, li.inputBuffer + LIMCOM_FRAME, 0.0F);
        const double &e = li.instance.inst_1ch.states.Delay_DSTATE;
        for (int f = 0; f < 2000; f++) {
            CG_limcom_process(&li);
            ASSERT_TRUE(normal_or_zero(e)) << "frame " << f << ": " << e;
        }
        EXPECT_LT(e, 1e-300);
        for (int i = 0; i < LIMCOM_FRAME; i++)
            EXPECT_EQ(li.outputBuffer[i], 0.0F);
    });
}

TEST(LimComStates, TwoChannelFilterStatesDecayToZero)
{
    with_flush([] {
        static LimCom_Instance li;
        limcom_params p = enabled(30, 25, 0.7, 1);
        CG_limcom_init_instance(&li, &p, 2);
        for (int f = 0; f < 50; f++) {
            for (int i = 0; i < LIMCOM_FRAME_2CH; i++)
                li.inputBuffer[i] = (i / 10) % 2 ? -0.9F : 0.9F;
            CG_limcom_process(&li);
        }
        std::fill(li.inputBuffer, li.inputBuffer + LIMCOM_FRAME_2CH, 0.0F);
        const DW_CG_LimCom_2ch_T &st = li.instance.inst_2ch.states;
        auto settled = [&st] {
            for (float s : st.DigitalFilter_FILT_STATES)
                if (s != 0.0F)
                    return false;
            return true;
        };
        int f = 0;
        for (; f < 5000 && !settled(); f++) {
            CG_limcom_process(&li);
            for (float s : st.DigitalFilter_FILT_STATES)
                ASSERT_TRUE(s == 0.0F || std::isnormal(s)) << "frame " << f << ": " << s;
            for (int c = 0; c < LIMCOM_NCHAN_MAX; c++) {
                ASSERT_TRUE(normal_or_zero(st.Delay_DSTATE[c]));
                ASSERT_TRUE(normal_or_zero(st.Delay_DSTATE_m[c]));
            }
        }
        EXPECT_TRUE(settled()) << "after " << f << " frames";
        for (float y : li.outputBuffer)
            EXPECT_EQ(y, 0.0F);
    });
}

TEST(LimComPow10, ExactAtTheSpecialPowers)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(limcom_pow10(0.0), 1.0);
    EXPECT_EQ(limcom_pow10(1.0), 10.0);
    EXPECT_EQ(limcom_pow10(-1.0), 0.1);
    EXPECT_EQ(limcom_pow10(2.0), 100.0);
    EXPECT_EQ(limcom_pow10(0.5), 3.1622776601683795);
    EXPECT_EQ(limcom_pow10(inf), inf);
    EXPECT_EQ(limcom_pow10(-inf), 0.0);
    EXPECT_NEAR(limcom_pow10(-4.0), 1e-4, 1e-19);
}

} // namespace
