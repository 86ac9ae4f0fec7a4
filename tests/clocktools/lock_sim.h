// Lock runs of the steering loop against the board model: pllsteer's own PI
// law, or for comparison a textbook PI servo with the constants linuxptp's
// phc2sys derives for the same update interval. Shared by the tests and the
// lock report under bench/.
#pragma once

#include <cstdint>
#include <vector>

enum class lock_servo { pllsteer, textbook_pi };

struct lock_config {
    double offset_ppm = 0.0; // audio clock error before steering
    double jitter_ns = 0.0;  // RMS capture jitter
    double seconds = 120.0;  // simulated time
    double settle_s = 10.0;  // residuals are taken from lock + settle_s on
    lock_servo servo = lock_servo::pllsteer;
    bool dryrun = false;
    unsigned seed = 1;
};

struct lock_point {
    double time_s; // since the start of the run
    double e;      // phase error as the loop measured it, s
    double u;      // frequency correction
    double true_e; // phase error of the audio clock itself (no capture jitter), s
    std::uint32_t num;
};

struct lock_result {
    std::vector<lock_point> points;
    double lock_s = -1.0; // from then on |e| <= 1 us; -1 if never within the run
    // Residuals from lock + settle_s to the end: as measured, and of the audio clock.
    double rms_e = 0.0, peak_e = 0.0;
    double rms_true = 0.0, peak_true = 0.0;
    std::uint32_t num_min = 0, num_max = 0;
    std::uint32_t denom = 0;
};

// Constants of the textbook servo: kp = 0.7 x interval^-0.3 (at most 0.7 / interval),
// ki = 0.3 x interval^0.4 (at most 0.3 / interval), as phc2sys chooses them.
struct textbook_pi_gains {
    double kp, ki;
};
textbook_pi_gains textbook_pi_for(double interval_s);

lock_result lock_run(const lock_config &cfg);
