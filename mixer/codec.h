// Payload formats: one record per format the configuration can name, with the
// operations that turn its payloads into samples of a flow's ring column and a
// tick of mixer outputs into its payloads. Parsing, reception, transmission
// and the crosspoints reach a format only through its record; the table is in
// codec.cpp, the formats beside their operations (codec_pcm, codec_opus).
// docs/extending.md tells how to add one.
#pragma once

#include "records.h"

#include <cstddef>
#include <cstdint>

// Where a payload's samples go in a flow's ring column: sample k at frame
// T + k, for k from skip (the samples before it are already behind the read
// position) up to at most skip + room - 1 (the rest would pass the ring).
struct ring_span {
    uint32_t T;
    int skip;
    int room;
    uint32_t now; // the read position
};

struct rtp_codec {
    const char *name = nullptr;  // encoding name as the configuration writes it, exact case
    const char *alias = nullptr; // a second spelling the configuration may use, or null
    const char *label = nullptr; // how debug lines and messages name the format
    int payload_format = 0;      // its value of rtp_fmt.payload_format
    int bps = 0;                 // bits per sample of a linear PCM format; 0 for any other

    // Packet times a stream of this format can send: the one it sends when
    // the configuration names none, and which ones it can carry (null: any),
    // told in a warning as "<label> packets carry <ptime_rule>".
    int ptime_default_ms = 0;
    bool (*ptime_ok)(long ms) = nullptr;
    const char *ptime_rule = nullptr;

    // Reception, mixing thread. Samples per channel that a payload of bytes
    // (> 0) with nchan channels holds; 0 when it holds none.
    int (*samples)(const rtp_codec *c, const uint8_t *payload, int bytes, int nchan) = nullptr;
    // Writes the payload's samples of the flow's channel (dst->channel_mode)
    // into its ring column at `at`; returns how many it wrote from at.skip
    // on. Null: the format is not received.
    int (*decode)(const rtp_codec *c, rtp_dst *dst, const uint8_t *payload, int bytes, int nchan,
                  const ring_span &at) = nullptr;
    // The format's own concealment of lost samples, for flows with
    // concealment (dst->conceal, conceal.h); null: the generic fill. Two
    // callers: the tick, with `at` the positions due now that received
    // nothing and next null, and reception, with `at` the span of the packets
    // lost just before the packet next (bytes), before that one is decoded
    // (positions before at.skip are behind the read position: a decoder must
    // hear of them all the same). Writes from at.skip on only where nothing
    // was received (conceal_is_received) and marks what it recovered at
    // reception (conceal_recovered); returns how many positions from at.skip
    // on it filled (the tick fills the rest).
    int (*conceal)(const rtp_codec *c, rtp_dst *dst, const ring_span &at, const uint8_t *next,
                   int bytes) = nullptr;

    // Transmission, mixing thread. Adds the tick's 48 samples of each of the
    // stream's channels (channel k from mix_out[16 x i + chan[k]], times
    // s->gainv[k]) to the packet being built at s->packet_data; true when
    // the packet is complete. Null: the format is not sent.
    bool (*encode)(const rtp_codec *c, rtp_src *s, const int *chan, uint32_t rtp_ts) = nullptr;

    // State of a flow (decoder) or a stream (encoder), made in the main
    // context before the flow or stream runs and released once the mixing
    // thread can no longer be in it; kept behind the record's codec_state
    // (Opus, older, keeps its own fields). Null: the format keeps none.
    // flow_open also makes a flow's concealment (conceal_open) when its
    // crosspoint asks for it, and flow_close releases it.
    // flow_open and stream_open say on standard error what they could not
    // make; the flow or stream then runs without it.
    void (*flow_open)(const rtp_codec *c, rtp_dst *dst) = nullptr;
    void (*flow_close)(const rtp_codec *c, rtp_dst *dst) = nullptr;
    void (*stream_open)(const rtp_codec *c, rtp_src *s) = nullptr;
    void (*stream_close)(const rtp_codec *c, rtp_src *s) = nullptr;
    // The stream's encoder settings for debug lines ("" when none).
    void (*stream_info)(const rtp_codec *c, const rtp_src *s, char *buf, size_t len) = nullptr;
    // The packet time in milliseconds the stream really sends, which its
    // announcement tells receivers (a=ptime). Main context.
    int (*packet_ms)(const rtp_codec *c, const rtp_src *s) = nullptr;
};

// The table, null-terminated, in the order warnings list the names.
extern const rtp_codec *const rtp_codecs[];

// The record of an encoding name (name or alias, exact case); null when the
// table holds none.
const rtp_codec *rtp_codec_named(const char *name);

// What receives a flow's packets whose samples have bps bits (0 = not given):
// the format's own codec, or for every format without one linear PCM of that
// sample size, 24 bits when none is given. Null when the table holds no such
// sample size: the packets then write nothing.
const rtp_codec *rtp_codec_recv(int payload_format, int bps);

// What sends a stream of the format: its own codec, or 24-bit linear PCM for
// every format without one.
const rtp_codec *rtp_codec_send(int payload_format);

// "L24", "Opus" or "NDI" for the table's payload formats, "???" otherwise.
const char *payload_format_str(int payload_format);

// Big-endian stores into packets.
inline void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
