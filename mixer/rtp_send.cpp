// Stream transmission.
#include "rtp_send.h"
#include "limcom.h"
#include "mix_tick.h"
#include "mixd_main_ctx.h"
#include "mixd_sync.h"
#include "rt_sys.h"

#include <cstring>
#include <opus/opus.h>
#include <sys/socket.h>

uint32_t opus_enc_rtp_ts;

static_assert(RTP_HDR_SIZE + 5 * 2 * 3 * MIXD_TICK == RTP_PCM_LIMIT,
              "stereo ticks fill a PCM packet exactly");
static_assert(RTP_HDR_SIZE + OPUS_MAX_FRAME_BYTES <= RTP_PACKET_SIZE,
              "one Opus frame fits a packet");

namespace
{

constexpr double same_signal_gain = 0.707946;

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void put_be24(uint8_t *p, int32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

void start_packet(rtp_src *s, uint32_t rtp_ts)
{
    put_be32(s->packet, 0x80000000u | (static_cast<uint32_t>(rtp_src_pt(s)) << 16) | s->rtp_seq);
    put_be32(s->packet + 4, rtp_ts);
    put_be32(s->packet + 8, mixd_ssrc);
    s->packet_data = s->packet + RTP_HDR_SIZE;
    s->packet_nsamples = 0;
}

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
    s->packet_nsamples = frames * OPUS_FRAME;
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

// Encodes the buffered 10 ms and joins the frame to the packet. A frame that
// cannot join (the encoder changed its mode or bandwidth) or one the encoder
// drops ends the packet early, so the frames of a packet always follow one
// another in time. Returns true when a packet is complete.
bool opus_join_frame(rtp_src *s)
{
    const int frames = rtp_src_opus_frames(s);
    uint8_t *frame = s->opus_frames + s->opus_frames_len;
    int n =
        opus_encode_float(s->opus_enc, s->opus_inbuf, OPUS_FRAME, frame, opus_frame_budget(frames));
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
// 10 ms frame. A stream of 10 ms packets sends each frame as a packet of its
// own; longer packets join frames. Returns true when a packet is complete.
bool opus_add(rtp_src *s, const int *c, uint32_t rtp_ts)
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
    if (s->opus_inbuf_avail < OPUS_FRAME * nchn)
        return false;
    s->opus_inbuf_avail = 0;
    OpusEncoder *enc = s->opus_enc;
    if (!enc)
        return false;
    if (s->opus_rp)
        return opus_join_frame(s);
    int room = static_cast<int>(s->packet + RTP_PACKET_SIZE - s->packet_data);
    int n = opus_encode_float(enc, s->opus_inbuf, OPUS_FRAME, s->packet_data, room);
    if (n <= 2)
        return false;
    put_be32(s->packet + 4, s->opus_frame_ts);
    s->packet_data += n;
    s->packet_nsamples += OPUS_FRAME;
    return true;
}

void pcm_add(rtp_src *s, const int *c)
{
    uint8_t *p = s->packet_data;
    if (s->nchn == 2 && c[0] == c[1] && s->gainv[0] == s->gainv[1]) {
        // One signal on both channels.
        float g = static_cast<float>(s->gainv[0] * same_signal_gain) * float_to_int24;
        for (int i = 0; i < MIXD_TICK; i++) {
            int32_t v = float_to_s24(g * mix_out[MIXD_NUM_MIXOUT * i + c[0]]);
            put_be24(p, v);
            put_be24(p + 3, v);
            p += 6;
        }
    } else {
        for (int i = 0; i < MIXD_TICK; i++)
            for (int k = 0; k < s->nchn; k++) {
                put_be24(p, float_to_s24(s->gainv[k] * float_to_int24 *
                                         mix_out[MIXD_NUM_MIXOUT * i + c[k]]));
                p += 3;
            }
    }
    s->packet_data = p;
    s->packet_nsamples += MIXD_TICK;
}

void send_packet(rtp_src *s)
{
    rtp_ep *ep = &s->ep[0];
    rtp_sk *sk = load_pub(&ep->sk);
    if (!sk || ep->sa_dst.sin_family != AF_INET || ep->sa_bind.sin_addr.s_addr == 0xFFFFFFFFu)
        return;
    if (ep->backoff_cnt != 0) {
        if (ep->backoff_cnt == RTP_BACKOFF_ARMED)
            ep->backoff_cnt = __atomic_load_n(&load_level, __ATOMIC_RELAXED);
        else
            ep->backoff_cnt--;
        s->tx_backoff++;
        return;
    }
    if (sk->fd < 0)
        return;
    ssize_t len = s->packet_data - s->packet;
    // Never wait for socket buffer space in the real-time thread.
    long r = rt_sys_sendto(sk->fd, s->packet, static_cast<size_t>(len), MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr *>(&ep->sa_dst), sizeof ep->sa_dst);
    if (r == len)
        ep->tx_pkts++;
    else
        ep->tx_err++;
}

} // namespace

uint8_t rtp_src_pt(const rtp_src *src)
{
    if (src->rtp_pt != RTP_PT_DEFAULT)
        return src->rtp_pt;
    return src->nchn == 1 ? 101 : 96;
}

int rtp_src_opus_frames(const rtp_src *src)
{
    int frames = src->rtp_ptime_samples / OPUS_FRAME;
    return frames < 1 ? 1 : frames > OPUS_MAX_JOINED ? OPUS_MAX_JOINED : frames;
}

void rtp_send(rtp_src *s, uint32_t rtp_ts)
{
    if (s->nchn < 1 || s->nchn > MIXD_SRC_NCHAN)
        return;
    int c[MIXD_SRC_NCHAN] = {s->mix[0], s->nchn == 2 ? s->mix[1] : s->mix[0]};
    for (int k = 0; k < s->nchn; k++)
        if (c[k] < 0 || c[k] >= MIXD_NUM_MIXOUT)
            return;
    // The processed channels come from the limiter, the others (if any)
    // straight from their outputs.
    if (limcom_src_output(s)) {
        c[s->limcom.current_params.ch0] = LIMCOM_OUT_FIRST;
        if (s->nchn == 2)
            c[s->limcom.current_params.ch1] = LIMCOM_OUT_SECOND;
    }
    if (!s->packet_data)
        start_packet(s, rtp_ts);
    bool complete;
    if (s->fmt.payload_format == PAYLOAD_FORMAT_OPUS) {
        complete = opus_add(s, c, rtp_ts);
    } else {
        pcm_add(s, c);
        complete = s->packet_nsamples >= s->rtp_ptime_samples ||
                   s->packet_data >= s->packet + RTP_PCM_LIMIT;
    }
    if (!complete)
        return;
    s->rtp_seq++;
    send_packet(s);
    s->packet_data = nullptr;
}
