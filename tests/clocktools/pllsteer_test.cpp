// The steering loop's pieces: capture polling against the write-one-to-clear
// flag, the phase measurement, the PI law and numerator, the debug line and
// the monitor ring.
#include "board_model.h"
#include "pllsteer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>

static steer_state fresh_state(bool dryrun = false, std::uint32_t period = 1000000000)
{
    board_model b;
    pll_state pll;
    pll_read_state(&b.ops, &pll);
    steer_state st;
    steer_init(&st, &pll, period, dryrun);
    return st;
}

TEST(SteerPhase, ErrorLiesInTheHalfOpenSampleWindow)
{
    const double T = STEER_T, H = STEER_HALF_T;
    EXPECT_EQ(steer_phase_error(0.0), 0.0);
    EXPECT_EQ(steer_phase_error(0.5), 0.0);                  // a whole number of samples
    EXPECT_EQ(steer_phase_error(H), 1.0416666666666666e-05); // +T/2 stays positive
    double beyond = steer_phase_error(std::nextafter(H, 1.0));
    EXPECT_LT(beyond, 0.0);
    EXPECT_NEAR(beyond, -H, 1e-18);
    EXPECT_NEAR(steer_phase_error(3 * T + 1e-6), 1e-6, 1e-15);
    EXPECT_NEAR(steer_phase_error(3 * T - 1e-6), -1e-6, 1e-15);
}

TEST(SteerPhase, FirstCaptureOnlySetsTheReferenceAndWrapsUseAtper)
{
    struct Case {
        const char *what;
        std::uint32_t period;
        std::uint32_t first, second;
        double t; // seconds accumulated after the second capture
    } cases[] = {
        {"plain", 1000000000, 100, 10000100, 0.01},
        {"wrap at 1 s", 1000000000, 995000000, 5000000, 0.01},
        {"wrap at a short ATPER", 500000000, 495000000, 5000000, 0.01},
        {"equal captures count a whole period", 1000000000, 7, 7, 0.0},
    };
    for (const Case &c : cases) {
        steer_state st = fresh_state(false, c.period);
        double t = -1, e = -1;
        EXPECT_FALSE(steer_phase(&st, c.first, &t, &e)) << c.what;
        EXPECT_EQ(t, -1) << c.what; // nothing measured
        EXPECT_EQ(st.prev, c.first) << c.what;
        EXPECT_TRUE(steer_phase(&st, c.second, &t, &e)) << c.what;
        EXPECT_NEAR(t, c.t, 1e-12) << c.what;
        EXPECT_NEAR(e, 0.0, 1e-12) << c.what;
    }
}

TEST(SteerPhase, AccumulatedTimeStaysWithinOneSecond)
{
    steer_state st = fresh_state();
    double t, e;
    steer_phase(&st, 0, &t, &e);
    std::uint32_t c = 0;
    for (int i = 0; i < 150; i++) { // 1.5 s of 10 ms events, the timer wrapping once
        c = (c + 10000250) % 1000000000;
        ASSERT_TRUE(steer_phase(&st, c, &t, &e));
        ASSERT_GE(t, 0.0);
        ASSERT_LT(t, 1.0);
    }
    // 1.5000375 s accumulated: 0.5000375 s is 24001.8 samples, so the event
    // sits 0.2 of a sample early.
    EXPECT_EQ(st.acc, 500037500u);
    EXPECT_NEAR(t, 0.5000375, 1e-12);
    EXPECT_NEAR(e, -0.2 * STEER_T, 1e-12);
}

TEST(SteerLaw, PiAndNumerator)
{
    steer_state st = fresh_state();
    double u1 = steer_pi(&st, 1e-6);
    EXPECT_DOUBLE_EQ(st.integ, 1.2e-6);
    EXPECT_DOUBLE_EQ(u1, 1.2e-6 + 40e-6);
    double u2 = steer_pi(&st, -0.5e-6);
    EXPECT_DOUBLE_EQ(st.integ, 0.6e-6);
    EXPECT_DOUBLE_EQ(u2, 0.6e-6 - 20e-6);

    // With e and I both 0 both modes write the nominal numerator.
    steer_state dry = fresh_state(true);
    EXPECT_EQ(steer_numerator(&st, 0.0), 768001u);
    EXPECT_EQ(steer_numerator(&dry, 0.0), 768001u);
    // Dry run never depends on u; normal mode moves about 32.77 counts per ppm
    // (single precision: 100 ppm down gives 764720, not 764724).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double u : {-1.0, -1e-4, 1e-6, 1e-4, 1.0, nan})
        EXPECT_EQ(steer_numerator(&dry, u), 768001u);
    EXPECT_NEAR(static_cast<double>(steer_numerator(&st, 1e-4)), 768001 + 3276.8, 4);
    EXPECT_EQ(steer_numerator(&st, -1e-4), 764720u);
    // Corrections beyond the PLL's range stay within 0..DENOM-1.
    EXPECT_EQ(steer_numerator(&st, 1.0), 999999u);
    EXPECT_EQ(steer_numerator(&st, -1.0), 0u);
    EXPECT_EQ(steer_numerator(&st, nan), 0u);
}

TEST(SteerCapture, WaitsWithSleepsAndClearsTheFlag)
{
    board_model b;
    b.write(ENET_TCSR3, ENET_TCSR_ARM);
    std::uint32_t c = steer_wait_capture(&b.ops);
    EXPECT_EQ(c, static_cast<std::uint32_t>(std::llround(b.captures.back().captured_ns)) %
                     1000000000u);
    EXPECT_EQ(b.read(ENET_TCSR3) & ENET_TCSR_TF, 0u); // cleared
    EXPECT_EQ(b.read(ENET_TCSR3), 0x04u);             // still armed
    // The first event is 10 ms away: about ten 1 ms sleeps, never a busy wait.
    EXPECT_GE(b.sleeps.size(), 9u);
    EXPECT_LE(b.sleeps.size(), 10u);
    for (unsigned long us : b.sleeps)
        EXPECT_EQ(us, 1000u);
}

TEST(SteerCapture, TakesTheNewestOfSeveralCaptures)
{
    board_model b;
    b.write(ENET_TCSR3, ENET_TCSR_ARM);
    b.advance(35e6); // three events while nobody looked: TCCR3 holds the third
    ASSERT_EQ(b.captures.size(), 3u);
    b.events_at_clear = 2; // and two more arrive while it clears the flag
    std::uint32_t c = steer_wait_capture(&b.ops);
    ASSERT_EQ(b.captures.size(), 5u);
    EXPECT_EQ(b.last_read_capture, 4);
    EXPECT_EQ(c, static_cast<std::uint32_t>(std::llround(b.captures[4].captured_ns)) % 1000000000u);
    EXPECT_EQ(b.read(ENET_TCSR3) & ENET_TCSR_TF, 0u);
}

TEST(SteerCapture, AStuckFlagDoesNotMakeItSpin)
{
    board_config cfg;
    cfg.flag_sticks = true;
    board_model b(cfg);
    b.write(ENET_TCSR3, ENET_TCSR_ARM);
    steer_wait_capture(&b.ops);
    std::size_t sleeps = b.sleeps.size();
    for (int i = 0; i < 100; i++) // every further wait still sleeps once
        steer_wait_capture(&b.ops);
    EXPECT_EQ(b.sleeps.size(), sleeps + 100);
}

TEST(SteerEvent, FirstCaptureWritesNothingLaterOnesWriteAndRecord)
{
    board_model b;
    pll_state pll;
    pll_read_state(&b.ops, &pll);
    b.write(ENET_TCSR3, ENET_TCSR_ARM);
    steer_state st;
    steer_init(&st, &pll, 1000000000, false);
    auto seg = std::make_unique<mon_data>();
    mon_writer mon;
    mon_writer_init(&mon, seg.get());

    EXPECT_FALSE(steer_event(&b.ops, &st, &mon, false));
    EXPECT_TRUE(b.num_writes.empty());
    EXPECT_EQ(seg->wp, 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(steer_event(&b.ops, &st, &mon, true));
    std::string line = testing::internal::GetCapturedStdout();
    ASSERT_EQ(b.num_writes.size(), 1u);
    EXPECT_EQ(seg->wp, 1);
    EXPECT_NEAR(seg->samples[0].t, 0.01, 1e-6);
    // The model starts exact, so the second event sits on the grid.
    EXPECT_NEAR(seg->samples[0].e, 0.0, 2e-9);
    EXPECT_EQ(line.substr(0, 10), " 0.010000,");
}

TEST(PrintError, BarWidths)
{
    struct Case {
        double e;
        int pad, stars;
    } cases[] = {
        {0.0, 10, 1},
        {3.2e-6, 10, 4},
        {-2.5e-6, 8, 3},
        {12e-6, 10, 11},
        {-0.9e-6, 10, 1},
        {10.9e-6, 10, 11},
        {-1e-6, 9, 2},
        {-10.5e-6, 0, 11},
        {-11e-6, 0, 11},
        {-1.0, 0, 11},
        {1e300, 10, 11},
        {-1e300, 0, 11},
        {std::numeric_limits<double>::quiet_NaN(), 10, 11},
        {std::numeric_limits<double>::infinity(), 10, 11},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        print_error(0.25, c.e, 1e-6);
        std::string out = testing::internal::GetCapturedStdout();
        std::size_t comma = out.rfind(", ");
        ASSERT_NE(comma, std::string::npos);
        std::string bar = out.substr(comma + 2);
        std::string want = std::string(c.pad, ' ') + std::string(c.stars, '*') + "\n";
        EXPECT_EQ(bar, want) << c.e;
    }
    testing::internal::CaptureStdout();
    print_error(0.123456789, 3.2e-6, -1.5e-5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " 0.123457,+0.000003200,-0.000015000,           ****\n");
}

TEST(MonitorRing, WriterKeepsItsOwnIndexAndWraps)
{
    auto seg = std::make_unique<mon_data>();
    struct Case {
        std::int32_t found, start;
    } cases[] = {{0, 0}, {700, 700}, {1023, 1023}, {1024, 0}, {-5, 0}, {0x7FFFFFFF, 0}};
    for (const Case &c : cases) {
        seg->wp = c.found;
        mon_writer w;
        mon_writer_init(&w, seg.get());
        EXPECT_EQ(w.wp, c.start) << c.found;
        seg->wp = -12345; // someone scribbles over the index meanwhile
        mon_writer_put(&w, 0.5, 1e-6, 2e-6);
        std::int32_t next = c.start == 1023 ? 0 : c.start + 1;
        EXPECT_EQ(seg->wp, next) << c.found;
        EXPECT_EQ(seg->samples[c.start].u, 2e-6);
    }
    // No segment: the writer records nothing and its index stays put.
    mon_writer none;
    mon_writer_init(&none, nullptr);
    mon_writer_put(&none, 0.5, 1e-6, 2e-6);
    EXPECT_EQ(none.seg, nullptr);
    EXPECT_EQ(none.wp, 0);
}

TEST(MonitorRing, ReaderStartsAtTheWriterAndIgnoresIndicesOutOfRange)
{
    auto seg = std::make_unique<mon_data>();
    seg->wp = 1020;
    std::int32_t rd = mon_data_start(seg.get());
    EXPECT_EQ(rd, 1020);
    mon_writer w;
    mon_writer_init(&w, seg.get());
    for (int i = 0; i < 6; i++) // across the wrap: slots 1020..1023, 0, 1
        mon_writer_put(&w, i * 0.01, i * 1e-6, 0.0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mon_data_drain(seg.get(), &rd), 6);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rd, 2);
    EXPECT_EQ(out.substr(0, out.find('\n')), " 0.000000,+0.000000000,+0.000000000,           *");
    EXPECT_NE(out.find(" 0.050000,+0.000005000,+0.000000000,           ******\n"),
              std::string::npos);

    for (std::int32_t bad : {-1, 1024, 99999, INT32_MIN}) {
        seg->wp = bad;
        EXPECT_EQ(mon_data_start(seg.get()), -1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(mon_data_drain(seg.get(), &rd), 0) << bad;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // A reader that started on a bad index picks up at the first valid one.
    rd = -1;
    seg->wp = 17;
    EXPECT_EQ(mon_data_drain(seg.get(), &rd), 0);
    EXPECT_EQ(rd, 17);
}
