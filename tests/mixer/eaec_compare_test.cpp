// The echo-canceller kit on the echo scenarios of eaec_scenario.h: the echo
// reduction a listener gets after the first second, while the echo path
// jumps 1 ms every 2 s (each jitter-buffer resynchronisation of either device
// is such a jump), and the near-end talker's level during double talk; on the
// jumps, against SpeexDSP's canceller, which the kit stood on before.
// bench/mixer_echo_compare prints the whole table for both libraries.
#include "eaec_scenario.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace
{

struct expectation {
    eaec_scenario s;
    double erle_min_db;    // mean ERLE from 1 s on (until double talk starts)
    double near_within_db; // double talk: near-end level within this, else unused
};

int kit_latency()
{
    static const int latency = eaec_latency(eaec_kit_contender);
    return latency;
}

void check(const expectation &e)
{
    SCOPED_TRACE(e.s.name());
    eaec_result r = eaec_run_scenario(eaec_kit_contender, e.s, kit_latency());
    ASSERT_FALSE(r.out.empty());
    double end = e.s.double_talk ? DT_START : EAEC_RUN_S;
    double mean = r.erle_mean(1.0, end);
    printf("%-40s ERLE %4.1f %4.1f %4.1f %4.1f dB (0-0.5, 0.5-1, 1-2, 2-4 s), mean from 1 s %4.1f",
           e.s.name().c_str(), r.erle(0, 0.5), r.erle(0.5, 1), r.erle(1, 2), r.erle(2, 4), mean);
    EXPECT_GE(mean, e.erle_min_db);
    if (e.s.double_talk) {
        double near = r.near_db(DT_START + 0.2, EAEC_RUN_S);
        printf(", near end %+.1f dB", near);
        EXPECT_LE(std::abs(near), e.near_within_db);
    }
    printf("\n");
}

bool have_speech()
{
    return !far_speech().empty() && !near_speech().empty();
}

TEST(EaecCompare, SteadyEchoPaths)
{
    const expectation noise[] = {
        {{8, -6, 4, false, false, false}, 30, 0},
        {{20, -6, 30, false, false, false}, 30, 0},
        {{40, -20, 4, false, false, false}, 25, 0},
    };
    for (const expectation &e : noise)
        check(e);
    if (!have_speech())
        GTEST_SKIP() << "espeak-ng missing: no speech";
    const expectation speech[] = {
        {{8, -6, 4, true, false, false}, 30, 0},    {{20, -6, 30, true, false, false}, 30, 0},
        {{40, -6, 4, true, false, false}, 30, 0},   {{8, -20, 30, true, false, false}, 30, 0},
        {{40, -20, 30, true, false, false}, 30, 0},
    };
    for (const expectation &e : speech)
        check(e);
}

// A jump costs SpeexDSP its cancelling for seconds; the kit must keep most of
// it, and do far better.
TEST(EaecCompare, EchoPathJumpingEveryTwoSeconds)
{
    if (!have_speech())
        GTEST_SKIP() << "espeak-ng missing: no speech";
    int speex_latency = eaec_latency(eaec_speexdsp_contender);
    const eaec_scenario jumps[] = {{8, -6, 4, true, false, true}, {40, -6, 30, true, false, true}};
    for (const eaec_scenario &s : jumps) {
        check({s, 25, 0});
        eaec_result kit = eaec_run_scenario(eaec_kit_contender, s, kit_latency());
        eaec_result speex = eaec_run_scenario(eaec_speexdsp_contender, s, speex_latency);
        double kit_min = kit.erle_min(2, EAEC_RUN_S), speex_mean = speex.erle_mean(1, EAEC_RUN_S);
        printf("  after the jumps: lowest 0.25 s ERLE %.1f dB; SpeexDSP mean %.1f dB\n", kit_min,
               speex_mean);
        EXPECT_GE(kit_min, 15.0) << s.name();
        EXPECT_GE(kit.erle_mean(1, EAEC_RUN_S), speex_mean + 10.0) << s.name();
    }
}

// Near-end speech while the far end talks: the residual echo suppression
// takes some of it, more the louder the echo.
TEST(EaecCompare, DoubleTalk)
{
    if (!have_speech())
        GTEST_SKIP() << "espeak-ng missing: no speech";
    const expectation cases[] = {
        {{8, -20, 4, true, true, false}, 30, 4},
        {{40, -20, 30, true, true, false}, 30, 4},
        {{20, -6, 4, true, true, false}, 30, 6},
        {{20, -6, 30, true, true, false}, 30, 9},
    };
    for (const expectation &e : cases)
        check(e);
}

} // namespace
