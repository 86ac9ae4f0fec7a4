// Transmission: turns one or two mixer outputs into an L24 or Opus RTP
// stream, with the backoff against a preferred sender of the same group.
// Mixing thread only.
#pragma once

#include "records.h"

constexpr int RTP_HDR_SIZE = 12;
constexpr int RTP_PCM_LIMIT = 1452; // a PCM packet is complete at this size
constexpr int OPUS_FRAME = 480;     // samples per Opus frame (10 ms)
constexpr int OPUS_MAX_FRAME_BYTES = 1275;
constexpr int OPUS_MAX_JOINED = 6; // 10 ms frames in a packet of 60 ms

// Local time of the last tick in which an Opus stream started a frame.
extern uint32_t opus_enc_rtp_ts;

void rtp_send(rtp_src *src, uint32_t rtp_ts);

// Payload type sent by a stream.
uint8_t rtp_src_pt(const rtp_src *src);

// 10 ms Opus frames per packet of a stream: its packet time in whole frames,
// 1 to 6.
int rtp_src_opus_frames(const rtp_src *src);
