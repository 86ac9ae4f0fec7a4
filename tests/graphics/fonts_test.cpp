// Bitmap fonts: the built-in tables, measuring and fitting, glyphs drawn at
// every kind of position, the Text drawable, and ".fnt" files.
#include "BuiltinFonts.h"
#include "GrFont.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace TesselGraphics;

namespace
{

const Pixel kWhite(255, 255, 255, 255), kBlack(0, 0, 0, 255), kRed(128, 0, 0, 255);

struct Canvas {
    int w, h;
    std::vector<Pixel> px;
    Canvas(int w_, int h_, Pixel fill = Pixel(0)) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
    DisplayBuffer buffer() { return DisplayBuffer(px.data(), Size(w, h)); }
    Pixel at(int x, int y) const { return px[size_t(y) * w + x]; }
    int count(Pixel p) const
    {
        int n = 0;
        for (Pixel q : px)
            n += q == p;
        return n;
    }
};

// The set pixels of a glyph, as rows of '.' and '#', read straight from the data.
std::vector<std::string> glyphRows(const Font &f, int ch)
{
    const FontInfoHeader *h = f.info();
    const size_t rec = size_t(h->f_byPline) * h->f_height + (h->f_width == 0);
    const unsigned char *g =
        f.fontData() + 6 + size_t(ch - h->f_minascii) * rec + (h->f_width == 0);
    std::vector<std::string> rows;
    for (int r = 0; r < h->f_height; ++r) {
        std::string s;
        for (int c = 0; c < f.charWidth(ch); ++c)
            s += (g[r * h->f_byPline + c / 8] & (0x80 >> (c % 8))) ? '#' : '.';
        rows.push_back(s);
    }
    return rows;
}

std::vector<std::string> drawnRows(const Font &f, int ch)
{
    Canvas c(8, f.charHeight());
    f.drawChar(ch, c.w, c.h, c.px.data(), Position(0, 0), kWhite, Pixel(0));
    std::vector<std::string> rows;
    for (int y = 0; y < c.h; ++y) {
        std::string s;
        for (int x = 0; x < f.charWidth(ch); ++x)
            s += c.at(x, y) == kWhite ? '#' : '.';
        rows.push_back(s);
    }
    return rows;
}

std::string tempPath(const char *name)
{
    return (testing::TempDir() + "/fonts_test_") + std::to_string(getpid()) + "_" + name;
}

void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    fclose(f);
}

std::vector<unsigned char> fntFile(const std::vector<unsigned char> &data, uint32_t sizeField)
{
    std::vector<unsigned char> b = {'f',
                                    'o',
                                    'n',
                                    't',
                                    uint8_t(sizeField),
                                    uint8_t(sizeField >> 8),
                                    uint8_t(sizeField >> 16),
                                    uint8_t(sizeField >> 24)};
    for (unsigned char byte : data)
        b.push_back(byte);
    return b;
}

TEST(BuiltinFonts, HeadersAndSizes)
{
    const Font mono(F9x5m), prop(F9x5p);
    ASSERT_TRUE(mono.isValid());
    ASSERT_TRUE(prop.isValid());
    for (const Font *f : {&mono, &prop}) {
        EXPECT_EQ(f->info()->f_height, 9);
        EXPECT_EQ(f->info()->f_ucut, 2);
        EXPECT_EQ(f->info()->f_byPline, 1);
        EXPECT_EQ(f->info()->f_minascii, 32);
        EXPECT_EQ(f->info()->f_maxascii, 127);
        EXPECT_EQ(f->maxWidth(), 5);
        EXPECT_EQ(f->charHeight(), 9);
    }
    EXPECT_FALSE(mono.isProportional());
    EXPECT_TRUE(prop.isProportional());
    // 96 glyphs: 32..126 and a blank 127, so the declared range is all there.
    EXPECT_EQ(F9x5m_size, 6u + 96 * 9);
    EXPECT_EQ(F9x5p_size, 6u + 96 * 10);
    EXPECT_EQ(mono.fontDatasize(), F9x5m_size);
    EXPECT_EQ(prop.fontDatasize(), F9x5p_size);
}

TEST(BuiltinFonts, ProportionalWidths)
{
    const Font prop(F9x5p);
    const std::string w1 = "!|", w2 = "',.:;`", w3 = "\"()[]^1Iil", w4 = "<>fjkt{}~";
    for (int ch = 32; ch <= 127; ++ch) {
        int want = 5;
        if (w1.find(char(ch)) != std::string::npos)
            want = 1;
        else if (w2.find(char(ch)) != std::string::npos)
            want = 2;
        else if (w3.find(char(ch)) != std::string::npos)
            want = 3;
        else if (w4.find(char(ch)) != std::string::npos)
            want = 4;
        EXPECT_EQ(prop.charWidth(ch), want) << "code " << ch;
    }
}

TEST(BuiltinFonts, GlyphsAreDistinctAndStayInTheirCell)
{
    const Font mono(F9x5m), prop(F9x5p);
    for (const Font *f : {&mono, &prop}) {
        std::vector<std::vector<std::string>> seen;
        for (int ch = 33; ch <= 126; ++ch) {
            const auto rows = glyphRows(*f, ch);
            int ink = 0;
            for (const std::string &r : rows)
                ink += int(std::count(r.begin(), r.end(), '#'));
            EXPECT_GT(ink, 0) << "code " << ch << " is blank";
            for (const auto &other : seen)
                EXPECT_NE(rows, other) << "code " << ch << " repeats a glyph";
            seen.push_back(rows);
            // Nothing beyond the glyph's width is set in the row bytes.
            const unsigned char *g = f->fontData() + 6 +
                                     size_t(ch - 32) * (f->isProportional() ? 10 : 9) +
                                     (f->isProportional() ? 1 : 0);
            for (int r = 0; r < 9; ++r)
                EXPECT_EQ(g[r] & (0xFF >> f->charWidth(ch)), 0) << "code " << ch;
        }
        for (int ch : {32, 127})
            for (const std::string &r : glyphRows(*f, ch))
                EXPECT_EQ(r.find('#'), std::string::npos) << "code " << ch << " is not blank";
    }
    // The g of both fonts reaches into the descender rows.
    EXPECT_NE(glyphRows(mono, 'g')[8].find('#'), std::string::npos);
    EXPECT_NE(glyphRows(prop, 'g')[8].find('#'), std::string::npos);
}

TEST(BuiltinFonts, DrawnGlyphsMatchTheirData)
{
    const Font mono(F9x5m), prop(F9x5p);
    for (const Font *f : {&mono, &prop})
        for (int ch = 32; ch <= 127; ++ch)
            EXPECT_EQ(drawnRows(*f, ch), glyphRows(*f, ch)) << "code " << ch;
}

TEST(BitmapFont, LengthsAndFitting)
{
    const Font mono(F9x5m), prop(F9x5p);
    EXPECT_EQ(mono.textLength("Hi", 1), 12);
    EXPECT_EQ(prop.textLength("Hi", 1), 10);
    EXPECT_EQ(prop.textLength("H\ni\xC8", 1), 5 + 1 + 1 + 3 + 1 + 1); // outside: spacing only
    EXPECT_EQ(Font().textLength("Hi", 1), 0);
    EXPECT_EQ(mono.textLength(nullptr, 1), 0);
    EXPECT_EQ(mono.textFit("Hello", 1, 10, ".."), 0);
    EXPECT_EQ(mono.textFit("Hello", 1, 40, ".."), -1);
    EXPECT_EQ(mono.textFit("Hello", 1, 20, ".."), 1); // "He" (11) + ".." (12) > 20
    EXPECT_EQ(mono.textFit("", 1, 5, ".."), -1);
    EXPECT_EQ(mono.charWidth(10), 0);
    EXPECT_EQ(mono.charWidth(200), 0);
}

TEST(BitmapFont, AdvanceHorizontalAndVertical)
{
    const Font prop(F9x5p);
    Canvas c(96, 64);
    DisplayBuffer vdb = c.buffer();
    Position pos(0, 0);
    for (char ch : std::string("Hi"))
        prop.drawChar(ch, vdb, pos, EORIENT_HORIZONTAL, 1, kWhite, Pixel(0));
    EXPECT_EQ(pos.x, 10);
    pos = Position(0, 0);
    for (char ch : std::string("abc"))
        prop.drawChar(ch, vdb, pos, EORIENT_VERTICAL, 1, kWhite, Pixel(0));
    EXPECT_EQ(pos.y, 30);
    EXPECT_EQ(pos.x, 0);
    Canvas blank(96, 64);
    DisplayBuffer b2 = blank.buffer();
    for (int ch : {10, 200}) {
        Position p(3, 3);
        prop.drawChar(ch, b2, p, EORIENT_HORIZONTAL, 1, kWhite, kBlack);
        EXPECT_EQ(p.x, 3);
    }
    EXPECT_EQ(blank.count(Pixel(0)), 96 * 64);
}

TEST(BitmapFont, BackgroundFillsTheCellOrNothing)
{
    const Font mono(F9x5m);
    Canvas c(20, 12, kRed);
    mono.drawChar('A', c.w, c.h, c.px.data(), Position(2, 1), kWhite, Pixel(0));
    const int ink = c.count(kWhite);
    EXPECT_GT(ink, 0);
    EXPECT_EQ(c.count(kRed), 20 * 12 - ink);
    mono.drawChar('A', c.w, c.h, c.px.data(), Position(2, 1), kWhite, kBlack);
    EXPECT_EQ(c.count(kWhite) + c.count(kBlack), 5 * 9);
    EXPECT_EQ(c.at(2, 1) == kRed, false);
    EXPECT_EQ(c.at(1, 1), kRed);
    EXPECT_EQ(c.at(7, 1), kRed);
}

// Glyphs at the edges and far outside: cut at the array, never written outside it.
TEST(BitmapFont, PositionsOutsideAreClippedToTheArray)
{
    const Font mono(F9x5m);
    struct Case {
        Position at;
        int cells; // glyph cell pixels that land inside a 96 x 64 array
    } cases[] = {
        {{94, 0}, 2 * 9},
        {{200, 0}, 1 * 9},
        {{0, 60}, 5 * 4},
        {{0, 1000}, 5 * 1},
        {{-2, 0}, 3 * 9},
        {{0, -3}, 5 * 6},
        {{-5, 0}, 0},
        {{-3, -8}, 2 * 1},
        {{INT32_MIN, 0}, 0},
        {{INT32_MAX, INT32_MAX}, 1},
        {{-100000, -100000}, 0},
    };
    for (const Case &k : cases) {
        // A guard band around the array shows any write outside it.
        std::vector<Pixel> mem(96 * 64 + 2 * 1024, kRed);
        Pixel *array = mem.data() + 1024;
        for (int i = 0; i < 96 * 64; ++i)
            array[i] = Pixel(0);
        mono.drawChar('#', 96, 64, array, k.at, kWhite, kBlack);
        int cells = 0;
        for (int i = 0; i < 96 * 64; ++i)
            cells += array[i] != Pixel(0);
        EXPECT_EQ(cells, k.cells) << k.at.x << "," << k.at.y;
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(mem[i], kRed) << "written before the array at " << k.at.x << "," << k.at.y;
            ASSERT_EQ(mem[1024 + 96 * 64 + i], kRed) << "written after the array";
        }
    }
}

TEST(BitmapFont, GlyphAtTheRightEdgeShowsItsFirstColumns)
{
    const Font mono(F9x5m);
    Canvas c(96, 64);
    mono.drawChar('H', c.w, c.h, c.px.data(), Position(94, 0), kWhite, Pixel(0));
    for (int y = 0; y < 7; ++y) {
        EXPECT_EQ(c.at(94, y), kWhite);      // H's left stem
        EXPECT_EQ(c.at(0, y + 1), Pixel(0)); // nothing wraps onto the next row
    }
    Canvas far(96, 64);
    mono.drawChar('H', far.w, far.h, far.px.data(), Position(200, 0), kWhite, Pixel(0));
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(far.at(95, y), kWhite);
    EXPECT_EQ(far.count(kWhite), 7);
}

TEST(TextDrawable, DrawsEachByteAndSkipsCodesOutsideTheFont)
{
    const Font prop(F9x5p);
    Canvas a(96, 64), b(96, 64);
    DisplayBuffer va = a.buffer(), vb = b.buffer();
    Text("Hi", kWhite, prop, EORIENT_HORIZONTAL, 1).draw(true, Position(4, 2), va);
    Text("H\n\xC8i", kWhite, prop, EORIENT_HORIZONTAL, 1).draw(false, Position(4, 2), vb);
    EXPECT_EQ(a.px, b.px);
    Canvas one(96, 64);
    prop.drawChar('i', one.w, one.h, one.px.data(), Position(10, 2), kWhite, Pixel(0));
    EXPECT_GT(one.count(kWhite), 0);
    // The i of "Hi" sits at x = 4 + 5 + 1.
    for (int y = 0; y < 64; ++y)
        for (int x = 10; x < 13; ++x)
            EXPECT_EQ(a.at(x, y), one.at(x, y));
}

TEST(FntFile, SaveAndLoadRoundTrip)
{
    const Font prop(F9x5p);
    const std::string path = tempPath("round.fnt");
    ASSERT_TRUE(prop.saveToFile(path.c_str()));
    Font loaded;
    ASSERT_TRUE(loaded.loadFromFile(path.c_str()));
    ASSERT_EQ(loaded.fontDatasize(), F9x5p_size);
    EXPECT_EQ(std::vector<unsigned char>(loaded.fontData(), loaded.fontData() + F9x5p_size),
              std::vector<unsigned char>(F9x5p, F9x5p + F9x5p_size));
    EXPECT_EQ(loaded.maxWidth(), 5);
    EXPECT_FALSE(Font().saveToFile(path.c_str()));
    unlink(path.c_str());
}

TEST(FntFile, RefusesWhatDoesNotHold)
{
    // A 3-glyph proportional font, 5 rows: 6 + 3 * 6 bytes.
    std::vector<unsigned char> data = {5, 1, 0, 1, 'A', 'C'};
    for (int g = 0; g < 3; ++g) {
        data.push_back(4);
        data.insert(data.end(), {0xF0, 0x90, 0xF0, 0x90, 0x90});
    }
    const uint32_t n = uint32_t(data.size());
    std::vector<unsigned char> oneShort(data.begin(), data.end() - 6);
    std::vector<unsigned char> badHeader = data;
    badHeader[3] = 0; // no bytes per row
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        bool loads;
    } cases[] = {
        {"valid", fntFile(data, n), true},
        {"trailing bytes ignored",
         [&] {
             auto b = fntFile(data, n);
             b.push_back(7);
             return b;
         }(),
         true},
        {"one glyph short", fntFile(oneShort, n - 6), false},
        {"size field beyond the file", fntFile(data, n + 1), false},
        {"size field of 4 GiB", fntFile(data, 0xFFFFFFFFu), false},
        {"size below a header", fntFile({5, 1, 0, 1, 'A'}, 5), false},
        {"wrong tag",
         [&] {
             auto b = fntFile(data, n);
             b[0] = 'F';
             return b;
         }(),
         false},
        {"short size field", {'f', 'o', 'n', 't', 1}, false},
        {"invalid header", fntFile(badHeader, n), false},
        {"empty", {}, false},
    };
    const std::string path = tempPath("case.fnt");
    for (const Case &k : cases) {
        writeBytes(path, k.bytes);
        Font f;
        EXPECT_EQ(f.loadFromFile(path.c_str()), k.loads) << k.what;
        if (k.loads) {
            EXPECT_EQ(f.charWidth('B'), 4);
        }
    }
    unlink(path.c_str());
    Font f;
    EXPECT_FALSE(f.loadFromFile("/nonexistent/x.fnt"));
    EXPECT_FALSE(f.loadFromFile("/dev/zero")); // not a regular file
    EXPECT_FALSE(f.loadFromFile(testing::TempDir().c_str()));
}

TEST(FntFile, OverwideProportionalGlyphReadsOnlyItsRecord)
{
    // Width byte 200 in a one-byte-per-row font: eight columns are drawn.
    const std::vector<unsigned char> data = {3, 0, 0, 1, 'A', 'A', 200, 0xFF, 0x81, 0xFF};
    Font f(data.data());
    ASSERT_TRUE(f.isValid());
    Canvas c(96, 8);
    EXPECT_EQ(f.drawChar('A', c.w, c.h, c.px.data(), Position(0, 0), kWhite, kBlack), 200);
    EXPECT_EQ(c.count(kWhite) + c.count(kBlack), 8 * 3);
}

} // namespace
