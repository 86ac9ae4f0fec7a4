// Limiter-compressors in the mixing tick: one per receive flow, run on the
// flow's ring column, and one per transmit stream, run on the outputs it
// sends. The models themselves are in CG_LimCom/.
#pragma once

#include "records.h"

#include <cstdint>

// Where a stream's limiter outputs wait in mix_out for the stream to read
// them, 16 floats apart like the outputs: the first channel at
// LIMCOM_OUT_FIRST + 16 x i, the second at LIMCOM_OUT_SECOND + 16 x i.
constexpr int LIMCOM_OUT_FIRST = MIXD_NUM_MIXOUT * MIXD_TICK;
constexpr int LIMCOM_OUT_SECOND = LIMCOM_OUT_FIRST + 1;

// Each flow's enabled limiter on its 48 ring values of the tick rtp_ts, in place.
void cg_limcom_run(uint32_t rtp_ts);

// Whether the channels a stream's limiter names (ch0, and ch1 for two
// channels) are channels of the stream. They are configured as 0 to 7.
bool limcom_src_channels_ok(const rtp_src *src);

// The stream's limiter on the outputs of the previous tick, when it is
// enabled and its channels are the stream's.
void cg_limcom_run_src(rtp_src *src);

// With the stream's limiter running: its outputs copied to
// LIMCOM_OUT_FIRST/SECOND and true; else false and nothing changes.
bool limcom_src_output(const rtp_src *src);
