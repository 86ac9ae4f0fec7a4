// A model of the pieces of the i.MX6 board that pllsteer and pllset touch, in
// simulated time: the audio PLL (output frequency follows NUM/DENOM exactly),
// the 48 kHz sample clock divided from it, and the ENET timer counting PTP
// nanoseconds, whose channel 3 captures an audio-clock event every
// `samples_per_event` samples with a settable timestamp jitter. Time passes
// only in sleep_us(), so minutes of steering take milliseconds.
#pragma once

#include "pllhw.h"

#include <cstdint>
#include <random>
#include <vector>

struct board_config {
    double crystal_ppm = 0.0; // 24 MHz crystal error against PTP time
    double jitter_ns = 0.0;   // RMS timestamp jitter of a capture
    unsigned samples_per_event = 480;
    std::uint32_t atper = 1000000000;
    double start_ns = 123456789.0; // PTP time at start, ns
    double sleep_extra_us = 60.0;  // how much longer than asked a sleep lasts
    std::uint32_t div_select = 32;
    std::uint32_t post_div_code = 1; // divide by 2
    std::uint32_t num = 768000;
    std::uint32_t denom = 1000000;
    unsigned seed = 1;
    bool flag_sticks = false; // a timer that ignores the write of one to its event flag
};

struct board_capture {
    double true_ns;     // PTP time of the audio-clock event
    double captured_ns; // what the timer latched (with jitter), not wrapped
};

struct board_model {
    pllhw ops; // first member: the programs see the board through this
    board_config cfg;
    double now_ns;     // PTP time
    double phase;      // audio samples since start, fractional
    double next_event; // phase of the next audio-clock event
    std::uint32_t num, denom, ctrl;
    std::uint32_t tcsr3 = 0, tccr3 = 0;
    bool flag = false;
    std::vector<board_capture> captures;
    long last_read_capture = -1; // index of the capture in TCCR3 when last read
    long latched = -1;           // index of the capture now in TCCR3
    // The next this many clears of the capture flag are each followed at once
    // by the next audio-clock event, as if it arrived while the program was
    // clearing the previous one (time jumps to it).
    int events_at_clear = 0;
    std::vector<std::uint32_t> num_writes;
    std::vector<unsigned long> sleeps;
    std::mt19937_64 rng;
    std::normal_distribution<double> noise{0.0, 1.0};

    explicit board_model(const board_config &c = board_config());
    double sample_rate() const; // current audio sample rate, Hz
    void advance(double ns);
    void land_next_event(); // time jumps to the next audio-clock event
    std::uint32_t read(std::uint32_t addr);
    void write(std::uint32_t addr, std::uint32_t value);
};
