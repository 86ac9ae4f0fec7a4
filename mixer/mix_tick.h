// The work of one mixing tick: playback and capture through ALSA, transmit,
// and the mix of the 48 inputs through the gain matrix into the 16 outputs.
// Mixing thread only. The mix itself is in mix_tick_internal.h.
#pragma once

#include "records.h"

// One tick at local time rtp_ts: transmit and play the previous tick's
// outputs, take the capture block, then do_dsp. catching_up: a later tick of
// the same wake-up follows (see alsa_play48).
void mix_tick_run(uint32_t rtp_ts, bool catching_up = false);

// Capture channel of a capture flow (the number after "alsa:"); the device
// block is interleaved stereo.
int capture_channel(const rtp_dst *dst);

// The local media time's ring position where a capture flow writes a block.
uint32_t capture_pdly(const rtp_dst *dst);
