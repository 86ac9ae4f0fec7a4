// Sockets, memberships, crosspoints and streams, and their change under a
// running reader that walks the tables the way the mixing thread does.
#include "imcfg.h"
#include "loopback_udp.h"
#include "mixd_sync.h"
#include "mixd_xpt.h"
#include "records.h"
#include "rtp_recv.h"
#include "rtp_send.h"
#include "rtp_sk.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>

namespace
{

// The sockets these open are the host's: every port is one the test names
// by a number and test_udp_port chooses free at run time.
mixd_xpt make_xpt(const char *mix, const std::string &src, float gain = 0.0f, int chn = -1)
{
    mixd_xpt x{};
    snprintf(x.mix, sizeof x.mix, "%s", mix);
    snprintf(x.src, sizeof x.src, "%s", src.c_str());
    x.chn = chn;
    x.gain_dB = gain;
    x.fmt = {PAYLOAD_FORMAT_L24, 24, 48000, 2};
    if (src.compare(0, 5, "alsa:") != 0)
        rtpa2ep(src.c_str(), "127.0.0.1", x.ep, 1);
    return x;
}

src make_src(const char *mix, const std::string &rtpa, const std::string &ifa, float gain = 0.0f)
{
    src s{};
    snprintf(s.mix, sizeof s.mix, "%s", mix);
    snprintf(s.rtpa, sizeof s.rtpa, "%s", rtpa.c_str());
    s.fmt = {PAYLOAD_FORMAT_L24, 24, 48000, 2};
    s.rtp_pt = RTP_PT_DEFAULT;
    s.rtp_ptime_samples = 48;
    s.gainv_dB[0] = s.gainv_dB[1] = gain;
    rtpa2ep(rtpa.c_str(), ifa.c_str(), s.ep, 1);
    return s;
}

int output_index(const char *id)
{
    for (int i = 0; i < MIXD_NUM_MIXOUT; i++)
        if (strcmp(mixouts[i].id, id) == 0)
            return i;
    return -1;
}

int mgroup_count(const rtp_sk *sk)
{
    int n = 0;
    for (const mgroup &m : sk->mgroups)
        n += m.imr_multiaddr.s_addr != 0;
    return n;
}

struct XptTest : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        for (rtp_dst &d : rtp_dsts)
            if (dst_in_use(&d))
                dst_flow_stop(&d);
        srcs_used = 0;
        mixd_update_rtp_sources();
        memset(mix_gain, 0, sizeof mix_gain);
        for (int o = 0; o < MIXD_NUM_MIXOUT; o++) {
            mixouts[o].id[0] = 0;
            mixouts[o].mode = MIXOUT_MODE_NONE;
        }
        for (int i = 0; i < MIXD_NUM_DST; i++)
            dst_init(&rtp_dsts[i], i);
        mix_inp_place();
        ASSERT_TRUE(list_empty(&rtp_sk_all));
    }
    static void set_srcs(std::initializer_list<src> l)
    {
        srcs_used = 0;
        for (const src &s : l)
            srcs[srcs_used++] = s;
        mixd_update_rtp_sources();
    }
};

TEST_F(XptTest, SourceSpecificMembershipsAreCounted)
{
    mixd_xpt a = make_xpt("o1", test_udp_address("239.193.0.1", 24000) + ";src=127.0.0.2");
    mixd_xpt b = make_xpt("o1", test_udp_address("239.193.0.1", 24000) + ";src=127.0.0.3");
    mixd_xpt c = make_xpt("o2", test_udp_address("239.193.0.1", 24000) + ";src=127.0.0.2", 0.0f, 0);
    ASSERT_EQ(mixd_xpt_add(&a), 0);
    ASSERT_EQ(mixd_xpt_add(&b), 0);
    ASSERT_EQ(mixd_xpt_add(&c), 0);
    rtp_sk *sk = rtp_dsts[0].ep[0].sk;
    ASSERT_NE(sk, nullptr);
    EXPECT_EQ(rtp_dsts[1].ep[0].sk, sk);
    EXPECT_EQ(rtp_dsts[2].ep[0].sk, sk);
    EXPECT_EQ(mgroup_count(sk), 2);
    EXPECT_EQ(calculate_load(), 3);
    EXPECT_EQ(mixd_xpt_del(&a), 0);
    EXPECT_EQ(mgroup_count(sk), 2); // (G, 127.0.0.2) still needed by c
    EXPECT_EQ(mixd_xpt_del(&c), 0);
    EXPECT_EQ(mgroup_count(sk), 1);
    EXPECT_EQ(mixd_xpt_del(&b), 0);
    EXPECT_TRUE(list_empty(&rtp_sk_all));
    EXPECT_EQ(calculate_load(), 0);
}

TEST_F(XptTest, FlowAndStreamShareASocket)
{
    mixd_xpt in = make_xpt("o1", test_udp_address("127.0.0.1", 24010));
    ASSERT_EQ(mixd_xpt_add(&in), 0);
    set_srcs({make_src("o1", test_udp_address("127.0.0.1", 24011),
                       test_udp_address("127.0.0.1", 24010))});
    ASSERT_NE(rtp_srcs, nullptr);
    EXPECT_EQ(rtp_srcs->ep[0].sk, rtp_dsts[0].ep[0].sk);
    EXPECT_EQ(calculate_load(), 2);
    EXPECT_EQ(mixd_xpt_del(&in), 0);
    EXPECT_FALSE(list_empty(&rtp_sk_all));
    EXPECT_STREQ(mixouts[0].id, "o1"); // the stream still sends it
    set_srcs({});
    EXPECT_TRUE(list_empty(&rtp_sk_all));
    EXPECT_STREQ(mixouts[0].id, "");
}

TEST_F(XptTest, BucketsByLastOctet)
{
    rtp_ep_spec epcfg{};
    rtpa2ep(test_udp_address("127.0.0.37", 24020).c_str(), "127.0.0.1", &epcfg, 1);
    rtp_ep_open(&rtp_dsts[0].ep[0], &epcfg, &rtp_dsts[0]);
    rtp_sk *sk = rtp_dsts[0].ep[0].sk;
    ASSERT_NE(sk, nullptr);
    EXPECT_FALSE(list_empty(&sk->rtp_sk_ep_list_ip_dst_hash[5]));
    rtp_ep_close(&rtp_dsts[0].ep[0]);
    rtp_ep_spec alsa{};
    alsa.sa_dst.sin_family = ALSA_EP_FAMILY;
    rtp_ep_open(&rtp_dsts[0].ep[0], &alsa, &rtp_dsts[0]);
    EXPECT_EQ(rtp_dsts[0].ep[0].sk, nullptr);
    EXPECT_EQ(calculate_load(), 0);
}

TEST_F(XptTest, EndpointLeftByAStuckReaderIsNotLinkedElsewhere)
{
    rtp_ep_spec a{}, b{};
    rtpa2ep(test_udp_address("127.0.0.37", 24030).c_str(), "127.0.0.1", &a, 1);
    // same socket, another bucket
    rtpa2ep(test_udp_address("127.0.0.38", 24030).c_str(), "127.0.0.1", &b, 1);
    rtp_ep *ep = &rtp_dsts[0].ep[0];
    rtp_ep_open(ep, &a, &rtp_dsts[0]);
    rtp_ep_open(&rtp_dsts[1].ep[0], &a, &rtp_dsts[1]); // keeps the socket open
    rtp_sk *sk = ep->sk;
    ASSERT_NE(sk, nullptr);

    store_pub(&mix_run_alive, 1); // a mixing thread that makes no progress
    rtp_ep_close(ep);
    list_head *old_next = ep->rtp_sk_ep_list.next;
    rtp_ep_open(ep, &b, &rtp_dsts[0]);
    EXPECT_EQ(ep->sk, nullptr) << "reopened while a reader may still stand on it";
    EXPECT_EQ(ep->rtp_sk_ep_list.next, old_next) << "a reader on the node must reach its own head";

    store_pub(&mix_run_alive, 0); // the thread is gone: nobody can be on the node
    rtp_ep_open(ep, &b, &rtp_dsts[0]);
    EXPECT_EQ(ep->sk, sk);
    rtp_ep_close(ep);
    rtp_ep_close(&rtp_dsts[1].ep[0]);
    mix_quiescent(); // the stalled thread moves on: later waits start afresh
}

// A flow removed while the mixing thread was stalled may still have the
// thread on its endpoint: a new crosspoint takes another flow until a wait
// for the thread succeeds.
TEST_F(XptTest, FlowLeftByAStuckReaderIsNotReused)
{
    mixd_xpt a = make_xpt("o1", test_udp_address("127.0.0.37", 24040));
    mixd_xpt keep = make_xpt("o2", test_udp_address("127.0.0.39", 24040)); // keeps the socket open
    // same socket, another bucket
    mixd_xpt b = make_xpt("o1", test_udp_address("127.0.0.38", 24040));
    mixd_xpt c = make_xpt("o3", test_udp_address("127.0.0.40", 24040));
    ASSERT_EQ(mixd_xpt_add(&a), 0);
    ASSERT_EQ(mixd_xpt_add(&keep), 0);
    rtp_ep *ep = &rtp_dsts[0].ep[0];

    store_pub(&mix_run_alive, 1); // a mixing thread that makes no progress
    testing::internal::CaptureStderr();
    EXPECT_EQ(mixd_xpt_del(&a), 0);
    list_head *old_next = ep->rtp_sk_ep_list.next;
    ASSERT_EQ(mixd_xpt_add(&b), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(dst_in_use(&rtp_dsts[0])) << "a flow the stalled thread may stand on was reused";
    EXPECT_EQ(ep->rtp_sk_ep_list.next, old_next) << "a reader on the node must reach its own head";
    EXPECT_TRUE(dst_in_use(&rtp_dsts[2]));

    store_pub(&mix_run_alive, 0); // the thread is gone: nobody can be on the node
    ASSERT_EQ(mixd_xpt_add(&c), 0);
    EXPECT_TRUE(dst_in_use(&rtp_dsts[0]));
    EXPECT_EQ(rtp_dsts[0].ep[0].sk, rtp_dsts[1].ep[0].sk);
    mix_quiescent(); // the stalled thread moves on: later waits start afresh
}

// An output named only as a flow's echo reference stays named while the flow
// runs: the crosspoint must keep matching its flow (a gain change must not
// start a second flow on the same stream), and deleting it stops the flow.
TEST_F(XptTest, EchoReferenceOutputStaysWhileItsFlowRuns)
{
    mixd_xpt x = make_xpt("out", test_udp_address("127.0.0.1", 24050));
    snprintf(x.eaec_mix, sizeof x.eaec_mix, "%s", "ref");
    mixd_xpt other = make_xpt("other", test_udp_address("127.0.0.1", 24051));
    ASSERT_EQ(mixd_xpt_add(&x), 0);
    ASSERT_EQ(mixd_xpt_add(&other), 0);
    ASSERT_EQ(mixd_xpt_del(&other), 0); // prunes the outputs
    EXPECT_GE(output_index("ref"), 0) << "the echo reference of a running flow was freed";
    x.gain_dB = -6.0f;
    ASSERT_EQ(mixd_xpt_add(&x), 0);
    EXPECT_FALSE(dst_in_use(&rtp_dsts[1])) << "a second flow on the same stream";
    EXPECT_FLOAT_EQ(mix_gain[0][0], dB2lin(-6.0f));
    EXPECT_EQ(mixd_xpt_del(&x), 0);
    EXPECT_FALSE(dst_in_use(&rtp_dsts[0]));
    EXPECT_LT(output_index("ref"), 0) << "freed with its flow";
}

TEST_F(XptTest, GainsModesAndSharedFlows)
{
    mixd_xpt a3 = make_xpt("out", test_udp_address("127.0.0.1", 24030));
    mixd_xpt a7 = make_xpt("out", test_udp_address("127.0.0.1", 24031));
    mixd_xpt other = make_xpt("other", test_udp_address("127.0.0.1", 24030), -6.0f);
    ASSERT_EQ(mixd_xpt_add(&a3), 0);
    ASSERT_EQ(mixd_xpt_add(&a7), 0);
    ASSERT_EQ(mixd_xpt_add(&other), 0); // same stream: the same flow, another output
    EXPECT_NE(rtp_dsts[0].ep[0].sk, nullptr);
    EXPECT_TRUE(dst_in_use(&rtp_dsts[1]));
    EXPECT_FALSE(dst_in_use(&rtp_dsts[2]));
    EXPECT_FLOAT_EQ(mix_gain[0][0], 1.0f);
    EXPECT_EQ(mix_gain[1][1], 0.0f); // "other" hears flow 0 only
    EXPECT_EQ(mixouts[0].mode, MIXOUT_MODE_SUM);
    EXPECT_EQ(mixouts[1].mode, 0);
    EXPECT_FLOAT_EQ(mix_gain[1][0], dB2lin(-6.0f));
    EXPECT_EQ(mixd_xpt_del(&a7), 0);
    EXPECT_EQ(mixouts[0].mode, 0);
    EXPECT_FALSE(dst_in_use(&rtp_dsts[1]));
    EXPECT_EQ(mixd_xpt_del(&other), 0);
    EXPECT_TRUE(dst_in_use(&rtp_dsts[0])); // still feeds "out"
    EXPECT_STREQ(mixouts[1].id, "");
    a3.gain_dB = -100.0f;
    EXPECT_EQ(mixd_xpt_add(&a3), 0);
    EXPECT_EQ(mix_gain[0][0], 0.0f);
    EXPECT_EQ(mixouts[0].mode, MIXOUT_MODE_NONE);
}

TEST_F(XptTest, LimitsAndRefusals)
{
    char addr[64];
    for (int i = 0; i < MIXD_NUM_DST; i++) {
        snprintf(addr, sizeof addr, "127.0.0.1:%d", test_udp_port(24100 + i));
        mixd_xpt x = make_xpt("o", addr);
        ASSERT_EQ(mixd_xpt_add(&x), 0);
    }
    mixd_xpt x49 = make_xpt("o", test_udp_address("127.0.0.1", 24200));
    EXPECT_EQ(mixd_xpt_add(&x49), -1);
    reset();
    for (int i = 0; i < MIXD_NUM_MIXOUT; i++) {
        snprintf(addr, sizeof addr, "o%d", i);
        mixd_xpt x = make_xpt(addr, "alsa:0");
        ASSERT_EQ(mixd_xpt_add(&x), 0);
    }
    mixd_xpt x17 = make_xpt("o16", "alsa:0");
    EXPECT_EQ(mixd_xpt_add(&x17), -1);
    reset();
    // No stream: nothing to feed, and no free flow is taken over.
    mixd_xpt empty = make_xpt("o", "");
    EXPECT_EQ(mixd_xpt_add(&empty), -1);
    EXPECT_FALSE(dst_in_use(&rtp_dsts[0]));
    EXPECT_EQ(mixd_xpt_add(&empty), -1);
    // Deleting from an output that is not named does not name it.
    mixd_xpt gone = make_xpt("never", test_udp_address("127.0.0.1", 24300));
    EXPECT_EQ(mixd_xpt_del(&gone), -1);
    EXPECT_STREQ(mixouts[0].id, "");
}

TEST_F(XptTest, CaptureFlowWithEchoOrLimiterSettingsCanBeDeleted)
{
    mixd_xpt cap = make_xpt("o", "alsa:1", 0.0f, 0);
    cap.pdly = 48;
    snprintf(cap.eaec_mix, sizeof cap.eaec_mix, "ref");
    cap.limcom_params.enable = 1;
    ASSERT_EQ(mixd_xpt_add(&cap), 0);
    EXPECT_EQ(rtp_dsts[0].ep[0].sa_dst.sin_family, ALSA_EP_FAMILY);
    EXPECT_EQ(ntohs(rtp_dsts[0].ep[0].sa_dst.sin_port), 1);
    EXPECT_EQ(mixd_xpt_del(&cap), 0);
    EXPECT_FALSE(dst_in_use(&rtp_dsts[0]));
}

// A setting that is not a number (a limiter time "a=nan", a voice threshold
// "t=nan") is kept in the records: the crosspoints that gave it still share
// their flow, and deleting them stops it.
TEST_F(XptTest, SettingsThatAreNotNumbersStillIdentifyTheFlow)
{
    for (const char *setting : {"limiter attack", "voice threshold"}) {
        SCOPED_TRACE(setting);
        mixd_xpt a = make_xpt("out", test_udp_address("127.0.0.1", 24040));
        if (strcmp(setting, "limiter attack") == 0) {
            a.limcom_params.enable = 1;
            a.limcom_params.attack = std::nan("");
        } else {
            a.vox.threshold_lin = std::nanf("");
        }
        mixd_xpt b = a;
        snprintf(b.mix, sizeof b.mix, "other");
        ASSERT_EQ(mixd_xpt_add(&a), 0);
        ASSERT_EQ(mixd_xpt_add(&b), 0);
        EXPECT_FALSE(dst_in_use(&rtp_dsts[1])); // one flow for both
        EXPECT_EQ(mixd_xpt_del(&a), 0);
        EXPECT_EQ(mixd_xpt_del(&b), 0);
        EXPECT_FALSE(dst_in_use(&rtp_dsts[0]));
        reset();
    }
}

// plc is part of a flow's identity, like pdly: the crosspoint that asks for
// it gets a flow of its own, made with its concealment (PCM and Opus alike)
// and released with it. A crosspoint that comes again unchanged but for its
// gain keeps its flow, and with it the playout delay the flow has learnt.
TEST_F(XptTest, ConcealmentIsPartOfTheFlowsIdentity)
{
    for (int payload_format : {PAYLOAD_FORMAT_L24, PAYLOAD_FORMAT_OPUS}) {
        SCOPED_TRACE(payload_format);
        mixd_xpt plain = make_xpt("out", test_udp_address("127.0.0.1", 24050));
        plain.fmt.payload_format = payload_format;
        mixd_xpt plc = plain;
        plc.plc = 1;
        snprintf(plc.mix, sizeof plc.mix, "other");
        ASSERT_EQ(mixd_xpt_add(&plain), 0);
        ASSERT_EQ(mixd_xpt_add(&plc), 0);
        ASSERT_TRUE(dst_in_use(&rtp_dsts[1])); // a flow of its own
        EXPECT_EQ(rtp_dsts[0].conceal, nullptr);
        EXPECT_NE(rtp_dsts[1].conceal, nullptr);
        EXPECT_EQ(rtp_dsts[1].plc, 1);

        rtp_dsts[1].ep[0].playout.extra = 480;
        plc.gain_dB = -6.0f;
        ASSERT_EQ(mixd_xpt_add(&plc), 0);
        EXPECT_FALSE(dst_in_use(&rtp_dsts[2]));
        EXPECT_EQ(rtp_dsts[1].ep[0].playout.extra, 480);

        EXPECT_EQ(mixd_xpt_del(&plc), 0);
        EXPECT_FALSE(dst_in_use(&rtp_dsts[1]));
        EXPECT_EQ(rtp_dsts[1].conceal, nullptr);
        reset();
    }
}

TEST_F(XptTest, StreamsKeepRunningWhenOnlyGainsChange)
{
    set_srcs({make_src("a,b,c", test_udp_address("127.0.0.1", 24400),
                       test_udp_address("127.0.0.1", 24401))});
    rtp_src *s = rtp_srcs;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nchn, 2);
    EXPECT_STREQ(mixouts[s->mix[0]].id, "a");
    EXPECT_STREQ(mixouts[s->mix[1]].id, "b");
    EXPECT_EQ(rtp_src_pt(s), 96);
    s->rtp_seq = 77;
    set_srcs({make_src("a,b,c", test_udp_address("127.0.0.1", 24400),
                       test_udp_address("127.0.0.1", 24401), -6.0f)});
    EXPECT_EQ(rtp_srcs, s);
    EXPECT_EQ(s->rtp_seq, 77);
    EXPECT_FLOAT_EQ(s->gainv[0], dB2lin(-6.0f));
    set_srcs({make_src("a", test_udp_address("127.0.0.1", 24402),
                       test_udp_address("127.0.0.1", 24401))});
    ASSERT_NE(rtp_srcs, nullptr);
    EXPECT_NE(rtp_srcs->ep[0].sa_dst.sin_port, htons(test_udp_port(24400)));
    EXPECT_EQ(rtp_srcs->nchn, 1);
    EXPECT_EQ(rtp_src_pt(rtp_srcs), 101);
}

// A reader walking sockets, buckets and streams the way the mixing thread
// does, started with clone() like mix_run, while the main context adds and
// removes flows, streams and sockets: every walk must end at its head, and
// nothing it touches may be freed under it (the sanitizer build reports any
// use after free).
struct Reader {
    std::atomic<int> stop{0};
    std::atomic<long> walks{0}, runaway{0};
};

int reader_main(void *arg)
{
    auto *r = static_cast<Reader *>(arg);
    uint32_t now = 0;
    while (!r->stop.load()) {
        long steps = 0;
        for (list_head *p = load_pub(&rtp_sk_all.next); p != &rtp_sk_all && steps < 100000;
             p = load_pub(&p->next), steps++) {
            rtp_sk *sk = list_entry(p, rtp_sk, all);
            for (list_head &b : sk->rtp_sk_ep_list_ip_dst_hash)
                for (list_head *q = load_pub(&b.next); q != &b && steps < 100000;
                     q = load_pub(&q->next), steps++)
                    (void)list_entry(q, rtp_ep, rtp_sk_ep_list)->sa_dst.sin_addr.s_addr;
            rtp_sk_recvm(sk, now);
        }
        for (rtp_src *s = load_pub(&rtp_srcs); s && steps < 100000; s = load_pub(&s->next), steps++)
            rtp_send(s, now);
        if (steps >= 100000)
            r->runaway++;
        now += 48;
        r->walks++;
        mix_quiescent();
        timespec pause = {0, 200000};
        nanosleep(&pause, nullptr);
    }
    return 0;
}

TEST_F(XptTest, ChangesUnderARunningReader)
{
    Reader r;
    constexpr size_t stack_size = 4 << 20;
    void *stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    store_pub(&mix_run_alive, 1);
    pid_t pid = clone(reader_main, static_cast<char *>(stack) + stack_size,
                      CLONE_VM | CLONE_FILES | SIGCHLD, &r);
    if (pid < 0) {
        // qemu-user runs only pthread-style clones; the host runs this test.
        store_pub(&mix_run_alive, 0);
        munmap(stack, stack_size);
        GTEST_SKIP() << "clone(CLONE_VM) not available here: " << strerror(errno);
    }
    char a[64], b[64];
    for (int round = 0; round < 60; round++) {
        snprintf(a, sizeof a, "239.193.1.%d:%d;src=127.0.0.%d", round % 3, test_udp_port(24500),
                 2 + round % 2);
        snprintf(b, sizeof b, "127.0.0.1:%d", test_udp_port(24510 + round % 4));
        mixd_xpt x1 = make_xpt("m1", a, static_cast<float>(-round % 10));
        mixd_xpt x2 = make_xpt("m2", b);
        mixd_xpt x3 = make_xpt("m2", a);
        mixd_xpt_add(&x1);
        mixd_xpt_add(&x2);
        mixd_xpt_add(&x3);
        snprintf(a, sizeof a, "127.0.0.1:%d", test_udp_port(24520 + round % 3));
        snprintf(b, sizeof b, "239.193.2.1:%d", test_udp_port(24530 + round % 2));
        set_srcs({make_src("m1", a, test_udp_address("127.0.0.1", 24540)),
                  make_src("m1:m2", b, "127.0.0.1")});
        mixd_xpt_del(&x2);
        if (round % 2)
            mixd_xpt_del(&x1);
        mixd_xpt_del(&x3);
        if (round % 5 == 4)
            set_srcs({});
    }
    // A few more walks over the final state, unless the reader died.
    long before = r.walks.load();
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < 20000 && r.walks.load() < before + 3 && reaped == 0; i++) {
        timespec pause = {0, 100000};
        nanosleep(&pause, nullptr);
        reaped = waitpid(pid, &status, WNOHANG);
    }
    r.stop = 1;
    if (reaped == 0) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    store_pub(&mix_run_alive, 0);
    munmap(stack, stack_size);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(r.runaway.load(), 0);
    EXPECT_GT(r.walks.load(), 10);
}

} // namespace
