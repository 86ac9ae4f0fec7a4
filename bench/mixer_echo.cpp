// Echo cancelling's cost.
//
// BM_frame: one 480-sample frame (10 ms of audio at 48 kHz) of each library
// on the comparison's list, converged on an echo path and still adapting; it
// runs in the echo cancellers' worker thread, not in the tick. `tick_%` is its
// share of one 1 ms tick, to compare with the tick's own budget.
//
// BM_tick_paced: the mixing tick as mixd runs it: the worst-case mix (48
// inputs summed into all 16 outputs) plus 0 or 16 cancelled flows, one tick a
// millisecond at the highest real-time priority with memory locked, with the
// worker thread below it on the same CPU doing the frames. Reports the
// tick's worst case, 99th percentile and mean over 2900 ticks, and the frames
// the worker did not finish in time. Other real-time programs on the machine
// show in the worst case; `phase_worst_us` leaves them out: the ticks fall
// into ten phases (the tick's place in its 10 ms), and it is the largest of
// the phases' medians. A canceller frame run inside a tick would make its
// phase stand out from the others by the frame's cost.
#include "eaec_scenario.h"
#include "eaec_worker.h"
#include "echo_canceller.h"
#include "echo_path.h"
#include "mix_tick_internal.h"
#include "mix_worst_case.h"
#include "mixd_xpt.h"
#include "records.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <sched.h>
#include <sys/mman.h>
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

void BM_frame(benchmark::State &state, const eaec_contender *c)
{
    void *can = c->create();
    if (!can) {
        state.SkipWithError("no canceller");
        return;
    }
    frames f = make_frames(200);
    INT_PCM out[480];
    // Converge first: the adapted filter is the steady state.
    for (int k = 0; k < f.count; k++)
        c->process(can, &f.spk[480 * static_cast<size_t>(k)], &f.mic[480 * static_cast<size_t>(k)],
                   out);
    int k = 0;
    for (auto _ : state) {
        c->process(can, &f.spk[480 * static_cast<size_t>(k)], &f.mic[480 * static_cast<size_t>(k)],
                   out);
        benchmark::DoNotOptimize(out);
        k = (k + 1) % f.count;
    }
    state.counters["tick_%"] = benchmark::Counter(
        1e-5, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    c->done(can);
}
BENCHMARK_CAPTURE(BM_frame, webrtc_kit, &eaec_kit_contender);
BENCHMARK_CAPTURE(BM_frame, speexdsp, &eaec_speexdsp_contender);

// The worst-case mix; flows 0 .. n-1 cancel the echo of output 0.
void mix_setup(int cancelled)
{
    mix_fill_worst_case();
    for (int i = 0; i < MIXD_NUM_DST; i++) {
        dst_init(&rtp_dsts[i], i);
        if (i < cancelled)
            dst_eaec_setup(&rtp_dsts[i], 0);
    }
}

double ns_between(const timespec &a, const timespec &b)
{
    return static_cast<double>(b.tv_sec - a.tv_sec) * 1e9 +
           static_cast<double>(b.tv_nsec - a.tv_nsec);
}

void BM_tick_paced(benchmark::State &state)
{
    const int cancelled = static_cast<int>(state.range(0));
    cpu_set_t was, one;
    sched_getaffinity(0, sizeof was, &was);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    sched_param was_param{}, fifo{};
    int was_policy = sched_getscheduler(0);
    sched_getparam(0, &was_param);
    fifo.sched_priority = sched_get_priority_max(SCHED_FIFO);
    bool realtime = sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
    eaec_worker_start(); // inherits the one CPU
    mix_setup(cancelled);
    unsigned long late_before = eaec_worker_late();

    // As in mixd: memory locked (no page is first touched in a tick), and
    // the first ticks, which set the cancellers' frames in motion, left out.
    mlockall(MCL_CURRENT | MCL_FUTURE);
    const int ticks = 3000, warm_up = 100;
    std::vector<double> cost;
    cost.reserve(ticks);
    std::vector<double> phase_cost[10];
    for (auto &p : phase_cost)
        p.reserve(ticks / 10);
    for (auto _ : state) {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        uint32_t t = 0;
        for (int k = 0; k < ticks; k++) {
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            timespec a{}, b{};
            clock_gettime(CLOCK_MONOTONIC, &a);
            do_dsp(t);
            clock_gettime(CLOCK_MONOTONIC, &b);
            if (k >= warm_up) {
                cost.push_back(ns_between(a, b));
                phase_cost[k % 10].push_back(ns_between(a, b));
            }
            t += MIXD_TICK;
        }
    }
    unsigned long late = eaec_worker_late() - late_before;
    for (int i = 0; i < cancelled; i++)
        dst_eaec_setup(&rtp_dsts[i], -1);
    eaec_worker_stop();
    munlockall();
    sched_setscheduler(0, was_policy, &was_param);
    sched_setaffinity(0, sizeof was, &was);

    std::sort(cost.begin(), cost.end());
    double sum = 0;
    for (double c : cost)
        sum += c;
    state.counters["worst_us"] = cost.back() / 1e3;
    state.counters["p99_us"] = cost[cost.size() * 99 / 100] / 1e3;
    state.counters["mean_us"] = sum / static_cast<double>(cost.size()) / 1e3;
    double phase_worst = 0;
    for (auto &p : phase_cost) {
        std::nth_element(p.begin(), p.begin() + static_cast<long>(p.size() / 2), p.end());
        phase_worst = std::max(phase_worst, p[p.size() / 2]);
    }
    state.counters["phase_worst_us"] = phase_worst / 1e3;
    state.counters["late_frames"] = static_cast<double>(late);
    state.counters["realtime"] = realtime ? 1 : 0;
}
BENCHMARK(BM_tick_paced)->Arg(0)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

// The cancellers' own share of a tick, unpaced: eaec_run for 16 cancelled
// flows, ten ticks an iteration (every flow's frame boundary once), the
// worker taking the frames on another CPU where there is one.
void BM_eaec_run_16_flows_10_ticks(benchmark::State &state)
{
    eaec_worker_start();
    mix_setup(16);
    uint32_t t = 0;
    for (auto _ : state) {
        for (int k = 0; k < 10; k++, t += MIXD_TICK)
            eaec_run(t);
        benchmark::DoNotOptimize(mix_inp);
    }
    for (int i = 0; i < 16; i++)
        dst_eaec_setup(&rtp_dsts[i], -1);
    eaec_worker_stop();
}
BENCHMARK(BM_eaec_run_16_flows_10_ticks)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
