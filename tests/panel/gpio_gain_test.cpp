// GPIO lines, the microphone gain and the time utilities against a recording
// table of device operations and a clock moved by hand.
#include "fake_clock.h"
#include "ibp_gpio.h"
#include "ibp_micGain.h"
#include "la_gpio.h"
#include "la_utility.h"
#include "recording_devops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace
{

// Every sysfs attribute write and value-file write as "path text".
std::vector<std::string> gpioWrites(const RecordingDevops &dev)
{
    std::vector<std::string> out;
    for (const DevCall &c : dev.calls())
        if (c.op == "sysfs" || (c.op == "write" && c.dev.find("/sys/class/gpio/") == 0))
            out.push_back(c.dev + " " + c.text());
    return out;
}

class Gpio : public ::testing::Test
{
  protected:
    void SetUp() override { gpioCloseAll(); }
    void TearDown() override { gpioCloseAll(); }
    RecordingDevops dev;
};

TEST_F(Gpio, OpenAllExportsSetsDirectionsAndOpensValues)
{
    EXPECT_EQ(gpioOpenAll(), 0);
    EXPECT_EQ(gpioWrites(dev), (std::vector<std::string>{
                                   "/sys/class/gpio/export 254",
                                   "/sys/class/gpio/gpio254/direction low",
                                   "/sys/class/gpio/export 9",
                                   "/sys/class/gpio/gpio9/direction low",
                                   "/sys/class/gpio/export 105",
                                   "/sys/class/gpio/gpio105/direction high",
                                   "/sys/class/gpio/export 255",
                                   "/sys/class/gpio/gpio255/direction high",
                               }));
    for (const DevCall &c : dev.calls("open"))
        EXPECT_EQ(c.arg & O_ACCMODE, O_RDWR) << c.dev;
    EXPECT_EQ(dev.calls("open").size(), 4u);
    const int want[miGpioNum] = {0, 0, 1, 1};
    for (int i = 0; i < miGpioNum; ++i) {
        EXPECT_EQ(gpioGetLevel(i), want[i]);
        EXPECT_EQ(gpioEntry(i)->iInitLevel, want[i]);
    }
    dev.clear();
    gpioCloseAll();
    EXPECT_EQ(dev.calls("close").size(), 4u);
    EXPECT_EQ(dev.calls("sysfs").size(), 4u); // unexported
    EXPECT_EQ(dev.calls("sysfs")[3].text(), "255");
}

TEST_F(Gpio, LineLeftExportedIsUnexportedAndOpenedOnceMore)
{
    dev.failNext("sysfs", "/sys/class/gpio/export", 1, 1); // the second line, GPIO 9, is busy
    EXPECT_EQ(gpioOpenAll(), 0);
    const std::vector<std::string> w = gpioWrites(dev);
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(w.begin() + 2, w.begin() + 6),
              (std::vector<std::string>{"/sys/class/gpio/export 9", "/sys/class/gpio/unexport 9",
                                        "/sys/class/gpio/export 9",
                                        "/sys/class/gpio/gpio9/direction low"}));
    EXPECT_EQ(gpioGetLevel(1), 0);
}

TEST_F(Gpio, FailuresAreCountedAndLeaveTheLineClosed)
{
    dev.setAbsent("/sys/class/gpio/gpio105/direction");
    EXPECT_EQ(gpioOpenAll(), -1);
    EXPECT_EQ(gpioGetLevel(2), -1);
    EXPECT_EQ(gpioSetLevel(2, 1), -1);
    // Nothing half-set-up is left exported.
    std::vector<std::string> w = gpioWrites(dev);
    EXPECT_EQ(std::count(w.begin(), w.end(), "/sys/class/gpio/unexport 105"), 3);
}

TEST_F(Gpio, SetLevelWritesOneCharacterAndCachesTheLevelAsGiven)
{
    ASSERT_EQ(gpioOpenAll(), 0);
    dev.clear();
    EXPECT_EQ(gpioSetLevel(1, 5), 0);
    EXPECT_EQ(gpioSetLevel(0, 0), 0);
    EXPECT_EQ(gpioWrites(dev), (std::vector<std::string>{"/sys/class/gpio/gpio9/value 1",
                                                         "/sys/class/gpio/gpio254/value 0"}));
    EXPECT_EQ(gpioGetLevel(1), 5);
    EXPECT_EQ(gpioSetLevel(4, 1), -1);
    EXPECT_EQ(gpioSetLevel(-1, 1), -1);
    EXPECT_EQ(gpioGetLevel(4), -1);
}

TEST_F(Gpio, FailedWriteClosesTheDescriptor)
{
    ASSERT_EQ(gpioOpenAll(), 0);
    dev.failNext("write", "/sys/class/gpio/gpio9/value");
    EXPECT_EQ(gpioSetLevel(1, 1), -1);
    EXPECT_EQ(gpioEntry(1)->iFd, -1);
    EXPECT_EQ(gpioEntry(1)->iCurrLevel, -1);
    EXPECT_EQ(dev.openDevices().count("/sys/class/gpio/gpio9/value"), 0u);
    EXPECT_EQ(gpioSetLevel(1, 1), -1);
}

TEST(LaGpio, ReadRewindsAndReadsOneCharacter)
{
    RecordingDevops dev;
    const int fd = lagp_openGpio(7, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev.calls("sysfs")[1].text(), "in");
    dev.queueText("/sys/class/gpio/gpio7/value", "1\n");
    dev.queueText("/sys/class/gpio/gpio7/value", "0\n");
    EXPECT_EQ(lagp_readGpio(fd), 1);
    EXPECT_EQ(lagp_readGpio(fd), 0);
    EXPECT_EQ(dev.calls("rewind").size(), 2u);
    dev.failNext("rewind", "/sys/class/gpio/gpio7/value");
    EXPECT_EQ(lagp_readGpio(fd), -1);
    lagp_closeGpio(7, fd);
    EXPECT_TRUE(dev.openDevices().empty());
}

// ---- microphone gain ----

TEST(MicGain, PortIsSpiMode0SixteenBitsFourMegahertz)
{
    RecordingDevops dev;
    ibp_micGain_init();
    EXPECT_EQ(
        dev.calls("open"),
        (std::vector<DevCall>{{"open", "/dev/spidev4.0", {}, O_RDWR | O_NONBLOCK | O_CLOEXEC}}));
    EXPECT_EQ(dev.calls("spi_setup"),
              (std::vector<DevCall>{{"spi_setup", "/dev/spidev4.0", {0, 16}, 4000000}}));
    ibp_micGain_close();
}

TEST(MicGain, OneWordOfTheLowFiveBitsPerGain)
{
    RecordingDevops dev;
    ibp_micGain_init();
    for (int gain : {0, 8, 18, 40, 0x7FFF}) {
        dev.clear();
        ibp_micGain_setGain(gain);
        const std::vector<DevCall> sent = dev.calls("spi");
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].bytes.size(), 2u);
        uint16_t word;
        memcpy(&word, sent[0].bytes.data(), 2);
        EXPECT_EQ(word, gain & 0x1F) << gain;
    }
    EXPECT_EQ(dev.unexpectedTransferFields(), 0);
    ibp_micGain_close();
}

TEST(MicGain, FailedTransferClosesAndTheNextGainReopens)
{
    RecordingDevops dev;
    dev.setAbsent("/dev/spidev4.0");
    ibp_micGain_init();
    ibp_micGain_setGain(3);
    EXPECT_TRUE(dev.calls("spi").empty());
    dev.setAbsent("/dev/spidev4.0", false);
    dev.failNext("spi", "/dev/spidev4.0");
    ibp_micGain_setGain(3);
    EXPECT_TRUE(dev.openDevices().empty());
    ibp_micGain_setGain(4);
    EXPECT_EQ(dev.calls("spi").size(), 2u);
    EXPECT_EQ(dev.calls("open").size(), 4u);
    ibp_micGain_close();
}

// ---- time ----

TEST(Time, FutureAddsMillisecondsWithCarry)
{
    FakeClock clock(10, 600000);
    timeval t;
    EXPECT_EQ(laut_gettimeofdayFutureMs(1500, &t), 1);
    EXPECT_EQ(t.tv_sec, 12);
    EXPECT_EQ(t.tv_usec, 100000);
    clock.set(10, 0);
    laut_gettimeofdayFutureMs(4294967295u, &t); // no overflow of the microseconds
    EXPECT_EQ(t.tv_sec, 10 + 4294967);
    EXPECT_EQ(t.tv_usec, 295000);
    clock.set(10, 500000);
    laut_gettimeofdayFutureMs(500, &t); // exactly one second carried
    EXPECT_EQ(t.tv_sec, 11);
    EXPECT_EQ(t.tv_usec, 0);
    clock.setBroken(true);
    EXPECT_EQ(laut_gettimeofdayFutureMs(1500, &t), 0);
    EXPECT_EQ(t.tv_sec, 1);
    EXPECT_EQ(t.tv_usec, 500000);
}

TEST(Time, TimeoutOnlyStrictlyAfter)
{
    FakeClock clock(50, 250000);
    const timeval equal = {50, 250000}, before = {50, 249999}, after = {50, 250001},
                  earlierSec = {49, 999999};
    EXPECT_EQ(laut_timeout(&equal), 0);
    EXPECT_EQ(laut_timeout(&before), 1);
    EXPECT_EQ(laut_timeout(&earlierSec), 1);
    EXPECT_EQ(laut_timeout(&after), 0);
    clock.setBroken(true);
    EXPECT_EQ(laut_timeout(&before), 0);
}

TEST(Time, MillisecondsAndSelectTimeouts)
{
    FakeClock clock((1 << 20) + 3, 456789);
    EXPECT_EQ(laut_gettimeofdayMs(), 3456u);
    const struct {
        int ms;
        long sec, usec;
    } cases[] = {
        {0, 0, 0}, {999, 0, 999000}, {1000, 1, 0}, {5000, 5, 0}, {2147483647, 2147483, 647000},
        {-5, 0, 0}};
    for (const auto &c : cases) {
        const timeval tv = laut_msToTimeval(c.ms);
        EXPECT_EQ(tv.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.ms;
    }
}

TEST(Time, ParseTimeDiff)
{
    const timeval start = {100, 0}, stop = {100 + 2 * 86400 + 3 * 3600 + 4 * 60 + 5, 999999};
    laut_timeDiffParse d;
    ASSERT_EQ(laut_parseTimeDiffSec(&start, &stop, &d), 0);
    EXPECT_EQ(d.uiDays, 2u);
    EXPECT_EQ(d.uiHr, 3u);
    EXPECT_EQ(d.uiMin, 4u);
    EXPECT_EQ(d.uiSec, 5u);
    EXPECT_EQ(d.uiMs, 0u);
    EXPECT_EQ(laut_parseTimeDiffSec(&stop, &start, &d), -1);
}

} // namespace
