// Shared UDP sockets of the RTP endpoints and their multicast memberships.
// Main context only; the mixing thread walks the sockets and their endpoint
// buckets, so every change goes through the publication rules of mixd_sync.h.
#pragma once

#include "records.h"

// TTL and TOS (DSCP 34) of the sockets made for endpoints.
constexpr int RTP_SK_TTL = 64;
constexpr int RTP_SK_TOS = 0x88;

int rtp_socket(const sockaddr_in *bind_addr, int ip_ttl, int ip_tos);
rtp_sk *rtp_socket_find(const sockaddr_in *sa_bind, in_addr_t mcif_addr);
rtp_sk *rtp_sk_open(const sockaddr_in *sa_bind, in_addr_t mcif_addr);
void rtp_ep_open(rtp_ep *ep, const rtp_ep_spec *epcfg, rtp_dst *dst);
void rtp_ep_close(rtp_ep *ep);
// An endpoint closed while the mixing thread made no progress: the thread may
// still stand on its node, which must not be linked anywhere until a later
// mix_sync() succeeds.
bool rtp_ep_unsettled(const rtp_ep *ep);
int rtp_sk_igmp_subsc_add(rtp_sk *sk, in_addr_t G, in_addr_t S);
void rtp_sk_igmp_subs_del(rtp_sk *sk, in_addr_t G, in_addr_t S);
void igmp_memb(char op, int fd, in_addr_t G, in_addr_t S, in_addr_t ifa);
int rtp_socket_isused(const rtp_sk *sk);
int calculate_load();

// The bucket of destination address ip (network byte order).
inline list_head *rtp_sk_ep_list(rtp_sk *sk, in_addr_t ip)
{
    return &sk->rtp_sk_ep_list_ip_dst_hash[ntohl(ip) & (RTP_SK_EP_HASH - 1)];
}
