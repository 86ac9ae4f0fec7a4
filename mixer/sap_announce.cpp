// mixd's SAP announcer: one session per announced stream, its packet made
// once per version, repeated at RFC 2974's randomised interval (with a floor
// of a few seconds, as AES67 receivers expect) and deleted explicitly.
#include "sap_announce.h"

#include "codec.h"
#include "imcfg.h"
#include "mixd_main_ctx.h"
#include "mixd_opts.h"
#include "rtp_send.h"
#include "rtp_sk.h"
#include "sbrp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int SAP_MAX_GROUPS = 2;
constexpr uint64_t NTP_UNIX_OFFSET = 2208988800ull; // seconds from 1900 to 1970

// One socket per interface the announced streams leave on.
struct iface_socket {
    in_addr_t ifaddr; // the streams' interface address, 0 = the default one
    in_addr_t origin; // the address announcements come from
    int fd;
    int users;
};

struct session {
    bool used;
    in_addr_t ifaddr;
    sap_stream desc;
    uint16_t hash;
    iface_socket *sock;
    sockaddr_in to[SAP_MAX_GROUPS];
    int nto;
    uint8_t packet[SAP_ANNOUNCE_MAX];
    int len;
    long long sent_ms;
    double factor;    // this period's share of the base interval, 2/3 to 4/3
    bool send_failed; // reported once until a send succeeds again
};

session sessions[MIXD_NUM_SRC_CFG];
iface_socket sockets[MIXD_NUM_SRC_CFG];
uint64_t rng;

long long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

uint64_t ntp_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<uint64_t>(t.tv_sec) + NTP_UNIX_OFFSET;
}

// RFC 2974's offset: a uniform share of the interval from 2/3 to 4/3.
double random_factor()
{
    if (!rng) {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        rng = (static_cast<uint64_t>(t.tv_nsec) << 20) ^ static_cast<uint64_t>(t.tv_sec) ^
              mixd_ssrc ^ 0x9E3779B97F4A7C15ull;
    }
    rng ^= rng >> 12;
    rng ^= rng << 25;
    rng ^= rng >> 27;
    double u = static_cast<double>((rng * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;
    return 2.0 / 3.0 + u * 2.0 / 3.0;
}

const char *addr_text(in_addr_t a, char *buf, size_t size)
{
    in_addr ia{};
    ia.s_addr = a;
    return inet_ntop(AF_INET, &ia, buf, static_cast<socklen_t>(size));
}

// The SAP groups: 239.255.255.255:9875 and the group of GLB sapa.
int sap_groups(sockaddr_in to[SAP_MAX_GROUPS])
{
    memset(to, 0, sizeof(sockaddr_in) * SAP_MAX_GROUPS);
    to[0].sin_family = AF_INET;
    to[0].sin_addr.s_addr = htonl(SAP_GROUP_LOCAL_H);
    to[0].sin_port = htons(SAP_PORT);
    if (!sapa[0])
        return 1;
    unsigned short port = SAP_PORT;
    unsigned long g = sbr_url2ip_port(sapa, &port, SAP_PORT);
    if (g == SBR_NO_ADDR || !in_addr_is_mcast(static_cast<in_addr_t>(g))) {
        fprintf(stderr, "mixd: sapa %s is not a multicast group, not announced there\n", sapa);
        return 1;
    }
    to[1] = to[0];
    to[1].sin_addr.s_addr = static_cast<in_addr_t>(g);
    to[1].sin_port = htons(port);
    return memcmp(&to[0], &to[1], sizeof to[0]) == 0 ? 1 : 2;
}

// The source address the kernel picks for the SAP group when the stream
// names no interface.
in_addr_t default_source()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in g{};
    g.sin_family = AF_INET;
    g.sin_addr.s_addr = htonl(SAP_GROUP_LOCAL_H);
    g.sin_port = htons(SAP_PORT);
    sockaddr_in me{};
    socklen_t len = sizeof me;
    in_addr_t a = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&g), sizeof g) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len) == 0)
        a = me.sin_addr.s_addr;
    close(fd);
    return a;
}

void set_option(int fd, int name, const void *v, socklen_t len, const char *what)
{
    if (setsockopt(fd, IPPROTO_IP, name, v, len) < 0)
        perror(what);
}

// Takes a reference to the socket of an interface, made when needed.
iface_socket *socket_acquire(in_addr_t ifaddr)
{
    iface_socket *free_slot = nullptr;
    for (iface_socket &k : sockets) {
        if (k.users && k.ifaddr == ifaddr) {
            k.users++;
            return &k;
        }
        if (!k.users && !free_slot)
            free_slot = &k;
    }
    if (!free_slot)
        return nullptr;
    in_addr_t origin = ifaddr ? ifaddr : default_source();
    if (!origin)
        return nullptr;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        perror("mixd: sap socket");
        return nullptr;
    }
    unsigned char ttl = RTP_SK_TTL, loop = 1;
    set_option(fd, IP_MULTICAST_TTL, &ttl, sizeof ttl, "mixd: sap IP_MULTICAST_TTL");
    // Receivers on this host (a local PipeWire, the listing tool) hear it too.
    set_option(fd, IP_MULTICAST_LOOP, &loop, sizeof loop, "mixd: sap IP_MULTICAST_LOOP");
    if (ifaddr) {
        in_addr ia{};
        ia.s_addr = ifaddr;
        set_option(fd, IP_MULTICAST_IF, &ia, sizeof ia, "mixd: sap IP_MULTICAST_IF");
    }
    *free_slot = {ifaddr, origin, fd, 1};
    return free_slot;
}

void socket_release(iface_socket *k)
{
    if (k && --k->users == 0) {
        close(k->fd);
        k->fd = -1;
    }
}

void send_packet(session &s, bool deletion)
{
    uint8_t flags = s.packet[0];
    if (deletion)
        s.packet[0] = static_cast<uint8_t>(flags | SAP_FLAG_DELETION);
    bool ok = true;
    for (int i = 0; i < s.nto; i++) {
        ssize_t r = sendto(s.sock->fd, s.packet, static_cast<size_t>(s.len), MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr *>(&s.to[i]), sizeof s.to[i]);
        if (r != s.len) {
            if (!s.send_failed)
                fprintf(stderr, "mixd: sap %s: sendto: %s\n", s.desc.name, strerror(errno));
            ok = false;
        }
    }
    s.send_failed = !ok;
    s.packet[0] = flags;
}

void debug_print(char mark, const session &s)
{
    if (!debug)
        return;
    char g[INET_ADDRSTRLEN], o[INET_ADDRSTRLEN];
    printf("%c sap  %s %s:%u from %s v%llu\n", mark, s.desc.name,
           addr_text(s.desc.group, g, sizeof g), s.desc.port, addr_text(s.desc.origin, o, sizeof o),
           static_cast<unsigned long long>(s.desc.sess_version));
}

void session_delete(session &s)
{
    send_packet(s, true);
    debug_print('-', s);
    socket_release(s.sock);
    s = session{};
}

bool same_destination(const session &s, in_addr_t ifaddr, const sap_stream &d)
{
    return s.used && s.ifaddr == ifaddr && s.desc.group == d.group && s.desc.port == d.port;
}

// A stream's description against a session's: all but the version.
bool same_description(const session &s, const sap_stream &d, const sockaddr_in *to, int nto)
{
    sap_stream a = s.desc;
    a.sess_version = d.sess_version;
    return memcmp(&a, &d, sizeof a) == 0 && s.nto == nto &&
           memcmp(s.to, to, sizeof(sockaddr_in) * static_cast<size_t>(nto)) == 0;
}

bool hash_taken(uint16_t h)
{
    for (const session &s : sessions)
        if (s.used && s.hash == h)
            return true;
    return false;
}

// A new session for d, announced at once; it keeps the caller's reference
// to sock. False when it cannot be made.
bool session_create(session &s, const sap_stream &d, in_addr_t ifaddr, iface_socket *sock,
                    const sockaddr_in *to, int nto, uint64_t prev_version)
{
    s = session{};
    s.desc = d;
    uint64_t now = ntp_seconds();
    s.desc.sess_version = now > prev_version ? now : prev_version + 1;
    s.hash = sap_hash(d.sess_id, s.desc.sess_version);
    while (hash_taken(s.hash))
        s.hash = static_cast<uint16_t>(s.hash == 0xFFFF ? 1 : s.hash + 1);
    char sdp[SAP_ANNOUNCE_MAX];
    int n = sap_sdp_write(s.desc, sdp, sizeof sdp);
    if (n >= 0)
        s.len = sap_packet_write(false, s.hash, s.desc.origin, sdp, static_cast<size_t>(n),
                                 s.packet, sizeof s.packet);
    if (n < 0 || s.len < 0) {
        fprintf(stderr, "mixd: sap %s: the description does not fit one packet\n", d.name);
        s = session{};
        return false;
    }
    s.used = true;
    s.ifaddr = ifaddr;
    s.sock = sock;
    memcpy(s.to, to, sizeof(sockaddr_in) * static_cast<size_t>(nto));
    s.nto = nto;
    send_packet(s, false);
    s.sent_ms = now_ms();
    s.factor = random_factor();
    debug_print('+', s);
    return true;
}

session *free_session()
{
    for (session &s : sessions)
        if (!s.used)
            return &s;
    return nullptr;
}

// Keeps, renews or creates the session of one announced stream; marks it kept.
void sync_stream(const rtp_src *r, const sockaddr_in *to, int nto, bool kept[])
{
    sap_stream d;
    if (!sap_stream_describe(r, clk_id, ptp_ref, &d)) {
        fprintf(stderr, "mixd: sap %s: only multicast streams are announced\n", r->sap_name);
        return;
    }
    in_addr_t ifaddr = r->ep[0].sa_bind.sin_addr.s_addr;
    session *old = nullptr;
    for (int i = 0; i < MIXD_NUM_SRC_CFG; i++) {
        if (!same_destination(sessions[i], ifaddr, d))
            continue;
        if (kept[i]) {
            fprintf(stderr, "mixd: sap %s: its destination is announced already\n", r->sap_name);
            return;
        }
        old = &sessions[i];
    }
    iface_socket *sock = socket_acquire(ifaddr);
    if (!sock) {
        fprintf(stderr, "mixd: sap %s: no address to announce it from\n", d.name);
        if (old)
            session_delete(*old);
        return;
    }
    d.origin = sock->origin;
    d.sess_id = static_cast<uint64_t>(ntohl(d.group)) << 16 | d.port;
    if (old && same_description(*old, d, to, nto)) {
        kept[old - sessions] = true;
        socket_release(sock);
        return;
    }
    uint64_t prev = 0;
    if (old) {
        prev = old->desc.sess_version;
        session_delete(*old);
    }
    session *s = free_session();
    if (s && session_create(*s, d, ifaddr, sock, to, nto, prev))
        kept[s - sessions] = true;
    else
        socket_release(sock);
}

} // namespace

long sap_interval_ms(int n, size_t avg_bytes)
{
    long long share = 8LL * n * static_cast<long long>(avg_bytes) * 1000 / SAP_BANDWIDTH;
    return share > SAP_INTERVAL_MIN_MS ? static_cast<long>(share) : SAP_INTERVAL_MIN_MS;
}

uint16_t sap_hash(uint64_t sess_id, uint64_t version)
{
    uint64_t h = (sess_id ^ (version * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    uint16_t r = static_cast<uint16_t>(h ^ h >> 16 ^ h >> 32 ^ h >> 48);
    return r ? r : 1;
}

bool sap_stream_describe(const rtp_src *s, clockid_t clock, const char *ptp, sap_stream *d)
{
    memset(d, 0, sizeof *d);
    const rtp_ep &ep = s->ep[0];
    if (!s->sap_name[0] || ep.sa_dst.sin_family != AF_INET ||
        !in_addr_is_mcast(ep.sa_dst.sin_addr.s_addr) || s->nchn < 1)
        return false;
    snprintf(d->name, sizeof d->name, "%s", s->sap_name);
    d->group = ep.sa_dst.sin_addr.s_addr;
    d->port = ntohs(ep.sa_dst.sin_port);
    d->ttl = RTP_SK_TTL;
    d->pt = rtp_src_pt(s);
    d->nchan = s->nchn;
    const rtp_codec *codec = rtp_codec_send(s->fmt.payload_format);
    d->ptime_ms = codec->packet_ms(codec, s);
    if (codec->payload_format == PAYLOAD_FORMAT_OPUS) {
        d->opus = 1;
        d->bitrate = s->bitrate;
        d->cbr = s->cbr ? 1 : 0;
    }
    d->clock = SAP_CLOCK_LOCAL;
    d->ptp_domain = -1;
    // Only a PTP clock device follows the grandmaster GLB ptp names; the
    // system clock may follow anything.
    if (clock != CLOCK_TAI && ptp[0]) {
        if (sap_ptp_ref_parse(ptp, d->ptp_gmid, &d->ptp_domain)) {
            d->clock = SAP_CLOCK_PTP;
        } else {
            memset(d->ptp_gmid, 0, sizeof d->ptp_gmid);
            d->ptp_domain = -1;
        }
    }
    return true;
}

void sap_announce_sync()
{
    sockaddr_in to[SAP_MAX_GROUPS];
    int nto = sap_groups(to);
    bool kept[MIXD_NUM_SRC_CFG] = {};
    if (ptp_ref[0] && clk_id != CLOCK_TAI) {
        char gmid[24];
        int domain;
        if (!sap_ptp_ref_parse(ptp_ref, gmid, &domain))
            fprintf(stderr, "mixd: ptp %s is not GMID[:DOMAIN], clock announced as local\n",
                    ptp_ref);
    }
    for (const rtp_src *r = rtp_srcs; r; r = r->next)
        if (r->sap_name[0])
            sync_stream(r, to, nto, kept);
    for (int i = 0; i < MIXD_NUM_SRC_CFG; i++)
        if (sessions[i].used && !kept[i])
            session_delete(sessions[i]);
}

void sap_announce_tick()
{
    int n = 0;
    size_t bytes = 0;
    for (const session &s : sessions) {
        if (s.used) {
            n++;
            bytes += static_cast<size_t>(s.len);
        }
    }
    if (!n)
        return;
    long base = sap_interval_ms(n, bytes / static_cast<size_t>(n));
    long long now = now_ms();
    for (session &s : sessions) {
        if (!s.used || now - s.sent_ms < static_cast<long long>(base * s.factor))
            continue;
        send_packet(s, false);
        s.sent_ms = now;
        s.factor = random_factor();
    }
}

void sap_announce_stop()
{
    for (session &s : sessions)
        if (s.used)
            session_delete(s);
}
