// The work of one mixing tick: playback and capture through ALSA, transmit,
// and the mix of the 48 inputs through the gain matrix into the 16 outputs.
// Mixing thread only.
#pragma once

#include "records.h"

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

// One tick at local time rtp_ts: transmit and play the previous tick's
// outputs, take the capture block, then do_dsp. catching_up: a later tick of
// the same wake-up follows (see alsa_play48).
void mix_tick_run(uint32_t rtp_ts, bool catching_up = false);

// Float to a 24-bit sample value: scaled, truncated toward zero, clipped to
// the 24-bit range (never wrapped, never an undefined conversion).
inline int32_t float_to_s24(float scaled)
{
    if (!(scaled > -8388608.0f)) // also NaN
        return scaled != scaled ? 0 : -8388608;
    if (scaled > 8388607.0f)
        return 8388607;
    return static_cast<int32_t>(scaled);
}

// Capture channel of a capture flow (the number after "alsa:"); the device
// block is interleaved stereo.
int capture_channel(const rtp_dst *dst);

// The local media time's ring position where a capture flow writes a block.
uint32_t capture_pdly(const rtp_dst *dst);
