// Opus payloads: decoded with libopus into the ring; sent as 10 ms frames (5
// ms ones for packet times of an odd multiple of 5 ms), one per packet or
// joined by libopus's repacketizer into packets of up to 120 ms.
#pragma once

#include "codec.h"

#include <cstdint>

constexpr int OPUS_FRAME = 480;       // samples per encoded frame (10 ms)
constexpr int OPUS_SHORT_FRAME = 240; // 5 ms, for packets of 5, 15, 25 ... ms
constexpr int OPUS_MAX_PACKET = 5760; // 120 ms, the most one packet carries
constexpr int OPUS_MAX_FRAME_BYTES = 1275;

extern const rtp_codec codec_opus;

// Local time of the last tick in which an Opus stream started a frame: two
// streams never start one in the same tick, which spreads the encoder load.
extern uint32_t opus_enc_rtp_ts;

// Samples per encoded frame of a stream: OPUS_SHORT_FRAME when its packet
// time is an odd multiple of 5 ms, else OPUS_FRAME.
int rtp_src_opus_frame(const rtp_src *src);

// Encoded frames per packet of a stream: its packet time in whole frames, at
// least 1 and at most a packet of 120 ms.
int rtp_src_opus_frames(const rtp_src *src);

// Decodes one Opus packet and writes the flow's samples k of it from at.skip
// to at.skip + at.room - 1 at ring frames at.T + k; returns how many.
int mix_inp_opus(const uint8_t *x, int bytes, const ring_span &at, rtp_dst *dst);
