#include "qdbmp.h"
#include "scratch_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string fixture(const std::string &name)
{
    const char *src = std::getenv("SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/graphics/fixtures/bmp/" + name;
}

// The formulas of tests/graphics/fixtures/make_bmp.py.
struct Rgb {
    int r, g, b;
};
Rgb rgb(int x, int y)
{
    return {x * 40, y * 60, 200 - 20 * (x + y)};
}
int alpha(int x)
{
    return x == 0 ? 0 : x == 6 ? 255 : 40 * x;
}
Rgb palette(int i)
{
    return {i * 50, 255 - i * 40, (i * 90) % 256};
}

// The test's files: written as bytes, removed with their folder.
struct TempDir : ScratchFiles {
    TempDir() : ScratchFiles("qdbmp_test") {}
    std::string write(const std::string &name, const std::vector<unsigned char> &bytes) const
    {
        return ScratchFiles::write(name, std::string(bytes.begin(), bytes.end()));
    }
};

// A BMP file assembled field by field, so each test can spoil one field.
struct Crafted {
    uint16_t magic = 0x4D42;
    uint32_t dataOffset = 54;
    uint32_t headerSize = 40;
    uint32_t width = 2;
    uint32_t height = 2;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    uint32_t imageSize = 16;
    uint32_t colorsUsed = 0;
    std::vector<unsigned char> palette;
    std::vector<unsigned char> data = std::vector<unsigned char>(16, 0);

    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> out;
        auto u16 = [&](uint32_t v) {
            out.push_back(v & 0xFF);
            out.push_back(v >> 8 & 0xFF);
        };
        auto u32 = [&](uint32_t v) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        };
        u16(magic);
        u32(0);
        u16(0);
        u16(0);
        u32(dataOffset);
        u32(headerSize);
        u32(width);
        u32(height);
        u16(1);
        u16(bpp);
        u32(compression);
        u32(imageSize);
        u32(2835);
        u32(2835);
        u32(colorsUsed);
        u32(0);
        out.insert(out.end(), palette.begin(), palette.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

TEST(QdbmpRead, FixturesOfEveryDepthGiveTheirPixels)
{
    struct Case {
        const char *file;
        int depth;
        bool palette;
        bool alpha;
    } cases[] = {
        {"rgb24.bmp", 24, false, false},
        {"argb32.bmp", 32, false, true},
        {"pal8.bmp", 8, true, false}, // six palette entries, DataOffset past them
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        BMP *bmp = BMP_ReadFile(fixture(c.file).c_str());
        ASSERT_NE(bmp, nullptr) << BMP_GetErrorDescription();
        EXPECT_EQ(BMP_GetDepth(bmp), c.depth);
        ASSERT_EQ(BMP_GetWidth(bmp), 7u);
        ASSERT_EQ(BMP_GetHeight(bmp), 5u);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                UCHAR a = 0, r = 0, g = 0, b = 0;
                BMP_GetPixelARGB(bmp, x, y, &a, &r, &g, &b);
                ASSERT_EQ(BMP_GetError(), BMP_OK);
                const Rgb want = c.palette ? palette((x + 2 * y) % 6) : rgb(x, y);
                ASSERT_EQ((Rgb{r, g, b}.r), want.r) << x << "," << y;
                ASSERT_EQ(g, want.g) << x << "," << y;
                ASSERT_EQ(b, want.b) << x << "," << y;
                ASSERT_EQ(a, c.alpha ? alpha(x) : 255) << x << "," << y;
            }
        BMP_Free(bmp);
    }
}

TEST(QdbmpRead, GreyImageUsesItsFullPalette)
{
    BMP *bmp = BMP_ReadFile(fixture("grey8.bmp").c_str());
    ASSERT_NE(bmp, nullptr);
    UCHAR r = 0, g = 0, b = 0, idx = 0;
    BMP_GetPixelRGB(bmp, 6, 4, &r, &g, &b);
    EXPECT_EQ(r, 6 * 30 + 4 * 7);
    EXPECT_EQ(g, r);
    EXPECT_EQ(b, r);
    BMP_GetPixelIndex(bmp, 6, 4, &idx);
    EXPECT_EQ(idx, 6 * 30 + 4 * 7);
    BMP_Free(bmp);
}

TEST(QdbmpRead, StrideAndRowOrder)
{
    // 2 x 2 at 24 bits: rows of 6 pixel bytes padded to 8, bottom row first.
    Crafted c;
    c.data = {1, 2, 3, 4, 5, 6, 0, 0, 11, 12, 13, 14, 15, 16, 0, 0};
    TempDir dir;
    BMP *bmp = BMP_ReadFile(dir.write("a.bmp", c.bytes()).c_str());
    ASSERT_NE(bmp, nullptr);
    UCHAR r = 0, g = 0, b = 0;
    BMP_GetPixelRGB(bmp, 1, 0, &r, &g, &b); // second pixel of the last stored row
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{16, 15, 14}));
    BMP_GetPixelRGB(bmp, 0, 1, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{3, 2, 1}));

    r = g = b = 99;
    BMP_GetPixelRGB(bmp, 2, 0, &r, &g, &b);
    EXPECT_EQ(BMP_GetError(), BMP_INVALID_ARGUMENT);
    EXPECT_EQ(r + g + b, 3 * 99);
    UCHAR a = 7;
    BMP_GetPixelARGB(bmp, 0, 2, &a, &r, &g, &b);
    EXPECT_EQ(BMP_GetError(), BMP_INVALID_ARGUMENT);
    EXPECT_EQ(a, 255); // set before the call fails
    BMP_Free(bmp);
}

TEST(QdbmpRead, HeaderFaultsAreRefusedWithTheirCodes)
{
    struct Case {
        const char *what;
        void (*spoil)(Crafted &);
        BMP_STATUS want;
    } cases[] = {
        {"other magic", [](Crafted &c) { c.magic = 0x5A5A; }, BMP_FILE_INVALID},
        {"16 bits", [](Crafted &c) { c.bpp = 16; }, BMP_FILE_NOT_SUPPORTED},
        {"compressed", [](Crafted &c) { c.compression = 1; }, BMP_FILE_NOT_SUPPORTED},
        {"V5 header", [](Crafted &c) { c.headerSize = 124; }, BMP_FILE_NOT_SUPPORTED},
        {"height 0", [](Crafted &c) { c.height = 0; }, BMP_FILE_INVALID},
        {"width 0", [](Crafted &c) { c.width = 0; }, BMP_FILE_INVALID},
        {"top-down height -2", [](Crafted &c) { c.height = 0xFFFFFFFEu; }, BMP_FILE_INVALID},
        {"image size too small", [](Crafted &c) { c.imageSize = 8; }, BMP_FILE_INVALID},
        {"data shorter than image size", [](Crafted &c) { c.data.resize(12); }, BMP_FILE_INVALID},
        {"image size beyond the file", [](Crafted &c) { c.imageSize = 0x7FFFFFF0u; },
         BMP_FILE_INVALID},
        {"gigantic picture in a small file",
         [](Crafted &c) {
             c.width = c.height = 0xFFFFu;
             c.bpp = 32;
             c.imageSize = 0;
         },
         BMP_FILE_INVALID},
        {"widest picture", [](Crafted &c) { c.width = 0xFFFFFFFFu; }, BMP_FILE_INVALID},
        {"data offset inside the header", [](Crafted &c) { c.dataOffset = 10; }, BMP_FILE_INVALID},
        {"data offset beyond the file", [](Crafted &c) { c.dataOffset = 0xFFFFFFF0u; },
         BMP_FILE_INVALID},
        {"more colours than a palette holds",
         [](Crafted &c) {
             c.bpp = 8;
             c.colorsUsed = 300;
             c.dataOffset = 54 + 1200;
             c.palette.assign(1200, 0);
             c.imageSize = 8;
         },
         BMP_FILE_INVALID},
        {"palette overlapping the pixels",
         [](Crafted &c) {
             c.bpp = 8;
             c.colorsUsed = 0; // 256 entries
             c.dataOffset = 54 + 16;
             c.palette.assign(16, 0);
             c.imageSize = 8;
         },
         BMP_FILE_INVALID},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Crafted file;
        c.spoil(file);
        EXPECT_EQ(BMP_ReadFile(dir.write("bad.bmp", file.bytes()).c_str()), nullptr);
        EXPECT_EQ(BMP_GetError(), c.want);
    }
    // The header cut short, and a header alone: no image.
    std::vector<unsigned char> whole = Crafted{}.bytes();
    for (size_t n : {size_t{0}, size_t{12}, size_t{53}, size_t{54}}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(BMP_ReadFile(dir.write("short.bmp", {whole.begin(), whole.begin() + n}).c_str()),
                  nullptr);
        EXPECT_EQ(BMP_GetError(), BMP_FILE_INVALID);
    }
    EXPECT_EQ(BMP_ReadFile(fixture("mono1.bmp").c_str()), nullptr);
    EXPECT_EQ(BMP_GetError(), BMP_FILE_NOT_SUPPORTED);
}

TEST(QdbmpRead, LegalLayoutsBeyondTheSimplestForm)
{
    TempDir dir;
    {
        SCOPED_TRACE("image size 0: rows from width and depth");
        Crafted c;
        c.imageSize = 0;
        c.data[8] = 77; // blue of (0, 0), the top row
        BMP *bmp = BMP_ReadFile(dir.write("a.bmp", c.bytes()).c_str());
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(bmp->Header.ImageDataSize, 16u);
        UCHAR b = 0;
        BMP_GetPixelRGB(bmp, 0, 0, nullptr, nullptr, &b);
        EXPECT_EQ(b, 77);
        BMP_Free(bmp);
    }
    {
        SCOPED_TRACE("pixels after a gap named by DataOffset");
        Crafted c;
        c.dataOffset = 54 + 10;
        c.data.insert(c.data.begin(), 10, 0xEE);
        c.data[10 + 8 + 2] = 55; // red of (0, 0)
        BMP *bmp = BMP_ReadFile(dir.write("b.bmp", c.bytes()).c_str());
        ASSERT_NE(bmp, nullptr);
        UCHAR r = 0;
        BMP_GetPixelRGB(bmp, 0, 0, &r, nullptr, nullptr);
        EXPECT_EQ(r, 55);
        BMP_Free(bmp);
    }
    {
        SCOPED_TRACE("two palette entries; indices past them are black");
        Crafted c;
        c.bpp = 8;
        c.colorsUsed = 2;
        c.dataOffset = 54 + 8;
        c.palette = {1, 2, 3, 0, 10, 20, 30, 0};
        c.imageSize = 8;
        c.data = {1, 9, 0, 0, 0, 0, 0, 0}; // bottom row: index 1, index 9
        BMP *bmp = BMP_ReadFile(dir.write("c.bmp", c.bytes()).c_str());
        ASSERT_NE(bmp, nullptr);
        UCHAR r = 0, g = 0, b = 0;
        BMP_GetPixelRGB(bmp, 0, 1, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{30, 20, 10}));
        BMP_GetPixelRGB(bmp, 1, 1, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0, 0, 0}));
        BMP_Free(bmp);
    }
}

TEST(QdbmpRead, OnlyRegularFilesAreOpened)
{
    TempDir dir;
    EXPECT_EQ(BMP_ReadFile(dir.file("missing.bmp").c_str()), nullptr);
    EXPECT_EQ(BMP_GetError(), BMP_FILE_NOT_FOUND);
    EXPECT_EQ(BMP_ReadFile(dir.file("").c_str()), nullptr); // the directory itself
    EXPECT_EQ(BMP_GetError(), BMP_FILE_INVALID);
    // A FIFO without a writer would block an ordinary open for ever.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(BMP_ReadFile(dir.file("fifo").c_str()), nullptr);
    EXPECT_EQ(BMP_GetError(), BMP_FILE_INVALID);
    EXPECT_EQ(BMP_ReadFile(nullptr), nullptr);
    EXPECT_EQ(BMP_GetError(), BMP_INVALID_ARGUMENT);
}

TEST(QdbmpCreate, SizesAndRefusals)
{
    BMP *bmp = BMP_Create(3, 2, 24);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->Header.ImageDataSize, 24u); // stride 12
    EXPECT_EQ(bmp->Header.FileSize, 78u);
    EXPECT_EQ(bmp->Header.DataOffset, 54u);
    EXPECT_EQ(bmp->Palette, nullptr);
    BMP_Free(bmp);

    bmp = BMP_Create(5, 1, 8);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->Header.ImageDataSize, 8u);
    EXPECT_EQ(bmp->Header.FileSize, 8u + 1078);
    EXPECT_NE(bmp->Palette, nullptr);
    BMP_Free(bmp);

    struct Case {
        UINT w, h;
        USHORT d;
        BMP_STATUS want;
    } cases[] = {{0, 2, 24, BMP_INVALID_ARGUMENT},
                 {2, 0, 24, BMP_INVALID_ARGUMENT},
                 {2, 2, 16, BMP_FILE_NOT_SUPPORTED},
                 {0x10000, 0x10000, 32, BMP_INVALID_ARGUMENT}};
    for (const Case &c : cases) {
        EXPECT_EQ(BMP_Create(c.w, c.h, c.d), nullptr);
        EXPECT_EQ(BMP_GetError(), c.want);
    }
}

TEST(QdbmpWrite, CreatedImagesSurviveARoundTrip)
{
    TempDir dir;
    for (USHORT depth : {8, 24, 32}) {
        SCOPED_TRACE(depth);
        BMP *bmp = BMP_Create(3, 2, depth);
        ASSERT_NE(bmp, nullptr);
        if (depth == 8) {
            BMP_SetPaletteColor(bmp, 4, 200, 100, 50);
            BMP_SetPixelIndex(bmp, 2, 1, 4);
            BMP_SetPixelRGB(bmp, 0, 0, 1, 2, 3);
            EXPECT_EQ(BMP_GetError(), BMP_TYPE_MISMATCH);
        } else {
            BMP_SetPixelRGB(bmp, 2, 1, 200, 100, 50);
            BMP_SetPixelIndex(bmp, 0, 0, 1);
            EXPECT_EQ(BMP_GetError(), BMP_TYPE_MISMATCH);
            BMP_SetPaletteColor(bmp, 0, 1, 2, 3);
            EXPECT_EQ(BMP_GetError(), BMP_TYPE_MISMATCH);
        }
        BMP_WriteFile(bmp, dir.file("out.bmp").c_str());
        EXPECT_EQ(BMP_GetError(), BMP_OK);
        BMP *back = BMP_ReadFile(dir.file("out.bmp").c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::memcmp(&back->Header, &bmp->Header, sizeof(BMP_Header)), 0);
        EXPECT_EQ(std::memcmp(back->Data, bmp->Data, bmp->Header.ImageDataSize), 0);
        UCHAR r = 0, g = 0, b = 0;
        BMP_GetPixelRGB(back, 2, 1, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{200, 100, 50}));
        BMP_Free(back);
        BMP_Free(bmp);
    }
    BMP_WriteFile(nullptr, dir.file("none.bmp").c_str());
    EXPECT_EQ(BMP_GetError(), BMP_IO_ERROR);
    BMP_WriteFile(nullptr, dir.file("no/such/dir.bmp").c_str());
    EXPECT_EQ(BMP_GetError(), BMP_FILE_NOT_FOUND);
}

TEST(QdbmpErrors, DescriptionsFollowTheLastCall)
{
    EXPECT_EQ(BMP_GetWidth(nullptr), 0xFFFFFFFFu);
    EXPECT_STREQ(BMP_GetErrorDescription(), "An argument is invalid or out of range");
    EXPECT_EQ(BMP_GetDepth(nullptr), 0xFFFF);
    BMP *bmp = BMP_Create(1, 1, 32);
    EXPECT_EQ(BMP_GetErrorDescription(), nullptr);
    BMP_Free(bmp);
}

} // namespace
