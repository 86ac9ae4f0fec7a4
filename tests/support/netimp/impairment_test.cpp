// The impaired path's plan: what the figures of the network tests rest on.
#include "impairment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

std::vector<packet_fate> fates(const impairment_settings &settings, int n)
{
    impairment_plan plan(settings);
    std::vector<packet_fate> out;
    for (int i = 0; i < n; ++i)
        out.push_back(plan.next());
    return out;
}

struct loss_case {
    double loss, burst;
};

class LossChain : public ::testing::TestWithParam<loss_case>
{
};

// The long-run share and the mean length of the runs of losses are what was asked.
TEST_P(LossChain, ShareAndRunLength)
{
    impairment_settings s;
    s.loss = GetParam().loss;
    s.burst = GetParam().burst;
    s.seed = 7;
    const int n = 1000000;
    std::vector<packet_fate> f = fates(s, n);
    int lost = 0, runs = 0, longest = 0, run = 0;
    for (const packet_fate &p : f) {
        if (p.lost) {
            ++lost;
            runs += run == 0;
            longest = std::max(longest, ++run);
        } else {
            run = 0;
        }
    }
    EXPECT_NEAR(static_cast<double>(lost) / n, s.loss, s.loss * 0.08); // about three deviations
    EXPECT_NEAR(static_cast<double>(lost) / runs, s.burst, s.burst * 0.05);
    if (s.burst == 1) {
        EXPECT_EQ(longest, 1) << "isolated losses never come two in a row";
    }
}

INSTANTIATE_TEST_SUITE_P(Impairment, LossChain,
                         ::testing::Values(loss_case{0.01, 1}, loss_case{0.05, 1}, loss_case{0.05, 4},
                                           loss_case{0.01, 3}));

TEST(Impairment, DelaysStayWithinTheirRangeWithTheAskedSpread)
{
    for (delay_dist d : {delay_dist::uniform, delay_dist::normal}) {
        impairment_settings s;
        s.delay_ms = 3;
        s.jitter_ms = 20;
        s.dist = d;
        std::vector<packet_fate> f = fates(s, 100000);
        double sum = 0, sq = 0, lo = 1e18, hi = -1e18;
        for (const packet_fate &p : f) {
            double ms = p.delay_ns / 1e6;
            sum += ms;
            sq += ms * ms;
            lo = std::min(lo, ms);
            hi = std::max(hi, ms);
        }
        double mean = sum / f.size(), sd = std::sqrt(sq / f.size() - mean * mean);
        EXPECT_GE(lo, 3.0);
        EXPECT_LE(hi, 23.0);
        EXPECT_NEAR(mean, 13.0, 0.1);
        // uniform over 20 ms: 20 / sqrt(12); normal: 20 / 6, barely cut at its ends
        EXPECT_NEAR(sd, d == delay_dist::uniform ? 20 / std::sqrt(12.0) : 20 / 6.0, 0.05);
        if (d == delay_dist::uniform) {
            EXPECT_LT(lo, 3.01);
            EXPECT_GT(hi, 22.99);
        }
    }
}

TEST(Impairment, HeldBackAndDoubledPacketsHaveTheirShare)
{
    impairment_settings s;
    s.delay_ms = 1;
    s.reorder = 0.02;
    s.reorder_ms = 5;
    s.dup = 0.03;
    s.loss = 0.05;
    std::vector<packet_fate> f = fates(s, 200000);
    int held = 0, doubled = 0;
    for (const packet_fate &p : f) {
        ASSERT_TRUE(p.delay_ns == 1000000 || p.delay_ns == 6000000) << p.delay_ns;
        held += p.delay_ns == 6000000;
        doubled += p.duplicated;
        EXPECT_FALSE(p.lost && p.duplicated) << "a lost packet has no copy";
        if (p.duplicated) {
            EXPECT_EQ(p.dup_delay_ns, 1000000);
        }
    }
    EXPECT_NEAR(held / 200000.0, 0.02, 0.002);
    EXPECT_NEAR(doubled / 200000.0, 0.03 * 0.95, 0.002);
}

TEST(Impairment, TheSeedAloneDecides)
{
    impairment_settings s;
    s.jitter_ms = 10;
    s.loss = 0.05;
    s.burst = 2;
    s.dup = 0.01;
    s.seed = 42;
    std::vector<packet_fate> a = fates(s, 5000), b = fates(s, 5000);
    s.seed = 43;
    std::vector<packet_fate> c = fates(s, 5000);
    int same = 0, differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        same += a[i].lost == b[i].lost && a[i].delay_ns == b[i].delay_ns &&
                a[i].duplicated == b[i].duplicated && a[i].dup_delay_ns == b[i].dup_delay_ns;
        differ += a[i].delay_ns != c[i].delay_ns;
    }
    EXPECT_EQ(same, 5000);
    EXPECT_GT(differ, 4900);
}

// Turning one impairment on leaves the draws of the others as they were, so a
// case with loss and duplication loses the same packets as the case with loss alone.
TEST(Impairment, OneImpairmentLeavesTheOthersDrawsAlone)
{
    impairment_settings s;
    s.loss = 0.05;
    s.jitter_ms = 10;
    std::vector<packet_fate> a = fates(s, 20000);
    s.dup = 0.1;
    s.reorder = 0.1;
    s.reorder_ms = 3;
    std::vector<packet_fate> b = fates(s, 20000);
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].lost, b[i].lost) << i;
        ASSERT_TRUE(b[i].delay_ns == a[i].delay_ns || b[i].delay_ns == a[i].delay_ns + 3000000) << i;
    }
}

} // namespace
