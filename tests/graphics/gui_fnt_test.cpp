// The TrueType text renderer: UTF-8 decoding, ".font" files, font names and
// sizes, measuring, fitting, wrapping, alignment and the ellipsis (on a
// synthetic file font whose glyphs are solid bars), the blend modes against a
// scalar reference, and FreeType faces measured against FreeType itself.
#include "gui_fnt.h"
#include "gui_fnt_internal.h"
#include "scratch_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const char *const kDejaVu = "/usr/share/fonts/truetype/dejavu/";

void put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

struct Glyph {
    int code, ax, ox, oy, w, h;
    uint8_t coverage;
};

// A ".font" file: every glyph's bitmap is a solid block of one coverage value.
std::string fontFile(const std::vector<Glyph> &glyphs, int ay, int dataSlack = 0)
{
    std::string s(4 + 256 * 24 + 8, '\0');
    s.replace(0, 4, "FNT2");
    std::string data;
    for (const Glyph &g : glyphs) {
        const size_t rec = 4 + size_t(g.code) * 24;
        put32(s, rec, uint32_t(g.ax));
        put32(s, rec + 4, uint32_t(g.ox));
        put32(s, rec + 8, uint32_t(g.oy));
        put32(s, rec + 12, uint32_t(g.w));
        put32(s, rec + 16, uint32_t(g.h));
        put32(s, rec + 20, uint32_t(data.size()));
        data.append(size_t(g.w) * g.h, char(g.coverage));
    }
    put32(s, 4 + 256 * 24, uint32_t(ay));
    put32(s, 8 + 256 * 24, uint32_t(int(data.size()) + dataSlack));
    return s + data;
}

// Printable ASCII 10 pixels wide, each a 10 x 2 bar (space: advance only);
// slot 0 (the ellipsis of a file font) a 3 x 2 bar of coverage 128.
std::vector<Glyph> barGlyphs()
{
    std::vector<Glyph> g;
    g.push_back({0, 3, 0, 0, 3, 2, 128});
    g.push_back({' ', 10, 0, 0, 0, 0, 255});
    for (int c = 33; c < 127; ++c)
        g.push_back({c, 10, 0, 0, 10, 2, 255});
    return g;
}

class Scratch : public ::testing::Test
{
  protected:
    // Font names are found relative to the working directory: the scratch folder.
    void SetUp() override
    {
        files_.enter();
        ASSERT_EQ(mkdir("font", 0755), 0);
    }
    static void write(const std::string &path, const std::string &bytes)
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
    // font/<name> as a link to a DejaVu face; false when it is not installed.
    static bool linkFace(const std::string &face, const std::string &name)
    {
        const std::string target = kDejaVu + face;
        return access(target.c_str(), R_OK) == 0 &&
               symlink(target.c_str(), ("font/" + name).c_str()) == 0;
    }
    font_t *bars()
    {
        write("font/Bars.font", fontFile(barGlyphs(), 14));
        return Fnt_Get("Bars");
    }

    ScratchFiles files_{"gui_fnt_test"};
};

struct Image {
    int w, h;
    std::vector<uint32_t> px;
    image_t img = {};
    Image(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_, 0)
    {
        img.w = w;
        img.h = h;
        img.stride = 4 * w;
        img.data = reinterpret_cast<byte *>(px.data());
    }
    uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
    int firstLitColumn(int y) const
    {
        for (int x = 0; x < w; ++x)
            if (at(x, y) & 0xFFFFFF)
                return x;
        return -1;
    }
    int litInRow(int y) const
    {
        int n = 0;
        for (int x = 0; x < w; ++x)
            n += (at(x, y) & 0xFFFFFF) != 0;
        return n;
    }
    // Rows holding any lit pixel, as [first, last] runs.
    std::vector<std::pair<int, int>> litRowRuns() const
    {
        std::vector<std::pair<int, int>> runs;
        for (int y = 0; y < h; ++y)
            if (litInRow(y)) {
                if (!runs.empty() && runs.back().second == y - 1)
                    runs.back().second = y;
                else
                    runs.push_back({y, y});
            }
        return runs;
    }
};

// ---- UTF-8 -------------------------------------------------------------------

TEST(Utf8, DecodesSequencesAndReplacesStrayBytes)
{
    struct Case {
        const char *text;
        std::vector<unsigned> chars;
    } cases[] = {
        {"Ab", {'A', 'b'}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x80\xA6", {0x2026}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xFF"
         "a",
         {'?', 'a'}},
        {"\x80\x80"
         "a",
         {'?', 'a'}}, // a stray continuation and those after it
        {"\xFE\xBF"
         "b",
         {'?', 'b'}},
        {"\xE2\x80"
         "a",
         {0x80 | (0x2 << 6), 'a'}}, // cut short: the bits so far
        {"\xC3", {0x3}},
        {"\xF8\x88\x80\x80\x80", {0x200000}},
        {"\xFC\x84\x80\x80\x80\x80", {0x4000000}},
    };
    for (const Case &k : cases) {
        std::vector<unsigned> got;
        const char *p = k.text;
        for (unsigned c; (c = fnt_next_char(&p)) != 0;)
            got.push_back(c);
        EXPECT_EQ(got, k.chars) << k.text;
    }
}

// ---- blend modes -------------------------------------------------------------

uint32_t scalarNormal(uint32_t d, uint32_t c, unsigned a)
{
    if (a == 0)
        return d;
    uint32_t out = d & 0xFF000000u;
    for (int sh : {0, 8, 16}) {
        const int cb = int(c >> sh & 0xFF), db = int(d >> sh & 0xFF);
        const int step = int(a + 1) * (cb - db);
        // Rounded down, as the lane arithmetic of 32-bit words rounds.
        const int v = a == 255 ? cb : db + (step >= 0 ? step / 256 : -((-step + 255) / 256));
        out |= uint32_t(v) << sh;
    }
    return out;
}

uint32_t scalarPremultiplied(uint32_t d, uint32_t c, unsigned a)
{
    if (a == 0)
        return d;
    if (a == 255)
        return c;
    uint32_t out = 0;
    for (int sh : {0, 8, 16}) {
        const unsigned cb = c >> sh & 0xFF, db = d >> sh & 0xFF;
        const unsigned t = cb * a + 128;
        out |= (((t + (t >> 8)) >> 8) + ((db * (256 - a)) >> 8)) << sh;
    }
    return out | (a + (((d >> 24) * (256 - a)) >> 8)) << 24;
}

// Every coverage, colour byte and pixel byte, in each lane (blue, green and
// red take the values in different orders, alpha a fourth).
TEST(Blend, LaneArithmeticMatchesTheScalarFormulasExhaustively)
{
    long mismatches = 0;
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned c = 0; c < 256; ++c)
            for (unsigned d = 0; d < 256; ++d) {
                const uint32_t color = c | (255 - c) << 8 | (c ^ 0x5A) << 16 | (d ^ 0xA5) << 24;
                const uint32_t pixel = d | (c ^ d) << 8 | (255 - d) << 16 | (c ^ 0x3C) << 24;
                mismatches += fnt_blend_normal(pixel, color, a) != scalarNormal(pixel, color, a);
                mismatches += fnt_blend_premultiplied(pixel, color, a) !=
                              scalarPremultiplied(pixel, color, a);
                const uint32_t covered = fnt_blend_coverage(pixel, a);
                mismatches += (covered & 0xFFFFFF) != (pixel & 0xFFFFFF) ||
                              covered >> 24 != std::min(255u, (pixel >> 24) + a);
            }
    EXPECT_EQ(mismatches, 0);
}

TEST(Blend, EndPoints)
{
    EXPECT_EQ(fnt_blend_normal(0x11223344, 0xAABBCCDD, 255), 0x11BBCCDDu);
    EXPECT_EQ(fnt_blend_normal(0x11223344, 0xAABBCCDD, 0), 0x11223344u);
    EXPECT_EQ(fnt_blend_normal(0xFF000000, 0x00FFFFFF, 128), 0xFF808080u);
    EXPECT_EQ(fnt_blend_premultiplied(0x11223344, 0xAABBCCDD, 255), 0xAABBCCDDu);
    EXPECT_EQ(fnt_blend_coverage(0xF0000000, 0x20), 0xFF000000u);
}

// ---- file fonts ----------------------------------------------------------------

TEST_F(Scratch, FileFontLoadsAndRefusesGlyphsBeyondItsData)
{
    font_t *f = bars();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ay, 14);
    EXPECT_EQ(f->sy, 14);
    EXPECT_STREQ(f->name, "Bars");
    EXPECT_EQ(f->face, nullptr);
    Fnt_CloseFont(f);

    std::vector<Glyph> g = barGlyphs();
    // Glyph 65 one byte beyond the data: the data size field is one short.
    std::string bytes = fontFile(g, 14, -1);
    write("font/Short.font", bytes);
    EXPECT_EQ(Fnt_Get("Short"), nullptr);
    // A data size larger than the file.
    write("font/Big.font", fontFile(g, 14, 1));
    EXPECT_EQ(Fnt_Get("Big"), nullptr);
    std::string huge = fontFile(g, 14);
    put32(huge, 8 + 256 * 24, 0xFFFFFFF0u);
    write("font/Huge.font", huge);
    EXPECT_EQ(Fnt_Get("Huge"), nullptr);
    std::string tag = fontFile(g, 14);
    tag[3] = '3';
    write("font/Three.font", tag);
    font_t *three = Fnt_Get("Three");
    EXPECT_NE(three, nullptr);
    Fnt_CloseFont(three);
    tag[3] = '4';
    write("font/Four.font", tag);
    EXPECT_EQ(Fnt_Get("Four"), nullptr);
    write("font/Cut.font", fontFile(g, 14).substr(0, 3000));
    EXPECT_EQ(Fnt_Get("Cut"), nullptr);
    EXPECT_EQ(Fnt_Get("Missing"), nullptr);
    ASSERT_EQ(mkfifo("font/Fifo.font", 0600), 0);
    EXPECT_EQ(Fnt_Get("Fifo"), nullptr); // refused without waiting for a writer
    Fnt_CloseFont(nullptr);
}

TEST_F(Scratch, MeasuringFirstLineAndFitting)
{
    font_t *f = bars();
    ASSERT_NE(f, nullptr);
    int h = 0;
    EXPECT_EQ(Fnt_MeasureText(f, "ab\ncdef", &h), 20);
    EXPECT_EQ(h, 14);
    EXPECT_EQ(Fnt_MeasureText(f, "\xE2\x80\xA6x", nullptr), 10); // codes from 256 measure 0
    EXPECT_EQ(Fnt_MeasureText(nullptr, "ab", &h), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(Fnt_MeasureText(f, nullptr, &h), 0);
    EXPECT_EQ(h, 14);
    EXPECT_EQ(Fnt_FitText(f, "abcdef", 35), 3);
    EXPECT_EQ(Fnt_FitText(f, "ab\ncdef", 100), 2);
    EXPECT_EQ(Fnt_FitText(f,
                          "a\xC3\xA9"
                          "bc",
                          25),
              4); // a, the e-acute (no glyph), b
    EXPECT_EQ(Fnt_FitText(f,
                          "\xC3\xA9"
                          "a",
                          5),
              2); // never inside a character
    EXPECT_EQ(Fnt_FitText(f, "abc", 5), 0);
    // A file font's ellipsis has no width: 6 of 10 characters fit 60 pixels.
    EXPECT_EQ(fnt_get_num_chars_we(f, "abcdefghij", 60), 6);
    EXPECT_EQ(fnt_get_num_chars_we(f, "abc", 100), 2); // at most all but one
    Fnt_CloseFont(f);
}

TEST_F(Scratch, AlignmentOfOneLine)
{
    font_t *f = bars();
    ASSERT_NE(f, nullptr);
    struct Case {
        const char *text;
        dword flags;
        int firstColumn, litColumns;
    } cases[] = {
        {"abcd", 0x1, 30, 40},
        {"abcd", 0x2, 60, 40},
        {"abcd", 0x0, 0, 40},
        {"abcdefghijkl", 0x1 | 0x1000, 0, 100},
        {"abcdefghijkl", 0x1, -10, 100},  // centred, cut at both edges
        {"abcdefghijkl", 0x2000, 0, 100}, // ten characters, the ellipsis beyond the edge
    };
    for (const Case &k : cases) {
        Image im(100, 10);
        Fnt_RenderText(&im.img, nullptr, f, k.text, 0xFFFFFF, 0, k.flags);
        EXPECT_EQ(im.firstLitColumn(0), std::max(0, k.firstColumn)) << k.text << " " << k.flags;
        EXPECT_EQ(im.litInRow(0), k.litColumns) << k.text << " " << k.flags;
    }
    Fnt_CloseFont(f);
}

TEST_F(Scratch, EllipsisCutsALongLine)
{
    font_t *f = bars();
    ASSERT_NE(f, nullptr);
    Image im(100, 4);
    const rect_t box = {0, 0, 60, 4};
    Fnt_RenderText(&im.img, &box, f, "abcdefghij", 0xFFFFFF, 0, 0x2000);
    EXPECT_EQ(im.litInRow(0), 60); // 6 glyphs; the ellipsis falls outside the box
    Image narrow(100, 4);
    const rect_t small = {0, 0, 63, 4};
    Fnt_RenderText(&narrow.img, &small, f, "abcdefghij", 0xFFFFFF, 0, 0x2000);
    EXPECT_EQ(narrow.litInRow(0), 63);
    EXPECT_EQ(narrow.at(61, 0), 0x00808080u); // coverage 128 of white on black
    Fnt_CloseFont(f);
}

TEST_F(Scratch, VerticalPlacementAndLines)
{
    font_t *f = bars();
    ASSERT_NE(f, nullptr);
    Image im(60, 40);
    Fnt_RenderText(&im.img, nullptr, f, "ab\ncd", 0xFFFFFF, 0, 0x4 | 0x10);
    // Block 14 + 14 high in 40 rows: (40 - 28 + 1) / 2 = 6.
    EXPECT_EQ(im.litRowRuns(), (std::vector<std::pair<int, int>>{{6, 7}, {20, 21}}));
    Image bottom(60, 40);
    Fnt_RenderText(&bottom.img, nullptr, f, "ab", 0xFFFFFF, 0, 0x8);
    EXPECT_EQ(bottom.litRowRuns(), (std::vector<std::pair<int, int>>{{26, 27}}));
    Image tall(60, 20);
    Fnt_RenderText(&tall.img, nullptr, f, "a\nb\nc", 0xFFFFFF, 0, 0x8 | 0x10);
    EXPECT_EQ(tall.litRowRuns(), (std::vector<std::pair<int, int>>{{0, 1}, {14, 15}}));
    Image kept(60, 20);
    Fnt_RenderText(&kept.img, nullptr, f, "a\nb\nc", 0xFFFFFF, 0, 0x8 | 0x10 | 0x4000);
    // 42 rows in 20: starts at -22, so only the last line shows, at row 6.
    EXPECT_EQ(kept.litRowRuns(), (std::vector<std::pair<int, int>>{{6, 7}}));
    Image flat(60, 20);
    Fnt_RenderText(&flat.img, nullptr, f, "a\nb", 0xFFFFFF, 0, 0);
    // Without 0x10 the line feed is a character (without a glyph here): one line.
    EXPECT_EQ(flat.litRowRuns(), (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(flat.litInRow(0), 20);
    Fnt_CloseFont(f);
}

TEST_F(Scratch, WrapsAtSpaces)
{
    font_t *f = bars();
    ASSERT_NE(f, nullptr);
    Image im(50, 40);
    Fnt_RenderText(&im.img, nullptr, f, "aa bb cc", 0xFFFFFF, 0, 0x10 | 0x20);
    EXPECT_EQ(im.litRowRuns(), (std::vector<std::pair<int, int>>{{0, 1}, {14, 15}}));
    EXPECT_EQ(im.litInRow(0), 40);  // "aa bb"
    EXPECT_EQ(im.litInRow(14), 20); // "cc"
    Image word(50, 40);
    Fnt_RenderText(&word.img, nullptr, f, "abcdefgh ij", 0xFFFFFF, 0, 0x10 | 0x20);
    EXPECT_EQ(word.litInRow(0), 50); // a word wider than the box stays on its line
    EXPECT_EQ(word.litInRow(14), 20);
    Fnt_CloseFont(f);
}

TEST_F(Scratch, BoxesOutsideTheImageAndCoverageMode)
{
    font_t *f = bars();
    ASSERT_NE(f, nullptr);
    struct Case {
        rect_t box;
        int lit;
    } cases[] = {
        {{-15, 0, 40, 4}, 25},
        {{-15, -1, 40, 4}, 25},
        {{90, 0, 40, 4}, 10},
        {{0, 0, 0, 4}, 0},
        {{200, 200, 10, 10}, 0},
        {{-2000000000, -2000000000, 2000000000, 2000000000}, 0},
        {{INT32_MAX - 5, 0, 100, 4}, 0},
    };
    for (const Case &k : cases) {
        Image im(100, 4);
        Fnt_RenderText(&im.img, &k.box, f, "abcd", 0xFFFFFF, 0, 0);
        int lit = 0;
        for (int y = 0; y < 4; ++y)
            lit += im.litInRow(y);
        EXPECT_EQ(lit, k.lit * (k.box.y < 0 ? 1 : 2)) << k.box.x << "," << k.box.y;
    }
    Image cov(100, 4);
    cov.px.assign(cov.px.size(), 0xF0123456u);
    Fnt_RenderText(&cov.img, nullptr, f, "a", 0xFFFFFF, 0, 0x40);
    EXPECT_EQ(cov.at(0, 0), 0xFF123456u);
    EXPECT_EQ(cov.at(10, 0), 0xF0123456u);
    Fnt_CloseFont(f);
}

// ---- FreeType faces --------------------------------------------------------------

struct FreeTypeFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    FreeTypeFace(const std::string &file, int px)
    {
        FT_Init_FreeType(&lib);
        if (FT_New_Face(lib, (kDejaVu + file).c_str(), 0, &face) == 0)
            FT_Set_Pixel_Sizes(face, FT_UInt(px), FT_UInt(px));
    }
    ~FreeTypeFace()
    {
        if (face)
            FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    int advance(unsigned c)
    {
        FT_Load_Char(face, c, FT_LOAD_DEFAULT);
        return int(face->glyph->advance.x / 64);
    }
    int kern(unsigned a, unsigned b)
    {
        FT_Vector v{};
        FT_Get_Kerning(face, FT_Get_Char_Index(face, a), FT_Get_Char_Index(face, b),
                       FT_KERNING_DEFAULT, &v);
        return int(v.x / 64);
    }
};

TEST_F(Scratch, FontNamesAndSizes)
{
    if (!linkFace("DejaVuSans.ttf", "Sans") || !linkFace("DejaVuSans.ttf", "a:b"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    struct Case {
        const char *name;
        int ppem; // 0: refused
    } cases[] = {
        {"ft:Sans:24px", 24}, {"ft:Sans:12", 16},    {"ft:Sans", 13},   {"ft:Sans:10.5", 14},
        {"ft:a:b:24px", 24},  {"ft:Sans:24pxx", 0},  {"ft:Sans:px", 0}, {"ft:Sans:", 0},
        {"ft:Sans:x", 0},     {"ft:Sans:8:24px", 0}, {"ft:Sans:-3", 0}, {"ft:Nothing:24px", 0},
    };
    for (const Case &k : cases) {
        font_t *f = Fnt_Get(k.name);
        EXPECT_EQ(f != nullptr, k.ppem != 0) << k.name;
        if (f == nullptr)
            continue;
        EXPECT_EQ(f->face->size->metrics.x_ppem, k.ppem) << k.name;
        Fnt_CloseFont(f);
    }
    ASSERT_EQ(mkfifo("font/Pipe", 0600), 0);
    EXPECT_EQ(Fnt_Get("ft:Pipe:24px"), nullptr);
}

TEST_F(Scratch, TrueTypeNameTooLongForAPathIsRefused)
{
    // font/<245 characters>/Sans is a path of 255 characters: the longest
    // allowed. A name that continues beyond it names another file.
    const std::string dir(245, 'd');
    ASSERT_EQ(mkdir(("font/" + dir).c_str(), 0755), 0);
    if (!linkFace("DejaVuSans.ttf", dir + "/Sans"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    for (const std::string size : {"", ":12px"}) {
        font_t *f = Fnt_Get(("ft:" + dir + "/Sans" + size).c_str());
        EXPECT_NE(f, nullptr) << size;
        Fnt_CloseFont(f);
        EXPECT_EQ(Fnt_Get(("ft:" + dir + "/Sans.ttf" + size).c_str()), nullptr) << size;
    }
}

TEST_F(Scratch, TrueTypeMetricsAreFreeTypes)
{
    if (!linkFace("DejaVuSans.ttf", "Sans"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    FreeTypeFace ref("DejaVuSans.ttf", 24);
    ASSERT_NE(ref.face, nullptr);
    font_t *f = Fnt_Get("ft:Sans:24px");
    ASSERT_NE(f, nullptr);
    const FT_Size_Metrics &m = ref.face->size->metrics;
    EXPECT_EQ(f->ay, int((m.height + 31) >> 6));
    EXPECT_EQ(f->sy, int((m.ascender - m.descender + 31) >> 6));
    ASSERT_NE(ref.kern('A', 'V'), 0) << "DejaVuSans is expected to kern AV";
    int h = 0;
    EXPECT_EQ(Fnt_MeasureText(f, "AV", &h),
              ref.advance('A') + ref.kern('A', 'V') + ref.advance('V'));
    EXPECT_EQ(h, f->ay);
    // Measuring again after the glyphs were rendered into the cache.
    Image im(200, 40);
    Fnt_RenderText(&im.img, nullptr, f, "AV", 0xFFFFFF, 0, 0);
    EXPECT_EQ(Fnt_MeasureText(f, "AV", nullptr),
              ref.advance('A') + ref.kern('A', 'V') + ref.advance('V'));
    // The V is drawn where the kerned pen puts it: its right edge is the last lit column.
    FT_Load_Char(ref.face, 'V', FT_LOAD_RENDER);
    const int vRight = ref.advance('A') + ref.kern('A', 'V') + ref.face->glyph->bitmap_left +
                       int(ref.face->glyph->bitmap.width) - 1;
    int lastLit = -1;
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x)
            if (im.at(x, y) & 0xFFFFFF)
                lastLit = std::max(lastLit, x);
    EXPECT_EQ(lastLit, vRight);
    Fnt_CloseFont(f);
}

TEST_F(Scratch, EllipsisWidthOfAFace)
{
    if (!linkFace("DejaVuSansMono.ttf", "Mono"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    FreeTypeFace ref("DejaVuSansMono.ttf", 17);
    ASSERT_NE(ref.face, nullptr);
    FT_Load_Char(ref.face, 0x2026, FT_LOAD_DEFAULT);
    const int e =
        int((ref.face->glyph->metrics.width + ref.face->glyph->metrics.horiBearingX) / 64);
    const int adv = ref.advance('x');
    font_t *f = Fnt_Get("ft:Mono:17px");
    ASSERT_NE(f, nullptr);
    int want = 0;
    while (want < 9 && (want + 1) * adv + e <= 60)
        ++want;
    EXPECT_EQ(fnt_get_num_chars_we(f, "xxxxxxxxxx", 60), want);
    // Drawn: want glyphs, then the ellipsis; nothing beyond the box.
    Image im(100, 30);
    const rect_t box = {0, 0, 60, 30};
    Fnt_RenderText(&im.img, &box, f, "xxxxxxxxxx", 0xFFFFFF, 0, 0x2000);
    int lastLit = -1;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x)
            if (im.at(x, y) & 0xFFFFFF)
                lastLit = std::max(lastLit, x);
    EXPECT_LT(lastLit, 60);
    EXPECT_GE(lastLit, want * adv); // the ellipsis follows the last glyph
    Fnt_CloseFont(f);
}

} // namespace
