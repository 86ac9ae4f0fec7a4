// Text commands on the 96 x 64 panel display: their messages, where bitmap
// text lands, the font cache, and TrueType text through ufont and utext.
#include "BuiltinFonts.h"
#include "GrFont.h"
#include "command_harness.h"
#include "gui_fnt.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace TesselGraphics;

namespace
{

const Pixel kWhite(255, 255, 255, 255), kBlack(0, 0, 0, 255);
const char *const kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const char *const kNoFontSelected =
    "utext, no font selected, command ignored. Use ufont to select ttf font";

class TextCommands : public CommandHarness
{
  protected:
    // Columns and rows holding a lit pixel (red, green or blue set).
    struct Extent {
        int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    };
    Extent lit() const
    {
        Extent e;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x)
                if (screen.vdbuf()[y * screen.width() + x].color() & 0xFFFFFF) {
                    e.left = std::min(e.left, x);
                    e.right = std::max(e.right, x);
                    e.top = std::min(e.top, y);
                    e.bottom = std::max(e.bottom, y);
                }
        return e;
    }
    int count(Pixel p) const
    {
        int n = 0;
        for (int i = 0; i < screen.width() * screen.height(); ++i)
            n += screen.vdbuf()[i] == p;
        return n;
    }
    std::vector<Pixel> pixels() const
    {
        return std::vector<Pixel>(screen.vdbuf(),
                                  screen.vdbuf() + screen.width() * screen.height());
    }
    bool linkFace(const std::string &face, const std::string &name)
    {
        mkdir(scratch("font").c_str(), 0755);
        const std::string target = kDejaVu + face;
        return access(target.c_str(), R_OK) == 0 &&
               symlink(target.c_str(), scratch("font/" + name).c_str()) == 0;
    }
};

TEST_F(TextCommands, BadArgumentsAnswerAndDrawNothing)
{
    struct Case {
        const char *cmd;
        std::string out;
    } cases[] = {
        {"font 1 big", err("display not found")},
        {"font 0", err("expected string fname!")},
        {"font 0 ''", err("font file .fnt not found")},       // looked up, then loaded from ".fnt"
        {"font 0 F9x5", err("font file F9x5.fnt not found")}, // ambiguous abbreviation
        {"font 0 nothere", err("font file nothere.fnt not found")},
        {"text 1 0 0 a white", err("display not found")},
        {"text 0", err("expected int x!")},
        {"text 0 1", err("expected int y!")},
        {"text 0 1 2", err("expected string txt!")},
        {"text 0 1 2 Hi", err("expected color fg!")},
        {"text 0 1 2 Hi purple", err("expected color fg!")},
        {"ctext 0 x", err("expected int x!")},
        {"rtext 0 1 2 Hi", err("expected color fg!")},
        {"utext 0 Hi white", err(kNoFontSelected)},
        {"ufont", ""},
    };
    for (const Case &k : cases)
        EXPECT_EQ(run(k.cmd), k.out) << k.cmd;
    EXPECT_EQ(lit().right, -1);
    EXPECT_FALSE(screen.hasChanged());
}

TEST_F(TextCommands, PlacesTextLeftCentredAndRight)
{
    EXPECT_EQ(run("ctext 0 0 20 Hi white"), "");
    EXPECT_EQ(lit().left, 43); // (96 - 10) / 2
    EXPECT_EQ(lit().top, 20);
    screen.fill(Pixel(0));
    EXPECT_EQ(run("rtext 0 0 0 Hi white"), "");
    EXPECT_EQ(lit().left, 86);
    EXPECT_EQ(lit().right, 94); // the spacing after the i keeps column 95 free
    screen.fill(Pixel(0));
    EXPECT_EQ(run("ctext 0 -3 0 Hi white"), "");
    EXPECT_EQ(lit().left, 40); // x is an offset from the centred place
    screen.fill(Pixel(0));
    EXPECT_EQ(run("text 0 7 3 Hi white"), "");
    EXPECT_EQ(lit().left, 7);
    EXPECT_EQ(lit().right, 7 + 5 + 1 + 2);
    EXPECT_TRUE(screen.hasChanged());
}

TEST_F(TextCommands, BackgroundBoxOfTextAndGlyphCellsOfCtext)
{
    EXPECT_EQ(run("text 0 0 0 'Hi' white black"), "");
    EXPECT_EQ(count(kWhite) + count(kBlack), 10 * 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_NE(screen.pixel(x, y), Pixel(0)) << x << "," << y;
    screen.fill(Pixel(0));
    EXPECT_EQ(run("ctext 0 0 0 'Hi' white black"), "");
    // Only the glyph cells: 5 + 3 columns; the spacing column between stays.
    EXPECT_EQ(count(kWhite) + count(kBlack), 8 * 9);
    for (int y = 0; y < 9; ++y)
        EXPECT_EQ(screen.pixel(48, y), Pixel(0));
}

TEST_F(TextCommands, FontsByNameFromTheCacheOrFromFiles)
{
    EXPECT_EQ(run("text 0 0 0 Hi white"), "");
    const auto proportional = pixels();
    screen.fill(Pixel(0));
    EXPECT_EQ(run("font 0 f9x5M"), ""); // any case, no file needed
    EXPECT_EQ(run("text 0 0 0 Hi white"), "");
    EXPECT_EQ(lit().right, 5 + 1 + 3); // the fixed-width i is centred in 5 columns
    EXPECT_NE(pixels(), proportional);
    // A font file: the fixed font saved under another name, then found again
    // (case folded) after the file is gone.
    ASSERT_TRUE(Font(F9x5p).saveToFile(scratch("mine.fnt").c_str()));
    EXPECT_EQ(run("font 0 mine"), "");
    ASSERT_EQ(unlink(scratch("mine.fnt").c_str()), 0);
    EXPECT_EQ(run("font 0 f9x5m"), "");
    EXPECT_EQ(run("font 0 MINE"), "");
    screen.fill(Pixel(0));
    EXPECT_EQ(run("text 0 0 0 Hi white"), "");
    EXPECT_EQ(pixels(), proportional);
    // A malformed file is reported like a missing one and keeps the current font.
    writeFile("bad.fnt", std::string("font\x07\0\0\0", 8) + "garbage");
    EXPECT_EQ(run("font 0 bad"), err("font file bad.fnt not found"));
    mkfifo(scratch("pipe.fnt").c_str(), 0600);
    EXPECT_EQ(run("font 0 pipe"), err("font file pipe.fnt not found"));
    screen.fill(Pixel(0));
    EXPECT_EQ(run("text 0 0 0 Hi white"), "");
    EXPECT_EQ(pixels(), proportional);
}

TEST_F(TextCommands, TextFarOutsideOrWiderThanTheDisplay)
{
    const std::string wide(300, 'W');
    const char *const cmds[] = {
        "text 0 -4 -4 Hello white black",
        "text 0 2147483647 2147483647 Hi white black",
        "text 0 -2147483648 -2147483648 Hi white black",
        "text 0 99999999999 0 Hi white",
        "ctext 0 0 60 '\xFF\xFE\x80' white black",
        "rtext 0 -2147483648 0 Hi white",
    };
    for (const char *c : cmds)
        EXPECT_EQ(run(c), "") << c;
    EXPECT_EQ(run("ctext 0 0 10 " + wide + " white black"), "");
    EXPECT_EQ(run("rtext 0 0 30 " + wide + " white"), "");
    EXPECT_EQ(run("text 0 0 50 " + wide + " white black"), "");
    // The wide centred line starts at (96 - 1800) / 2 = -852: its glyph cells
    // cover every column of the row except the spacing columns 5, 11, .. 89
    // (glyphs beyond the right edge are drawn from column 95).
    for (int x = 0; x < 95; ++x)
        EXPECT_EQ(screen.pixel(x, 10) != Pixel(0), (x + 852) % 6 != 5) << x;
}

TEST_F(TextCommands, TrueTypeAtAnIndexAndItsMessages)
{
    if (!linkFace("DejaVuSans.ttf", "Sans"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    EXPECT_EQ(run("ufont Sans"), "");
    const struct {
        const char *cmd;
        std::string out;
    } cases[] = {
        {"utext 0 Hello white 12", err("utext, no font at specified font index")},
        {"utext 0 Hello white -1", err("utext, no font at specified font index")},
        {"utext 3 Hello white", err("display not found")},
        {"utext 0", err("expected string txt!")},
        {"utext 0 Hello", err("expected color fg!")},
        {"utext 0 Hello white 3 96", ""}, // no room right of x: nothing
    };
    for (const auto &k : cases)
        EXPECT_EQ(run(k.cmd), k.out) << k.cmd;
    EXPECT_EQ(lit().right, -1);
    EXPECT_EQ(run("utext 0 Hello white 3"), "");
    EXPECT_TRUE(screen.hasChanged());
    // The same as the renderer draws it at 24 pixels with flags 128.
    VirtualDisplay ref(96, 64);
    image_t img = {};
    img.w = 96;
    img.h = 64;
    img.stride = 4 * 96;
    img.data = reinterpret_cast<byte *>(ref.vdbuf());
    font_t *f = Fnt_Get("ft:Sans:24px");
    ASSERT_NE(f, nullptr);
    Fnt_RenderText(&img, nullptr, f, "Hello", 0xFFFFFF, 0, 128);
    Fnt_CloseFont(f);
    EXPECT_EQ(pixels(), std::vector<Pixel>(ref.vdbuf(), ref.vdbuf() + 96 * 64));
    EXPECT_NE(lit().right, -1);
    // ufont without a name unloads every size.
    EXPECT_EQ(run("ufont"), "");
    EXPECT_EQ(run("utext 0 Hello white 3"), err(kNoFontSelected));
}

TEST_F(TextCommands, TrueTypeNamesWithColonsAndMissingFiles)
{
    if (!linkFace("DejaVuSans.ttf", "a:8"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // The colon is part of the file name, not a size of 8.
    EXPECT_EQ(run("ufont a:8"), "");
    EXPECT_EQ(run("utext 0 Hi white 0"), "");
    EXPECT_GT(lit().bottom - lit().top, 12); // drawn at 30 pixels
    EXPECT_EQ(run("ufont nothere"), "");
    EXPECT_EQ(run("utext 0 Hi white"), err(kNoFontSelected));
}

TEST_F(TextCommands, AutomaticLayoutBreaksMainMenuOntoTwoLines)
{
    if (!linkFace("DejaVuSans-Bold.ttf", "Bold"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    EXPECT_EQ(run("ufont Bold"), "");
    // Whole text below 103 pixels only at 16 px or less, each word at 18 px.
    font_t *at18 = Fnt_Get("ft:Bold:18px");
    font_t *at16 = Fnt_Get("ft:Bold:16px");
    ASSERT_NE(at18, nullptr);
    ASSERT_NE(at16, nullptr);
    ASSERT_GE(Fnt_MeasureText(at18, "Main Menu", nullptr), 103);
    ASSERT_LT(Fnt_MeasureText(at16, "Main Menu", nullptr), 103);
    EXPECT_EQ(run("utext 0 'Main Menu' white"), "");
    VirtualDisplay ref(96, 64);
    image_t img = {};
    img.w = 96;
    img.h = 64;
    img.stride = 4 * 96;
    img.data = reinterpret_cast<byte *>(ref.vdbuf());
    Fnt_RenderText(&img, nullptr, at18, "Main\nMenu", 0xFFFFFF, 0, 181);
    Fnt_CloseFont(at18);
    Fnt_CloseFont(at16);
    EXPECT_EQ(pixels(), std::vector<Pixel>(ref.vdbuf(), ref.vdbuf() + 96 * 64));
    // Invalid UTF-8 and a long word: drawn, no message.
    EXPECT_EQ(run("utext 0 '\xFF\xC3 \x80\x80 x' white"), "");
    EXPECT_EQ(run("utext 0 " + std::string(500, 'M') + " white"), "");
    EXPECT_EQ(run("utext 0 " + std::string(500, 'M') + " white 0 -50 -50 7"), "");
}

} // namespace
