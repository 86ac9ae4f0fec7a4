// Stream transmission.
#include "rtp_send.h"
#include "codec.h"
#include "limcom.h"
#include "mixd_main_ctx.h"
#include "mixd_sync.h"
#include "rt_sys.h"

#include <sys/socket.h>

namespace
{

void start_packet(rtp_src *s, uint32_t rtp_ts)
{
    put_be32(s->packet, 0x80000000u | (static_cast<uint32_t>(rtp_src_pt(s)) << 16) | s->rtp_seq);
    put_be32(s->packet + 4, rtp_ts);
    put_be32(s->packet + 8, mixd_ssrc);
    s->packet_data = s->packet + RTP_HDR_SIZE;
    s->packet_nsamples = 0;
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
    const rtp_codec *codec = rtp_codec_send(s->fmt.payload_format);
    if (!codec->encode(codec, s, c, rtp_ts))
        return;
    s->rtp_seq++;
    send_packet(s);
    s->packet_data = nullptr;
}
