// Echo canceller binding: each receive flow that names a mixer output as echo
// reference runs its input through an echo canceller of the EAEC kit
// (eaec_kit.h), told what that output played. The cancelled signal replaces
// the flow's input before mixing.
//
// The flow's input and the reference are gathered tick by tick into frames
// of 480 samples (10 ms). At the frame's end the binding hands it to the
// echo cancellers' worker thread (eaec_worker.h) and takes back the frame it
// handed over ten ticks before, cancelled, which then replaces the input of
// the next ten ticks: a cancelled flow is EAEC_DELAY samples (20 ms, plus the
// kit's own delay) late, and a result the worker has not finished in those
// ten ticks is silence. Each flow's frame boundary falls on its own tick
// (flow index modulo 10), so the frames of many flows spread over the ticks.
//
// eaec_lib_init and dst_eaec_setup run in the main context (set-up and
// release, the only places that allocate); eaec_run runs in the mixing thread.
#pragma once

#include "records.h"

#include <cstdint>

// Samples a cancelled flow lags its input, besides the kit's own delay: the
// frame being gathered and the frame the worker has.
constexpr int EAEC_DELAY = 2 * EAEC_FRAME;

// eaec_pos of a new canceller until its first tick places its frame boundary.
constexpr int EAEC_POS_UNALIGNED = -1;

// Starts the kit and, with debug, lists its modules.
void eaec_lib_init();

// Releases the flow's canceller, if any, and for a source other than -1 (an
// output index) creates a new one. A canceller that cannot be made leaves the
// flow without one (eaec_source -1).
void dst_eaec_setup(rtp_dst *dst, int source);

// Per tick at local time rtp_ts, for every flow with a canceller: collects
// the reference output's and the flow's 48 samples, exchanges frames with the
// worker every tenth tick, and puts the cancelled frame in place of the input.
void eaec_run(uint32_t rtp_ts);

// A float sample as the kit's 16-bit sample: x 32767, truncated toward zero,
// held at the 16-bit limits (NaN gives 0).
int16_t eaec_pcm16(float x);
