// One mixing tick at the worst case: 48 inputs into 16 outputs, every output
// summing all inputs, against the plain scalar loop over the same data.
#include "mix_tick_internal.h"
#include "mix_worst_case.h"
#include "records.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{

// Share of the 1 ms tick, in percent, that one iteration takes.
benchmark::Counter tick_share()
{
    return benchmark::Counter(1e-5, benchmark::Counter::kIsIterationInvariantRate |
                                        benchmark::Counter::kInvert);
}

// Runs one tick function per iteration; a step of 0 repeats the same tick, so
// the ring frames stay in cache as they are in mixd, where reception has just
// written them. single: every output has exactly one input instead.
void run_ticks(benchmark::State &state, void (*tick)(uint32_t), uint32_t step, bool single = false)
{
    mix_fill_worst_case();
    if (single)
        for (int o = 0; o < MIXD_NUM_MIXOUT; o++)
            mixouts[o].mode = 3 * o;
    uint32_t t = 0;
    for (auto _ : state) {
        tick(t);
        t += step;
        benchmark::DoNotOptimize(mix_out);
    }
    state.counters["tick_%"] = tick_share();
}

void BM_do_dsp_worst_case(benchmark::State &state)
{
    run_ticks(state, do_dsp, MIXD_TICK);
}
BENCHMARK(BM_do_dsp_worst_case);

#if defined(__x86_64__)
// The same on a processor without AVX: the SSE form.
void BM_do_dsp_worst_case_sse(benchmark::State &state)
{
    const bool avx = vector64_use_avx;
    vector64_use_avx = false;
    run_ticks(state, do_dsp, MIXD_TICK);
    vector64_use_avx = avx;
}
BENCHMARK(BM_do_dsp_worst_case_sse);
#endif

void BM_do_dsp_worst_case_warm(benchmark::State &state)
{
    run_ticks(state, do_dsp, 0);
}
BENCHMARK(BM_do_dsp_worst_case_warm);

// Every output with exactly one input: the scalar path with its clamp.
void BM_do_dsp_single_inputs(benchmark::State &state)
{
    run_ticks(state, do_dsp, MIXD_TICK, true);
}
BENCHMARK(BM_do_dsp_single_inputs);

// The plain scalar loop: one running sum per output, no vector unit.
__attribute__((noinline, optimize("no-tree-vectorize"))) void plain_mix(uint32_t t)
{
    for (int i = 0; i < MIXD_TICK; i++) {
        float *x = mix_inp_frame(t + static_cast<uint32_t>(i));
        for (int o = 0; o < MIXD_NUM_MIXOUT; o++) {
            float a = 0.0f;
            for (int k = 0; k < MIXD_NUM_DST; k++)
                a += x[k] * mix_gain[o][k];
            mix_out[MIXD_NUM_MIXOUT * i + o] = std::min(std::max(a, -1.0f), 1.0f);
        }
        std::fill(x, x + MIXD_NUM_DST, 0.0f);
    }
}

void BM_plain_scalar_loop(benchmark::State &state)
{
    run_ticks(state, plain_mix, MIXD_TICK);
}
BENCHMARK(BM_plain_scalar_loop);

void BM_plain_scalar_loop_warm(benchmark::State &state)
{
    run_ticks(state, plain_mix, 0);
}
BENCHMARK(BM_plain_scalar_loop_warm);

void BM_vector64(benchmark::State &state)
{
    mix_fill_worst_case();
    float acc = 0;
    for (auto _ : state) {
        acc += vector64(mix_inp, mix_gain[3], MIXD_NUM_DST);
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_vector64);

void BM_vector64_scalar(benchmark::State &state)
{
    mix_fill_worst_case();
    float acc = 0;
    for (auto _ : state) {
        acc += vector64_scalar(mix_inp, mix_gain[3], MIXD_NUM_DST);
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_vector64_scalar);

} // namespace

BENCHMARK_MAIN();
