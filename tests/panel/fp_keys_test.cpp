#include "fake_evdev.h"
#include "fp_button.h"
#include "fp_renc.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr long kT0 = 1700000000; // realistic kernel time stamps

// One reported change: slot, value, elapsed milliseconds.
struct Change {
    int slot, value, ms;
    bool operator==(const Change &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Change &c)
{
    return os << "{" << c.slot << "," << c.value << "," << c.ms << "}";
}
using Rounds = std::vector<std::vector<Change>>;

class Buttons : public ::testing::Test
{
  protected:
    void open(std::initializer_list<int> keysDown = {}, bool failRequest = false)
    {
        dev.setKeys(keysDown, failRequest);
        buttonBuildGrp(&grp);
        grp.sFileName = dev.path();
        for (int i = 0; i < 6; ++i) // the panel's six configured slots, key codes 100..105
            ASSERT_EQ(buttonBuildEntry(&grp, i, "b", i + 1, i == 5), 0);
        ASSERT_GE(buttonOpenGrp(&grp), 0);
        dev.connect();
    }
    // Everything the main loop would report for what is queued now.
    Rounds drain()
    {
        Rounds rounds;
        do {
            int n = buttonGetGrpData(&grp);
            std::vector<Change> round;
            for (int i = 0; i < FP_BTN_MAX; ++i)
                if (grp.btn[i].iChange)
                    round.push_back({i, grp.btn[i].iCurrVal, grp.btn[i].iElapsedMs});
            EXPECT_EQ(n, static_cast<int>(round.size()));
            if (n > 0)
                rounds.push_back(round);
        } while (buttonHasPending(&grp));
        return rounds;
    }
    void TearDown() override { buttonCloseGrp(&grp); }

    FakeEvdev dev;
    fp_btnGrp grp;
};

TEST_F(Buttons, InitialStateComesFromTheKernel)
{
    open({101, 105, 107}); // slot 7 (107) is not configured
    std::vector<int> vals;
    for (const fp_btn &b : grp.btn)
        vals.push_back(b.iCurrVal);
    EXPECT_EQ(vals, (std::vector<int>{0, 1, 0, 0, 0, 1, 0, 0}));
}

TEST_F(Buttons, FailingKeyStateRequestLeavesButtonsUp)
{
    open({101}, true);
    EXPECT_EQ(grp.btn[1].iCurrVal, 0);
}

TEST_F(Buttons, BatchesOfEvents)
{
    struct Case {
        const char *what;
        std::vector<input_event> events;
        Rounds want;
    } cases[] = {
        {"press", {keyEvent(100, 1, kT0), synEvent(SYN_REPORT, kT0)}, {{{0, 1, 86400000}}}},
        {"press and release in one read: both reported",
         {keyEvent(103, 1, kT0), synEvent(SYN_REPORT), keyEvent(103, 0, kT0, 250000),
          synEvent(SYN_REPORT)},
         {{{3, 1, 86400000}}, {{3, 0, 250}}}},
        {"two buttons in one read: one round",
         {keyEvent(100, 1, kT0), keyEvent(104, 1, kT0, 1000)},
         {{{0, 1, 86400000}, {4, 1, 86400001}}}},
        {"auto-repeat keeps the key down",
         {keyEvent(101, 1, kT0), keyEvent(101, 2, kT0, 500000), keyEvent(101, 2, kT0 + 1)},
         {{{1, 1, 86400000}}}},
        {"tap, tap, tap", // three changes of one key: three rounds
         {keyEvent(102, 1, kT0), keyEvent(102, 0, kT0, 100000), keyEvent(102, 1, kT0, 300000)},
         {{{2, 1, 86400000}}, {{2, 0, 100}}, {{2, 1, 200}}}},
        {"keys of no configured slot, other event types",
         {keyEvent(106, 1, kT0), keyEvent(30, 1, kT0), relEvent(1, kT0)},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        dev.send(c.events);
        EXPECT_EQ(drain(), c.want);
        buttonCloseGrp(&grp);
    }
}

TEST_F(Buttons, ElapsedTimeSpansTheTimeSinceTheButtonsPreviousChange)
{
    open();
    dev.send({keyEvent(100, 1, kT0, 200000)});
    drain();
    dev.send({keyEvent(100, 0, kT0 + 1, 700000)});
    EXPECT_EQ(drain(), (Rounds{{{0, 0, 1500}}}));
    dev.send({keyEvent(100, 1, kT0 + 2 * 86400 + 1, 700000)});
    EXPECT_EQ(drain(), (Rounds{{{0, 1, 86400000}}}));
}

TEST_F(Buttons, HeldAtStartThenReleased)
{
    open({103});
    dev.send({keyEvent(103, 1, kT0)}); // the press already seen by EVIOCGKEY
    EXPECT_EQ(drain(), Rounds{});
    dev.send({keyEvent(103, 0, kT0 + 1)});
    EXPECT_EQ(drain(), (Rounds{{{3, 0, 86400000}}}));
}

TEST_F(Buttons, TrailingPartialEventIsIgnored)
{
    open();
    std::vector<unsigned char> bytes(sizeof(input_event) + 4, 0);
    input_event ev = keyEvent(101, 1, kT0);
    memcpy(bytes.data(), &ev, sizeof ev);
    dev.sendBytes(bytes.data(), bytes.size());
    EXPECT_EQ(drain(), (Rounds{{{1, 1, 86400000}}}));
}

TEST_F(Buttons, DroppedEventsAreRecoveredFromTheKeyState)
{
    open();
    // The queue overflowed: a release of 100 and a press of 102 were lost.
    dev.setKeys({102});
    dev.send({keyEvent(100, 1, kT0), synEvent(SYN_REPORT, kT0), synEvent(SYN_DROPPED, kT0, 1),
              keyEvent(104, 1, kT0, 2), synEvent(SYN_REPORT, kT0, 5000)});
    // The lost release of 100 waits for the next round, together with the rest
    // of the recovered state.
    EXPECT_EQ(drain(), (Rounds{{{0, 1, 86400000}}, {{0, 0, 5}, {2, 1, 86400005}}}));
    EXPECT_EQ(grp.btn[4].iCurrVal, 0); // the partial packet was skipped
}

TEST_F(Buttons, UnpluggedDeviceIsClosed)
{
    open();
    dev.unplug();
    EXPECT_EQ(buttonGetGrpData(&grp), 0);
    EXPECT_EQ(grp.iFd, -1);
    EXPECT_EQ(buttonGetGrpData(&grp), 0);
}

TEST(ButtonsBuild, DefaultsAndIndexChecks)
{
    fp_btnGrp grp;
    buttonBuildGrp(&grp);
    EXPECT_STREQ(grp.sFileName, "/dev/input/event4");
    EXPECT_EQ(grp.iFd, -1);
    EXPECT_EQ(grp.btn[7].iKeyCode, 107);
    EXPECT_EQ(grp.btn[7].iActive, 0);
    EXPECT_EQ(buttonBuildEntry(&grp, 8, "x", 1, 0), -1);
    EXPECT_EQ(buttonBuildEntry(&grp, -1, "x", 1, 0), -1);
    EXPECT_EQ(buttonBuildEntry(&grp, 2, nullptr, -1, -1), 0);
    EXPECT_EQ(grp.btn[2].iExtKeyCode, 102);
    EXPECT_EQ(grp.btn[2].iActive, 1);
    grp.sFileName = "/nonexistent/event4";
    EXPECT_EQ(buttonOpenGrp(&grp), -1);
    EXPECT_EQ(grp.iFd, -1);
}

class Encoders : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        rencBuildAll(renc);
        renc[0].sFileName = dev.path();
        renc[1].sFileName = renc[2].sFileName = "/nonexistent/event";
        rencOpenAll(renc);
        ASSERT_GE(renc[0].iFd, 0);
        dev.connect();
    }
    void TearDown() override { rencCloseAll(renc); }

    FakeEvdev dev;
    fp_renc renc[FP_RENC_MAX];
};

TEST_F(Encoders, NetStepsOfOneRead)
{
    struct Case {
        const char *what;
        std::vector<input_event> events;
        int steps;
    } cases[] = {
        {"two steps", {relEvent(1, kT0), relEvent(1, kT0, 1000)}, 2},
        {"forward and back", {relEvent(1, kT0), relEvent(-1, kT0, 1000)}, 0},
        {"counter-clockwise", {relEvent(-3, kT0)}, -3},
        {"other events only", {synEvent(SYN_REPORT, kT0), keyEvent(100, 1, kT0)}, 0},
        {"partial packet after an overflow",
         {relEvent(1, kT0), synEvent(SYN_DROPPED), relEvent(5, kT0), synEvent(SYN_REPORT),
          relEvent(1, kT0)},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dev.send(c.events);
        EXPECT_EQ(rencGetChg(renc, 0), c.steps);
        EXPECT_EQ(renc[0].iRotSteps, c.steps);
    }
    EXPECT_EQ(rencGetChg(renc, 0), 0); // nothing queued: steps kept
    EXPECT_EQ(renc[0].iRotSteps, 2);
    EXPECT_EQ(renc[1].iFd, -1);
    EXPECT_EQ(rencGetChg(renc, 3), 0);
    EXPECT_EQ(rencGetChg(renc, -1), 0);
    EXPECT_EQ(rencGetChg(nullptr, 0), 0);
}

TEST_F(Encoders, ElapsedTimeBetweenMovements)
{
    dev.send({relEvent(1, kT0, 900000)});
    rencGetChg(renc, 0);
    EXPECT_EQ(renc[0].iElapsedMs, 86400900); // one day + the microseconds
    dev.send({relEvent(1, kT0 + 2, 400000), relEvent(1, kT0 + 2, 600000)});
    rencGetChg(renc, 0);
    EXPECT_EQ(renc[0].iElapsedMs, 1700); // from the last movement before this read
}

TEST_F(Encoders, UnpluggedDeviceIsClosed)
{
    dev.unplug();
    EXPECT_EQ(rencGetChg(renc, 0), 0);
    EXPECT_EQ(renc[0].iFd, -1);
}

TEST(ElapsedMs, Cases)
{
    struct Case {
        long s1, u1, s2, u2;
        int want;
    } cases[] = {
        {10, 0, 10, 999999, 999},
        {10, 500000, 10, 100000, 0},
        {10, 500000, 11, 0, 500},
        {10, 0, 11, 500000, 1500},
        {0, 0, 86400, 0, 86400000},
        {0, 0, 86401, 0, 86400000},
        {0, 0, 2 * 86400, 7000, 86400007},
        {0, 999000, 2 * 86400, 0, 86399001},
        {11, 0, 10, 0, 0},
    };
    for (const Case &c : cases) {
        timeval a{c.s1, c.u1}, b{c.s2, c.u2};
        EXPECT_EQ(fpElapsedMs(&a, &b), c.want) << c.s1 << "." << c.u1 << " " << c.s2 << "." << c.u2;
    }
}

} // namespace
