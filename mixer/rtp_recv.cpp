// Stream reception and the playout timeline.
#include "rtp_recv.h"
#include "mixd_main_ctx.h"
#include "mixd_rtlog.h"
#include "mixd_sync.h"
#include "rt_sys.h"
#include "rtp_sk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <opus/opus.h>
#include <sys/socket.h>

namespace
{

constexpr double downmix_gain = 0.707946;
constexpr int opus_max_frames = 5760;

inline int32_t be24(const uint8_t *p)
{
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                                (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8)) >>
           8;
}

inline int16_t be16(const uint8_t *p)
{
    return static_cast<int16_t>((p[0] << 8) | p[1]);
}

inline void ring_put(uint32_t t, int idst, float v)
{
    mix_inp_frame(t)[idst] = v;
}

} // namespace

// Only a valid RTP datagram (not RTCP, not garbage) may silence a stream.
void rtp_backoff_rule(rtp_ep *ep, const uint8_t *p, int l, uint32_t src_h)
{
    rtp_hdr h;
    if (rtp_hdr_parse(p, l, &h) < 0 || (h.pt >= 64 && h.pt <= 95))
        return;
    // This device's own packets come back through the multicast loop; they
    // must not keep its backoff running.
    if (src_h == ep->if_addr_h && h.ssrc == mixd_ssrc)
        return;
    if (ep->backoff_cnt != 0) {
        ep->backoff_cnt = RTP_BACKOFF_ARMED;
        return;
    }
    if (src_h < ep->if_addr_h)
        ep->backoff_cnt = RTP_BACKOFF_ARMED;
    else if (src_h == ep->if_addr_h && l >= 32 && h.ssrc < mixd_ssrc)
        ep->backoff_cnt = RTP_BACKOFF_ARMED;
}

namespace
{

// A source-specific endpoint hears only its source, even when another flow of
// the same group has joined another source on the shared socket.
inline bool sender_ok(const rtp_ep *ep, in_addr_t from)
{
    return ep->ssm_src.s_addr == 0 || ep->ssm_src.s_addr == from;
}

struct recv_batch {
    uint8_t data[RTP_RECV_BATCH][RTP_RECV_BUFSIZE];
    uint8_t ctl[RTP_RECV_BATCH][RTP_RECV_CTLSIZE];
    sockaddr_in from[RTP_RECV_BATCH];
    iovec iov[RTP_RECV_BATCH];
    mmsghdr msgs[RTP_RECV_BATCH];
};

in_addr_t pktinfo_dst(msghdr *mh)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(mh); c; c = CMSG_NXTHDR(mh, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo pi;
            memcpy(&pi, CMSG_DATA(c), sizeof pi);
            return pi.ipi_addr.s_addr;
        }
    }
    return 0xFFFFFFFFu;
}

void dispatch(rtp_sk *sk, const uint8_t *p, int l, in_addr_t ip_dst, in_addr_t from, uint32_t now,
              uint32_t behind)
{
    list_head *bucket = rtp_sk_ep_list(sk, ip_dst);
    uint32_t from_h = ntohl(from);
    for (list_head *n = load_pub(&bucket->next); n != bucket; n = load_pub(&n->next)) {
        rtp_ep *ep = list_entry(n, rtp_ep, rtp_sk_ep_list);
        if (ep->sa_dst.sin_addr.s_addr != ip_dst)
            continue;
        if (ep->dst && sender_ok(ep, from))
            rtp_ep_recv_packet(ep, p, l, now, behind);
        rtp_backoff_rule(ep, p, l, from_h);
    }
    if (in_addr_is_mcast(ip_dst))
        return;
    bucket = rtp_sk_ep_list(sk, 0);
    for (list_head *n = load_pub(&bucket->next); n != bucket; n = load_pub(&n->next)) {
        rtp_ep *ep = list_entry(n, rtp_ep, rtp_sk_ep_list);
        if (ep->sa_dst.sin_addr.s_addr == 0 && ep->dst)
            rtp_ep_recv_packet(ep, p, l, now, behind);
    }
}

} // namespace

int rtp_hdr_parse(const uint8_t *p, int l, rtp_hdr *h)
{
    if (l < 12 || (p[0] >> 6) != 2)
        return -1;
    h->pt = p[1] & 0x7F;
    h->marker = p[1] >> 7;
    h->seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
    h->ts = (static_cast<uint32_t>(p[4]) << 24) | (static_cast<uint32_t>(p[5]) << 16) |
            (static_cast<uint32_t>(p[6]) << 8) | p[7];
    h->ssrc = (static_cast<uint32_t>(p[8]) << 24) | (static_cast<uint32_t>(p[9]) << 16) |
              (static_cast<uint32_t>(p[10]) << 8) | p[11];
    int off = 12 + 4 * (p[0] & 0x0F);
    if (p[0] & 0x10) {
        if (off + 4 > l)
            return -1;
        off += 4 + 4 * ((p[off + 2] << 8) | p[off + 3]);
    }
    if (off > l)
        return -1;
    int payload = l - off;
    if (p[0] & 0x20) { // padding: its count is the last byte and includes itself
        int pad = p[l - 1];
        if (pad == 0 || pad > payload)
            return -1;
        payload -= pad;
    }
    h->offset = off;
    h->payload = payload;
    return 0;
}

int pdly_auto(int ptime_samples)
{
    long d = ptime_samples <= MIXD_TICK ? 144 : 1440;
    return static_cast<int>(std::max(pdly_samples_min, d));
}

void mix_inp_S16_n(const uint8_t *x, int bytes, uint32_t T, int idst, int num_chan)
{
    const int step = num_chan * 2;
    for (int pos = 0, k = 0; pos + 2 <= bytes; pos += step, k++)
        ring_put(T + static_cast<uint32_t>(k), idst, be16(x + pos) * int16_to_float);
}

void mix_inp_S24_n(const uint8_t *x, int bytes, uint32_t T, int idst, int num_chan)
{
    const int step = num_chan * 3;
    for (int pos = 0, k = 0; pos + 3 <= bytes; pos += step, k++)
        ring_put(T + static_cast<uint32_t>(k), idst,
                 static_cast<float>(be24(x + pos)) * int24_to_float);
}

void mix_inp_S24_2_downmix(const uint8_t *x, int bytes, uint32_t T, int idst)
{
    for (int pos = 0, k = 0; pos + 6 <= bytes; pos += 6, k++) {
        float sum = static_cast<float>(be24(x + pos) + be24(x + pos + 3)) * int24_to_float;
        ring_put(T + static_cast<uint32_t>(k), idst, static_cast<float>(sum * downmix_gain));
    }
}

void mix_inp_opus(const uint8_t *x, int bytes, uint32_t T, rtp_dst *dst, int room)
{
    OpusDecoder *dec = dst->opus_dec;
    if (!dec || bytes <= 0)
        return;
    int channels = opus_packet_get_nb_channels(x);
    if (channels != 1 && channels != 2)
        return;
    float pcm[opus_max_frames * 2];
    int n = opus_decode_float(dec, x, bytes, pcm, opus_max_frames, 0);
    if (n < 0)
        return;
    n = std::min(n, room);
    // The decoded layout is the decoder's, whatever the packet carried.
    const int dec_channels = dst->fmt.nchan == 1 ? 1 : 2;
    const int idst = dst->index;
    if (dec_channels == 2 && dst->channel_mode < 0) {
        for (int k = 0; k < n; k++)
            ring_put(T + static_cast<uint32_t>(k), idst,
                     static_cast<float>((pcm[2 * k] + pcm[2 * k + 1]) * downmix_gain));
        return;
    }
    int ch = std::max(dst->channel_mode, 0);
    if (ch >= dec_channels)
        return;
    for (int k = 0; k < n; k++)
        ring_put(T + static_cast<uint32_t>(k), idst, pcm[k * dec_channels + ch]);
}

int packet_samples(const rtp_dst *dst, const uint8_t *payload, int bytes, int nchan, int bps)
{
    if (bytes <= 0)
        return 0;
    if (dst->fmt.payload_format == PAYLOAD_FORMAT_OPUS)
        return std::max(opus_packet_get_nb_samples(payload, bytes, MIXD_SAMPLERATE), 0);
    return bytes / (nchan * bps / 8);
}

void rtp_ep_recv_packet(rtp_ep *ep, const uint8_t *packet, int l, uint32_t now, uint32_t behind)
{
    rtp_dst *dst = ep->dst;
    rtp_hdr h;
    if (!dst || rtp_hdr_parse(packet, l, &h) < 0)
        return;
    if (h.pt >= 64 && h.pt <= 95)
        return; // RTCP on the RTP port
    int nchan = dst->fmt.nchan, bps = dst->fmt.bps;
    if (nchan == 0) {
        const sonabus_rtpmap_entry *e = sonabus_rtpmap_default_get(h.pt);
        nchan = e->channels;
        bps = e->bits_per_sample;
    }
    if (nchan < 1 || nchan > MIXD_MAX_NCHAN)
        nchan = 2;
    if (bps != 16)
        bps = 24;

    ep->rx_count++;
    const int len = packet_samples(dst, packet + h.offset, h.payload, nchan, bps);
    // Some senders mark every packet: a marked packet that continues the
    // sequence and the timeline is no restart.
    const bool continues =
        ep->rtp_run && h.seq == static_cast<uint16_t>(ep->rtp_seq0 + 1) && h.ts == ep->rtp_ts_next;
    if (h.marker && !continues) {
        ep->run = 0;
        ep->ptime_samples = 0;
        ep->rx_srst++;
        ep->rtp_run = 1;
    } else if (!ep->rtp_run) {
        ep->rx_srst++;
        ep->rtp_run = 1;
    } else {
        uint16_t u = static_cast<uint16_t>(h.seq - ep->rtp_seq0 - 1);
        if (u == 0) {
            ep->rx_good++;
        } else if (u > 65023) {
            ep->rx_seqe++;
            ep->rx_dupl++;
            return;
        } else {
            ep->rx_seqe++;
            ep->rx_drop += u;
        }
    }
    ep->rtp_seq0 = h.seq;
    ep->rtp_ts0 = h.ts;
    ep->rtp_ts_next = h.ts + static_cast<uint32_t>(len);
    // The first packet of a stream (or of a restart) is not played; the
    // longest packet since then sizes the automatic delay and the tolerance.
    const bool first = ep->ptime_samples == 0;
    const int ptime = std::max(ep->ptime_samples, len);
    ep->ptime_samples = ptime;
    if (first || len == 0)
        return;

    const int pdly =
        static_cast<int32_t>(dst->pdly) > 0 ? static_cast<int>(dst->pdly) : pdly_auto(ptime);
    // The packet's own length places it: senders may cut a stream into
    // packets of varying size.
    uint32_t A = h.ts - ep->synt;
    int32_t d = static_cast<int32_t>(now - static_cast<uint32_t>(len) - A);
    // Later than the tolerance, or so late that its first sample is behind
    // the read position: a delay below the tolerance would otherwise leave a
    // stream whose packets all come that late silent for good, never late
    // enough to be resynchronised.
    const int64_t tolerance =
        std::min<int64_t>(static_cast<int64_t>(pdly_samples_min) + std::max(ptime, MIXD_TICK),
                          static_cast<int64_t>(pdly) - len);
    if (static_cast<int64_t>(d) > tolerance) {
        if (now - ep->buf_full_ts > RTP_LATE_RESYNC)
            ep->run = 0;
    } else {
        ep->buf_full_ts = now;
        // A late wake-up drains the packets that came while it slept:
        // against its first tick the newest of them look early, yet they
        // are on time for the newest tick. Only a packet early for that one
        // moves the timeline, and the timeline is set against it, so a
        // wake-up's lateness never becomes playout delay.
        if (static_cast<int64_t>(d) + behind < 0)
            ep->run = 0;
    }
    if (!ep->run) {
        ep->synt = h.ts + static_cast<uint32_t>(len) - (now + behind);
        ep->rx_reset++;
        A = h.ts - ep->synt;
    }
    uint32_t T = A + static_cast<uint32_t>(pdly);

    // Only positions inside the ring's window [now, now + 8192) are written:
    // a position behind now would be heard a whole ring later, one beyond the
    // window would land on a frame still to be played.
    uint32_t ahead = T - now;
    int skip = 0, room = MIX_INP_FRAMES;
    if (ahead >= static_cast<uint32_t>(MIX_INP_FRAMES)) {
        ep->rx_late++;
        int32_t off = static_cast<int32_t>(ahead);
        if (off >= 0 || off <= -MIX_INP_FRAMES) {
            ep->run = 1;
            return;
        }
        skip = -off; // the packet's tail may still be ahead of now
    }
    room = MIX_INP_FRAMES - static_cast<int>(ahead + static_cast<uint32_t>(skip));
    const uint8_t *payload = packet + h.offset;
    int bytes = h.payload;
    const int idst = dst->index;
    if (dst->fmt.payload_format == PAYLOAD_FORMAT_OPUS) {
        if (skip == 0)
            mix_inp_opus(payload, bytes, T, dst, room);
    } else {
        int frame_bytes = nchan * bps / 8;
        int64_t skip_bytes = static_cast<int64_t>(skip) * frame_bytes;
        if (skip_bytes >= bytes) {
            ep->run = 1;
            return;
        }
        payload += skip_bytes;
        bytes -= static_cast<int>(skip_bytes);
        bytes =
            static_cast<int>(std::min<int64_t>(bytes, static_cast<int64_t>(room) * frame_bytes));
        uint32_t T0 = T + static_cast<uint32_t>(skip);
        int mode = dst->channel_mode;
        if (mode < 0 && bps == 24 && nchan == 2)
            mix_inp_S24_2_downmix(payload, bytes, T0, idst);
        else {
            if (mode < 0)
                mode = 0;
            if (mode < nchan) {
                if (bps == 16)
                    mix_inp_S16_n(payload + mode * 2, bytes - mode * 2, T0, idst, nchan);
                else
                    mix_inp_S24_n(payload + mode * 3, bytes - mode * 3, T0, idst, nchan);
            }
        }
    }
    if (skip == 0) {
        float sample = mix_inp_frame(T)[idst];
        dst->vox_sample = sample;
        if (sample > dst->stats_audio_sample)
            dst->stats_audio_sample = sample;
    }
    ep->run = 1;
}

void rtp_sk_recvm(rtp_sk *sk, uint32_t now, uint32_t behind)
{
    recv_batch b; // on the mixing thread's large stack
    for (int i = 0; i < RTP_RECV_BATCH; i++) {
        b.iov[i] = {b.data[i], RTP_RECV_BUFSIZE};
        msghdr &mh = b.msgs[i].msg_hdr;
        mh.msg_name = &b.from[i];
        mh.msg_namelen = sizeof b.from[i];
        mh.msg_iov = &b.iov[i];
        mh.msg_iovlen = 1;
        mh.msg_control = b.ctl[i];
        mh.msg_controllen = RTP_RECV_CTLSIZE;
        mh.msg_flags = 0;
        b.msgs[i].msg_len = 0;
    }
    long n = rt_sys_recvmmsg(sk->fd, b.msgs, RTP_RECV_BATCH, MSG_DONTWAIT);
    if (n < 0) {
        if (n != -EAGAIN)
            rt_perror("mixd: rtp_recvm", static_cast<int>(-n));
        return;
    }
    for (int i = 0; i < n; i++) {
        msghdr &mh = b.msgs[i].msg_hdr;
        in_addr_t from = mh.msg_namelen >= sizeof(sockaddr_in) ? b.from[i].sin_addr.s_addr : 0;
        int len = static_cast<int>(std::min<unsigned>(b.msgs[i].msg_len, RTP_RECV_BUFSIZE));
        dispatch(sk, b.data[i], len, pktinfo_dst(&mh), from, now, behind);
    }
}
