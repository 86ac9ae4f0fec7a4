// Minutes of steering against the board model: lock from large frequency
// offsets, residual phase error, the comparison with a textbook PI servo,
// and dry-run mode.
#include "lock_sim.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(Lock, FromLargeOffsetsWithAndWithoutJitter)
{
    struct Case {
        double ppm, jitter_ns;
        double max_lock_s, max_rms_ns, max_peak_ns;
    } cases[] = {
        {50, 0, 0.5, 5, 20},   {-50, 0, 0.5, 5, 20},     {200, 0, 1.5, 5, 20},
        {-200, 0, 1.5, 5, 20}, {50, 100, 0.5, 100, 400}, {-200, 100, 1.5, 100, 400},
    };
    for (const Case &c : cases) {
        lock_config cfg;
        cfg.offset_ppm = c.ppm;
        cfg.jitter_ns = c.jitter_ns;
        cfg.seconds = 60;
        lock_result r = lock_run(cfg);
        SCOPED_TRACE(testing::Message() << c.ppm << " ppm, " << c.jitter_ns << " ns");
        ASSERT_GT(r.points.size(), 5900u); // one sample per 10 ms event
        ASSERT_GE(r.lock_s, 0.0);
        EXPECT_LT(r.lock_s, c.max_lock_s);
        EXPECT_LT(r.rms_true * 1e9, c.max_rms_ns);
        EXPECT_LT(r.peak_true * 1e9, c.max_peak_ns);
        // The loop settles where the correction cancels the offset (on average:
        // each sample's correction carries 40 x its capture jitter).
        double mean_u = 0;
        for (std::size_t i = r.points.size() - 500; i < r.points.size(); i++)
            mean_u += r.points[i].u / 500;
        EXPECT_NEAR(mean_u * 1e6, -c.ppm, 0.5);
        EXPECT_LT(r.num_max, r.denom);
    }
}

TEST(Lock, FasterThanATextbookPiWithPhc2sysConstants)
{
    textbook_pi_gains g = textbook_pi_for(0.01);
    EXPECT_NEAR(g.kp, 0.7 * std::pow(0.01, -0.3), 1e-12);
    EXPECT_NEAR(g.ki, 0.3 * std::pow(0.01, 0.4), 1e-12);

    lock_config cfg;
    cfg.offset_ppm = 50;
    cfg.seconds = 60;
    lock_result ours = lock_run(cfg);
    cfg.servo = lock_servo::textbook_pi;
    lock_result book = lock_run(cfg);
    ASSERT_GT(ours.lock_s, 0.0);
    ASSERT_GT(book.lock_s, 0.0);
    EXPECT_GT(book.lock_s / ours.lock_s, 5.0);

    // At 200 ppm the textbook gains would need a phase error of tens of
    // microseconds, beyond the +-T/2 the phase detector can tell apart.
    cfg.offset_ppm = 200;
    EXPECT_LT(lock_run(cfg).lock_s, 0.0);
}

TEST(Lock, DryRunNeverChangesTheNumerator)
{
    for (double ppm : {0.0, 200.0}) {
        lock_config cfg;
        cfg.offset_ppm = ppm;
        cfg.jitter_ns = 100;
        cfg.seconds = 5;
        cfg.dryrun = true;
        lock_result r = lock_run(cfg);
        ASSERT_GT(r.points.size(), 400u);
        EXPECT_EQ(r.num_min, 768001u);
        EXPECT_EQ(r.num_max, 768001u);
        if (ppm != 0) { // the phase keeps running away
            EXPECT_LT(r.lock_s, 0.0);
        }
    }
}
