// netimp: an impaired network path for the system tests and the benches.
// Receives UDP datagrams on one address and forwards each to another, lost,
// delayed, held back or doubled as the seeded plan of impairment.h says: the
// same options give the same fate to the n-th packet on every run. This
// kernel has no netem qdisc; the test bed puts netimp between a veth pair and
// the receiver, so the packets still travel through real kernel sockets.
//
//   netimp --listen ADDR:PORT --to ADDR:PORT [--seed N] [--delay MS]
//          [--jitter MS] [--dist uniform|normal] [--loss PCT] [--burst N]
//          [--reorder PCT] [--reorder-gap MS] [--dup PCT]
//          [--log FILE] [--stats FILE]
//
// It prints "netimp: ready" once it listens, runs until SIGINT or SIGTERM, and
// then writes its figures (--stats: "name value" lines) and its packet log
// (--log: one line per packet received: index, RTP sequence and timestamp,
// arrival, due and sent times in CLOCK_MONOTONIC nanoseconds, -1 where a
// packet was lost or not doubled). Its own lateness (sent - due) is in the
// figures: a run where it was held up says so.
#include "impairment.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <queue>
#include <string>
#include <vector>

namespace
{

volatile sig_atomic_t stop_requested = 0;

void on_stop(int) { stop_requested = 1; }

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct options {
    sockaddr_in listen{};
    sockaddr_in to{};
    impairment_settings settings;
    std::string log_path;
    std::string stats_path;
};

bool parse_addr(const char *text, sockaddr_in *out)
{
    const char *colon = strrchr(text, ':');
    if (!colon)
        return false;
    std::string host(text, colon);
    char *end = nullptr;
    long port = strtol(colon + 1, &end, 10);
    if (*end || port <= 0 || port > 65535)
        return false;
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}

bool parse_number(const char *text, double lo, double hi, double *out)
{
    char *end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

[[noreturn]] void usage(const char *why)
{
    fprintf(stderr,
            "netimp: %s\n"
            "usage: netimp --listen ADDR:PORT --to ADDR:PORT [--seed N] [--delay MS] [--jitter MS]\n"
            "              [--dist uniform|normal] [--loss PCT] [--burst N] [--reorder PCT]\n"
            "              [--reorder-gap MS] [--dup PCT] [--log FILE] [--stats FILE]\n",
            why);
    exit(2);
}

options parse_options(int argc, char **argv)
{
    static const option longopts[] = {
        {"listen", required_argument, nullptr, 'l'}, {"to", required_argument, nullptr, 't'},
        {"seed", required_argument, nullptr, 's'},   {"delay", required_argument, nullptr, 'd'},
        {"jitter", required_argument, nullptr, 'j'}, {"dist", required_argument, nullptr, 'D'},
        {"loss", required_argument, nullptr, 'p'},   {"burst", required_argument, nullptr, 'b'},
        {"reorder", required_argument, nullptr, 'r'}, {"reorder-gap", required_argument, nullptr, 'g'},
        {"dup", required_argument, nullptr, 'u'},    {"log", required_argument, nullptr, 'L'},
        {"stats", required_argument, nullptr, 'S'},  {nullptr, 0, nullptr, 0}};
    options o;
    bool have_listen = false, have_to = false;
    double pct = 0, seed = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        bool ok = true;
        switch (c) {
        case 'l': ok = have_listen = parse_addr(optarg, &o.listen); break;
        case 't': ok = have_to = parse_addr(optarg, &o.to); break;
        case 's':
            ok = parse_number(optarg, 0, 9007199254740992.0, &seed);
            o.settings.seed = static_cast<uint64_t>(seed);
            break;
        case 'd': ok = parse_number(optarg, 0, 10000, &o.settings.delay_ms); break;
        case 'j': ok = parse_number(optarg, 0, 10000, &o.settings.jitter_ms); break;
        case 'D': ok = parse_delay_dist(optarg, &o.settings.dist); break;
        case 'p':
            ok = parse_number(optarg, 0, 99, &pct);
            o.settings.loss = pct / 100;
            break;
        case 'b': ok = parse_number(optarg, 1, 1000, &o.settings.burst); break;
        case 'r':
            ok = parse_number(optarg, 0, 100, &pct);
            o.settings.reorder = pct / 100;
            break;
        case 'g': ok = parse_number(optarg, 0, 10000, &o.settings.reorder_ms); break;
        case 'u':
            ok = parse_number(optarg, 0, 100, &pct);
            o.settings.dup = pct / 100;
            break;
        case 'L': o.log_path = optarg; break;
        case 'S': o.stats_path = optarg; break;
        default: usage("unknown option");
        }
        if (!ok)
            usage("bad value for an option");
    }
    if (optind != argc || !have_listen || !have_to)
        usage("--listen and --to are required");
    // The loss chain enters its loss state with probability
    // loss / (burst * (1 - loss)), which must stay a probability.
    if (o.settings.loss > o.settings.burst / (1 + o.settings.burst))
        usage("--loss is too high for isolated losses of that --burst");
    return o;
}

// One packet (or its copy) waiting for its time.
struct held {
    int64_t due;
    uint64_t order; // arrival order of the entry, so equal due times keep it
    uint64_t index;
    bool copy;
    std::vector<uint8_t> data;
    bool operator>(const held &o) const { return due != o.due ? due > o.due : order > o.order; }
};

struct log_entry {
    uint64_t index = 0;
    uint32_t seq = 0, ts = 0; // RTP header fields, 0 for shorter datagrams
    int64_t arrival = 0, due = -1, sent = -1, dup_due = -1, dup_sent = -1;
};

struct figures {
    uint64_t received = 0, lost = 0, duplicated = 0, sent = 0, reordered = 0;
    uint64_t late_sends = 0; // sent more than 1 ms after their due time
    int64_t max_late_ns = 0;
    bool realtime = false;
    bool log_full = false;
};

constexpr size_t LOG_MAX = 1u << 18; // over four minutes of 1 ms packets
constexpr int BATCH = 64;
constexpr size_t DATAGRAM_MAX = 65536;

class relay
{
  public:
    explicit relay(const options &o) : opt_(o), plan_(o.settings) {}

    int run();

  private:
    void receive_batch();
    void send_due();
    void write_outputs() const;

    options opt_;
    impairment_plan plan_;
    int fd_ = -1;
    std::priority_queue<held, std::vector<held>, std::greater<held>> queue_;
    uint64_t order_ = 0;
    uint64_t highest_sent_ = 0;
    bool any_sent_ = false;
    std::vector<log_entry> log_;
    figures fig_;
};

void relay::receive_batch()
{
    static uint8_t bufs[BATCH][DATAGRAM_MAX];
    iovec iov[BATCH];
    mmsghdr msgs[BATCH];
    for (int i = 0; i < BATCH; ++i) {
        iov[i] = {bufs[i], DATAGRAM_MAX};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n = recvmmsg(fd_, msgs, BATCH, MSG_DONTWAIT, nullptr);
    if (n <= 0)
        return;
    int64_t arrival = now_ns();
    for (int i = 0; i < n; ++i) {
        const uint8_t *p = bufs[i];
        size_t len = msgs[i].msg_len;
        uint64_t index = plan_.packets();
        packet_fate f = plan_.next();
        ++fig_.received;
        log_entry e;
        e.index = index;
        e.arrival = arrival;
        if (len >= 12) {
            e.seq = static_cast<uint32_t>(p[2] << 8 | p[3]);
            e.ts = static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
                   static_cast<uint32_t>(p[6]) << 8 | p[7];
        }
        if (f.lost) {
            ++fig_.lost;
        } else {
            e.due = arrival + f.delay_ns;
            queue_.push({e.due, order_++, index, false, std::vector<uint8_t>(p, p + len)});
        }
        if (f.duplicated) {
            ++fig_.duplicated;
            e.dup_due = arrival + f.dup_delay_ns;
            queue_.push({e.dup_due, order_++, index, true, std::vector<uint8_t>(p, p + len)});
        }
        if (log_.size() < LOG_MAX)
            log_.push_back(e);
        else
            fig_.log_full = true;
    }
}

void relay::send_due()
{
    while (!queue_.empty() && queue_.top().due <= now_ns()) {
        const held &h = queue_.top();
        if (sendto(fd_, h.data.data(), h.data.size(), 0, reinterpret_cast<const sockaddr *>(&opt_.to),
                   sizeof opt_.to) < 0)
            perror("netimp: sendto");
        int64_t sent = now_ns();
        int64_t late = sent - h.due;
        fig_.max_late_ns = std::max(fig_.max_late_ns, late);
        if (late > 1000000)
            ++fig_.late_sends;
        ++fig_.sent;
        if (!h.copy) {
            // A packet is reordered when one that arrived after it has left first.
            if (any_sent_ && h.index < highest_sent_)
                ++fig_.reordered;
            highest_sent_ = std::max(highest_sent_, h.index);
            any_sent_ = true;
        }
        if (h.index < log_.size())
            (h.copy ? log_[h.index].dup_sent : log_[h.index].sent) = sent;
        queue_.pop();
    }
}

void relay::write_outputs() const
{
    if (!opt_.stats_path.empty()) {
        FILE *f = fopen(opt_.stats_path.c_str(), "w");
        if (f) {
            fprintf(f,
                    "received %llu\nlost %llu\nduplicated %llu\nsent %llu\nreordered %llu\n"
                    "late_sends %llu\nmax_late_us %lld\nrealtime %d\nlog_full %d\n",
                    static_cast<unsigned long long>(fig_.received),
                    static_cast<unsigned long long>(fig_.lost),
                    static_cast<unsigned long long>(fig_.duplicated),
                    static_cast<unsigned long long>(fig_.sent),
                    static_cast<unsigned long long>(fig_.reordered),
                    static_cast<unsigned long long>(fig_.late_sends),
                    static_cast<long long>(fig_.max_late_ns / 1000), fig_.realtime ? 1 : 0,
                    fig_.log_full ? 1 : 0);
            fclose(f);
        } else {
            perror("netimp: stats file");
        }
    }
    if (!opt_.log_path.empty()) {
        FILE *f = fopen(opt_.log_path.c_str(), "w");
        if (!f) {
            perror("netimp: log file");
            return;
        }
        for (const log_entry &e : log_)
            fprintf(f, "%llu %u %u %lld %lld %lld %lld %lld\n",
                    static_cast<unsigned long long>(e.index), e.seq, e.ts,
                    static_cast<long long>(e.arrival), static_cast<long long>(e.due),
                    static_cast<long long>(e.sent), static_cast<long long>(e.dup_due),
                    static_cast<long long>(e.dup_sent));
        fclose(f);
    }
}

int relay::run()
{
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&opt_.listen), sizeof opt_.listen) < 0) {
        perror("netimp: bind");
        return 1;
    }
    log_.reserve(LOG_MAX);
    // Real-time like the receiver it feeds, one step below it, so that its
    // own delays do not add to the ones it is asked for.
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO) - 10;
    fig_.realtime = sched_setscheduler(0, SCHED_FIFO, &sp) == 0;
    mlockall(MCL_CURRENT | MCL_FUTURE);

    sigset_t block, orig;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &orig);
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    printf("netimp: ready\n");
    fflush(stdout);
    while (!stop_requested) {
        timespec wait{}, *timeout = nullptr;
        if (!queue_.empty()) {
            int64_t left = std::max<int64_t>(0, queue_.top().due - now_ns());
            wait.tv_sec = left / 1000000000;
            wait.tv_nsec = left % 1000000000;
            timeout = &wait;
        }
        pollfd pfd{fd_, POLLIN, 0};
        int r = ppoll(&pfd, 1, timeout, &orig);
        if (r < 0 && errno != EINTR) {
            perror("netimp: ppoll");
            break;
        }
        if (r > 0)
            receive_batch();
        send_due();
    }
    write_outputs();
    close(fd_);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o = parse_options(argc, argv);
    static relay r(o); // its log is large: not on the stack
    return r.run();
}
