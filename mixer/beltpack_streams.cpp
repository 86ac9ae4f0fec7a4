// beltpack-streams: a SAP listener for the operator's question "what is on
// this network?".
#include "beltpack_streams.h"
#include "sap_listen.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef IP_MULTICAST_ALL
#define IP_MULTICAST_ALL 49
#endif

namespace
{

constexpr int MAX_GROUPS = 8;
// Where announcements are heard by default: AES67's administratively scoped
// group, the global SAP group and PipeWire's default.
const char *const DEFAULT_GROUPS[] = {"239.255.255.255", "224.2.127.254", "224.0.0.56"};
constexpr double DEFAULT_SECONDS = 10.0;

struct options {
    in_addr groups[MAX_GROUPS];
    int ngroups = 0;
    in_addr iface{};
    uint16_t port = SAP_PORT;
    double seconds = -1; // -1: the mode's default
    bool follow = false;
    const char *sdp_name = nullptr;
};

volatile sig_atomic_t stop;

void on_signal(int)
{
    stop = 1;
}

void usage(const char *argv0)
{
    printf("%s [options]\n"
           "Lists the streams announced with SAP (RFC 2974) on this network.\n"
           "-g | --group=ADDR     SAP group to listen on, repeatable\n"
           "                      (default 239.255.255.255, 224.2.127.254, 224.0.0.56)\n"
           "-i | --interface=ADDR address of the interface to listen on (default any)\n"
           "-p | --port=N         SAP port (default 9875)\n"
           "-t | --time=S         listen S seconds (default 10; with -f until stopped)\n"
           "-f | --follow         print each stream as it appears (+), changes (~)\n"
           "                      or goes (-), and each announcement ignored (!)\n"
           "-s | --sdp=NAME       print the SDP of the session named NAME once heard\n"
           "-h | --help           show this help\n",
           argv0);
}

bool parse_addr(const char *text, in_addr *a)
{
    return inet_pton(AF_INET, text, a) == 1;
}

// -1 to go on, or the exit status.
int parse_options(int argc, char **argv, options *o)
{
    static const option longs[] = {
        {"group", required_argument, nullptr, 'g'}, {"interface", required_argument, nullptr, 'i'},
        {"port", required_argument, nullptr, 'p'},  {"time", required_argument, nullptr, 't'},
        {"follow", no_argument, nullptr, 'f'},      {"sdp", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "g:i:p:t:fs:h", longs, nullptr)) != -1) {
        char *end;
        switch (c) {
        case 'g':
            if (o->ngroups == MAX_GROUPS || !parse_addr(optarg, &o->groups[o->ngroups]) ||
                !IN_MULTICAST(ntohl(o->groups[o->ngroups].s_addr))) {
                fprintf(stderr, "%s: %s is not a multicast group (at most %d)\n", argv[0], optarg,
                        MAX_GROUPS);
                return 1;
            }
            o->ngroups++;
            break;
        case 'i':
            if (!parse_addr(optarg, &o->iface)) {
                fprintf(stderr, "%s: %s is not an IPv4 address\n", argv[0], optarg);
                return 1;
            }
            break;
        case 'p': {
            long v = strtol(optarg, &end, 10);
            if (*end || v < 1 || v > 65535) {
                fprintf(stderr, "%s: %s is not a port\n", argv[0], optarg);
                return 1;
            }
            o->port = static_cast<uint16_t>(v);
            break;
        }
        case 't':
            o->seconds = strtod(optarg, &end);
            if (*end || !(o->seconds > 0 && o->seconds < 1e7)) {
                fprintf(stderr, "%s: %s is not a time in seconds\n", argv[0], optarg);
                return 1;
            }
            break;
        case 'f':
            o->follow = true;
            break;
        case 's':
            o->sdp_name = optarg;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    if (optind < argc) {
        usage(argv[0]);
        return 1;
    }
    if (o->ngroups == 0)
        for (const char *g : DEFAULT_GROUPS)
            parse_addr(g, &o->groups[o->ngroups++]);
    return -1;
}

int open_socket(const options &o)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    int one = 1, zero = 0;
    // Other listeners on this host (PipeWire) bind the port too.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Only the groups joined here.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(o.port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        perror("bind");
        close(fd);
        return -1;
    }
    int joined = 0;
    for (int i = 0; i < o.ngroups; i++) {
        ip_mreq m{};
        m.imr_multiaddr = o.groups[i];
        m.imr_interface = o.iface;
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0) {
            joined++;
        } else {
            char g[INET_ADDRSTRLEN];
            fprintf(stderr, "join %s: %s\n", inet_ntop(AF_INET, &o.groups[i], g, sizeof g),
                    strerror(errno));
        }
    }
    if (!joined) {
        close(fd);
        return -1;
    }
    return fd;
}

long long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Name, origin, address and format of a session; the format padded to
// format_width.
void print_row(char mark, const sap_heard &h, int format_width)
{
    char addr[80];
    snprintf(addr, sizeof addr, "%s:%d", h.sdp.addr, h.sdp.port);
    if (mark)
        printf("%c ", mark);
    printf("%-24s %-15s %-21s %-*s", h.sdp.name, h.sdp.origin_addr, addr, format_width,
           h.sdp.format);
}

void print_table(const sap_directory &dir, long long now)
{
    printf("%-24s %-15s %-21s %-15s %s\n", "NAME", "ORIGIN", "ADDRESS", "FORMAT", "AGE");
    for (const sap_heard &h : dir.sessions) {
        print_row(0, h, 15);
        printf(" %llds\n", (now - h.last_ms) / 1000);
    }
}

void print_refusals(const sap_directory &dir)
{
    const char *sep = "ignored: ";
    for (int r = 1; r < SAP_REFUSALS; r++) {
        if (!dir.refused[r])
            continue;
        printf("%s%lu %s", sep, dir.refused[r], sap_refusal_name(static_cast<sap_refusal>(r)));
        sep = ", ";
    }
    if (sep[0] != 'i')
        printf("\n");
}

void follow_event(const sap_event &e, const sockaddr_in &from)
{
    char who[INET_ADDRSTRLEN];
    switch (e.change) {
    case SAP_NEW:
    case SAP_CHANGED:
        print_row(e.change == SAP_NEW ? '+' : '~', e.session, 0);
        printf("\n");
        break;
    case SAP_DELETED:
    case SAP_TIMED_OUT:
        print_row('-', e.session, 0);
        printf(" %s\n", e.change == SAP_DELETED ? "deleted" : "timed out");
        break;
    case SAP_REFUSED:
        printf("! %s %s\n", inet_ntop(AF_INET, &from.sin_addr, who, sizeof who),
               sap_refusal_name(e.refusal));
        break;
    case SAP_NOTHING:
        break;
    }
}

// Listens until the time is up, a signal comes, or (with --sdp) the session
// is heard. Returns the exit status.
int listen_loop(int fd, const options &o, sap_directory &dir)
{
    double seconds = o.seconds > 0 ? o.seconds : o.follow ? 0 : DEFAULT_SECONDS;
    long long end = seconds > 0 ? now_ms() + static_cast<long long>(seconds * 1000) : 0;
    static uint8_t buf[SAP_PACKET_MAX + 1];
    while (!stop) {
        long long now = now_ms();
        if (end && now >= end)
            break;
        pollfd p = {fd, POLLIN, 0};
        int wait = end ? static_cast<int>(end - now) : 1000;
        if (wait > 1000)
            wait = 1000;
        int r = poll(&p, 1, wait);
        now = now_ms();
        if (o.follow)
            for (const sap_heard &h : sap_directory_expire(dir, now))
                follow_event({SAP_TIMED_OUT, SAP_OK, h}, sockaddr_in{});
        if (r <= 0)
            continue;
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n =
            recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &flen);
        if (n < 0)
            continue;
        sap_event e = sap_directory_take(dir, buf, static_cast<size_t>(n), now);
        if (o.follow)
            follow_event(e, from);
        if (o.sdp_name &&
            (e.change == SAP_NEW || e.change == SAP_CHANGED || e.change == SAP_NOTHING) &&
            strcmp(e.session.sdp.name, o.sdp_name) == 0) {
            fwrite(e.session.text.data(), 1, e.session.text.size(), stdout);
            return 0;
        }
    }
    if (o.sdp_name) {
        fprintf(stderr, "no session named '%s' heard\n", o.sdp_name);
        return 1;
    }
    return 0;
}

} // namespace

int beltpack_streams_main(int argc, char **argv)
{
    options o;
    int status = parse_options(argc, argv, &o);
    if (status >= 0)
        return status;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction sa {
    };
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    int fd = open_socket(o);
    if (fd < 0)
        return 1;
    sap_directory dir;
    status = listen_loop(fd, o, dir);
    close(fd);
    if (!o.follow && !o.sdp_name)
        print_table(dir, now_ms());
    if (!o.sdp_name)
        print_refusals(dir);
    return status;
}
