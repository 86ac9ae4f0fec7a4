// Packing of the 96 x 64 ARGB buffer into the OLED's 768-byte page frame.
#include "HardwareIO.h"
#include "IntercomBeltpack.h"

#include <gtest/gtest.h>

#include <vector>

using TesselGraphics::Pixel;

namespace
{

constexpr unsigned W = 96, H = 64;

std::vector<unsigned char> pack(const std::vector<Pixel> &pixels)
{
    const DisplayInfo &info = hardwareDisplay()->info;
    std::vector<unsigned char> frame(size_t(displayFrameBytes(info)), 0xAA);
    IntercomBeltpack::packFrame(info, pixels.data(), frame.data());
    return frame;
}

struct OnePixel {
    unsigned x, y;
    uint32_t px;
    unsigned byte;      // index in the frame
    unsigned char want; // its value; every other byte is 0
};

} // namespace

TEST(FramePacking, SinglePixelLandsInItsPageColumnAndBit)
{
    const OnePixel cases[] = {
        {0, 0, 0xFFFFFFFF, 95, 0x01},           // top left: last column of page 0, bit 0
        {95, 63, 0xFFFFFFFF, 7 * 96 + 0, 0x80}, // bottom right: first column of page 7, bit 7
        {95, 0, 0xFFFFFFFF, 0, 0x01},
        {0, 63, 0xFFFFFFFF, 7 * 96 + 95, 0x80},
        {10, 13, 0xFFFFFFFF, 1 * 96 + 85, 0x20}, // page 1, bit 5
        {40, 20, 0x00000001, 2 * 96 + 55, 0x10}, // the dimmest blue is lit
        {40, 20, 0x00010000, 2 * 96 + 55, 0x10}, // so is the dimmest red, alpha 0
        {40, 20, 0xFF000000, 0, 0x00},           // alpha alone is dark
    };
    for (const OnePixel &c : cases) {
        std::vector<Pixel> pixels(W * H);
        pixels[c.y * W + c.x] = Pixel(c.px);
        auto frame = pack(pixels);
        for (unsigned i = 0; i < frame.size(); i++)
            ASSERT_EQ(frame[i], i == c.byte ? c.want : 0)
                << "pixel (" << c.x << "," << c.y << ") px " << std::hex << c.px << " byte "
                << std::dec << i;
    }
}

TEST(FramePacking, WholeFrameIsRebuiltFromEveryPixel)
{
    // An irregular pattern against the frame definition, pixel by pixel.
    std::vector<Pixel> pixels(W * H);
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++)
            pixels[y * W + x] = Pixel(((x * 7 + y * 13) % 5 == 0) ? 0xFF808080u : 0xFF000000u);
    auto frame = pack(pixels);
    for (unsigned p = 0; p < 8; p++)
        for (unsigned j = 0; j < W; j++)
            for (unsigned k = 0; k < 8; k++) {
                unsigned x = 95 - j, y = 8 * p + k;
                bool lit = ((x * 7 + y * 13) % 5) == 0;
                ASSERT_EQ((frame[96 * p + j] >> k) & 1, lit ? 1 : 0) << x << "," << y;
            }
}

TEST(FramePacking, DrawDisplayKeepsThePackedFrame)
{
    std::vector<Pixel> pixels(W * H, Pixel(0xFFFFFFFF));
    IntercomBeltpack beltpack;
    beltpack.DrawDisplay(0, pixels.data());
    for (unsigned i = 0; i < 768; i++)
        ASSERT_EQ(beltpack.frame()[i], 0xFF) << i;
    EXPECT_EQ(beltpack.GetDisplayCount(), 1u);
    EXPECT_EQ(beltpack.GetDisplayWidth(3), 96u);
    EXPECT_EQ(beltpack.GetDisplayHeight(3), 64u);
}

TEST(FramePacking, LayoutComesFromTheInfoRecord)
{
    // A 16 x 16 display of two pages, columns in order: what another
    // controller's info record would ask for.
    const DisplayInfo info = {"test", 16, 16, 8, false, 0};
    ASSERT_EQ(displayFrameBytes(info), 32);
    std::vector<Pixel> pixels(16 * 16);
    pixels[0] = Pixel(0xFFFFFFFF);            // x 0, y 0: page 0, column 0, bit 0
    pixels[9 * 16 + 3] = Pixel(0xFFFFFFFF);   // x 3, y 9: page 1, column 3, bit 1
    pixels[15 * 16 + 15] = Pixel(0xFFFFFFFF); // x 15, y 15: page 1, column 15, bit 7
    std::vector<unsigned char> frame(32, 0xAA);
    IntercomBeltpack::packFrame(info, pixels.data(), frame.data());
    std::vector<unsigned char> want(32, 0);
    want[0] = 0x01;
    want[16 + 3] = 0x02;
    want[16 + 15] = 0x80;
    EXPECT_EQ(frame, want);
}
