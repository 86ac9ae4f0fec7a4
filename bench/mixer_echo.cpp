// The echo canceller's cost: one 480-sample frame (10 ms of audio at 48 kHz)
// of a canceller that is converged on an echo path and keeps adapting. In
// mixd the frame runs inside one mixing tick of every ten, so `tick_%` is the
// share of that 1 ms tick it takes.
#include "../tests/mixer/echo_path.h"
#include "eaec_kit.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

struct frames {
    std::vector<INT_PCM> spk, mic;
    int count;
};

// Far-end noise and its echo, 20 ms late with a 10 ms tail.
frames make_frames(int count)
{
    frames f{{}, {}, count};
    echo_path path(20 * 48, 0.3, 96.0);
    noise_source far(0.25);
    for (int n = 0; n < count * 480; n++) {
        double x = far.next();
        f.spk.push_back(to_pcm16(x));
        f.mic.push_back(to_pcm16(path.step(x)));
    }
    return f;
}

void BM_eaec_processframe(benchmark::State &state)
{
    EAEC_CONFIG config{48000, 1, 1, -12, -10, 20, 0};
    HANDLE_EAEC_PARAMS params = nullptr;
    HANDLE_EAEC_STATE st = nullptr;
    if (eaec_init(&params, &st, &config) != EAEC_STATUS_OK) {
        state.SkipWithError("eaec_init failed");
        return;
    }
    frames f = make_frames(200);
    INT_PCM out[480];
    // Converge first: the adapted filter is the steady state.
    for (int k = 0; k < f.count; k++)
        eaec_processframe(params, st, &f.spk[480 * static_cast<size_t>(k)],
                          &f.mic[480 * static_cast<size_t>(k)], out);
    int k = 0;
    for (auto _ : state) {
        eaec_processframe(params, st, &f.spk[480 * static_cast<size_t>(k)],
                          &f.mic[480 * static_cast<size_t>(k)], out);
        benchmark::DoNotOptimize(out);
        k = (k + 1) % f.count;
    }
    state.counters["tick_%"] = benchmark::Counter(
        1e-5, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["filter_ms"] = eaec_filter_length(48000) / 48;
    eaec_done(params, st);
}
BENCHMARK(BM_eaec_processframe);

} // namespace

BENCHMARK_MAIN();
