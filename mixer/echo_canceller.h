// Echo canceller binding: each receive flow that names a mixer output as echo
// reference runs its input through an echo canceller of the EAEC kit
// (eaec_kit.h), told what that output played. The cancelled signal replaces
// the flow's input before mixing, 480 samples (one kit frame, 10 ms) late.
//
// eaec_lib_init and dst_eaec_setup run in the main context (set-up and
// release, the only places that allocate); eaec_run runs in the mixing thread.
#pragma once

#include "records.h"

#include <cstdint>

// Starts the kit and, with debug, lists its modules.
void eaec_lib_init();

// Releases the flow's canceller, if any, and for a source other than -1 (an
// output index) creates a new one. A canceller that cannot be made leaves the
// flow without one (eaec_source -1).
void dst_eaec_setup(rtp_dst *dst, int source);

// Per tick at local time rtp_ts, for every flow with a canceller: collects
// the reference output's and the flow's 48 samples, hands the kit a frame
// every tenth tick, and puts the last cancelled frame in place of the input.
void eaec_run(uint32_t rtp_ts);

// A float sample as the kit's 16-bit sample: x 32767, truncated toward zero,
// held at the 16-bit limits (NaN gives 0).
int16_t eaec_pcm16(float x);
