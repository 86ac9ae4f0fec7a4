// The front-panel test mode pass by pass, as with -t -s 100: a hand-moved
// clock advances 100 ms per pass, the devices are a recording table, and the
// screen is the interpreter's 96 x 64 display. Pins the timing of the attract
// screen, of the LED pattern steps and of the exit gesture, and what an LED
// box shows.
#include "GraphicsCommandProcessor.h"
#include "fake_clock.h"
#include "fp_app.h"
#include "fp_keys.h"
#include "fp_leds.h"
#include "fp_test_internal.h"
#include "input_events.h"
#include "led_files.h"
#include "recording_devops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TesselGraphics::GraphicsCommandProcessor;
using TesselGraphics::Pixel;
using TesselGraphics::VirtualDisplay;

namespace
{

const std::string BUTTONS = "/dev/input/event4";
constexpr int CALL_2 = 100, TALK_2 = 101, TALK_1 = 103;
constexpr int PASS_MS = 100;

class TestModePasses : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        miPrint = 0;
        miScanEveryNMsec = PASS_MS;
        miAllowTestExit = 1;
        rencInit();
        btnInit();
        fpInputsOpen();
        display.onChange(
            [](void *ctx) {
                auto *self = static_cast<TestModePasses *>(ctx);
                self->frames.push_back({self->pass, self->pixels(self->display)});
            },
            this);
    }
    void TearDown() override
    {
        fpLedsClose();
        fpInputsClose();
    }
    // The LEDs open (those not made absent before).
    void openLeds()
    {
        fpLedsOpen();
        fpTest_begin();
        dev.clear();
    }
    static std::vector<Pixel> pixels(const VirtualDisplay &d)
    {
        return std::vector<Pixel>(d.vdbuf(), d.vdbuf() + d.width() * d.height());
    }
    // One pass after the scan interval: false when the test has ended.
    bool idle()
    {
        clock.advanceMs(PASS_MS);
        ++pass;
        return fpTest_pass(&cmdProc, nullptr);
    }
    // One pass woken early by key events on the button device.
    bool keys(const std::vector<std::pair<int, int>> &codeValues)
    {
        std::vector<input_event> events;
        for (auto [code, value] : codeValues)
            events.push_back(keyEvent(code, value, 1700000000 + pass));
        events.push_back(synEvent(SYN_REPORT));
        dev.queueEvents(BUTTONS, events);
        fd_set set;
        FD_ZERO(&set);
        int maxFd = -1;
        fpInputsAddToReadSet(&set, &maxFd);
        ++pass;
        return fpTest_pass(&cmdProc, &set);
    }
    // Passes at which an LED brightness file was written its on level, from
    // the recording (cleared after each look).
    void noteLedSteps()
    {
        for (const DevCall &c : dev.calls("write"))
            for (const char *file : LED_BRIGHTNESS_FILES)
                if (c.dev == file && c.text() != "0")
                    ledOnPasses.push_back(pass);
        dev.clear();
    }
    // Pixels of the rectangle (x, y, w, h) of a screen.
    static std::vector<Pixel> area(const std::vector<Pixel> &screen, int x, int y, int w, int h)
    {
        std::vector<Pixel> out;
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c)
                out.push_back(screen[size_t(r) * 96 + size_t(c)]);
        return out;
    }
    // What the interpreter draws for commands on a screen of its own.
    static std::vector<Pixel> drawn(const std::vector<std::string> &cmds)
    {
        VirtualDisplay ref(96, 64, nullptr);
        VirtualDisplay *d[1] = {&ref};
        GraphicsCommandProcessor gp(d, 1, nullptr);
        for (const std::string &c : cmds)
            gp.processCommand(c.c_str());
        return pixels(ref);
    }

    RecordingDevops dev;
    FakeClock clock;
    VirtualDisplay display{96, 64, nullptr};
    VirtualDisplay *displays[1] = {&display};
    GraphicsCommandProcessor cmdProc{displays, 1, nullptr};
    int pass = 0;
    struct Frame {
        int pass;
        std::vector<Pixel> screen;
    };
    std::vector<Frame> frames;
    std::vector<int> ledOnPasses;
};

TEST_F(TestModePasses, AttractPhasesLastTenPassesStartingLit)
{
    openLeds();
    for (int i = 0; i < 35; ++i)
        ASSERT_TRUE(idle());
    // A phase is 1000 ms of 100 ms passes: drawn at passes 1, 11, 21 and 31,
    // lit first, then the instructions, in turn.
    std::vector<int> at;
    for (const Frame &f : frames)
        at.push_back(f.pass);
    EXPECT_EQ(at, (std::vector<int>{1, 11, 21, 31}));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].screen, std::vector<Pixel>(96 * 64, Pixel(255, 255, 255, 255)));
    EXPECT_NE(frames[1].screen, frames[0].screen);
    EXPECT_EQ(frames[2].screen, frames[0].screen);
    EXPECT_EQ(frames[3].screen, frames[1].screen);
    EXPECT_TRUE(dev.calls("write").empty()); // no LED pattern before any activity
}

TEST_F(TestModePasses, LedPatternStepsEveryFivePasses)
{
    openLeds();
    ASSERT_TRUE(keys({{TALK_1, 1}})); // activity: the test screen from now on
    noteLedSteps();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(idle());
        noteLedSteps();
    }
    // 500 ms of 100 ms passes: the activity pass is the first of the count.
    // Pattern 0 lights one LED per step.
    EXPECT_EQ(ledOnPasses, (std::vector<int>{5, 10, 15, 20}));
    EXPECT_EQ(frames.size(), 21u); // the test screen is drawn on every pass
}

TEST_F(TestModePasses, ExitGestureHeldThreeSecondsEndsTheTest)
{
    openLeds();
    ASSERT_TRUE(keys({{TALK_2, 1}, {CALL_2, 1}})); // both held from here
    for (int i = 0; i < 19; ++i)
        ASSERT_TRUE(idle());
    ASSERT_TRUE(keys({{TALK_2, 0}})); // released after 1.9 s: cancelled
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(idle()) << "ended " << i << " passes after the gesture was cancelled";

    ASSERT_TRUE(keys({{TALK_2, 1}})); // Call_2 still held: 3 s from this press
    int held = 0;
    while (idle())
        ASSERT_LT(++held, 100);
    // Ended at the first pass after 3000 ms had passed.
    EXPECT_EQ((held + 1) * PASS_MS, 3100);
}

TEST_F(TestModePasses, LedBoxShowsRForARedLitWhoseFileWasClosed)
{
    openLeds();
    ASSERT_TRUE(keys({{TALK_1, 1}}));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(idle());          // pattern 0 from the fifth pass on
    ASSERT_TRUE(keys({{CALL_2, 1}})); // pattern 1, the red ramp, from the next step
    // Talk_2's red LED (index 3) is switched on, then refuses its first
    // brightness step: it leaves the test closed, and lit.
    dev.failNext("write", LED_BRIGHTNESS_FILES[3], 1, 1);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(idle());
    ASSERT_EQ(dev.calls("close", LED_BRIGHTNESS_FILES[3]).size(), 1u);

    // Talk_2's LED box at (62, 15), 9 x 11, as the test mode draws a lit red:
    // filled, with a black R.
    const auto red = area(drawn({"clear 0", "font 0 F9x5m", "rect 0 62 15 9 11 white white",
                                 "text 0 64 17 'R' black white"}),
                          62, 15, 9, 11);
    EXPECT_EQ(area(frames.back().screen, 62, 15, 9, 11), red);
}

} // namespace
