// pllset's arithmetic and triangle modulation, driven against the board model.
#include "board_model.h"
#include "pllset.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

static pll_state nominal_state(board_model &b)
{
    pll_state st;
    pll_read_state(&b.ops, &st);
    return st;
}

TEST(PllsetFrequency, ArgumentsToFoutAndNumerator)
{
    struct Case {
        double arg;
        float fout;
        int rc;
        std::uint32_t num;
    } cases[] = {
        {786432000.0, 786432000.0f, 0, 768001}, // float division rounds up 32.768001556
        {10.0, 786439872.0f, 0, 768329},        // 786439864.32 in single precision
        {0.0, 786432000.0f, 0, 768001},
        {-999.5, static_cast<float>((1 - 999.5e-6) * 786432000.0), 0, 735248},
        {999.9, static_cast<float>((1 + 999.9e-6) * 786432000.0), 0, 800766},
        {1000.0, 1000.0f, -1, 0}, // an absolute 1000 Hz: far below the PLL
        {768000000.0, 768000000.0f, 0, 0},
        {792000000.0, 792000000.0f, -1, 999999}, // DIV_SELECT + 1: beyond
        {-5000.0, -5000.0f, -1, 0},
    };
    for (const Case &c : cases) {
        board_model b;
        pll_state st = nominal_state(b);
        float fout = pllset_fout_for(c.arg);
        EXPECT_EQ(fout, c.fout) << c.arg;
        std::uint32_t num = 0;
        EXPECT_EQ(pllset_set(&b.ops, &st, fout, &num), c.rc) << c.arg;
        if (c.rc == 0) {
            EXPECT_EQ(num, c.num) << c.arg;
            EXPECT_EQ(b.num, c.num) << c.arg;
        } else {
            EXPECT_TRUE(b.num_writes.empty()) << c.arg; // refused before anything is written
        }
    }
}

TEST(PllsetTriangle, TicksAndRefusals)
{
    board_model b;
    pll_state st = nominal_state(b);
    struct Case {
        double r, p, n, k;
        bool has_k;
        int rc;
        unsigned long tick;
        int nperiods;
    } cases[] = {
        {50, 1, 1, 0, false, 0, 500000, 2147483647},
        {50, 1, 5, 0, false, 0, 100000, 2147483647},
        {50, 0.01, 4, 3, true, 0, 1250, 3},
        {50, 1e-3, 1, 2147483647, true, 0, 500, 2147483647},
        {50, 0, 1, 0, false, -1, 0, 0},     // period 0
        {50, -1, 1, 0, false, -1, 0, 0},    // negative period
        {50, 1, 0, 0, false, -1, 0, 0},     // 0 steps
        {50, 1e300, 1, 0, false, -1, 0, 0}, // a tick beyond any sleep
        {50, 1, 1, 1e20, true, -1, 0, 0},   // K beyond int
        {30000, 1, 1, 0, false, -1, 0, 0},  // +-30000 ppm: beyond the PLL
        {NAN, 1, 1, 0, false, -1, 0, 0},
    };
    for (const Case &c : cases) {
        pllset_triangle tri{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(pllset_triangle_init(&tri, &st, c.r, c.p, c.n, c.k, c.has_k), c.rc)
            << c.r << " " << c.p << " " << c.n;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), c.rc == 0) << err;
        if (c.rc == 0) {
            EXPECT_EQ(tri.tick_us, c.tick);
            EXPECT_EQ(tri.nperiods, c.nperiods);
        }
    }
    EXPECT_TRUE(b.num_writes.empty());
}

// The ppm offsets a run wrote, from the numerators the model saw.
static std::vector<long> offsets_written(const board_model &b)
{
    std::vector<long> ppm;
    for (std::uint32_t n : b.num_writes) {
        double fout = 24e6 * (32 + n / 1e6);
        ppm.push_back(std::lround((fout / 786432000.0 - 1) * 1e6));
    }
    return ppm;
}

TEST(PllsetTriangle, RunsTheWaveForKPeriods)
{
    struct Case {
        double r, p, n, k;
        std::vector<long> one_period;
    } cases[] = {
        {50, 1, 1, 2, {-50, 50}},
        {50, 1, 5, 2, {-50, -30, -10, 10, 30, 50, 30, 10, -10, -30}},
        // 8 single-precision steps of 0.00125 s fall short of 0.01 s: still 8 a period.
        {50, 0.01, 4, 3, {-50, -25, 0, 25, 50, 25, 0, -25}},
        // 2.5 steps a period: the third step starts at 0.8 s, a half step before the end.
        {50, 1, 1.25, 2, {-50, 30, -10}},
        {50, 1, 1.2, 2, {-50, 33, -17}},
    };
    for (const Case &c : cases) {
        board_model b;
        pll_state st = nominal_state(b);
        pllset_triangle tri;
        ASSERT_EQ(pllset_triangle_init(&tri, &st, c.r, c.p, c.n, c.k, true), 0);
        EXPECT_EQ(pllset_triangle_run(&b.ops, &st, &tri), static_cast<int>(c.k));
        std::vector<long> want;
        for (int i = 0; i < c.k; i++)
            want.insert(want.end(), c.one_period.begin(), c.one_period.end());
        EXPECT_EQ(offsets_written(b), want) << c.n;
        ASSERT_EQ(b.sleeps.size(), want.size());
        for (unsigned long us : b.sleeps)
            EXPECT_EQ(us, tri.tick_us);
    }
}
