// The OLED driver (through its table of display operations) and the frame
// layer above it against a recording table of device operations: the bytes
// each SPI channel receives, in order.
#include "HardwareIO.h"
#include "IntercomBeltpack.h"
#include "TrulyOLED1M4012.h"
#include "recording_devops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <vector>

namespace
{

const std::string CMD = "/dev/spidev3.0";
const std::string DATA = "/dev/spidev3.1";
constexpr long OPEN_FLAGS = O_RDWR | O_NONBLOCK | O_CLOEXEC;
// Power-up sequence of the controller, in the order it must arrive.
const std::vector<uint8_t> SETUP = {0xAE, 0x00, 0x12, 0x40, 0x81, 0x7F, 0xA1, 0xA4, 0xA6,
                                    0xA8, 0x3F, 0xAD, 0x8A, 0xB0, 0xC0, 0xD3, 0x00, 0xD5,
                                    0xF0, 0xD9, 0xF1, 0xDA, 0x12, 0xDB, 0x34, 0xAF};
// Mode 0, 8 bits per word, 2.5 MHz.
const DevCall CMD_OPEN{"open", CMD, {}, OPEN_FLAGS}, CMD_CONFIG{"spi_setup", CMD, {0, 8}, 2500000};
const DevCall DATA_OPEN{"open", DATA, {}, OPEN_FLAGS},
    DATA_CONFIG{"spi_setup", DATA, {0, 8}, 2500000};

DevCall cmd(std::vector<uint8_t> bytes)
{
    return {"spi", CMD, std::move(bytes), 0};
}

DevCall data(std::vector<uint8_t> bytes)
{
    return {"spi", DATA, std::move(bytes), 0};
}

// A frame whose every byte tells its place: byte i = (i * 7 + i / 256) & 0xFF.
std::vector<uint8_t> numberedFrame()
{
    std::vector<uint8_t> frame(768);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
    return frame;
}

// The 16 transfers of one frame: per page the page address and the display
// window's column address on the command channel, then the page's 96 bytes.
std::vector<DevCall> pageTransfers(const std::vector<uint8_t> &frame, uint8_t colLow,
                                   uint8_t colHigh)
{
    std::vector<DevCall> out;
    for (int p = 0; p < 8; ++p) {
        out.push_back(cmd({static_cast<uint8_t>(0xB0 + p), colLow, colHigh}));
        out.push_back(data({frame.begin() + 96 * p, frame.begin() + 96 * (p + 1)}));
    }
    return out;
}

std::vector<DevCall> concat(std::vector<DevCall> a, const std::vector<DevCall> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class OledDriver : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hardwareCloseDisplay(); // the panel's display as at process start
        hardwareDisplay()->info.variant = 0;
        dev.clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(dev.unexpectedTransferFields(), 0);
        dc->close(dc);
        hardwareCloseDisplay();
    }
    int init() { return dc->setup(dc); }
    void write() { dc->write(dc, frame.data()); }
    void dim(int level) { dc->contrast(dc, level); }

    RecordingDevops dev;
    TrulyOLED1M4012 oled; // a driver of the test's own, as at process start
    DisplayController *dc = &oled.dc;
    std::vector<uint8_t> frame = numberedFrame();
};

TEST_F(OledDriver, SetUpOpensTheCommandChannelSendsTheSequenceThenOpensTheDataChannel)
{
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(dev.calls(),
              (std::vector<DevCall>{CMD_OPEN, CMD_CONFIG, cmd(SETUP), DATA_OPEN, DATA_CONFIG}));
}

TEST_F(OledDriver, FramesArePageAddressedForEachPanelVariant)
{
    struct Case {
        int type;
        uint8_t colLow, colHigh; // display window from RAM column 32, or 28 for variant 1
    } cases[] = {{0, 0x00, 0x12}, {1, 0x0C, 0x11}, {2, 0x00, 0x12}, {-1, 0x00, 0x12}};
    ASSERT_EQ(init(), 0);
    dev.clear();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        dc->info.variant = c.type;
        EXPECT_EQ(dev.calls(), std::vector<DevCall>{}); // the variant alone sends nothing
        write();
        EXPECT_EQ(dev.calls(), pageTransfers(frame, c.colLow, c.colHigh));
        dev.clear();
    }
}

TEST_F(OledDriver, PageThreeOfVariantOne)
{
    ASSERT_EQ(init(), 0);
    dc->info.variant = 1;
    dev.clear();
    write();
    const std::vector<DevCall> cmds = dev.calls("spi", CMD);
    ASSERT_EQ(cmds.size(), 8u);
    EXPECT_EQ(cmds[3].bytes, (std::vector<uint8_t>{0xB3, 0x0C, 0x11}));
}

TEST_F(OledDriver, FirstFrameSetsTheControllerUpLaterFramesOnlyWrite)
{
    hardwareWriteFrameToDisplay(frame.data());
    hardwareWriteFrameToDisplay(frame.data());
    EXPECT_EQ(dev.calls(), concat(concat({CMD_OPEN, CMD_CONFIG, cmd(SETUP), DATA_OPEN, DATA_CONFIG},
                                         pageTransfers(frame, 0x00, 0x12)),
                                  pageTransfers(frame, 0x00, 0x12)));
}

TEST_F(OledDriver, FailedSetUpClosesTheChannelAndIsSentAgainBeforeTheNextFrame)
{
    dev.failNext("spi", CMD);
    hardwareWriteFrameToDisplay(frame.data());
    // The frame still goes out on freshly opened channels.
    EXPECT_EQ(dev.calls(), concat({CMD_OPEN,
                                   CMD_CONFIG,
                                   cmd(SETUP),
                                   {"close", CMD, {}, 0},
                                   DATA_OPEN,
                                   DATA_CONFIG,
                                   CMD_OPEN,
                                   CMD_CONFIG},
                                  pageTransfers(frame, 0x00, 0x12)));
    dev.clear();
    hardwareWriteFrameToDisplay(frame.data());
    EXPECT_EQ(dev.calls(), concat({{"close", CMD, {}, 0},
                                   {"close", DATA, {}, 0},
                                   CMD_OPEN,
                                   CMD_CONFIG,
                                   cmd(SETUP),
                                   DATA_OPEN,
                                   DATA_CONFIG},
                                  pageTransfers(frame, 0x00, 0x12)));
    dev.clear();
    hardwareWriteFrameToDisplay(frame.data()); // set up now: only the frame
    EXPECT_EQ(dev.calls(), pageTransfers(frame, 0x00, 0x12));
}

TEST_F(OledDriver, FailedFrameTransferClosesTheChannelEndsTheFrameAndReopens)
{
    struct Case {
        const std::string &channel;
        const DevCall &open, &config;
    } cases[] = {{DATA, DATA_OPEN, DATA_CONFIG}, {CMD, CMD_OPEN, CMD_CONFIG}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        hardwareWriteFrameToDisplay(frame.data());
        dev.clear();
        dev.failNext("spi", c.channel, 1, 2); // the transfer of page 2
        hardwareWriteFrameToDisplay(frame.data());
        std::vector<DevCall> want = pageTransfers(frame, 0x00, 0x12);
        want.resize(c.channel == CMD ? 5 : 6);
        want.push_back({"close", c.channel, {}, 0});
        EXPECT_EQ(dev.calls(), want);
        dev.clear();
        hardwareWriteFrameToDisplay(frame.data());
        EXPECT_EQ(dev.calls(), concat({c.open, c.config}, pageTransfers(frame, 0x00, 0x12)));
        hardwareCloseDisplay();
        dev.clear();
    }
}

TEST_F(OledDriver, ContrastAskedBeforeSetUpIsSentAgainAfterTheSequence)
{
    dim(82);
    EXPECT_EQ(dev.calls(), (std::vector<DevCall>{CMD_OPEN, CMD_CONFIG, cmd({0x81, 0x52})}));
    dev.clear();
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(dev.calls(), (std::vector<DevCall>{{"close", CMD, {}, 0},
                                                 CMD_OPEN,
                                                 CMD_CONFIG,
                                                 cmd(SETUP),
                                                 cmd({0x81, 0x52}),
                                                 DATA_OPEN,
                                                 DATA_CONFIG}));
}

TEST_F(OledDriver, ContrastIsTheLowByte)
{
    ASSERT_EQ(init(), 0);
    dev.clear();
    for (int level : {300, 4, 254})
        dim(level);
    EXPECT_EQ(dev.calls(),
              (std::vector<DevCall>{cmd({0x81, 0x2C}), cmd({0x81, 0x04}), cmd({0x81, 0xFE})}));
}

TEST_F(OledDriver, ContrastWithoutCommandChannelWaitsForTheSetUp)
{
    dev.setAbsent(CMD);
    dim(40);
    EXPECT_EQ(init(), -1);
    EXPECT_EQ(dev.calls("spi"), std::vector<DevCall>{});
    dev.setAbsent(CMD, false);
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(dev.calls("spi"), (std::vector<DevCall>{cmd(SETUP), cmd({0x81, 0x28})}));
}

TEST_F(OledDriver, MissingDataChannelIsTriedAgainOnEveryFrame)
{
    dev.setAbsent(DATA);
    EXPECT_EQ(init(), 0);
    write();
    write();
    EXPECT_EQ(dev.calls("open", DATA).size(), 3u);
    EXPECT_EQ(dev.calls("spi"), std::vector<DevCall>{cmd(SETUP)});
    dev.setAbsent(DATA, false);
    dev.clear();
    write();
    EXPECT_EQ(dev.calls(), concat({DATA_OPEN, DATA_CONFIG}, pageTransfers(frame, 0x00, 0x12)));
}

TEST_F(OledDriver, RefusedChannelSetUpClosesTheDevice)
{
    dev.failNext("spi_setup", CMD);
    EXPECT_EQ(init(), -1);
    EXPECT_EQ(dev.calls(), (std::vector<DevCall>{CMD_OPEN, CMD_CONFIG, {"close", CMD, {}, 0}}));
    EXPECT_EQ(dev.openDevices(), std::set<std::string>{});
}

TEST_F(OledDriver, DrawnPixelsReachTheDataChannelInPageOrder)
{
    std::vector<TesselGraphics::Pixel> pixels(96 * 64);
    pixels[0] = TesselGraphics::Pixel(0xFFFFFFFF);            // x 0, y 0
    pixels[63 * 96 + 95] = TesselGraphics::Pixel(0xFF000001); // x 95, y 63
    IntercomBeltpack beltpack;
    beltpack.DrawDisplay(0, pixels.data());
    const std::vector<DevCall> pages = dev.calls("spi", DATA);
    ASSERT_EQ(pages.size(), 8u);
    for (int p = 0; p < 8; ++p) {
        std::vector<uint8_t> want(96, 0);
        if (p == 0)
            want[95] = 0x01; // columns are mirrored, the top row is bit 0
        if (p == 7)
            want[0] = 0x80;
        EXPECT_EQ(pages[p].bytes, want) << "page " << p;
    }
}

} // namespace
