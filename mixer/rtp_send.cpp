// Stream transmission.
#include "rtp_send.h"
#include "limcom.h"
#include "mix_tick.h"
#include "mixd_main_ctx.h"
#include "mixd_sync.h"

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

// Takes the tick's samples into the encoder buffer and encodes a whole
// frame. Each frame leaves as a packet of its own: a single Opus frame is a
// valid RTP Opus payload and always fits the packet. Returns true when a
// frame was encoded.
bool opus_add(rtp_src *s, const int *c, uint32_t rtp_ts)
{
    if (s->opus_inbuf_avail == 0) {
        if (rtp_ts == opus_enc_rtp_ts)
            return false; // another stream started a frame in this tick
        opus_enc_rtp_ts = rtp_ts;
        put_be32(s->packet + 4, rtp_ts); // the packet starts with this tick's samples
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
    int room = static_cast<int>(s->packet + RTP_PACKET_SIZE - s->packet_data);
    int n = opus_encode_float(enc, s->opus_inbuf, OPUS_FRAME, s->packet_data, room);
    if (n <= 2)
        return false;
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
    ssize_t r = sendto(sk->fd, s->packet, static_cast<size_t>(len), MSG_DONTWAIT,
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
