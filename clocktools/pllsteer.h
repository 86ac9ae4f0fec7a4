// pllsteer: keeps the audio PLL locked to the PTP-disciplined ENET timer.
// The pieces of the program that the tests drive directly.
#pragma once

#include "pllhw.h"

#include <cstdint>

// The whole program; returns its exit status.
int pllsteer_main(int argc, char **argv);

constexpr double STEER_KP = 40.0;
constexpr double STEER_KI = 1.2;
constexpr double STEER_T = 1.0 / 48000;      // sample period, s
constexpr double STEER_HALF_T = 1.0 / 96000; // half a sample period, s
constexpr double STEER_TICK = 1e-9;          // ENET timer tick, s
constexpr double STEER_TICKS_PER_SAMPLE = 20833.333;
constexpr float STEER_NOMINAL_RATIO = 32.768f; // 786432000 / 24000000
constexpr int STEER_CAPTURE_TRIES = 8;         // reads of a capture before the flag counts as stuck

// One slot and the whole System V monitor segment (24584 bytes, little-endian).
struct mon_data_sample {
    double t; // event time within the current second, s
    double e; // phase error, s
    double u; // relative frequency correction
};
struct mon_data {
    std::int32_t wp; // next slot the steering process writes
    std::int32_t pad;
    mon_data_sample samples[1024];
};
constexpr int MON_DATA_SLOTS = 1024;
extern const char *const mon_data_fname;

// Attaches (creating if missing) the monitor segment; NULL when unavailable.
mon_data *mon_data_open();

// The steering process's side of the ring. It keeps its own index (a value in
// the segment may have been written by anyone) and publishes it after the slot.
struct mon_writer {
    mon_data *seg;
    std::int32_t wp;
};
void mon_writer_init(mon_writer *w, mon_data *seg);
void mon_writer_put(mon_writer *w, double t, double e, double u);

// Prints every sample between *rd and the published write index, advancing *rd.
// An index out of range in the segment is ignored. Returns the samples printed.
int mon_data_drain(mon_data *seg, std::int32_t *rd);
// Read index to start from: the current write index, or -1 while it is out of range.
std::int32_t mon_data_start(mon_data *seg);

void run_monitor(mon_data *seg);

void print_error(double t, double e, double u);

// The control loop's state; integ and acc start at 0, first set.
struct steer_state {
    double integ;
    std::uint32_t acc;  // accumulated timer ticks, modulo 1e9
    std::uint32_t prev; // previous capture
    bool first;
    std::uint32_t period; // ENET_ATPER
    bool dryrun;
    pll_state pll;
};
void steer_init(steer_state *st, const pll_state *pll, std::uint32_t period, bool dryrun);

// Waits (1 ms sleeps) for a capture and returns the newest one, clearing the flag.
// A flag that stays set does not make it spin: it returns after a few reads.
std::uint32_t steer_wait_capture(pllhw *hw);

// Position of time t (s) on the 48 kHz sample grid, in (-T/2, T/2].
double steer_phase_error(double t);

// Phase of capture `c` against the sample grid of the first capture. Returns
// false for the first capture, which only sets the reference.
bool steer_phase(steer_state *st, std::uint32_t c, double *t, double *e);

// PI law: returns u and updates the integral.
double steer_pi(steer_state *st, double e);

// Numerator for correction u (the nominal one in dry-run mode), within 0..DENOM-1.
std::uint32_t steer_numerator(const steer_state *st, double u);

// One measurement: wait for a capture, and from the second capture on write the
// new numerator, print (with debug) and record it. Returns true when it steered.
bool steer_event(pllhw *hw, steer_state *st, mon_writer *mon, bool debug);
