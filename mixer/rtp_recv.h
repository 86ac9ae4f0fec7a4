// Reception: drains the sockets once per wake-up and writes each datagram's
// samples straight into the flow's column of the input ring at the local time
// they are to be heard. Mixing thread only.
#pragma once

#include "records.h"

constexpr int RTP_RECV_BATCH = 256; // datagrams per recvmmsg() call
constexpr int RTP_RECV_BUFSIZE = 1500;
constexpr int RTP_RECV_CTLSIZE = 128;
constexpr uint32_t RTP_LATE_RESYNC = 119999; // samples (2.5 s) of lateness before a resync

// rtp_ts_local is the local time of the first tick the wake-up computes;
// behind is how many samples that tick trails the newest one of the same
// wake-up (0 unless a late wake-up catches up on several ticks).
void rtp_sk_recvm(rtp_sk *sk, uint32_t rtp_ts_local, uint32_t behind = 0);
void rtp_ep_recv_packet(rtp_ep *ep, const uint8_t *packet, int l, uint32_t rtp_ts_local,
                        uint32_t behind = 0);
int pdly_auto(int ptime_samples);
// Samples per channel in a packet's payload: whole PCM frames, or what an
// Opus packet says it holds (0 when it says nothing valid).
int packet_samples(const rtp_dst *dst, const uint8_t *payload, int bytes, int nchan, int bps);
// The duplicate-sender rule for one endpoint and one datagram from src_h
// (host byte order): arms the endpoint's transmit backoff when another
// sender of the group is preferred, or while the backoff still runs.
void rtp_backoff_rule(rtp_ep *ep, const uint8_t *p, int l, uint32_t src_h);

// The converters write samples 0 .. n-1 of the payload to ring frames T + k;
// a sample whose bytes are not all inside the payload is not read.
void mix_inp_S16_n(const uint8_t *x, int bytes, uint32_t T, int idst, int num_chan);
void mix_inp_S24_n(const uint8_t *x, int bytes, uint32_t T, int idst, int num_chan);
void mix_inp_S24_2_downmix(const uint8_t *x, int bytes, uint32_t T, int idst);
// Decodes one Opus packet and writes at most `room` samples from T.
void mix_inp_opus(const uint8_t *x, int bytes, uint32_t T, rtp_dst *dst, int room);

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
int rtp_hdr_parse(const uint8_t *p, int l, rtp_hdr *h);
