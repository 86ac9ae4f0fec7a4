// Echo scenarios for judging echo cancellers offline: a far-end talker
// (espeak-ng speech or noise) played by this device, its echo from a remote
// device (delayed, attenuated, with a decaying tail, optionally moving 1 ms
// every 2 s as a jitter-buffer resynchronisation moves it), optionally a
// near-end talker at the remote device, run through a canceller in 480-sample
// frames and measured: the echo's reduction (ERLE) over time windows and the
// near-end talker's level during double talk.
//
// The same table drives the comparison test (tests/mixer/eaec_compare_test)
// and the comparison report of the benchmarks (bench/mixer_echo_compare).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A canceller under test: the kit's calling pattern, one 480-sample frame at
// a time.
struct eaec_contender {
    const char *name;
    void *(*create)();
    void (*process)(void *c, const int16_t *spk, const int16_t *mic, int16_t *out);
    void (*done)(void *c);
};

// The kit (WebRTC audio processing) and SpeexDSP's canceller with its
// preprocessor, as the kit stood on it before.
extern const eaec_contender eaec_kit_contender;
extern const eaec_contender eaec_speexdsp_contender;

struct eaec_scenario {
    double delay_ms;  // echo delay
    double gain_db;   // the echo's first tap
    double tail_ms;   // length of the decaying reflections after it
    bool speech;      // far end speaks (espeak-ng), else noise
    bool double_talk; // a near-end talker from DT_START on
    bool jumps;       // the echo path moves +1 ms, -1 ms, ... every 2 s from 2 s on
    std::string name() const;
};

constexpr double EAEC_RUN_S = 8.0;
constexpr double DT_START = 5.0; // double talk from here to the end

// Speech of espeak-ng at 48 kHz, RMS at -20 dBFS, phrases back to back for
// `seconds`; empty when espeak-ng cannot be run. pitch tells two talkers apart.
std::vector<double> espeak_speech(double seconds, int pitch, const char *const *phrases);
const std::vector<double> &far_speech();  // cached far-end talker
const std::vector<double> &near_speech(); // cached near-end talker

struct eaec_result {
    std::vector<double> echo, near, out;
    int latency; // samples the canceller's output lags its input
    // ERLE in dB over [a, b) seconds: echo energy against what is left of it
    double erle(double a, double b) const;
    // Mean of the 0.25 s ERLE values over [a, b), and their lowest.
    double erle_mean(double a, double b) const;
    double erle_min(double a, double b) const;
    // The near-end talker's level in the output against its own, dB, over
    // [a, b) (only where the output holds little echo).
    double near_db(double a, double b) const;
};

// Runs one scenario through a canceller; latency from eaec_latency.
eaec_result eaec_run_scenario(const eaec_contender &c, const eaec_scenario &s, int latency);

// The samples a canceller's output lags its input (near end alone).
int eaec_latency(const eaec_contender &c);
