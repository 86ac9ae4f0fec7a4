#include "GrBmp.h"
#include "GrShape.h"
#include "scratch_files.h"
#include "shape_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace TesselGraphics;

using namespace std::string_literals;

namespace
{

const Pixel W(255, 255, 255, 255), R(128, 0, 0, 255), G(0, 128, 0, 255);

// A small pixel buffer shown as text: '.' for 0, '#' white, 'r' red, 'g' green.
struct Canvas {
    int w, h;
    std::vector<Pixel> px;
    DisplayBuffer buf;
    Canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_), buf(px.data(), Size(w_, h_)) {}
    std::string text() const
    {
        std::string s;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Pixel p = px[size_t(y) * w + x];
                s += p == Pixel(0) ? '.' : p == W ? '#' : p == R ? 'r' : p == G ? 'g' : '?';
            }
            s += '\n';
        }
        return s;
    }
    std::set<std::pair<int, int>> lit() const
    {
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (px[size_t(y) * w + x] != Pixel(0))
                    s.insert({x, y});
        return s;
    }
};

std::string rows(std::initializer_list<const char *> lines)
{
    std::string s;
    for (const char *l : lines)
        s += std::string(l) + "\n";
    return s;
}

std::string fixture(const std::string &name)
{
    const char *src = std::getenv("SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/graphics/fixtures/bmp/" + name;
}

TEST(Rectangle, OutlinesFillsAndDegenerateSizes)
{
    struct Case {
        const char *what;
        Position at;
        Rectangle rect;
        std::string want;
    } cases[] = {
        {"5 x 3 filled",
         {1, 1},
         Rectangle(Size(5, 3), W, R),
         rows({".......", ".#####.", ".#rrr#.", ".#####.", "......."})},
        {"1 x 1",
         {2, 2},
         Rectangle(Size(1, 1), W),
         rows({".......", ".......", "..#....", ".......", "......."})},
        {"2 x 2 filled: no room inside",
         {0, 0},
         Rectangle(Size(2, 2), W, R),
         rows({"##.....", "##.....", ".......", ".......", "......."})},
        {"0 x 0 sets the pixel before its corner",
         {3, 3},
         Rectangle(Size(0, 0), W),
         rows({".......", ".......", "..#....", ".......", "......."})},
        {"crossing the right edge is cut, not wrapped",
         {5, 1},
         Rectangle(Size(4, 3), W),
         rows({".......", ".....##", ".....#.", ".....##", "......."})},
        {"corner outside at the top left",
         {-2, -2},
         Rectangle(Size(5, 4), W, R),
         rows({"rr#....", "###....", ".......", ".......", "......."})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Canvas cv(7, 5);
        c.rect.draw(true, c.at, cv.buf);
        EXPECT_EQ(cv.text(), c.want);
    }
}

TEST(Rectangle, HugeExtentsOnlyTouchTheScreen)
{
    Canvas cv(7, 5);
    Rectangle(Size(INT32_MAX, INT32_MAX), W, R).draw(true, Position(-1, 2), cv.buf);
    EXPECT_EQ(cv.text(), rows({".......", ".......", "#######", "rrrrrrr", "rrrrrrr"}));
    Canvas cv2(7, 5);
    Rectangle(Size(INT32_MIN, 3), W).draw(true, Position(INT32_MAX, INT32_MIN), cv2.buf);
    EXPECT_EQ(cv2.text(), rows({".......", ".......", ".......", ".......", "......."}));
}

// The Bresenham of the line drawable, step by step, as a reference.
std::set<std::pair<int, int>> referenceLine(long x1, long y1, long x2, long y2, int w, int h)
{
    std::set<std::pair<int, int>> s;
    auto set = [&](long x, long y) {
        if (x >= 0 && y >= 0 && x < w && y < h)
            s.insert({int(x), int(y)});
    };
    long dx = x2 - x1, dy = y2 - y1, ax = 2 * std::labs(dx), ay = 2 * std::labs(dy);
    int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    long x = x1, y = y1;
    if (ax > ay) {
        long d = ay - ax / 2;
        do {
            set(x, y);
            x += sx;
            if (d >= 0) {
                y += sy;
                d -= ax;
            }
            d += ay;
        } while (x != x2);
    } else if (y1 != y2) {
        long d = ax - ay / 2;
        do {
            set(x, y);
            y += sy;
            if (d >= 0) {
                x += sx;
                d -= ay;
            }
            d += ax;
        } while (y != y2);
    }
    return s;
}

TEST(Line, EndPointIsNotDrawn)
{
    struct Case {
        Position a, b;
        std::set<std::pair<int, int>> want;
    } cases[] = {
        {{0, 0}, {5, 0}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {{3, 3}, {0, 0}, {{3, 3}, {2, 2}, {1, 1}}},
        {{2, 2}, {2, 2}, {}},
        {{1, 4}, {1, 1}, {{1, 4}, {1, 3}, {1, 2}}},
    };
    for (const Case &c : cases) {
        Canvas cv(7, 5);
        Line(c.a, c.b, W).draw(false, Position(), cv.buf);
        EXPECT_EQ(cv.lit(), c.want) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
    }
    Canvas cv(7, 5); // moved to start at (4, 1)
    Line(Position(0, 0), Position(2, 1), W).draw(true, Position(4, 1), cv.buf);
    EXPECT_EQ(cv.lit(), (std::set<std::pair<int, int>>{{4, 1}, {5, 2}}));
}

TEST(Line, ClippedLinesMatchTheStepByStepAlgorithm)
{
    std::mt19937 rng(1234);
    for (int range : {12, 40, 3000}) {
        std::uniform_int_distribution<int> coord(-range, range);
        for (int i = 0; i < 3000; ++i) {
            const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
            Canvas cv(9, 6);
            Line(Position(x1, y1), Position(x2, y2), W).draw(false, Position(), cv.buf);
            ASSERT_EQ(cv.lit(), referenceLine(x1, y1, x2, y2, 9, 6))
                << x1 << "," << y1 << " -> " << x2 << "," << y2;
        }
    }
}

TEST(Line, FarEndsCostOnlyTheVisiblePart)
{
    // Four thousand million steps if walked; the visible part is what counts.
    Canvas cv(7, 5);
    Line(Position(INT32_MIN, 2), Position(INT32_MAX, 2), W).draw(false, Position(), cv.buf);
    EXPECT_EQ(cv.text(), rows({".......", ".......", "#######", ".......", "......."}));
    Canvas cv2(7, 5); // slope 1/2^31: the row changes half way, far off screen
    Line(Position(INT32_MIN, 0), Position(INT32_MAX, 2), W).draw(false, Position(), cv2.buf);
    EXPECT_EQ(cv2.text(), rows({".......", "#######", ".......", ".......", "......."}));
    Canvas cv3(7, 5);
    Line(Position(3, INT32_MAX), Position(3, INT32_MIN), W)
        .draw(true, Position(INT32_MAX, INT32_MAX), cv3.buf);
    EXPECT_EQ(cv3.lit().size(), 0u);
}

// End points 2^32 apart make the products inside the line's first-step
// computation exceed 64 bits. The expected pixels were computed with 128-bit
// integers; 32-bit targets, which have none, must agree.
TEST(Line, FarEndsNeedWideArithmetic)
{
    using Lit = std::set<std::pair<int, int>>;
    struct Case {
        Position a, b;
        Lit want;
    } cases[] = {
        {{INT32_MIN, INT32_MIN + 3},
         {INT32_MAX, INT32_MAX - 5},
         {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}}},
        {{INT32_MAX, INT32_MIN + 1}, {INT32_MIN + 7, INT32_MAX}, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
        {{INT32_MIN + 3, INT32_MIN},
         {INT32_MAX - 5, INT32_MAX},
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
    };
    for (const Case &c : cases) {
        Canvas cv(9, 6);
        Line(c.a, c.b, W).draw(false, Position(), cv.buf);
        EXPECT_EQ(cv.lit(), c.want) << c.a.x << "," << c.a.y << " -> " << c.b.x << "," << c.b.y;
    }
}

struct TempDir : ScratchFiles {
    TempDir() : ScratchFiles("drawables_test") {}
};

TEST(Shape, DrawsSetMaskBytesInTheForegroundOnly)
{
    TempDir dir;
    Shape s;
    ASSERT_TRUE(s.loadFromFile(dir.write("a.shp", shapeFile(3, 2, "\1\0\2\0\0\5"s)).c_str()));
    s.setFg(W).setBg(R);
    Canvas cv(7, 5);
    s.draw(true, Position(1, 1), cv.buf);
    EXPECT_EQ(cv.text(), rows({".......", ".#.#...", "...#...", ".......", "......."}));
    Canvas cut(7, 5);
    s.draw(true, Position(4, -1), cut.buf); // partly off screen
    EXPECT_EQ(cut.text(), rows({"......#", ".......", ".......", ".......", "......."}));
}

TEST(Shape, FilesThatAreRefused)
{
    using namespace std::string_literals;
    TempDir dir;
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"too few mask bytes", shapeFile(3, 2, "\1\1\1\1\1"s)},
        {"a 12-byte file announcing 65535 x 65535", shapeFile(0xFFFF, 0xFFFF, "\1\1\1\1"s)},
        {"other tag", "SHPF" + shapeFile(1, 1, "\1"s).substr(4)},
        {"header cut short", shapeFile(1, 1, "").substr(0, 7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Shape s;
        ASSERT_TRUE(s.loadFromFile(dir.write("ok.shp", shapeFile(1, 1, "\1"s)).c_str()));
        EXPECT_FALSE(s.loadFromFile(dir.write("bad.shp", c.bytes).c_str()));
        EXPECT_TRUE(s.size().isZero()); // the old mask is gone too
        EXPECT_EQ(s.mask(), nullptr);
    }
    Shape s;
    EXPECT_FALSE(s.loadFromFile(dir.file("missing.shp").c_str()));
    ASSERT_EQ(mkfifo(dir.file("fifo.shp").c_str(), 0600), 0);
    EXPECT_FALSE(s.loadFromFile(dir.file("fifo.shp").c_str())); // would block
    EXPECT_FALSE(s.loadFromFile(dir.file("").c_str()));
}

TEST(Shape, SaveAndLoadAgainGivesTheSameShape)
{
    using namespace std::string_literals;
    TempDir dir;
    Shape s;
    ASSERT_TRUE(s.loadFromFile(
        dir.write("a.shp", shapeFile(4, 3, "\1\0\0\1\0\xff\7\0\1\1\1\1trailing"s)).c_str()));
    ASSERT_TRUE(s.saveToFile(dir.file("b.shp").c_str()));
    Shape t;
    ASSERT_TRUE(t.loadFromFile(dir.file("b.shp").c_str()));
    EXPECT_EQ(t.size().w, 4);
    EXPECT_EQ(t.size().h, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.mask()), 12),
              "\1\0\0\1\0\xff\7\0\1\1\1\1"s);
    std::ifstream in(dir.file("b.shp"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              shapeFile(4, 3, "\1\0\0\1\0\xff\7\0\1\1\1\1"s)); // no trailing bytes

    Shape empty;
    ASSERT_TRUE(empty.loadFromFile(dir.write("e.shp", shapeFile(0, 0, "")).c_str()));
    EXPECT_TRUE(empty.size().isZero());
    EXPECT_FALSE(empty.saveToFile(dir.file("e2.shp").c_str()));
    const unsigned char mask[2] = {1, 0};
    Shape borrowed(Position(), Size(2, 1), mask);
    EXPECT_FALSE(borrowed.saveToFile(dir.file("no/such/dir.shp").c_str()));
}

TEST(Bmp, TransparencyModes)
{
    // 7 x 5 fixtures; column 0 of argb32 has alpha 0, column 6 alpha 255.
    Bmp opaque;
    ASSERT_TRUE(opaque.loadFromFile(fixture("argb32.bmp").c_str(), false));
    EXPECT_EQ(opaque.transparency(), ETH_NO_TRANSPARENCY);
    Bmp alpha;
    ASSERT_TRUE(alpha.loadFromFile(fixture("argb32.bmp").c_str(), true));
    EXPECT_EQ(alpha.transparency(), ETH_USE_ALPHA);

    std::vector<Pixel> px(7 * 5, Pixel(10, 20, 30, 0));
    DisplayBuffer buf(px.data(), Size(7, 5));
    alpha.draw(true, Position(), buf);
    // (0, y): alpha 0 keeps the display colour, alpha becomes 255.
    EXPECT_EQ(px[0].color(), Pixel(10, 20, 30, 255).color());
    // (6, 1): alpha 255 copies rgb(6, 1) = (240, 60, 60).
    EXPECT_EQ(px[7 + 6].color(), Pixel(240, 60, 60, 255).color());
    // (2, 0): alpha 80 mixes rgb(2, 0) = (80, 0, 160) with (10, 20, 30).
    EXPECT_EQ(px[2].color(), Pixel((80 * 80 + 10 * 175) / 255, (0 * 80 + 20 * 175) / 255,
                                   (160 * 80 + 30 * 175) / 255, 255)
                                 .color());

    std::vector<Pixel> px2(7 * 5);
    DisplayBuffer buf2(px2.data(), Size(7, 5));
    opaque.draw(true, Position(-1, 0), buf2);
    EXPECT_EQ(px2[0].color(), Pixel(40, 0, 180, 255).color()); // image (1, 0), alpha ignored

    Bmp noAlpha;
    EXPECT_FALSE(noAlpha.loadFromFile(fixture("rgb24.bmp").c_str(), true));
    EXPECT_FALSE(noAlpha.isLoaded());
    EXPECT_FALSE(noAlpha.loadFromFile(fixture("missing.bmp").c_str(), false));
}

TEST(Bmp, KeyColourSkipsExactlyItsPixels)
{
    // pal8: palette(i) = (50 i, 255 - 40 i, 90 i % 256); index (x + 2y) % 6.
    Bmp keyed;
    ASSERT_TRUE(keyed.loadFromFileWithTransparentColor(fixture("pal8.bmp").c_str(),
                                                       Pixel(100, 175, 180, 0)));
    EXPECT_EQ(keyed.transparency(), ETH_USE_COLOR);
    std::vector<Pixel> px(7 * 5, Pixel(1));
    DisplayBuffer buf(px.data(), Size(7, 5));
    keyed.draw(true, Position(), buf);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const int i = (x + 2 * y) % 6;
            const Pixel want = i == 2 ? Pixel(1) : Pixel(50 * i, 255 - 40 * i, 90 * i % 256, 255);
            EXPECT_EQ(px[y * 7 + x].color(), want.color()) << x << "," << y;
        }
}

} // namespace
