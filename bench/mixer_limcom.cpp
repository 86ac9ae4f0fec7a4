// Cost of the limiter-compressor models per 48-sample tick: one instance of
// each model, and the worst case of mixd, a one-channel limiter on all 48
// flows.
#include "CG_LimCom/CG_LimCom_interface.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{

constexpr int NUM_FLOWS = 48;

// Share of the 1 ms tick, in percent, that one iteration takes.
benchmark::Counter tick_share()
{
    return benchmark::Counter(1e-5, benchmark::Counter::kIsIterationInvariantRate |
                                        benchmark::Counter::kInvert);
}

// Noise that crosses the default threshold now and then, so both detector
// branches and the gain computer see real work.
void fill_input(LimCom_Instance *li, std::mt19937 &rng)
{
    std::uniform_real_distribution<float> u(-1.0F, 1.0F);
    for (float &x : li->inputBuffer)
        x = u(rng);
}

void run_instances(benchmark::State &state, int nchan, int count)
{
    static LimCom_Instance instances[NUM_FLOWS];
    limcom_params p{};
    p.enable = 1;
    p.ch1 = 1;
    p.attack = nchan == 1 ? 10 : 30;
    p.release = nchan == 1 ? 250 : 25;
    p.threshold = 0.7;
    p.ratio = 1;
    std::mt19937 rng(1);
    for (int k = 0; k < count; k++) {
        CG_limcom_init_instance(&instances[k], &p, nchan);
        fill_input(&instances[k], rng);
    }
    for (auto _ : state) {
        for (int k = 0; k < count; k++) {
            CG_limcom_process(&instances[k]);
            benchmark::DoNotOptimize(instances[k].outputBuffer);
        }
        benchmark::ClobberMemory();
    }
    state.counters["tick_%"] = tick_share();
}

void BM_limcom_1ch(benchmark::State &state)
{
    run_instances(state, 1, 1);
}
BENCHMARK(BM_limcom_1ch);

void BM_limcom_2ch(benchmark::State &state)
{
    run_instances(state, 2, 1);
}
BENCHMARK(BM_limcom_2ch);

void BM_limcom_1ch_all_flows(benchmark::State &state)
{
    run_instances(state, 1, NUM_FLOWS);
}
BENCHMARK(BM_limcom_1ch_all_flows);

} // namespace

BENCHMARK_MAIN();
