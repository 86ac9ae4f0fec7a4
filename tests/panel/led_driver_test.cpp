// The LED driver against a recording table of device operations and a clock
// moved by hand: what each brightness file receives, and when.
#include "fake_clock.h"
#include "led_files.h"
#include "fp_led.h"
#include "recording_devops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>

namespace
{

const auto &BRT = LED_BRIGHTNESS_FILES;

class Leds : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ledBuildAll(&grp);
        ledOpenAll(&grp);
        dev.clear();
    }
    void TearDown() override { ledCloseAll(&grp); }

    // The texts written to LED i's brightness file since the last clear, in order.
    std::vector<std::string> writes(int i) const
    {
        std::vector<std::string> out;
        for (const DevCall &c : dev.calls("write", BRT[i]))
            out.push_back(c.text());
        return out;
    }
    // Every write as (LED index, text), in order.
    std::vector<std::pair<int, std::string>> allWrites() const
    {
        std::vector<std::pair<int, std::string>> out;
        for (const DevCall &c : dev.calls("write"))
            for (int i = 0; i < FP_LED_MAX; ++i)
                if (c.dev == BRT[i])
                    out.emplace_back(i, c.text());
        return out;
    }

    FakeClock clock;
    RecordingDevops dev;
    fp_ledGrp grp;
};

TEST_F(Leds, OpenTakesEveryBrightnessFileReadWriteAndWritesNothing)
{
    fp_ledGrp g;
    dev.clear();
    ledBuildAll(&g);
    ledOpenAll(&g);
    std::vector<DevCall> opens = dev.calls("open");
    ASSERT_EQ(opens.size(), 8u);
    for (int i = 0; i < FP_LED_MAX; ++i) {
        EXPECT_EQ(opens[i].dev, BRT[i]);
        EXPECT_EQ(opens[i].arg & O_ACCMODE, O_RDWR);
        EXPECT_EQ(ledGetColor(&g, i), i % 2 ? FP_LED_RED : FP_LED_GREEN);
        EXPECT_EQ(ledGetState(&g, i), FP_LED_OFF);
        EXPECT_EQ(ledGetBrt(&g, i), 82);
    }
    EXPECT_TRUE(dev.calls("write").empty());
    ledCloseAll(&g);
}

TEST_F(Leds, OnWritesTheOnLevelOffWritesZeroAsPlainDecimalText)
{
    EXPECT_EQ(ledSetState(&grp, 4, FP_LED_ON), 0);
    EXPECT_EQ(ledSetBrt(&grp, 4, 254), 0); // lit: written at once
    EXPECT_EQ(ledSetState(&grp, 4, FP_LED_OFF), 0);
    EXPECT_EQ(ledSetBrt(&grp, 4, 7), 0); // dark: kept for the next on
    EXPECT_EQ(ledSetState(&grp, 4, FP_LED_ON), 0);
    EXPECT_EQ(writes(4), (std::vector<std::string>{"82", "254", "0", "7"}));
    EXPECT_TRUE(dev.calls("rewind").empty()); // no seek between writes
}

TEST_F(Leds, RejectedArguments)
{
    struct Case {
        const char *what;
        int result;
    };
    const Case cases[] = {
        {"state 0", ledSetState(&grp, 0, 0)},
        {"state 4", ledSetState(&grp, 0, 4)},
        {"index 8", ledSetState(&grp, 8, 2)},
        {"index -1", ledSetState(&grp, -1, 2)},
        {"step 11", ledSetBrtStep(&grp, 0, 11)},
        {"step -1", ledSetBrtStep(&grp, 0, -1)},
        {"level 255", ledSetBrt(&grp, 0, 255)},
        {"level -1", ledSetBrt(&grp, 0, -1)},
        {"blink 99", ledSetBlinkTime(&grp, 0, 99)},
        {"blink 10001", ledSetBlinkTime(&grp, 1, 10001)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, -1) << c.what;
    EXPECT_TRUE(dev.calls("write").empty());
    EXPECT_EQ(ledSetBlinkTime(&grp, 0, 100), 0);
    EXPECT_EQ(ledSetBlinkTime(&grp, 1, 10000), 0);
    EXPECT_EQ(ledGetBlinkTime(&grp, 0), 100);
    EXPECT_EQ(ledGetBlinkTime(&grp, 1), 10000);
    EXPECT_EQ(grp.led[7].iBlinkOnMs, 100);
    EXPECT_EQ(ledSwBlinkManager(nullptr), -1);
    EXPECT_EQ(ledGetBlinkFlags(nullptr), 0u);
}

TEST_F(Leds, BrightnessStepZeroOnALitLedWritesFour)
{
    ASSERT_EQ(ledSetState(&grp, 1, FP_LED_ON), 0);
    EXPECT_EQ(ledSetBrtStep(&grp, 1, 0), 0);
    EXPECT_EQ(ledSetBrtStep(&grp, 1, 10), 0);
    EXPECT_EQ(writes(1), (std::vector<std::string>{"82", "4", "254"}));
    EXPECT_EQ(ledGetBrtNumSteps(&grp), 11);
}

TEST_F(Leds, BlinkStartsDarkAndTogglesAtThePhaseTimes)
{
    EXPECT_EQ(ledSetState(&grp, 1, FP_LED_BLINK), 0);
    EXPECT_TRUE(dev.calls("write").empty()); // nothing until the manager runs
    EXPECT_EQ(ledGetBlinkFlags(&grp), 0x02u);
    EXPECT_EQ(ledSwBlinkManager(&grp), 500);
    EXPECT_EQ(writes(1), (std::vector<std::string>{"0"}));
    clock.advanceMs(300);
    EXPECT_EQ(ledSwBlinkManager(&grp), 200); // not due: no write, the time left
    EXPECT_EQ(writes(1).size(), 1u);
    clock.advanceMs(200);
    EXPECT_EQ(ledSwBlinkManager(&grp), 500);
    EXPECT_EQ(writes(1), (std::vector<std::string>{"0", "82"}));
    EXPECT_EQ(grp.led[1].iLit, 1);
    clock.advanceMs(500);
    EXPECT_EQ(ledSwBlinkManager(&grp), 500);
    EXPECT_EQ(writes(1), (std::vector<std::string>{"0", "82", "0"}));
}

TEST_F(Leds, PhaseChangesWithin20MsAreDoneAtOnce)
{
    ledSetState(&grp, 0, FP_LED_BLINK);
    ASSERT_EQ(ledSwBlinkManager(&grp), 500);
    clock.advanceMs(479);
    EXPECT_EQ(ledSwBlinkManager(&grp), 21);
    clock.advanceMs(1);
    EXPECT_EQ(ledSwBlinkManager(&grp), 500); // 20 ms left: now
    EXPECT_EQ(writes(0), (std::vector<std::string>{"0", "82"}));
}

TEST_F(Leds, OnAndOffTimesApplyFromTheNextPhase)
{
    ledSetState(&grp, 3, FP_LED_BLINK);
    ASSERT_EQ(ledSwBlinkManager(&grp), 500); // off phase of 500 runs
    ledSetBlinkTime(&grp, 0, 200);
    ledSetBlinkTime(&grp, 1, 1500);
    clock.advanceMs(400);
    EXPECT_EQ(ledSwBlinkManager(&grp), 100);
    clock.advanceMs(100);
    EXPECT_EQ(ledSwBlinkManager(&grp), 200); // on phase with the new time
    clock.advanceMs(200);
    EXPECT_EQ(ledSwBlinkManager(&grp), 1500);
}

TEST_F(Leds, AllBlinkingLedsSwitchTogetherAndAJoinerFollowsFromTheNextChange)
{
    ledSetState(&grp, 0, FP_LED_BLINK);
    ledSwBlinkManager(&grp);
    clock.advanceMs(500);
    ledSwBlinkManager(&grp); // on phase: LED 0 lit
    ledSetState(&grp, 5, FP_LED_BLINK);
    dev.clear();
    clock.advanceMs(250);
    EXPECT_EQ(ledSwBlinkManager(&grp), 250);
    EXPECT_TRUE(allWrites().empty());
    clock.advanceMs(250);
    ledSwBlinkManager(&grp);
    EXPECT_EQ(allWrites(), (std::vector<std::pair<int, std::string>>{{0, "0"}, {5, "0"}}));
    clock.advanceMs(500);
    ledSwBlinkManager(&grp);
    EXPECT_EQ(allWrites().size(), 4u);
    EXPECT_EQ(allWrites()[2], (std::pair<int, std::string>{0, "82"}));
    EXPECT_EQ(allWrites()[3], (std::pair<int, std::string>{5, "82"}));
}

TEST_F(Leds, SteadyStateStopsBlinkingAndTheLastOneStopsTheTimer)
{
    ledSetState(&grp, 2, FP_LED_BLINK);
    ledSetState(&grp, 6, FP_LED_BLINK);
    ledSwBlinkManager(&grp);
    EXPECT_EQ(ledSetState(&grp, 2, FP_LED_ON), 0);
    EXPECT_EQ(ledGetBlinkFlags(&grp), 1u << 6);
    EXPECT_GT(ledSwBlinkManager(&grp), 0);
    EXPECT_EQ(ledSetState(&grp, 6, FP_LED_OFF), 0);
    EXPECT_EQ(ledSwBlinkManager(&grp), 0);
    EXPECT_EQ(grp.iBlinkStateMs, 0);
    // Starting again begins with a dark phase.
    ledSetState(&grp, 6, FP_LED_BLINK);
    dev.clear();
    EXPECT_EQ(ledSwBlinkManager(&grp), 500);
    EXPECT_EQ(writes(6), (std::vector<std::string>{"0"}));
}

// A step of the system time does not touch the monotonic clock; a phase
// computed from any clock never waits longer than the phase itself.
TEST_F(Leds, RemainingTimeNeverExceedsThePhase)
{
    ledSetState(&grp, 0, FP_LED_BLINK);
    ledSetBlinkTime(&grp, 1, 10000);
    ASSERT_EQ(ledSwBlinkManager(&grp), 10000);
    clock.advanceMs(1);
    EXPECT_EQ(ledSwBlinkManager(&grp), 9999);
    // Large phases across a second boundary: no overflow of the microseconds.
    clock.set(2000, 999999);
    ledSetState(&grp, 0, FP_LED_OFF);
    ASSERT_EQ(ledSwBlinkManager(&grp), 0);
    ledSetState(&grp, 0, FP_LED_BLINK);
    ASSERT_EQ(ledSwBlinkManager(&grp), 10000);
    EXPECT_EQ(grp.tvTmoBlink.tv_sec, 2010);
    EXPECT_EQ(grp.tvTmoBlink.tv_usec, 999999);
}

TEST_F(Leds, FailedWriteReturnsItsResultAndLeavesTheRecord)
{
    dev.failNext("write", BRT[3]);
    EXPECT_LT(ledSetState(&grp, 3, FP_LED_ON), 0);
    EXPECT_EQ(grp.led[3].iLit, 0);
    EXPECT_EQ(ledGetState(&grp, 3), FP_LED_OFF);
}

TEST_F(Leds, UnopenedLedFailsQuietly)
{
    fp_ledGrp g;
    dev.setAbsent(BRT[2]);
    ledBuildAll(&g);
    ledOpenAll(&g);
    EXPECT_FALSE(ledIsOpen(&g, 2));
    EXPECT_EQ(ledSetState(&g, 2, FP_LED_ON), -1);
    EXPECT_EQ(ledSetState(&g, 3, FP_LED_ON), 0);
    ledCloseAll(&g);
}

TEST_F(Leds, TestPatternSteps)
{
    struct Case {
        int type;
        std::vector<int> steps;
    };
    const Case cases[] = {
        {1, {6, 7, 8, 9, 10, 0, 1}},
        {0, {5, 5, 5}},
        {3, {5, 5}},
        {4, {5, 5}},
        {2, {6, 7}},
        {9, {5, 5}},
        {5, {6, 7, 8}},
    };
    for (const Case &c : cases) {
        std::vector<int> got;
        for (size_t i = 0; i < c.steps.size(); ++i)
            got.push_back(ledTestAll(&grp, c.type));
        EXPECT_EQ(got, c.steps) << "type " << c.type;
    }
}

TEST_F(Leds, PatternZeroLightsOneLedAtATime)
{
    for (int n = 0; n < 9; ++n) {
        ledTestAll(&grp, 0);
        for (int i = 0; i < FP_LED_MAX; ++i)
            EXPECT_EQ(ledGetState(&grp, i), i == n % 8 ? FP_LED_ON : FP_LED_OFF) << n << " " << i;
    }
}

TEST_F(Leds, PatternsRampTheRedOrBlinkTheGreen)
{
    ledTestAll(&grp, 1);
    for (int i = 0; i < FP_LED_MAX; ++i)
        EXPECT_EQ(ledGetState(&grp, i), i % 2 ? FP_LED_ON : FP_LED_OFF);
    EXPECT_EQ(ledGetBrt(&grp, 1), 109); // step 6
    ledTestAll(&grp, 4);
    for (int i = 0; i < FP_LED_MAX; ++i)
        EXPECT_EQ(ledGetState(&grp, i), i % 2 ? FP_LED_OFF : FP_LED_BLINK);
    EXPECT_EQ(ledGetBlinkFlags(&grp), 0x55u);
}

TEST_F(Leds, LedWhoseRequestFailsIsClosedAndLeavesThePattern)
{
    dev.failNext("write", BRT[0]);
    ledTestAll(&grp, 0); // lights LED 0: fails
    EXPECT_FALSE(ledIsOpen(&grp, 0));
    EXPECT_EQ(dev.openDevices().count(BRT[0]), 0u); // its descriptor closed, not lost
    ledTestAll(&grp, 0);
    EXPECT_EQ(ledGetState(&grp, 1), FP_LED_ON);
}

} // namespace
