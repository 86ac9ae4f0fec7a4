/*
 * Runs one simulated lock. It builds a board model with the requested crystal offset, jitter and
 * seed, repeats the set-up pllsteer does, then handles events until the requested simulated time
 * has passed. Each event goes either to pllsteer's steer_event or to a textbook PI built from
 * steer_wait_capture, steer_phase and steer_numerator. The first capture only sets the reference,
 * and its captured time becomes ref_ns for the jitter-free true error. Every later event adds one
 * lock_point, and summarise then derives the lock time and residuals from them.
 */
#include "lock_sim.h"

#include "board_model.h"
#include "pllsteer.h"

#include <algorithm>
#include <cmath>
#include <memory>

textbook_pi_gains textbook_pi_for(double interval)
{
    textbook_pi_gains g;
    // For 0.01 s, kp = 0.7 x 10^0.6 ≈ 2.79 and ki = 0.3 x 10^-0.8 ≈ 0.048; the 1/interval caps
    // bind only for intervals above 1 s.
    g.kp = std::min(0.7 * std::pow(interval, -0.3), 0.7 / interval);
    g.ki = std::min(0.3 * std::pow(interval, 0.4), 0.3 / interval);
    return g;
}

static void summarise(lock_result &r, double settle_s)
{
    const double limit = 1e-6;
    // Walks back from the last point while |e| stays within 1 us, and the earliest such index is
    // the lock. If the last point lies outside, or there are no points, lock_s stays -1 and all
    // residuals stay 0.
    std::size_t first_locked = r.points.size();
    for (std::size_t i = r.points.size(); i-- > 0;) {
        if (std::fabs(r.points[i].e) > limit)
            break;
        first_locked = i;
    }
    if (first_locked == r.points.size())
        return;
    r.lock_s = r.points[first_locked].time_s;
    double se = 0, st = 0;
    std::size_t n = 0;
    for (std::size_t i = first_locked; i < r.points.size(); i++) {
        const lock_point &p = r.points[i];
        // Points in the first settle_s after lock count toward neither RMS nor peak; if none
        // remain, both RMS values stay 0.
        if (p.time_s < r.lock_s + settle_s)
            continue;
        n++;
        se += p.e * p.e;
        st += p.true_e * p.true_e;
        r.peak_e = std::max(r.peak_e, std::fabs(p.e));
        r.peak_true = std::max(r.peak_true, std::fabs(p.true_e));
    }
    if (n) {
        r.rms_e = std::sqrt(se / n);
        r.rms_true = std::sqrt(st / n);
    }
}

lock_result lock_run(const lock_config &cfg)
{
    board_config bc;
    bc.crystal_ppm = cfg.offset_ppm;
    bc.jitter_ns = cfg.jitter_ns;
    bc.seed = cfg.seed;
    board_model board(bc);
    pllhw *hw = &board.ops;

    // What pllsteer does before its loop.
    pll_state pll;
    pll_read_state(hw, &pll);
    // Channel 3 is armed before the loop so that the first wait can find a capture.
    hw->write(hw, ENET_TCSR3, ENET_TCSR_ARM);
    steer_state st;
    steer_init(&st, &pll, hw->read(hw, ENET_ATPER), cfg.dryrun);
    auto seg = std::make_unique<mon_data>();
    mon_writer mon;
    mon_writer_init(&mon, seg.get());

    // 480 samples at 48 kHz, so the textbook gains use the same 10 ms interval as the model's
    // events.
    textbook_pi_gains g = textbook_pi_for(480.0 / 48000.0);
    double drift = 0.0;

    lock_result r;
    r.denom = pll.denom;
    r.num_min = UINT32_MAX;
    const double start = board.now_ns;
    const double end = start + cfg.seconds * 1e9;
    double ref_ns = 0.0;
    bool have_ref = false;
    // Simulated time moves only inside the capture waits, so the loop ends after about seconds x
    // 100 events.
    while (board.now_ns < end) {
        double e, u;
        if (cfg.servo == lock_servo::pllsteer) {
            if (!steer_event(hw, &st, &mon, false)) {
                ref_ns = board.captures[board.last_read_capture].captured_ns;
                have_ref = true;
                continue;
            }
            // The newest monitor sample sits one slot before the writer's index; adding
            // MON_DATA_SLOTS keeps the index non-negative when wp is 0.
            const mon_data_sample &s = seg->samples[(mon.wp + MON_DATA_SLOTS - 1) % MON_DATA_SLOTS];
            e = s.e;
            u = s.u;
        } else {
            std::uint32_t c = steer_wait_capture(hw);
            double t;
            if (!steer_phase(&st, c, &t, &e)) {
                ref_ns = board.captures[board.last_read_capture].captured_ns;
                have_ref = true;
                continue;
            }
            double ki_term = g.ki * e;
            // The integral drift already includes this event's term in u before the term is added
            // to it.
            u = g.kp * e + drift + ki_term;
            drift += ki_term;
            hw->write(hw, CCM_ANALOG_PLL_AUDIO_NUM, steer_numerator(&st, u));
        }
        if (!have_ref)
            continue;
        const board_capture &c = board.captures[board.last_read_capture];
        lock_point p;
        p.time_s = (board.now_ns - start) * 1e-9;
        p.e = e;
        p.u = u;
        // The true error is the jitter-free event time measured from the reference capture, folded
        // into the half-sample window.
        p.true_e = steer_phase_error((c.true_ns - ref_ns) * 1e-9);
        p.num = board.num;
        r.points.push_back(p);
        r.num_min = std::min(r.num_min, p.num);
        r.num_max = std::max(r.num_max, p.num);
    }
    summarise(r, cfg.settle_s);
    return r;
}
