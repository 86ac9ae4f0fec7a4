// Cost of pllsteer's per-event work (phase measurement, PI law, numerator) and
// how fast the board model runs steering in simulated time.
#include "board_model.h"
#include "lock_sim.h"
#include "pllsteer.h"

#include <benchmark/benchmark.h>

static void BM_SteerControlLaw(benchmark::State &state)
{
    board_model b;
    pll_state pll;
    pll_read_state(&b.ops, &pll);
    steer_state st;
    steer_init(&st, &pll, 1000000000, false);
    double t, e;
    std::uint32_t c = 0;
    steer_phase(&st, c, &t, &e);
    for (auto _ : state) {
        c = (c + 10000137) % 1000000000;
        steer_phase(&st, c, &t, &e);
        std::uint32_t num = steer_numerator(&st, steer_pi(&st, e));
        benchmark::DoNotOptimize(num);
    }
}
BENCHMARK(BM_SteerControlLaw);

// One simulated minute of steering from +200 ppm with 100 ns jitter per iteration.
static void BM_SimulatedMinute(benchmark::State &state)
{
    for (auto _ : state) {
        lock_config c;
        c.offset_ppm = 200;
        c.jitter_ns = 100;
        c.seconds = 60;
        lock_result r = lock_run(c);
        benchmark::DoNotOptimize(r.lock_s);
    }
}
BENCHMARK(BM_SimulatedMinute)->Unit(benchmark::kMillisecond);
