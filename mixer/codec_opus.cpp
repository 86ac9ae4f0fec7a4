// Opus: decoding into the input ring, encoding and joining frames, and the
// decoders and encoders of flows and streams.
#include "codec_opus.h"
#include "conceal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <opus/opus.h>

uint32_t opus_enc_rtp_ts;

static_assert(RTP_HDR_SIZE + OPUS_MAX_FRAME_BYTES <= RTP_PACKET_SIZE,
              "one Opus frame fits a packet");

namespace
{

constexpr double downmix_gain = 0.707946; // (L + R) 3 dB down

inline void ring_put(uint32_t t, int idst, float v)
{
    mix_inp_frame(t)[idst] = v;
}

// ---- reception -------------------------------------------------------------------

int opus_samples(const rtp_codec *, const uint8_t *payload, int bytes, int)
{
    return std::max(opus_packet_get_nb_samples(payload, bytes, MIXD_SAMPLERATE), 0);
}

// A packet partly behind the read position is decoded all the same, so that
// the decoder hears every packet in turn; its part inside the window is
// written.
int opus_decode(const rtp_codec *, rtp_dst *dst, const uint8_t *payload, int bytes, int,
                const ring_span &at)
{
    return mix_inp_opus(payload, bytes, at, dst);
}

// How the flow takes its sample from the decoder's frames: the decoded layout
// is the decoder's, whatever the packet carried.
struct opus_take {
    int channels; // the decoder's
    int ch;       // the channel taken; -1: both mixed down
    bool none;    // a channel the decoder does not have: nothing is written
};

opus_take opus_take_of(const rtp_dst *dst)
{
    const int channels = dst->fmt.nchan == 1 ? 1 : 2;
    if (channels == 2 && dst->channel_mode < 0)
        return {channels, -1, false};
    const int ch = std::max(dst->channel_mode, 0);
    return {channels, ch, ch >= channels};
}

inline float opus_sample(const opus_take &t, const float *pcm, int k)
{
    if (t.ch < 0)
        return static_cast<float>((pcm[2 * k] + pcm[2 * k + 1]) * downmix_gain);
    return pcm[k * t.channels + t.ch];
}

// The decoder's own concealment, CONCEAL_CHUNK samples at a time (its
// smallest step); what a chunk holds beyond the positions due waits for the
// next tick, at the positions that follow.
int opus_conceal_due(rtp_dst *dst, conceal_state *c, const ring_span &at)
{
    const opus_take t = opus_take_of(dst);
    if (t.none)
        return 0;
    if (c->chunk_used < c->chunk_len && c->chunk_pos != at.T)
        c->chunk_len = c->chunk_used = 0; // made for other positions
    int k = 0;
    while (k < at.room) {
        if (c->chunk_used >= c->chunk_len) {
            if (c->decoder_concealed + CONCEAL_CHUNK > CONCEAL_MAX)
                break;
            float pcm[CONCEAL_CHUNK * 2];
            const int n = opus_decode_float(dst->opus_dec, nullptr, 0, pcm, CONCEAL_CHUNK, 0);
            if (n <= 0)
                break;
            for (int j = 0; j < n; j++)
                c->chunk[j] = opus_sample(t, pcm, j);
            c->chunk_len = n;
            c->chunk_used = 0;
            c->chunk_pos = at.T + static_cast<uint32_t>(k);
            c->decoder_concealed += n;
        }
        ring_put(at.T + static_cast<uint32_t>(k), dst->index, c->chunk[c->chunk_used++]);
        c->chunk_pos++;
        k++;
    }
    return k;
}

// A packet follows lost ones: what the decoder has not concealed yet of the
// lost span (its end) comes from the packet's in-band FEC where the sender
// put one in, else from the decoder's concealment (libopus decides), before
// the packet itself is decoded. Only whole 2.5 ms steps can be asked for.
int opus_recover(rtp_dst *dst, conceal_state *c, const ring_span &at, const uint8_t *next, int bytes)
{
    const int lost = at.skip + at.room;
    const int missing = lost - c->decoder_concealed;
    const opus_take t = opus_take_of(dst);
    if (t.none || missing < CONCEAL_CHUNK || missing > OPUS_MAX_PACKET || missing % CONCEAL_CHUNK)
        return 0;
    float pcm[OPUS_MAX_PACKET * 2];
    const int n = opus_decode_float(dst->opus_dec, next, bytes, pcm, missing, 1);
    if (n <= 0)
        return 0;
    c->chunk_len = c->chunk_used = 0;
    const int first = lost - missing; // where the recovery begins in the span
    const int from = std::max(first, at.skip);
    int written = 0;
    for (int k = from - first; k < n; k++) {
        const uint32_t pos = at.T + static_cast<uint32_t>(first + k);
        if (conceal_is_received(c, pos))
            continue;
        ring_put(pos, dst->index, opus_sample(t, pcm, k));
        written++;
    }
    if (first + n > from)
        conceal_recovered(c, at.T + static_cast<uint32_t>(from), first + n - from);
    return written;
}

int opus_conceal(const rtp_codec *, rtp_dst *dst, const ring_span &at, const uint8_t *next, int bytes)
{
    conceal_state *c = dst->conceal;
    if (!c || !dst->opus_dec)
        return 0;
    return next ? opus_recover(dst, c, at, next, bytes) : opus_conceal_due(dst, c, at);
}

// ---- transmission ------------------------------------------------------------------

// Bytes one joined frame may take, so that the joined packet (a TOC byte, a
// frame count byte and up to two length bytes per frame besides the frames)
// never exceeds the packet buffer.
int opus_frame_budget(int frames)
{
    int budget = (RTP_PACKET_SIZE - RTP_HDR_SIZE - 2 * frames - 2) / frames;
    return budget < OPUS_MAX_FRAME_BYTES ? budget : OPUS_MAX_FRAME_BYTES;
}

// Writes the frames joined so far as the packet's payload. Returns true when
// there is a packet to send.
bool opus_join_out(rtp_src *s)
{
    if (s->opus_nframes == 0)
        return false;
    int room = static_cast<int>(s->packet + RTP_PACKET_SIZE - s->packet_data);
    opus_int32 n = opus_repacketizer_out(s->opus_rp, s->packet_data, room);
    const int frames = s->opus_nframes;
    s->opus_nframes = 0;
    s->opus_frames_len = 0;
    opus_repacketizer_init(s->opus_rp);
    if (n <= 0)
        return false;
    put_be32(s->packet + 4, s->opus_packet_ts);
    s->packet_data += n;
    s->packet_nsamples = frames * rtp_src_opus_frame(s);
    return true;
}

// Starts the joined frames with the frame at `frame` (n bytes).
void opus_join_first(rtp_src *s, const uint8_t *frame, int n)
{
    memmove(s->opus_frames, frame, static_cast<size_t>(n));
    if (opus_repacketizer_cat(s->opus_rp, s->opus_frames, n) != OPUS_OK)
        return; // a frame the joiner rejects is left out
    s->opus_frames_len = n;
    s->opus_nframes = 1;
    s->opus_packet_ts = s->opus_frame_ts;
}

// Encodes the buffered frame and joins it to the packet. A frame that
// cannot join (the encoder changed its mode or bandwidth) or one the encoder
// drops ends the packet early, so the frames of a packet always follow one
// another in time. Returns true when a packet is complete.
bool opus_join_frame(rtp_src *s)
{
    const int frames = rtp_src_opus_frames(s);
    uint8_t *frame = s->opus_frames + s->opus_frames_len;
    int n = opus_encode_float(s->opus_enc, s->opus_inbuf, rtp_src_opus_frame(s), frame,
                              opus_frame_budget(frames));
    if (n > 2 && s->opus_nframes == 0) {
        opus_join_first(s, frame, n);
        return false;
    }
    if (n > 2 && opus_repacketizer_cat(s->opus_rp, frame, n) == OPUS_OK) {
        s->opus_frames_len += n;
        if (++s->opus_nframes < frames)
            return false;
        return opus_join_out(s);
    }
    bool complete = opus_join_out(s);
    if (n > 2)
        opus_join_first(s, frame, n);
    return complete;
}

// Takes the tick's samples into the encoder buffer and encodes each whole
// frame. A stream of one-frame packets sends each frame as a packet of its
// own; longer packets join frames. Returns true when a packet is complete.
bool opus_encode(const rtp_codec *, rtp_src *s, const int *c, uint32_t rtp_ts)
{
    if (s->opus_inbuf_avail == 0) {
        if (rtp_ts == opus_enc_rtp_ts)
            return false; // another stream started a frame in this tick
        opus_enc_rtp_ts = rtp_ts;
        s->opus_frame_ts = rtp_ts; // the frame starts with this tick's samples
    }
    const int nchn = s->nchn;
    if (s->opus_inbuf_avail + MIXD_TICK * nchn > OPUS_INBUF_FLOATS)
        s->opus_inbuf_avail = 0;
    float *in = s->opus_inbuf + s->opus_inbuf_avail;
    for (int i = 0; i < MIXD_TICK; i++)
        for (int k = 0; k < nchn; k++)
            *in++ = mix_out[MIXD_NUM_MIXOUT * i + c[k]] * s->gainv[k];
    s->opus_inbuf_avail += MIXD_TICK * nchn;
    const int frame = rtp_src_opus_frame(s);
    if (s->opus_inbuf_avail < frame * nchn)
        return false;
    s->opus_inbuf_avail = 0;
    OpusEncoder *enc = s->opus_enc;
    if (!enc)
        return false;
    if (s->opus_rp)
        return opus_join_frame(s);
    int room = static_cast<int>(s->packet + RTP_PACKET_SIZE - s->packet_data);
    int n = opus_encode_float(enc, s->opus_inbuf, frame, s->packet_data, room);
    if (n <= 2)
        return false;
    put_be32(s->packet + 4, s->opus_frame_ts);
    s->packet_data += n;
    s->packet_nsamples += frame;
    return true;
}

// One Opus packet carries up to 120 ms: every whole multiple of 5 ms (frames
// of 10 ms, or of 5 ms for the odd multiples, joined) up to that.
bool opus_ptime_ok(long ms)
{
    return ms >= 5 && ms <= 120 && ms % 5 == 0;
}

// ---- decoders and encoders -------------------------------------------------------------

int opus_channels(int nchan)
{
    return nchan == 1 ? 1 : 2;
}

void opus_flow_open(const rtp_codec *, rtp_dst *dst)
{
    int err = 0;
    dst->opus_dec = opus_decoder_create(MIXD_SAMPLERATE, opus_channels(dst->fmt.nchan), &err);
    if (!dst->opus_dec)
        fprintf(stderr, "mixd: opus_decoder_create: %s\n", opus_strerror(err));
    if (dst->plc)
        conceal_open(dst);
}

void opus_flow_close(const rtp_codec *, rtp_dst *dst)
{
    if (dst->opus_dec)
        opus_decoder_destroy(dst->opus_dec);
    dst->opus_dec = nullptr;
    conceal_close(dst);
}

// Encoder settings: speech at complexity 2, constant bitrate with cbr, the
// bitrate when given. Longer packets join frames; the joiner is made here, as
// the mixing thread allocates nothing.
void opus_stream_open(const rtp_codec *, rtp_src *s)
{
    int err = 0;
    s->opus_enc =
        opus_encoder_create(MIXD_SAMPLERATE, opus_channels(s->nchn), OPUS_APPLICATION_VOIP, &err);
    if (!s->opus_enc) {
        fprintf(stderr, "mixd: opus_encoder_create: %s\n", opus_strerror(err));
        return;
    }
    opus_encoder_ctl(s->opus_enc, OPUS_SET_COMPLEXITY(2));
    if (s->cbr)
        opus_encoder_ctl(s->opus_enc, OPUS_SET_VBR(0));
    if (s->bitrate)
        opus_encoder_ctl(s->opus_enc, OPUS_SET_BITRATE(s->bitrate));
    if (rtp_src_opus_frames(s) > 1) {
        s->opus_rp = opus_repacketizer_create();
        if (!s->opus_rp)
            fprintf(stderr, "mixd: opus_repacketizer_create failed, one frame per packet\n");
    }
}

void opus_stream_close(const rtp_codec *, rtp_src *s)
{
    if (s->opus_enc)
        opus_encoder_destroy(s->opus_enc);
    if (s->opus_rp)
        opus_repacketizer_destroy(s->opus_rp);
    s->opus_enc = nullptr;
    s->opus_rp = nullptr;
}

// Frames are joined only when the joiner could be made.
int opus_packet_ms(const rtp_codec *, const rtp_src *s)
{
    const int frames = s->opus_rp ? rtp_src_opus_frames(s) : 1;
    return frames * rtp_src_opus_frame(s) * 1000 / MIXD_SAMPLERATE;
}

void opus_stream_info(const rtp_codec *, const rtp_src *s, char *buf, size_t len)
{
    buf[0] = 0;
    if (!s->opus_enc)
        return;
    opus_int32 br = 0, vbr = 0, cx = 0, fec = 0, pred = 0;
    opus_encoder_ctl(s->opus_enc, OPUS_GET_BITRATE(&br));
    opus_encoder_ctl(s->opus_enc, OPUS_GET_VBR(&vbr));
    opus_encoder_ctl(s->opus_enc, OPUS_GET_COMPLEXITY(&cx));
    opus_encoder_ctl(s->opus_enc, OPUS_GET_INBAND_FEC(&fec));
    opus_encoder_ctl(s->opus_enc, OPUS_GET_PREDICTION_DISABLED(&pred));
    snprintf(buf, len, "(%d%cBR Complexity:%d FEC:%c Prediction:%c)", br, vbr ? 'V' : 'C', cx,
             fec ? 'y' : 'n', pred ? 'n' : 'y');
}

} // namespace

int mix_inp_opus(const uint8_t *x, int bytes, const ring_span &at, rtp_dst *dst)
{
    OpusDecoder *dec = dst->opus_dec;
    if (!dec || bytes <= 0)
        return 0;
    int channels = opus_packet_get_nb_channels(x);
    if (channels != 1 && channels != 2)
        return 0;
    float pcm[OPUS_MAX_PACKET * 2];
    int n = opus_decode_float(dec, x, bytes, pcm, OPUS_MAX_PACKET, 0);
    if (n < 0)
        return 0;
    if (conceal_state *c = dst->conceal) { // the decoder goes on from this packet
        c->decoder_concealed = 0;
        c->chunk_len = c->chunk_used = 0;
    }
    const opus_take t = opus_take_of(dst);
    const int end = std::min(n, at.skip + at.room);
    if (t.none || end <= at.skip)
        return 0;
    for (int k = at.skip; k < end; k++)
        ring_put(at.T + static_cast<uint32_t>(k), dst->index, opus_sample(t, pcm, k));
    return end - at.skip;
}

int rtp_src_opus_frame(const rtp_src *src)
{
    return src->rtp_ptime_samples % OPUS_FRAME == OPUS_SHORT_FRAME ? OPUS_SHORT_FRAME : OPUS_FRAME;
}

int rtp_src_opus_frames(const rtp_src *src)
{
    const int frame = rtp_src_opus_frame(src);
    const int frames = src->rtp_ptime_samples / frame;
    return frames < 1 ? 1 : frames > OPUS_MAX_PACKET / frame ? OPUS_MAX_PACKET / frame : frames;
}

const rtp_codec codec_opus = {
    .name = "opus",
    .label = "Opus",
    .payload_format = PAYLOAD_FORMAT_OPUS,
    .ptime_default_ms = 10,
    .ptime_ok = opus_ptime_ok,
    .ptime_rule = "5 to 120 ms in steps of 5 ms",
    .samples = opus_samples,
    .decode = opus_decode,
    .conceal = opus_conceal,
    .encode = opus_encode,
    .flow_open = opus_flow_open,
    .flow_close = opus_flow_close,
    .stream_open = opus_stream_open,
    .stream_close = opus_stream_close,
    .stream_info = opus_stream_info,
    .packet_ms = opus_packet_ms,
};
