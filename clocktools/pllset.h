// pllset: reports the audio PLL, sets its frequency or modulates it with a
// triangle wave. The pieces of the program that the tests drive directly.
#pragma once

#include "pllhw.h"

#include <cstdint>

// The whole program; returns its exit status.
int pllset_main(int argc, char **argv);

// Fout for a one-argument call: an offset in ppm when the argument truncates
// to -999..999, otherwise a frequency in Hz.
float pllset_fout_for(double arg);
// Fout for an offset of `ppm` from the nominal 786432000 Hz.
float pllset_fout_ppm(double ppm);

// Writes the numerator for `fout`. Returns it, or refuses (-1, nothing written)
// when the PLL cannot make that frequency with its DIV_SELECT and DENOM.
int pllset_set(pllhw *hw, const pll_state *st, float fout, std::uint32_t *num);

struct pllset_triangle {
    double range;          // R, ppm
    double period;         // P, s
    double nsteps;         // N, steps between minimum and maximum
    int nperiods;          // K; 2147483647 runs forever
    unsigned long tick_us; // P x 1e6 / (2 N), truncated
    float step;            // P / (2 N), s
};

// Checks and prepares a modulation; -1 with a message on stderr when it
// cannot be honoured (period not above 0, N not above 0, a tick beyond
// range, K beyond int, or +-R outside what the PLL can make).
int pllset_triangle_init(pllset_triangle *tri, const pll_state *st, double r, double p, double n,
                         double k, bool has_k);

// Runs the modulation (forever when K is 2147483647) and returns the periods counted.
int pllset_triangle_run(pllhw *hw, const pll_state *st, const pllset_triangle *tri);
