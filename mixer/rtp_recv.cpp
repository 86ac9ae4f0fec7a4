// Stream reception and the playout timeline.
#include "codec.h"
#include "conceal.h"
#include "mixd_main_ctx.h"
#include "mixd_rtlog.h"
#include "mixd_sync.h"
#include "rt_sys.h"
#include "rtp_recv_internal.h"
#include "rtp_sk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace
{

constexpr uint32_t RTP_LATE_RESYNC = 119999; // samples (2.5 s) of lateness before a resync

// Header of one RTP datagram, checked against its length.
struct rtp_hdr {
    int pt;
    int marker;
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc;
    int offset;  // first payload byte
    int payload; // payload bytes, padding excluded
};

// 0 when the datagram holds a complete RTP version 2 header (CSRC list,
// extension and padding inside the datagram), else -1.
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

// ---- the steps of one datagram ------------------------------------------------------

namespace
{

// One datagram on its way through the steps.
struct rx_packet {
    rtp_hdr h;
    const uint8_t *payload;
    const rtp_codec *codec; // null: a sample size no codec holds, nothing is written
    int nchan;              // channels in the stream
    int len;                // samples per channel
    int lost;               // packets missing just before this one (0: in sequence)
    int32_t gap;            // their samples, by the timestamps
    bool reordered;         // older than the last packet accepted, not received before
    ring_span at;           // where its samples go
};

// Channels and codec, from the flow's format or else from the payload type.
void rx_layout(const rtp_dst *dst, rx_packet *p)
{
    int nchan = dst->fmt.nchan, bps = dst->fmt.bps;
    if (nchan == 0) {
        const sonabus_rtpmap_entry *e = sonabus_rtpmap_default_get(p->h.pt);
        nchan = e->channels;
        bps = e->bits_per_sample;
    }
    if (nchan < 1 || nchan > MIXD_MAX_NCHAN)
        nchan = 2;
    p->nchan = nchan;
    p->codec = rtp_codec_recv(dst->fmt.payload_format, bps);
    p->len = p->codec && p->h.payload > 0
                 ? p->codec->samples(p->codec, p->payload, p->h.payload, nchan)
                 : 0;
}

constexpr int RTP_SEEN = 64; // sequence numbers the reorder window remembers

// The stream starts afresh: every older sequence number counts as received,
// so nothing of what came before the start is played as reordered.
void rx_start(rtp_ep *ep)
{
    ep->rx_srst++;
    ep->rtp_run = 1;
    ep->rtp_seen = ~uint64_t{0};
    playout_restart(ep);
}

// A packet older than the last one accepted: a repeat (counted, dropped),
// unless the reorder window says it never came; then it is played in its
// place (true).
bool rx_older(rtp_ep *ep, rx_packet *p)
{
    const uint16_t back = static_cast<uint16_t>(ep->rtp_seq0 - p->h.seq);
    if (back >= RTP_SEEN || ((ep->rtp_seen >> back) & 1)) {
        ep->rx_seqe++;
        ep->rx_dupl++;
        return false;
    }
    ep->rtp_seen |= uint64_t{1} << back;
    p->reordered = true;
    return ep->run && ep->ptime_samples != 0 && p->len != 0;
}

// Sequence step: counts the packet and follows the sequence numbers (marker,
// first packet, in sequence, older, gap). False when it is not played: a
// repeat, which changes no state; the first packet of a stream or of a
// restart, which only starts the count of its packet times; a packet without
// samples. An older packet that never came before is played without
// changing the sequence state.
bool rx_sequence(rtp_ep *ep, rx_packet *p)
{
    const rtp_hdr &h = p->h;
    ep->rx_count++;
    // Some senders mark every packet: a marked packet that continues the
    // sequence and the timeline is no restart.
    const bool continues =
        ep->rtp_run && h.seq == static_cast<uint16_t>(ep->rtp_seq0 + 1) && h.ts == ep->rtp_ts_next;
    if (h.marker && !continues) {
        ep->run = 0;
        ep->ptime_samples = 0;
        rx_start(ep);
    } else if (!ep->rtp_run) {
        rx_start(ep);
    } else {
        uint16_t u = static_cast<uint16_t>(h.seq - ep->rtp_seq0 - 1);
        if (u > 65023) // the last sequence number or one of the 511 before it
            return rx_older(ep, p);
        if (u == 0) {
            ep->rx_good++;
        } else {
            ep->rx_seqe++;
            ep->rx_drop += u;
            p->lost = u;
            p->gap = static_cast<int32_t>(h.ts - ep->rtp_ts_next);
        }
        ep->rtp_seen = u + 1 >= RTP_SEEN ? 1 : (ep->rtp_seen << (u + 1)) | 1;
    }
    ep->rtp_seq0 = h.seq;
    ep->rtp_ts0 = h.ts;
    ep->rtp_ts_next = h.ts + static_cast<uint32_t>(p->len);
    // The longest packet since the (re)start sizes the automatic delay and
    // the tolerance.
    const bool first = ep->ptime_samples == 0;
    ep->ptime_samples = std::max(ep->ptime_samples, p->len);
    return !first && p->len != 0;
}

// Only positions inside the ring's window [now, now + 8192) are written: a
// position behind now would be heard a whole ring later, one beyond the
// window would land on a frame still to be played. A packet whose start is
// behind now counts as late; its tail may still be written.
bool rx_window(rtp_ep *ep, uint32_t T, uint32_t now, ring_span *at)
{
    uint32_t ahead = T - now;
    int skip = 0;
    if (ahead >= static_cast<uint32_t>(MIX_INP_FRAMES)) {
        ep->rx_late++;
        int32_t off = static_cast<int32_t>(ahead);
        if (off >= 0 || off <= -MIX_INP_FRAMES)
            return false;
        skip = -off;
    }
    *at = {T, skip, MIX_INP_FRAMES - static_cast<int>(ahead + static_cast<uint32_t>(skip)), now};
    return true;
}

// Placement step: the packet's ring position on the flow's timeline, a
// playout delay after its own place. The packet's own length places it:
// senders may cut a stream into packets of varying size. A packet outside the
// tolerance resynchronises the timeline (at once when early, after 2.5 s of
// lateness when late); an older packet played in its place moves nothing.
// The playout delay follows the packets' lateness (playout.h). False when no
// sample of it lies inside the ring's window.
bool rx_place(rtp_ep *ep, rtp_dst *dst, rx_packet *p, uint32_t now, uint32_t behind)
{
    const int len = p->len, ptime = ep->ptime_samples;
    int32_t pdly = playout_delay(ep, dst);
    uint32_t A = p->h.ts - ep->synt;
    int32_t d = static_cast<int32_t>(now - static_cast<uint32_t>(len) - A);
    // Later than the tolerance, or so late that its first sample is behind
    // the read position: a delay below the tolerance would otherwise leave a
    // stream whose packets all come that late silent for good, never late
    // enough to be resynchronised.
    const int64_t tolerance =
        std::min<int64_t>(static_cast<int64_t>(pdly_samples_min) + std::max(ptime, MIXD_TICK),
                          static_cast<int64_t>(pdly) - len);
    const bool late = static_cast<int64_t>(d) > tolerance;
    if (p->reordered) {
        // an older packet tells nothing new about the timeline
    } else if (late) {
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
        const uint32_t synt = p->h.ts + static_cast<uint32_t>(len) - (now + behind);
        if (ep->playout.timeline)
            playout_timeline_moved(ep, dst, ep->synt, synt, late);
        ep->synt = synt;
        ep->rx_reset++;
        A = p->h.ts - ep->synt;
        pdly = ep->playout.delay;
    }
    const uint32_t was = A + static_cast<uint32_t>(pdly);
    const bool behind_read = was - now >= static_cast<uint32_t>(MIX_INP_FRAMES);
    pdly = playout_follow(ep, dst, A, now);
    const uint32_t T = A + static_cast<uint32_t>(pdly);
    if (behind_read) {
        // An older packet whose successor's place was played already is
        // heard no more, even where a raised delay would give it room: its
        // audio would come out of order.
        if (p->reordered && static_cast<int32_t>(was + static_cast<uint32_t>(len) - now) <= 0) {
            ep->rx_late++;
            return false;
        }
        // One the raised delay now places in time came late all the same.
        if (T - now < static_cast<uint32_t>(MIX_INP_FRAMES))
            ep->rx_late++;
    }
    return rx_window(ep, T, now, &p->at);
}

// The span of the packets lost just before this one, for a codec that
// recovers it from this packet.
ring_span lost_span(const rx_packet *p)
{
    const uint32_t from = p->at.T - static_cast<uint32_t>(p->gap);
    const int32_t behind = static_cast<int32_t>(p->at.now - from);
    const int skip = std::clamp(behind, 0, p->gap);
    return {from, skip, p->gap - skip, p->at.now};
}

// Writing step: the flow's codec writes the samples (after what it recovers
// of lost packets just before, when the flow conceals); the packet's first
// sample is the flow's level sample.
void rx_write(rtp_ep *ep, rtp_dst *dst, const rx_packet *p)
{
    conceal_state *c = dst->conceal;
    if (c && p->lost && p->codec->conceal && p->gap > 0 && p->gap <= MIX_INP_FRAMES)
        p->codec->conceal(p->codec, dst, lost_span(p), p->payload, p->h.payload);
    int n = p->codec->decode(p->codec, dst, p->payload, p->h.payload, p->nchan, p->at);
    if (n > 0) {
        const uint32_t from = p->at.T + static_cast<uint32_t>(p->at.skip);
        if (c)
            conceal_received(c, from, n);
        playout_written(ep, from + static_cast<uint32_t>(n), p->at.now);
    }
    if (p->at.skip != 0)
        return;
    if (p->reordered) { // in its place after all: it was not lost
        ep->rx_reordered++;
        // unless the counters were reset since its gap was counted
        if (ep->rx_drop > 0)
            ep->rx_drop--;
    }
    float sample = mix_inp_frame(p->at.T)[dst->index];
    dst->vox_sample = sample;
    if (sample > dst->stats_audio_sample)
        dst->stats_audio_sample = sample;
}

} // namespace

void rtp_ep_recv_packet(rtp_ep *ep, const uint8_t *packet, int l, uint32_t now, uint32_t behind)
{
    rtp_dst *dst = ep->dst;
    rx_packet p{};
    if (!dst || rtp_hdr_parse(packet, l, &p.h) < 0)
        return;
    if (p.h.pt >= 64 && p.h.pt <= 95)
        return; // RTCP on the RTP port
    p.payload = packet + p.h.offset;
    rx_layout(dst, &p);
    if (!rx_sequence(ep, &p))
        return;
    if (rx_place(ep, dst, &p, now, behind))
        rx_write(ep, dst, &p);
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
