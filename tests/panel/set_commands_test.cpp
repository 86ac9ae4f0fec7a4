// The application "set" commands against a recording table of device
// operations: which LED, GPIO, gain and contrast writes each ID and state makes.
#include "HardwareIO.h"
#include "fake_clock.h"
#include "led_files.h"
#include "fp_app.h"
#include "fp_leds.h"
#include "fp_set.h"
#include "ibp_gpio.h"
#include "ibp_micGain.h"
#include "recording_devops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

const auto &BRT = LED_BRIGHTNESS_FILES;

class SetCommands : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        miPrint = 0;
        fpLedsOpen();
        gpioCloseAll();
        gpioOpenAll();
        ibp_micGain_init();
        dev.clear();
    }
    void TearDown() override
    {
        fpLedsClose();
        gpioCloseAll();
        ibp_micGain_close();
        hardwareCloseDisplay();
    }
    // Every brightness write as "LED index=text", in order.
    std::vector<std::string> ledWrites() const
    {
        std::vector<std::string> out;
        for (const DevCall &c : dev.calls("write"))
            for (int i = 0; i < FP_LED_MAX; ++i)
                if (c.dev == BRT[i])
                    out.push_back(std::to_string(i) + "=" + c.text());
        return out;
    }
    std::vector<int> states() const
    {
        std::vector<int> out;
        for (int i = 0; i < FP_LED_MAX; ++i)
            out.push_back(ledGetState(&mLedGrp, i));
        return out;
    }

    FakeClock clock;
    RecordingDevops dev;
};

TEST_F(SetCommands, ButtonLedPairByStateGreenFirst)
{
    // LED number 9 is Talk_1: green index 4, red index 5.
    const struct {
        int state;
        std::vector<std::string> writes;
        int green, red;
    } cases[] = {
        {1, {"4=82", "5=0"}, FP_LED_ON, FP_LED_OFF},  {2, {"4=0", "5=82"}, FP_LED_OFF, FP_LED_ON},
        {3, {"5=0"}, FP_LED_BLINK, FP_LED_OFF},       {4, {"4=0"}, FP_LED_OFF, FP_LED_BLINK},
        {0, {"4=0", "5=0"}, FP_LED_OFF, FP_LED_OFF},  {7, {"4=0", "5=0"}, FP_LED_OFF, FP_LED_OFF},
        {-1, {"4=0", "5=0"}, FP_LED_OFF, FP_LED_OFF},
    };
    for (const auto &c : cases) {
        dev.clear();
        processSetCommand(9, c.state);
        EXPECT_EQ(ledWrites(), c.writes) << c.state;
        EXPECT_EQ(ledGetState(&mLedGrp, 4), c.green) << c.state;
        EXPECT_EQ(ledGetState(&mLedGrp, 5), c.red) << c.state;
    }
}

TEST_F(SetCommands, LedNumbersMapToTheirButtons)
{
    const struct {
        int id, green, red;
    } cases[] = {{9, 4, 5}, {10, 6, 7}, {11, 2, 3}, {12, 0, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(btnGreenLedIdx(c.id), c.green);
        EXPECT_EQ(btnRedLedIdx(c.id), c.red);
        dev.clear();
        processSetCommand(c.id, 2);
        EXPECT_EQ(ledWrites(), (std::vector<std::string>{std::to_string(c.green) + "=0",
                                                         std::to_string(c.red) + "=82"}));
    }
    EXPECT_EQ(btnGreenLedIdx(8), -1);
    EXPECT_EQ(btnRedLedIdx(13), -1);
}

TEST_F(SetCommands, HexadecimalIdTwelveBlinksTheCall2Red)
{
    processSetCommand(0x0c, 4);
    EXPECT_EQ(ledGetState(&mLedGrp, 1), FP_LED_BLINK);
    EXPECT_EQ(ledGetState(&mLedGrp, 0), FP_LED_OFF);
    EXPECT_EQ(ledGetBlinkFlags(&mLedGrp), 0x02u);
}

TEST_F(SetCommands, AllLedsTakeTheStateOfTheirColour)
{
    processSetCommand(20, 3);
    EXPECT_EQ(states(), (std::vector<int>{3, 1, 3, 1, 3, 1, 3, 1}));
    processSetCommand(20, 2);
    EXPECT_EQ(states(), (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));
    processSetCommand(20, 9);
    EXPECT_EQ(states(), std::vector<int>(8, 1));
}

TEST_F(SetCommands, ContrastSteps)
{
    const struct {
        int state;
        uint8_t level;
    } cases[] = {{0, 4}, {10, 254}, {5, 82}, {11, 82}, {-1, 82}, {3, 36}};
    for (const auto &c : cases) {
        dev.clear();
        processSetCommand(201, c.state);
        EXPECT_EQ(dev.calls("spi", "/dev/spidev3.0"),
                  (std::vector<DevCall>{{"spi", "/dev/spidev3.0", {0x81, c.level}, 0}}))
            << c.state;
    }
}

TEST_F(SetCommands, BlinkTimes)
{
    processSetCommand(202, 250);
    processSetCommand(203, 99);
    processSetCommand(203, 700);
    processSetCommand(202, 10001);
    EXPECT_EQ(ledGetBlinkTime(&mLedGrp, 0), 250);
    EXPECT_EQ(ledGetBlinkTime(&mLedGrp, 1), 700);
}

TEST_F(SetCommands, MicrophoneGainWords)
{
    const struct {
        int state;
        uint16_t word;
    } cases[] = {{15, 0}, {40, 8}, {99, 18}, {16, 0}, {70, 18}, {18, 0}, {19, 1}, {-5, 0}};
    for (const auto &c : cases) {
        dev.clear();
        processSetCommand(204, c.state);
        const std::vector<DevCall> sent = dev.calls("spi", "/dev/spidev4.0");
        ASSERT_EQ(sent.size(), 1u) << c.state;
        uint16_t word;
        memcpy(&word, sent[0].bytes.data(), 2);
        EXPECT_EQ(word, c.word) << c.state;
    }
    EXPECT_EQ(gain2pga2505(71), 18u);
    EXPECT_EQ(gain2pga2505(69), 17u);
}

TEST_F(SetCommands, DebugLevel)
{
    processSetCommand(299, 3);
    EXPECT_EQ(miPrint, 3);
    processSetCommand(299, 4);
    processSetCommand(299, -1);
    EXPECT_EQ(miPrint, 3);
    processSetCommand(299, 0);
    EXPECT_EQ(miPrint, 0);
}

TEST_F(SetCommands, GpioOutputs)
{
    processSetCommand(400, 1);
    processSetCommand(401, 7);
    processSetCommand(402, 0);
    processSetCommand(404, 1);
    processSetCommand(399, 1);
    std::vector<std::string> got;
    for (const DevCall &c : dev.calls("write"))
        got.push_back(c.dev + " " + c.text());
    EXPECT_EQ(got, (std::vector<std::string>{"/sys/class/gpio/gpio254/value 1",
                                             "/sys/class/gpio/gpio9/value 1",
                                             "/sys/class/gpio/gpio105/value 0"}));
    EXPECT_EQ(gpioGetLevel(1), 7);
}

TEST_F(SetCommands, BrightnessStepsAndLevels)
{
    processSetCommand(11, 1); // Talk_2 green lit
    dev.clear();
    processSetCommand(511, 0);   // both Talk_2 LEDs: step 0 (4), the lit green written
    processSetCommand(561, 200); // level 200
    processSetCommand(511, 11);  // rejected
    processSetCommand(561, 255); // rejected
    EXPECT_EQ(ledWrites(), (std::vector<std::string>{"2=4", "2=200"}));
    EXPECT_EQ(ledGetBrt(&mLedGrp, 3), 200);
    processSetCommand(520, 10);
    processSetCommand(570, 3);
    for (int i = 0; i < FP_LED_MAX; ++i)
        EXPECT_EQ(ledGetBrt(&mLedGrp, i), 3);
    EXPECT_EQ(ledWrites().back(), "2=3");
}

TEST_F(SetCommands, OledLeavingResetIsSetUpAgainWithTheLastFrame)
{
    std::vector<uint8_t> frame(768);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 5);
    hardwareWriteFrameToDisplay(frame.data());
    dev.clear();
    processSetCommand(403, 0);
    EXPECT_TRUE(dev.calls("spi").empty());
    processSetCommand(403, 1);
    const std::vector<DevCall> cmds = dev.calls("spi", "/dev/spidev3.0");
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds[0].bytes.size(), 26u); // the power-up sequence first
    EXPECT_EQ(cmds[0].bytes.front(), 0xAE);
    const std::vector<DevCall> pages = dev.calls("spi", "/dev/spidev3.1");
    ASSERT_EQ(pages.size(), 8u);
    EXPECT_EQ(pages[7].bytes, std::vector<uint8_t>(frame.begin() + 672, frame.end()));
    dev.clear();
    processSetCommand(403, 1); // already out of reset: nothing to redo
    EXPECT_TRUE(dev.calls("spi").empty());
}

TEST_F(SetCommands, TestModeRequest)
{
    processSetCommand(199, 0);
    EXPECT_FALSE(fpTestModeRequested());
    processSetCommand(200, 0);
    EXPECT_TRUE(fpTestModeRequested());
}

} // namespace
