// Voice activity: the switch, the gate, and the notification text and
// datagram.
#include "loopback_udp.h"
#include "mixd_main_ctx.h"
#include "mixd_opts.h"
#include "mixd_xpt.h"
#include "records.h"
#include "vox.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{

// ---- the switch -----------------------------------------------------------

struct step_case {
    const char *what;
    mixd_vox_cfg cfg;
    int activeto_before;
    float x;
    int change;
    int activeto_after;
};

TEST(VoxStep, Table)
{
    const mixd_vox_cfg std{0.01f, 500, 0};
    const mixd_vox_cfg no_hold{0.01f, 0, 1};
    const mixd_vox_cfg negative_hold{0.01f, -5, 0};
    const step_case cases[] = {
        {"loud sample makes an inactive flow active", std, 0, 0.02f, 1, 500},
        {"exactly the threshold counts as loud", std, 0, 0.01f, 1, 500},
        {"loud sample reloads an active flow, no change", std, 17, 0.5f, 0, 500},
        {"quiet sample counts down", std, 17, 0.0f, 0, 16},
        {"last tick of the hold time: inactive", std, 1, 0.0f, 1, 0},
        {"inactive stays inactive", std, 0, 0.005f, 0, 0},
        {"negative sample is below, however loud", std, 0, -0.5f, 0, 0},
        {"NaN is below", std, 0, NAN, 0, 0},
        {"NaN counts down", std, 3, NAN, 0, 2},
        {"hold time 0: active for the tick", no_hold, 0, 0.5f, 1, 1},
        {"hold time 0: loud again, no change", no_hold, 1, 0.5f, 0, 1},
        {"hold time 0: quiet, inactive", no_hold, 1, 0.0f, 1, 0},
        {"negative hold time: active for the tick", negative_hold, 0, 0.5f, 1, 1},
    };
    for (const step_case &c : cases) {
        int activeto = c.activeto_before;
        EXPECT_EQ(vox_step(c.cfg, &activeto, c.x), c.change) << c.what;
        EXPECT_EQ(activeto, c.activeto_after) << c.what;
    }
}

TEST(VoxStep, HoldTimeInTicks)
{
    mixd_vox_cfg cfg{0.01f, 500, 0};
    int activeto = 0;
    ASSERT_EQ(vox_step(cfg, &activeto, 0.02f), 1);
    int ticks = 0, change = 0;
    while (!change && ticks < 1000) {
        change = vox_step(cfg, &activeto, 0.0f);
        ticks++;
    }
    EXPECT_EQ(ticks, 500);
    EXPECT_EQ(activeto, 0);
}

// ---- flows, gate and datagram ---------------------------------------------

// A UDP socket on 127.0.0.1 that the notifications go to.
struct listener {
    int fd;
    listener()
    {
        sockaddr_in a{};
        fd = loopback_udp_socket(&a);
        EXPECT_GE(fd, 0);
        vox_notify_port = ntohs(a.sin_port);
        vox_notify_resolve(); // as a configuration load does
    }
    ~listener() { close(fd); }
    // The next datagram, or "(none)" after a while.
    std::string next(int timeout_ms = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return "(none)";
        char buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? "(error)" : std::string(buf, static_cast<size_t>(n));
    }
    bool quiet() { return next(50) == "(none)"; }
};

struct VoxFlows : ::testing::Test {
    void SetUp() override
    {
        mix_inp_place();
        memset(mix_inp, 0, sizeof(float) * MIX_INP_FRAMES * MIXD_NUM_DST);
        for (int i = 0; i < MIXD_NUM_DST; i++)
            dst_init(&rtp_dsts[i], i);
        vox_notify_pending = 0;
    }
    void TearDown() override
    {
        for (int i = 0; i < MIXD_NUM_DST; i++)
            dst_init(&rtp_dsts[i], i);
    }
    static void flow(int i, const char *src, mixd_vox_cfg vox)
    {
        strncpy(rtp_dsts[i].src, src, MIXD_ID_LEN - 1);
        rtp_dsts[i].vox = vox;
    }
    static void fill_column(int i, uint32_t t, float v)
    {
        for (int k = 0; k < MIXD_TICK; k++)
            mix_inp_frame(t + static_cast<uint32_t>(k))[i] = v;
    }
    static bool column_is(int i, uint32_t t, float v)
    {
        for (int k = 0; k < MIXD_TICK; k++)
            if (mix_inp_frame(t + static_cast<uint32_t>(k))[i] != v)
                return false;
        return true;
    }
};

TEST_F(VoxFlows, ActiveThenInactiveAfterTheHoldTime)
{
    listener l;
    flow(3, "127.0.0.1:5004", {0.01f, 500, 0});
    rtp_dsts[3].vox_sample = 0.02f;
    uint32_t t = 1000;
    vox_frame(t);
    EXPECT_EQ(l.next(), "{\"vox\":[\"127.0.0.1:5004\"]}");
    EXPECT_EQ(rtp_dsts[3].vox_sample, 0.0f); // taken
    for (int k = 1; k < 500; k++)
        vox_frame(t += MIXD_TICK);
    EXPECT_TRUE(l.quiet());
    vox_frame(t += MIXD_TICK);
    EXPECT_EQ(l.next(), "{\"vox\":[]}");
}

// Counts the writes to this thread's errno with a hardware watchpoint, so
// that even a write that puts the old value back again is seen.
struct errno_writes {
    int fd;
    errno_writes()
    {
        perf_event_attr a{};
        a.type = PERF_TYPE_BREAKPOINT;
        a.size = sizeof a;
        a.bp_type = HW_BREAKPOINT_W;
        a.bp_addr = reinterpret_cast<uintptr_t>(&errno);
        a.bp_len = HW_BREAKPOINT_LEN_4;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    ~errno_writes()
    {
        if (fd >= 0)
            close(fd);
    }
    long long count() const
    {
        long long n = -1;
        return read(fd, &n, sizeof n) == sizeof n ? n : -1;
    }
};

// The mixing thread shares errno with the main context: a write there, even
// one that restores the value (as inet_addr() does), can change the error a
// message of the main context reports. Notifying takes its destination as the
// main context resolved it at the load and writes errno not once.
TEST_F(VoxFlows, NotifyingWritesNoErrno)
{
    listener l;
    flow(4, "127.0.0.1:5004", {0.01f, 100, 0});
    rtp_dsts[4].vox_sample = 0.5f;
    errno_writes w;
    if (w.fd < 0)
        GTEST_SKIP() << "no hardware watchpoint here: " << strerror(errno);
    vox_frame(0);
    vox_notify_pending = 1;
    rtp_dsts[4].vox_sample = 0.5f;
    vox_frame(48);
    const long long writes = w.count();
    EXPECT_EQ(l.next(), "{\"vox\":[\"127.0.0.1:5004\"]}");
    EXPECT_EQ(l.next(), "{\"vox\":[\"127.0.0.1:5004\"]}");
    EXPECT_EQ(writes, 0);
}

TEST_F(VoxFlows, TwoFlowsInOneTickGiveOneDatagramInIndexOrder)
{
    listener l;
    flow(9, "239.1.1.1:5004", {0.01f, 100, 0});
    flow(2, "127.0.0.1:6000", {0.01f, 100, 0});
    flow(5, "127.0.0.1:7000", {0.0f, 100, 0}); // no threshold: takes no part
    rtp_dsts[9].vox_sample = 0.5f;
    rtp_dsts[2].vox_sample = 0.5f;
    rtp_dsts[5].vox_sample = 0.5f;
    vox_frame(0);
    EXPECT_EQ(l.next(), "{\"vox\":[\"127.0.0.1:6000\",\"239.1.1.1:5004\"]}");
    EXPECT_TRUE(l.quiet());
}

TEST_F(VoxFlows, PendingSendsTheListOnceWithoutAChange)
{
    listener l;
    flow(0, "127.0.0.1:5004", {0.01f, 100, 0});
    rtp_dsts[0].vox_sample = 0.5f;
    vox_frame(0);
    EXPECT_EQ(l.next(), "{\"vox\":[\"127.0.0.1:5004\"]}");
    vox_notify_pending = 1; // a reload
    rtp_dsts[0].vox_sample = 0.5f;
    vox_frame(48);
    EXPECT_EQ(l.next(), "{\"vox\":[\"127.0.0.1:5004\"]}");
    EXPECT_EQ(vox_notify_pending, 0);
    vox_frame(96);
    EXPECT_TRUE(l.quiet());
}

TEST_F(VoxFlows, GateMutesOnlyInactiveGatedFlows)
{
    listener l;
    flow(0, "a", {0.01f, 100, 1}); // gated, quiet
    flow(1, "b", {0.01f, 100, 0}); // not gated, quiet
    flow(2, "c", {0.01f, 100, 1}); // gated, loud
    flow(3, "d", {0.0f, 0, 1});    // gate without a threshold: no voice detection
    uint32_t t = 8192 - 24;        // the tick wraps the ring
    for (int i = 0; i < 4; i++)
        fill_column(i, t, 0.25f);
    rtp_dsts[0].vox_sample = 0.005f;
    rtp_dsts[2].vox_sample = 0.25f;
    vox_frame(t);
    EXPECT_TRUE(column_is(0, t, 0.0f));
    EXPECT_TRUE(column_is(1, t, 0.25f));
    EXPECT_TRUE(column_is(2, t, 0.25f));
    EXPECT_TRUE(column_is(3, t, 0.25f));
    EXPECT_TRUE(column_is(0, t + MIXD_TICK, 0.0f)); // the next tick is not touched...
    fill_column(0, t + MIXD_TICK, 0.25f);
    fill_column(2, t + MIXD_TICK, 0.25f);
    vox_frame(t + MIXD_TICK); // ...until it runs: flow 2 holds, flow 0 stays muted
    EXPECT_TRUE(column_is(0, t + MIXD_TICK, 0.0f));
    EXPECT_TRUE(column_is(2, t + MIXD_TICK, 0.25f));
}

TEST_F(VoxFlows, StoppedFlowLeavesTheList)
{
    listener l;
    flow(4, "127.0.0.1:5004", {0.01f, 100, 0});
    rtp_dsts[4].vox_sample = 0.5f;
    vox_frame(0);
    EXPECT_EQ(l.next(), "{\"vox\":[\"127.0.0.1:5004\"]}");
    rtp_dsts[4].src[0] = 0; // flow stopped by a reload, which asks for the list
    vox_notify_pending = 1;
    vox_frame(48);
    EXPECT_EQ(l.next(), "{\"vox\":[]}");
}

// ---- the text ---------------------------------------------------------------

TEST_F(VoxFlows, IdentifiersAreEscaped)
{
    struct {
        const char *id;
        const char *json;
    } cases[] = {
        {"127.0.0.1:5004", "\"127.0.0.1:5004\""}, {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},     {"tab\there", "\"tab\\u0009here\""},
        {"nl\n\x1f", "\"nl\\u000a\\u001f\""},
    };
    char buf[VOX_NOTIFY_TEXT_MAX];
    for (auto &c : cases) {
        flow(0, c.id, {0.01f, 10, 0});
        rtp_dsts[0].vox_activeto = 5;
        size_t n = vox_notify_text(buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), std::string("{\"vox\":[") + c.json + "]}") << c.id;
    }
}

TEST_F(VoxFlows, EmptyList)
{
    char buf[VOX_NOTIFY_TEXT_MAX];
    flow(0, "a", {0.01f, 10, 0}); // takes part, not active
    size_t n = vox_notify_text(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "{\"vox\":[]}");
}

std::string long_id(int i, char fill)
{
    std::string s(64, fill);
    s[0] = static_cast<char>('A' + i % 26);
    s[1] = static_cast<char>('0' + i / 26);
    return s;
}

// 48 active flows of 64-character identifiers need 3223 bytes; the text
// holds the ones that fit whole: 8 + 14 x 66 + 13 commas + 2 = 947 bytes.
TEST_F(VoxFlows, TextStaysWithinItsBuffer)
{
    for (int i = 0; i < MIXD_NUM_DST; i++) {
        flow(i, long_id(i, 'x').c_str(), {0.01f, 10, 0});
        rtp_dsts[i].vox_activeto = 1;
    }
    std::vector<char> buf(VOX_NOTIFY_TEXT_MAX + 64, '#');
    size_t n = vox_notify_text(buf.data(), VOX_NOTIFY_TEXT_MAX);
    std::string want = "{\"vox\":[";
    for (int i = 0; i < 14; i++)
        want += (i ? ",\"" : "\"") + long_id(i, 'x') + "\"";
    want += "]}";
    EXPECT_EQ(std::string(buf.data(), n), want);
    EXPECT_LE(n, VOX_NOTIFY_TEXT_MAX);
    for (size_t k = VOX_NOTIFY_TEXT_MAX; k < buf.size(); k++)
        ASSERT_EQ(buf[k], '#') << "written past the buffer at " << k;

    // The datagram carries the same text.
    listener l;
    vox_notify();
    EXPECT_EQ(l.next(), want);
}

// An identifier that escaping makes too long is left out; shorter ones after
// it still fit.
TEST_F(VoxFlows, IdentifierThatNoLongerFitsIsLeftOut)
{
    flow(0, long_id(0, 'x').c_str(), {0.01f, 10, 0});
    flow(1, long_id(1, '"').c_str(), {0.01f, 10, 0}); // 126 bytes escaped
    flow(2, "short", {0.01f, 10, 0});
    for (int i = 0; i < 3; i++)
        rtp_dsts[i].vox_activeto = 1;
    char buf[200];
    size_t n = vox_notify_text(buf, 8 + 66 + 1 + 7 + 2 + 20);
    EXPECT_EQ(std::string(buf, n), "{\"vox\":[\"" + long_id(0, 'x') + "\",\"short\"]}");
    // Exactly enough room: the tail is not cut.
    n = vox_notify_text(buf, 8 + 66 + 2);
    EXPECT_EQ(std::string(buf, n), "{\"vox\":[\"" + long_id(0, 'x') + "\"]}");
}

} // namespace
