// Linear PCM payloads, L24 and L16: big-endian two's complement samples,
// interleaved by channel. Streams of any format without a codec of its own
// are sent as L24.
#pragma once

#include "codec.h"

#include <cstdint>

constexpr int RTP_PCM_LIMIT = 1452; // a PCM packet is complete at this size

// The converters write samples 0 .. n-1 of the payload to ring frames T + k
// of column idst; a sample whose bytes are not all inside the payload is not
// read. x is the first byte of the wanted channel, num_chan the stream's.
void mix_inp_S16_n(const uint8_t *x, int bytes, uint32_t T, int idst, int num_chan);
void mix_inp_S24_n(const uint8_t *x, int bytes, uint32_t T, int idst, int num_chan);
// Both channels of a two-channel 24-bit stream into one column, 3 dB down.
void mix_inp_S24_2_downmix(const uint8_t *x, int bytes, uint32_t T, int idst);

// A PCM format: its record and the converters it reads with.
struct pcm_codec {
    rtp_codec ops;
    void (*convert)(const uint8_t *x, int bytes, uint32_t T, int idst, int num_chan) = nullptr;
    // A two-channel stream into a flow that mixes it down; null: channel 0.
    void (*downmix)(const uint8_t *x, int bytes, uint32_t T, int idst) = nullptr;
};

extern const pcm_codec codec_l24;
extern const pcm_codec codec_l16;
