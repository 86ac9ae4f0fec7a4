// Opus payloads: decoded with libopus into the ring; sent as 10 ms frames,
// one per packet or joined by libopus's repacketizer into longer packets.
#pragma once

#include "codec.h"

#include <cstdint>

constexpr int OPUS_FRAME = 480;       // samples per encoded frame (10 ms)
constexpr int OPUS_MAX_PACKET = 5760; // 120 ms, the most one packet carries
constexpr int OPUS_MAX_FRAME_BYTES = 1275;
constexpr int OPUS_MAX_JOINED = 6; // 10 ms frames in a packet of 60 ms

extern const rtp_codec codec_opus;

// Local time of the last tick in which an Opus stream started a frame: two
// streams never start one in the same tick, which spreads the encoder load.
extern uint32_t opus_enc_rtp_ts;

// 10 ms Opus frames per packet of a stream: its packet time in whole frames,
// 1 to 6.
int rtp_src_opus_frames(const rtp_src *src);

// Decodes one Opus packet into the flow's column and writes at most `room`
// samples from T.
void mix_inp_opus(const uint8_t *x, int bytes, uint32_t T, rtp_dst *dst, int room);
