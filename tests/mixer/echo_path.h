// A simulated echo path for the echo-canceller tests and benchmark: a
// far-end noise signal, and what a remote device sends back of it, delayed,
// attenuated and with a decaying tail, optionally mixed with near-end speech
// (a tone).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

struct echo_path {
    int delay;                // samples until the echo starts
    std::vector<double> tail; // the echo's taps from the delay on
    std::vector<double> far;  // past far-end samples, twice over (see step)
    size_t n, pos = 0;

    // An echo of gain_lin delayed by delay_samples, followed by alternating,
    // decaying reflections (time constant tau samples) over five time
    // constants: every tap carries energy, as in a real room or line.
    echo_path(int delay_samples, double gain_lin, double tau)
        : delay(delay_samples), n(static_cast<size_t>(delay_samples + 5 * tau + 1))
    {
        int len = static_cast<int>(5 * tau) + 1;
        uint32_t seed = 12345;
        for (int k = 0; k < len; k++) {
            seed = seed * 1664525u + 1013904223u;
            double sign = (seed >> 31) ? 1.0 : -1.0;
            tail.push_back((k == 0 ? 1.0 : 0.2 * sign) * gain_lin * std::exp(-k / tau));
        }
        far.assign(2 * n, 0.0);
    }

    // The echo of one more far-end sample. Each sample is kept at pos and
    // pos + n, so the last n samples lie contiguous from pos + 1 on.
    double step(double x)
    {
        pos = (pos + 1) % n;
        far[pos] = far[pos + n] = x;
        const double *newest = &far[pos + n - static_cast<size_t>(delay)];
        double y = 0.0;
        for (size_t k = 0; k < tail.size(); k++)
            y += tail[k] * newest[-static_cast<std::ptrdiff_t>(k)];
        return y;
    }
};

// Deterministic white noise, uniform in [-amp, amp].
struct noise_source {
    uint32_t state = 1;
    double amp;
    explicit noise_source(double a) : amp(a) {}
    double next()
    {
        state = state * 1103515245u + 12345u;
        return amp * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    }
};

inline int16_t to_pcm16(double x)
{
    double s = x * 32767.0;
    return static_cast<int16_t>(s > 32767.0 ? 32767.0 : (s < -32768.0 ? -32768.0 : s));
}
