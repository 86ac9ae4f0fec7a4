// The mix of one tick and its dot product, for mix_tick.cpp, its tests and
// its benchmark.
#pragma once

#include "mix_tick.h"

// Dot product of 48 floats in the fixed summation order: eight partial sums
// p0..p7 over a[8m + j] x b[8m + j], combined as
// ((p0 + p4) + (p1 + p5)) + ((p2 + p6) + (p3 + p7)). The vector forms give
// the same float result bit for bit as the scalar reference.
float vector64(const float *a, const float *b, int n);
float vector64_scalar(const float *a, const float *b, int n);
#if defined(__x86_64__)
// do_dsp mixes with AVX when the processor has it (decided at start-up), with
// SSE otherwise.
extern bool vector64_use_avx;
#endif

// Mixes the ring frames rtp_ts .. rtp_ts + 47 into mix_out and clears them.
// Outputs that sum give vector64_scalar's float result, clamped, bit for bit.
void do_dsp(uint32_t rtp_ts);
