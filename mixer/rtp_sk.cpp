// RTP sockets: one UDP socket per (bound address, port, multicast interface),
// shared by all endpoints with that identity, with reference-counted
// any-source and source-specific multicast memberships.
#include "rtp_sk.h"
#include "mixd_opts.h"
#include "mixd_sync.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#ifndef IP_MULTICAST_ALL
#define IP_MULTICAST_ALL 49
#endif

namespace
{

struct octets {
    unsigned a, b, c, d;
};

octets oct(in_addr_t addr)
{
    uint32_t h = ntohl(addr);
    return {h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255};
}

void setopt(int fd, int level, int name, int value, const char *what)
{
    if (setsockopt(fd, level, name, &value, sizeof value) < 0)
        perror(what);
}

void setopt_byte(int fd, int level, int name, int value, const char *what)
{
    unsigned char v = static_cast<unsigned char>(value);
    if (setsockopt(fd, level, name, &v, sizeof v) < 0)
        perror(what);
}

void debug_print_sk(char mark, const rtp_sk *sk)
{
    if (!debug)
        return;
    octets b = oct(sk->sa_bind.sin_addr.s_addr);
    char mcif[40] = "";
    if (sk->mcif_addr) {
        octets m = oct(sk->mcif_addr);
        snprintf(mcif, sizeof mcif, " mcif %u.%u.%u.%u", m.a, m.b, m.c, m.d);
    }
    printf("%c sock %u.%u.%u.%u:%d%s\n", mark, b.a, b.b, b.c, b.d, ntohs(sk->sa_bind.sin_port),
           mcif);
}

} // namespace

int rtp_socket(const sockaddr_in *bind_addr, int ip_ttl, int ip_tos)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("mixd: rtp_socket");
        return -1;
    }
    setopt(fd, SOL_SOCKET, SO_REUSEADDR, 1, "mixd: rtp_socket setsockopt(SO_REUSEADDR)");
    if (bind(fd, reinterpret_cast<const sockaddr *>(bind_addr), sizeof *bind_addr) < 0) {
        int err = errno;
        octets o = oct(bind_addr->sin_addr.s_addr);
        fprintf(stderr, "rtp_socket bind(%d, %u.%u.%u.%u:%d) err=%d\n", fd, o.a, o.b, o.c, o.d,
                ntohs(bind_addr->sin_port), err);
    }
    setopt(fd, SOL_SOCKET, SO_NO_CHECK, 1, "mixd: SOL_SOCKET, SO_NO_CHECK");
    setopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1, "mixd: IPPROTO_IP, IP_MULTICAST_LOOP");
    setopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0, "mixd: IPPROTO_IP, IP_MULTICAST_ALL");
    setopt(fd, IPPROTO_IP, IP_PKTINFO, 1, "mixd: IPPROTO_IP, IP_PKTINFO");
    if (ip_ttl > 1)
        setopt_byte(fd, IPPROTO_IP, IP_MULTICAST_TTL, ip_ttl,
                    "mixd: rtp_socket setsockopt(IP_MULTICAST_TTL)");
    if (ip_tos != 0)
        setopt_byte(fd, IPPROTO_IP, IP_TOS, ip_tos, "mixd: rtp_socket setsockopt(IP_TOS)");
    return fd;
}

rtp_sk *rtp_socket_find(const sockaddr_in *sa_bind, in_addr_t mcif_addr)
{
    for (list_head *p = rtp_sk_all.next; p != &rtp_sk_all; p = p->next) {
        rtp_sk *sk = list_entry(p, rtp_sk, all);
        if (sk->sa_bind.sin_addr.s_addr == sa_bind->sin_addr.s_addr &&
            sk->sa_bind.sin_port == sa_bind->sin_port && sk->mcif_addr == mcif_addr)
            return sk;
    }
    return nullptr;
}

rtp_sk *rtp_sk_open(const sockaddr_in *sa_bind, in_addr_t mcif_addr)
{
    if (rtp_sk *sk = rtp_socket_find(sa_bind, mcif_addr))
        return sk;
    auto *sk = static_cast<rtp_sk *>(calloc(1, sizeof(rtp_sk)));
    if (!sk)
        return nullptr;
    for (list_head &b : sk->rtp_sk_ep_list_ip_dst_hash)
        INIT_LIST_HEAD(&b);
    sk->sa_bind = *sa_bind;
    sk->mcif_addr = mcif_addr;
    sk->fd = rtp_socket(sa_bind, RTP_SK_TTL, RTP_SK_TOS);
    if (mcif_addr && sk->fd >= 0) {
        in_addr ifa{};
        ifa.s_addr = mcif_addr;
        if (setsockopt(sk->fd, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa) < 0)
            perror("mixd: setsockopt(IP_MULTICAST_IF)");
    }
    debug_print_sk('+', sk);
    list_add_pub(&sk->all, &rtp_sk_all);
    return sk;
}

void igmp_memb(char op, int fd, in_addr_t G, in_addr_t S, in_addr_t ifa)
{
    octets g = oct(G), i = oct(ifa);
    if (S) {
        ip_mreq_source m{};
        m.imr_multiaddr.s_addr = G;
        m.imr_interface.s_addr = ifa;
        m.imr_sourceaddr.s_addr = S;
        int name = op == '+' ? IP_ADD_SOURCE_MEMBERSHIP : IP_DROP_SOURCE_MEMBERSHIP;
        if (setsockopt(fd, IPPROTO_IP, name, &m, sizeof m) < 0)
            perror(op == '+' ? "IP_ADD_SOURCE_MEMBERSHIP" : "IP_DROP_SOURCE_MEMBERSHIP");
        if (debug) {
            octets s = oct(S);
            printf("%c mgrp %u.%u.%u.%u from %u.%u.%u.%u on %u.%u.%u.%u\n", op, g.a, g.b, g.c, g.d,
                   s.a, s.b, s.c, s.d, i.a, i.b, i.c, i.d);
        }
    } else {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = G;
        m.imr_interface.s_addr = ifa;
        int name = op == '+' ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
        if (setsockopt(fd, IPPROTO_IP, name, &m, sizeof m) < 0)
            perror(op == '+' ? "mixd: IP_ADD_MEMBERSHIP" : "mixd: IP_DROP_MEMBERSHIP");
        if (debug)
            printf("%c mgrp %u.%u.%u.%u #%u on %u.%u.%u.%u\n", op, g.a, g.b, g.c, g.d,
                   ntohl(G) & 0xFFFF, i.a, i.b, i.c, i.d);
    }
}

// A pair that cannot be recorded is not joined either: it could never be
// dropped again.
int rtp_sk_igmp_subsc_add(rtp_sk *sk, in_addr_t G, in_addr_t S)
{
    if (!in_addr_is_mcast(G))
        return 0;
    mgroup *free_slot = nullptr;
    for (mgroup &m : sk->mgroups) {
        if (m.imr_multiaddr.s_addr == G && m.imr_sourceaddr.s_addr == S)
            return 0;
        if (!free_slot && m.imr_multiaddr.s_addr == 0)
            free_slot = &m;
    }
    if (!free_slot) {
        fprintf(stderr, "mixd: no membership slot left on the socket, group not joined\n");
        return -1;
    }
    igmp_memb('+', sk->fd, G, S, sk->mcif_addr);
    free_slot->imr_multiaddr.s_addr = G;
    free_slot->imr_sourceaddr.s_addr = S;
    return 0;
}

void rtp_sk_igmp_subs_del(rtp_sk *sk, in_addr_t G, in_addr_t S)
{
    if (!in_addr_is_mcast(G))
        return;
    list_head *bucket = rtp_sk_ep_list(sk, G);
    for (list_head *p = bucket->next; p != bucket; p = p->next) {
        rtp_ep *ep = list_entry(p, rtp_ep, rtp_sk_ep_list);
        if (ep->sa_dst.sin_addr.s_addr == G && ep->ssm_src.s_addr == S)
            return;
    }
    for (mgroup &m : sk->mgroups) {
        if (m.imr_multiaddr.s_addr == G && m.imr_sourceaddr.s_addr == S) {
            igmp_memb('-', sk->fd, G, S, sk->mcif_addr);
            m.imr_multiaddr.s_addr = 0;
            m.imr_sourceaddr.s_addr = 0;
        }
    }
}

int rtp_socket_isused(const rtp_sk *sk)
{
    for (const rtp_dst &d : rtp_dsts)
        if (d.ep[0].sk == sk)
            return 1;
    for (const rtp_src *s = rtp_srcs; s; s = s->next)
        if (s->ep[0].sk == sk)
            return 1;
    return 0;
}

// Such an endpoint keeps its old `next`, and its prev points to itself.
bool rtp_ep_unsettled(const rtp_ep *ep)
{
    const list_head *n = &ep->rtp_sk_ep_list;
    return n->prev == n && n->next != n;
}

void rtp_ep_open(rtp_ep *ep, const rtp_ep_spec *epcfg, rtp_dst *dst)
{
    // Linking the node elsewhere could lead a reader still on it into another
    // bucket, where it would never meet its own list head again.
    if (rtp_ep_unsettled(ep) && mix_sync() < 0) {
        fprintf(stderr, "mixd: mixing thread not responding, endpoint left closed\n");
        return;
    }
    INIT_LIST_HEAD(&ep->rtp_sk_ep_list);
    ep->sk = nullptr;
    ep->sa_bind = epcfg->sa_bind;
    // The destination becomes valid (family set) only once it is whole: the
    // mixing thread may be sending on this endpoint's stream.
    sockaddr_in sa_dst = epcfg->sa_dst;
    sa_dst.sin_family = 0;
    ep->sa_dst = sa_dst;
    store_pub(&ep->sa_dst.sin_family, epcfg->sa_dst.sin_family);
    ep->ssm_src = epcfg->ssm_src;
    ep->dst = dst;
    if (epcfg->sa_dst.sin_family != AF_INET || epcfg->sa_bind.sin_addr.s_addr == 0xFFFFFFFFu)
        return;
    in_addr_t G = ep->sa_dst.sin_addr.s_addr;
    sockaddr_in local = ep->sa_bind;
    in_addr_t ifa = 0;
    if (in_addr_is_mcast(G)) {
        ep->if_addr_h = ntohl(ep->sa_bind.sin_addr.s_addr);
        local.sin_addr.s_addr = 0;
        ifa = ep->sa_bind.sin_addr.s_addr;
    } else {
        ep->if_addr_h = 0;
    }
    ep->backoff_cnt = ep->if_addr_h ? RTP_BACKOFF_ARMED : 0;
    rtp_sk *sk = rtp_sk_open(&local, ifa);
    if (!sk)
        return;
    store_pub(&ep->sk, sk);
    list_add_pub(&ep->rtp_sk_ep_list, rtp_sk_ep_list(sk, G));
    rtp_sk_igmp_subsc_add(sk, G, ep->ssm_src.s_addr);
}

void rtp_ep_close(rtp_ep *ep)
{
    store_pub(&ep->sa_dst.sin_family, static_cast<sa_family_t>(0));
    ep->sa_bind.sin_family = 0;
    rtp_sk *sk = ep->sk;
    if (!sk)
        return;
    list_del_pub(&ep->rtp_sk_ep_list);
    store_pub(&ep->sk, static_cast<rtp_sk *>(nullptr));
    rtp_sk_igmp_subs_del(sk, ep->sa_dst.sin_addr.s_addr, ep->ssm_src.s_addr);
    bool release = !rtp_socket_isused(sk);
    if (release) {
        debug_print_sk('-', sk);
        list_del_pub(&sk->all);
    }
    // Nothing unlinked above is reused or released while the mixing thread
    // may still stand on it.
    if (mix_sync() < 0) {
        if (release)
            fprintf(stderr, "mixd: mixing thread not responding, socket left open\n");
        return;
    }
    INIT_LIST_HEAD(&ep->rtp_sk_ep_list);
    if (release) {
        if (sk->fd >= 0)
            close(sk->fd);
        free(sk);
    }
}

int calculate_load()
{
    int n = 0;
    for (list_head *p = rtp_sk_all.next; p != &rtp_sk_all; p = p->next) {
        rtp_sk *sk = list_entry(p, rtp_sk, all);
        octets b = oct(sk->sa_bind.sin_addr.s_addr);
        if (debug)
            printf("SK %u.%u.%u.%u:%d:", b.a, b.b, b.c, b.d, ntohs(sk->sa_bind.sin_port));
        for (int i = 0; i < RTP_SK_EP_HASH; i++) {
            list_head *bucket = &sk->rtp_sk_ep_list_ip_dst_hash[i];
            if (debug && !list_empty(bucket))
                printf("\nSK %u.%u.%u.%u:%d #%02d:", b.a, b.b, b.c, b.d,
                       ntohs(sk->sa_bind.sin_port), i);
            for (list_head *q = bucket->next; q != bucket; q = q->next) {
                n++;
                if (debug) {
                    rtp_ep *ep = list_entry(q, rtp_ep, rtp_sk_ep_list);
                    octets d = oct(ep->sa_dst.sin_addr.s_addr),
                           s = oct(ep->sa_bind.sin_addr.s_addr);
                    printf(" %lX|%u.%u.%u.%u:%d@%u.%u.%u.%u:%d",
                           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ep)), d.a, d.b,
                           d.c, d.d, ntohs(ep->sa_dst.sin_port), s.a, s.b, s.c, s.d,
                           ntohs(ep->sa_bind.sin_port));
                }
            }
        }
        if (debug)
            printf("\n");
    }
    return n;
}
