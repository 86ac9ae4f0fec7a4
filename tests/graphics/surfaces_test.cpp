#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <vector>

using namespace TesselGraphics;

namespace
{

const Pixel kWhite(255, 255, 255, 255);
const Pixel kRed(128, 0, 0, 255);

struct ListenerLog {
    std::vector<int> calls;
};

struct Tag {
    ListenerLog *log;
    int id;
};

void record(void *ctx)
{
    auto *tag = static_cast<Tag *>(ctx);
    tag->log->calls.push_back(tag->id);
}

// Fills a display with a distinct value per pixel: (y << 16) | x.
void numberPixels(VirtualDisplay &d)
{
    for (int y = 0; y < d.height(); ++y)
        for (int x = 0; x < d.width(); ++x)
            *d.vdbuf(x, y) = Pixel(unsigned(y) << 16 | unsigned(x));
}

int countLit(const VirtualDisplay &d)
{
    int n = 0;
    for (int y = 0; y < d.height(); ++y)
        for (int x = 0; x < d.width(); ++x)
            n += d.pixel(x, y) != Pixel(0);
    return n;
}

// Draws a filled area through the buffer, as rectangles do.
struct Area : Drawable {
    int64_t x, y, w, h;
    Pixel p;
    Area(int64_t x_, int64_t y_, int64_t w_, int64_t h_, Pixel p_)
        : x(x_), y(y_), w(w_), h(h_), p(p_)
    {
    }
    void draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const override
    {
        if (overridePosition)
            vdb.fillArea(p2.x, p2.y, w, h, p);
        else
            vdb.fillArea(x, y, w, h, p);
    }
};

} // namespace

TEST(Pixel, ByteViewAndValue)
{
    Pixel p(0x11, 0x22, 0x33, 0x44);
    EXPECT_EQ(p.px, 0x44112233u);
    EXPECT_EQ(p.argb.a, 0x44);
    EXPECT_EQ(p.argb.r, 0x11);
    EXPECT_EQ(p.argb.g, 0x22);
    EXPECT_EQ(p.argb.b, 0x33);
    EXPECT_EQ(Pixel(255).argb.b, 255);
    EXPECT_TRUE(Pixel().isTransparent());
}

TEST(Size, ClipClampsEachCoordinate)
{
    Size s(96, 64);
    struct {
        Position in, out;
    } cases[] = {
        {{-5, -1}, {0, 0}}, {{200, 10}, {95, 10}}, {{3, 64}, {3, 63}}, {{95, 63}, {95, 63}}};
    for (auto &c : cases) {
        Position r = s.clip(c.in);
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
    }
}

TEST(DisplayBuffer, WritesOnlyInsideEachCoordinate)
{
    std::vector<Pixel> mem(4 * 3, Pixel(0));
    DisplayBuffer b(mem.data(), Size(4, 3));
    EXPECT_EQ(b.length, 12u);
    b.set(3, 2, kWhite);
    EXPECT_EQ(mem[11], kWhite);
    // Off the right edge, off the left edge, below the last row, far away: all dropped,
    // nothing lands on a neighbouring row.
    struct {
        int x, y;
    } outside[] = {{4, 0}, {-1, 1}, {0, 3}, {0, -1}, {4, 2}, {-4, 1}, {1 << 30, 0}, {0, 1 << 30}};
    for (auto &o : outside) {
        b.set(Position(o.x, o.y), kRed);
        b.plot(o.x, o.y, kRed);
        EXPECT_EQ(b.get(Position(o.x, o.y)), Pixel(0));
    }
    b.plot(int64_t(1) << 32, 0, kRed); // would wrap to x = 0 in 32 bits
    b.plot(0, (int64_t(1) << 32) + 1, kRed);
    int changed = 0;
    for (auto &p : mem)
        changed += p != Pixel(0);
    EXPECT_EQ(changed, 1);
}

TEST(DisplayBuffer, FillAreaVisitsOnlyTheInside)
{
    std::vector<Pixel> mem(96 * 64, Pixel(0));
    DisplayBuffer b(mem.data(), Size(96, 64));
    // A 2^31 extent returns at once and sets exactly the visible part.
    b.fillArea(90, 60, 2147483647, 2147483647, kWhite);
    int lit = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            if (b.get(x, y) == kWhite) {
                ++lit;
                EXPECT_TRUE(x >= 90 && y >= 60);
            }
    EXPECT_EQ(lit, 6 * 4);
    b.fillArea(-2147483648LL, -5, 2147483647LL + 5, 6, kRed); // only row 0, x = 0..3
    EXPECT_EQ(b.get(3, 0), kRed);
    EXPECT_EQ(b.get(4, 0), Pixel(0));
    EXPECT_EQ(b.get(0, 1), Pixel(0));
    b.fillArea(0, 0, 0, 10, kRed); // empty extents draw nothing
    b.fillArea(0, 0, -3, -3, kRed);
    EXPECT_EQ(b.get(5, 5), Pixel(0));
}

TEST(VirtualDisplay, StartsClearAndFlushesOnlyWhenChanged)
{
    VirtualDisplay d(96, 64, nullptr);
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(countLit(d), 0);
    ListenerLog log;
    Tag a{&log, 1}, b{&log, 2};
    d.onChange(record, &a);
    d.onChange(record, &b);
    d.flush(false);
    EXPECT_TRUE(log.calls.empty());
    d.fill(kWhite);
    d.flush(false);
    EXPECT_EQ(log.calls, (std::vector<int>{1, 2}));
    d.flush(false);
    EXPECT_EQ(log.calls.size(), 2u);
    d.flush(true);
    EXPECT_EQ(log.calls, (std::vector<int>{1, 2, 1, 2}));
}

TEST(VirtualDisplay, SetPixelMarksChangeOnlyForANewValue)
{
    VirtualDisplay d(96, 64, nullptr);
    EXPECT_EQ(d.setPixel(95, 63, Pixel(0)), Pixel(0));
    EXPECT_FALSE(d.hasChanged());
    d.setPixel(96, 0, kWhite);
    d.setPixel(0, -1, kWhite);
    EXPECT_FALSE(d.hasChanged());
    EXPECT_EQ(countLit(d), 0);
    EXPECT_EQ(d.setPixel(95, 63, kWhite), Pixel(0));
    EXPECT_TRUE(d.hasChanged());
    EXPECT_EQ(d.setPixel(95, 63, kRed), kWhite);
}

TEST(VirtualDisplay, SizesAreCheckedIn64Bits)
{
    struct {
        long w, h;
        bool ok;
    } cases[] = {
        {96, 64, true},      {1, 1, true},        {2048, 2048, true},
        {0, 10, false},      {10, -1, false},     {65536, 65537, false}, // 32-bit product 65536
        {4194305, 1, false}, {2048, 2049, false}, {1L << 31, 1L << 31, false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(VirtualDisplay::isAcceptableSize(c.w, c.h), c.ok) << c.w << "x" << c.h;
        VirtualDisplay d(c.w, c.h, nullptr);
        EXPECT_EQ(d.isValid(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(d.width(), 0);
            d.fill(kWhite); // harmless on an empty display
            d.setPixel(0, 0, kWhite);
        }
    }
}

TEST(VirtualDisplay, CopyClampsPositionsAndLimitsTheSize)
{
    VirtualDisplay src(10, 10, nullptr);
    src.fill(kWhite);
    struct {
        Position dst;
        int lit;
    } cases[] = {{{90, 60}, 6 * 4}, {{200, 0}, 1 * 10}, {{-5, -5}, 100}};
    for (auto &c : cases) {
        VirtualDisplay d(96, 64, nullptr);
        d.copy(c.dst, src, Position(0, 0), Size(10, 10));
        EXPECT_EQ(countLit(d), c.lit);
        EXPECT_TRUE(d.hasChanged());
    }
    VirtualDisplay d(96, 64, nullptr);
    d.copy(Position(200, 0), src, Position(0, 0), Size(10, 10));
    EXPECT_EQ(d.pixel(95, 9), kWhite);
    EXPECT_EQ(d.pixel(94, 9), Pixel(0));
}

TEST(VirtualDisplay, WholeDisplayCopyBetweenSizes)
{
    VirtualDisplay big(200, 100, nullptr), small(96, 64, nullptr);
    numberPixels(big);
    small.copy(big);
    for (int y : {0, 63})
        for (int x : {0, 95})
            EXPECT_EQ(small.pixel(x, y), big.pixel(x, y));
    VirtualDisplay big2(200, 100, nullptr);
    numberPixels(small);
    big2.copy(small);
    EXPECT_EQ(big2.pixel(95, 63), small.pixel(95, 63));
    EXPECT_EQ(big2.pixel(96, 0), Pixel(0));
    EXPECT_EQ(big2.pixel(0, 64), Pixel(0));
}

TEST(VirtualDisplay, OverlappingCopyMovesTheBlock)
{
    // Moves in every direction within one display must equal a copy through a
    // separate buffer: no smearing when moving right or down.
    struct {
        Position dst, src;
    } moves[] = {
        {{0, 0}, {10, 0}}, {{10, 0}, {0, 0}}, {{0, 10}, {0, 0}}, {{0, 0}, {0, 10}},
        {{3, 4}, {0, 0}},  {{0, 0}, {3, 4}},  {{5, 0}, {0, 5}},  {{0, 5}, {5, 0}},
    };
    for (auto &m : moves) {
        VirtualDisplay d(96, 64, nullptr), expected(96, 64, nullptr), snapshot(96, 64, nullptr);
        numberPixels(d);
        snapshot.copy(d);
        expected.copy(d);
        expected.copy(m.dst, snapshot, m.src, Size(20, 10));
        d.copy(m.dst, d, m.src, Size(20, 10));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                ASSERT_EQ(d.pixel(x, y), expected.pixel(x, y))
                    << "move " << m.src.x << "," << m.src.y << " -> " << m.dst.x << "," << m.dst.y
                    << " at " << x << "," << y;
    }
}

TEST(VirtualDisplay, DrawMarksChangedEvenWhenNothingIsVisible)
{
    VirtualDisplay d(96, 64, nullptr);
    d.draw(Area(500, 500, 3, 3, kWhite));
    EXPECT_TRUE(d.hasChanged());
    EXPECT_EQ(countLit(d), 0);
    d.drawAt(Position(94, 62), Area(0, 0, 5, 5, kWhite));
    EXPECT_EQ(countLit(d), 4);
    d.draw(Area(0, 0, 2147483647, 2147483647, kRed));
    EXPECT_EQ(d.pixel(95, 63), kRed);
}

TEST(VirtualDisplay, ExternalMemoryIsBorrowed)
{
    std::vector<Pixel> mem(6, Pixel(7));
    {
        VirtualDisplay d(3, 2, mem.data());
        EXPECT_EQ(d.vdbuf(), mem.data());
        d.setPixel(2, 1, kWhite);
    }
    EXPECT_EQ(mem[5], kWhite); // still ours after the display is gone
    EXPECT_EQ(mem[0], Pixel(7));
}
