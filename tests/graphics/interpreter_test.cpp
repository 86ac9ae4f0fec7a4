#include "GraphicsCommandProcessor.h"
#include "RecordingHardware.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace TesselGraphics;

namespace
{

// One 96 x 64 physical display with a counting listener, the interpreter's
// output captured in memory.
class Interpreter : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        out = open_memstream(&buf, &len);
        ASSERT_NE(out, nullptr);
        screen.onChange(RecordingHardware::onDisplayChange, &ctx);
        gp = std::make_unique<GraphicsCommandProcessor>(disp, 1, &hw);
        gp->setOutput(out);
    }
    void TearDown() override
    {
        gp.reset();
        fclose(out);
        free(buf);
    }

    // Runs one command and returns what it wrote.
    std::string run(const std::string &cmd, bool expected = true)
    {
        fflush(out);
        size_t before = len;
        EXPECT_EQ(gp->processCommand(cmd.c_str()), expected) << cmd;
        fflush(out);
        return std::string(buf + before, len - before);
    }

    static std::string err(const std::string &msg) { return "OnError(\"" + msg + "\")\n"; }

    VirtualDisplay screen{96, 64, nullptr};
    VirtualDisplay *disp[1] = {&screen};
    RecordingHardware hw;
    RecordingHardware::Screen ctx{&hw, &screen};
    std::unique_ptr<GraphicsCommandProcessor> gp;
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = nullptr;
};

void numberPixels(VirtualDisplay &d)
{
    for (int y = 0; y < d.height(); ++y)
        for (int x = 0; x < d.width(); ++x)
            *d.vdbuf(x, y) = Pixel(unsigned(y) << 16 | unsigned(x) | 0x80000000u);
}

} // namespace

TEST(Scanners, GetInt)
{
    struct {
        const char *in;
        bool ok;
        long n;
        const char *rest;
    } cases[] = {
        {" -5 3", true, -5, " 3"},
        {"- 3", true, 0, " 3"},
        {"5x 3", true, 5, "x 3"},
        {"abc", false, 0, "abc"},
        {"   ", false, 0, ""},
        {"\t\v42\n", true, 42, "\n"},
        {"2147483647", true, INT32_MAX, ""},
        {"-2147483648", true, INT32_MIN, ""},
        {"4294967296", true, INT32_MAX, ""}, // saturates, never wraps to 0
        {"99999999999999999999999", true, INT32_MAX, ""},
        {"-4294967297", true, INT32_MIN, ""},
        {"--5", true, 0, "-5"},
    };
    for (auto &c : cases) {
        const char *p = c.in;
        long n = 77;
        EXPECT_EQ(GraphicsCommandProcessor::getInt(p, n), c.ok) << c.in;
        EXPECT_EQ(n, c.n) << c.in;
        EXPECT_STREQ(p, c.rest) << c.in;
    }
}

TEST(Scanners, GetString)
{
    struct {
        const char *in;
        bool ok;
        std::string value;
        const char *rest; // null: not checked
    } cases[] = {
        {"  word next", true, "word", " next"},
        {"wo'rd\\x41 n", true, "wo'rd\\x41", " n"},
        {"'two words' x", true, "two words", " x"},
        {"\"it's\" x", true, "it's", " x"},
        {"'say \"hi\"'", true, "say \"hi\"", ""},
        {"'\\x41\\x6a'", true, "Aj", ""},
        {"'\\x4G'", false, "", nullptr},
        {"'\\x4'", false, "", nullptr},
        {"'\\x", false, "", nullptr},
        {"'a\\nb\\'c\\\\'", true, "anb'c\\", ""},
        {"'open", false, "", nullptr},
        {"'ends in backslash\\", false, "", nullptr},
        {"''", true, "", ""},
        {"\"\" x", true, "", " x"},
        {"'\\x00z'", true, std::string("\0z", 2), ""},
        {"", false, "", nullptr},
        {" \t ", false, "", nullptr},
    };
    for (auto &c : cases) {
        const char *p = c.in;
        SimpleString s("previous");
        EXPECT_EQ(GraphicsCommandProcessor::getString(p, s), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(std::string(s.c_str(), s.GetLength()), c.value) << c.in;
        }
        if (c.rest) {
            EXPECT_STREQ(p, c.rest) << c.in;
        }
    }
}

TEST_F(Interpreter, GetColor)
{
    struct {
        const char *in;
        bool ok;
        uint32_t px;
    } cases[] = {
        {"#F00", true, 0xFF0F0000},
        {"#FF0000", true, 0xFFFF0000},
        {"#8123", true, 0x08010203},
        {"#80ff8000", true, 0x80ff8000},
        {"#123456789", true, 0x12345678}, // stops after the 8th digit
        {"#12", false, 0},
        {"#12345", false, 0},
        {"#1234567", false, 0},
        {"#", false, 0},
        {"( 255 , 128 , 0 )", true, 0xFFFF8000},
        {"(0,0,0)", true, 0xFF000000},
        {"(256,0,0)", false, 0},
        {"(-1,0,0)", false, 0},
        {"(4294967296,0,0)", false, 0}, // would wrap to 0 in 32 bits
        {"(1,2)", false, 0},
        {"(1,2,3", false, 0},
        {"255", true, 0x000000FF},
        {"4294967295", true, 0xFFFFFFFF},
        {"4294967296", false, 0},
        {"white", true, 0xFFFFFFFF},
        {"WHITE", true, 0xFFFFFFFF},
        {"Whi", true, 0xFFFFFFFF},
        {"r", true, 0xFF800000},
        {"gre", true, 0xFF008000},
        {"gra", true, 0xFF808080},
        {"t", true, 0x00000000},
        {"g", false, 0},
        {"b", false, 0},
        {"'blue'", true, 0xFF000080},
        {"purple", false, 0},
        {"''", false, 0},
        {"", false, 0},
    };
    for (auto &c : cases) {
        const char *p = c.in;
        Pixel clr(0x12345678);
        EXPECT_EQ(gp->getColor(p, clr), c.ok) << c.in;
        EXPECT_EQ(clr.px, c.ok ? c.px : 0x12345678u) << c.in; // written only on success
    }
}

TEST_F(Interpreter, GetDisplay)
{
    struct {
        const char *in;
        VirtualDisplay *d;
        long n;
    } cases[] = {{"0", &screen, 0}, {" 1", nullptr, 1}, {"-1", nullptr, -1}, {"abc", nullptr, 0}};
    for (auto &c : cases) {
        const char *p = c.in;
        long n = 55;
        EXPECT_EQ(gp->getDisplay(p, &n), c.d) << c.in;
        EXPECT_EQ(n, c.n) << c.in;
    }
    EXPECT_EQ(run("vdisp 1 10 10"), "");
    const char *p = "1";
    VirtualDisplay *d1 = gp->getDisplay(p, nullptr);
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->width(), 10);
    p = "01"; // looked up by number, not by text
    EXPECT_EQ(gp->getDisplay(p, nullptr), d1);
}

TEST_F(Interpreter, DispatchAcceptsUniqueAbbreviationsOnly)
{
    for (const char *blank : {"", "   ", "\t\n"})
        EXPECT_EQ(run(blank), "");
    EXPECT_EQ(run("'unclosed"), ""); // malformed command word: nothing to report
    struct {
        const char *word;
    } unknown[] = {{"Clear"}, {"c"}, {"sh"}, {"bmpd"}, {"vdis"}, {"s"}, {"co"}, {"quits"}, {"''"}};
    for (auto &u : unknown) {
        SimpleString word;
        const char *p = u.word;
        GraphicsCommandProcessor::getString(p, word);
        EXPECT_EQ(run(std::string(u.word) + " 0"),
                  err("command '" + std::string(word.c_str()) + "' was not recognized, ignored"));
    }
    // Every word and its shortest accepted form reach a handler.
    const char *words[][2] = {
        {"info", "i"},        {"clear", "cl"},     {"pixel", "p"},     {"rect", "re"},
        {"line", "l"},        {"font", "fo"},      {"text", "t"},      {"ctext", "ct"},
        {"rtext", "rt"},      {"ufont", "uf"},     {"utext", "ut"},    {"shape", "shape"},
        {"shaped", "shaped"}, {"bmp", "bmp"},      {"bmpa", "bmpa"},   {"bmpt", "bmpt"},
        {"bmpdraw", "bmpdr"}, {"bmpdel", "bmpde"}, {"vdisp", "vdisp"}, {"vdispd", "vdispd"},
        {"color", "col"},     {"copy", "cop"},     {"flush", "fl"},    {"set", "se"},
    };
    for (auto &w : words)
        for (const char *form : w)
            EXPECT_EQ(run(form).find("was not recognized"), std::string::npos) << form;
    EXPECT_EQ(run("'info'"), "OnDisplayInfo1(1,96,64)\n");
    EXPECT_EQ(run("inf"), "OnDisplayInfo1(1,96,64)\n");
    for (const char *q : {"quit", "q", "qu", "'quit'"})
        EXPECT_EQ(run(q, false), "");
    EXPECT_EQ(run("info 0"), "OnDisplayInfo2(0,96,64)\n"); // still usable after quit
}

TEST_F(Interpreter, ErrorTextCannotBreakTheLine)
{
    // A command word holding a line feed must not end the OnError line or forge another.
    std::string out = run("'x\\x0aOnFpKey(1,2)\\x0d'");
    EXPECT_EQ(out, err("command 'x\\x0aOnFpKey(1,2)\\x0d' was not recognized, ignored"));
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    // Quotes and backslashes are kept as they are; the word is never a format.
    EXPECT_EQ(run("\"%s%n%x'\\\\\""), err("command '%s%n%x'\\' was not recognized, ignored"));
    EXPECT_EQ(run("'\\x7f\\x01'"), err("command '\\x7f\\x01' was not recognized, ignored"));
}

TEST_F(Interpreter, Info)
{
    struct {
        const char *cmd;
        const char *out;
    } cases[] = {
        {"info", "OnDisplayInfo1(1,96,64)\n"},   {"info   ", "OnDisplayInfo1(1,96,64)\n"},
        {"info 0", "OnDisplayInfo2(0,96,64)\n"}, {"info 5", "OnDisplayInfo2(5,0,0)\n"},
        {"info x", "OnDisplayInfo2(0,0,0)\n"},   {"info -1", "OnDisplayInfo2(4294967295,0,0)\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(run(c.cmd), c.out) << c.cmd;
    run("vdisp 5 200 100");
    EXPECT_EQ(run("info 5"), "OnDisplayInfo2(5,200,100)\n");
}

TEST_F(Interpreter, VdispChecksNumberAndSize)
{
    struct {
        const char *cmd;
        std::string out;
    } cases[] = {
        {"vdisp 0 10 10", err("display 0 already exists, not created")},
        {"vdisp 1 0 10", err("display 1, bad size")},
        {"vdisp 1 10 -3", err("display 1, bad size")},
        {"vdisp 1 10", err("expected int h!")},
        {"vdisp 1", err("expected int w!")},
        {"vdisp", err("expected int w!")},
        {"vdisp x 10 10", err("expected int w!")},
        {"vdisp 1 65536 65537", err("display 1, bad size")}, // 32-bit product would be 65536
        {"vdisp 1 2147483647 2147483647", err("display 1, bad size")},
        {"vdisp 1 4194305 1", err("display 1, bad size")},
        {"vdisp -1 10 10", err("display -1, bad number, not created")},
        {"vdisp 1 2048 2048", ""},
        {"vdisp 1 5 5", err("display 1 already exists, not created")},
        {"vdisp 01 5 5", err("display 1 already exists, not created")},
    };
    for (auto &c : cases)
        EXPECT_EQ(run(c.cmd), c.out) << c.cmd;
    EXPECT_EQ(run("info 1"), "OnDisplayInfo2(1,2048,2048)\n");
}

TEST_F(Interpreter, VdispdRemovesExactlyThatNumber)
{
    run("vdisp 7 4 4");
    EXPECT_EQ(run("vdispd 07"), ""); // not the text it is stored under: ignored
    EXPECT_EQ(run("info 7"), "OnDisplayInfo2(7,4,4)\n");
    EXPECT_EQ(run("vdispd 7"), "");
    EXPECT_EQ(run("info 7"), "OnDisplayInfo2(7,0,0)\n");
    EXPECT_EQ(run("vdispd 7"), "");
    EXPECT_EQ(run("vdispd 0"), "");
    EXPECT_EQ(run("info 0"), "OnDisplayInfo2(0,96,64)\n");
    EXPECT_EQ(run("vdispd"), err("expected string dispId!"));
    EXPECT_EQ(run("vdisp 7 2 2"), ""); // the number is free again
}

TEST_F(Interpreter, CopyWholeDisplayAndFlush)
{
    run("vdisp 1 200 100");
    const char *p = "1";
    VirtualDisplay *big = gp->getDisplay(p, nullptr);
    ASSERT_NE(big, nullptr);
    numberPixels(*big);
    EXPECT_EQ(run("copy 0 1"), "");
    EXPECT_EQ(screen.pixel(95, 63), big->pixel(95, 63));
    EXPECT_EQ(screen.pixel(0, 0), big->pixel(0, 0));
    EXPECT_EQ(run("flush 0"), "");
    EXPECT_EQ(hw.frames, 1u);
    EXPECT_EQ(hw.lastLit, 96u * 64u - 1); // pixel (0, 0) of display 1 has no colour bits
    EXPECT_EQ(run("flush 0"), "");
    EXPECT_EQ(hw.frames, 1u);
    EXPECT_EQ(run("flush 0 1"), "");
    EXPECT_EQ(hw.frames, 2u);
    EXPECT_EQ(run("flush 0 0"), "");
    EXPECT_EQ(hw.frames, 2u);
    EXPECT_EQ(run("flush 1"), ""); // off-screen: no listener
    EXPECT_EQ(run("flush 3"), err("display not found"));
    EXPECT_EQ(run("flush"), err("display not found"));
}

TEST_F(Interpreter, CopyArguments)
{
    struct {
        const char *cmd;
        std::string out;
    } cases[] = {
        {"copy 0 9", err("display not found")},
        {"copy 9 0", err("display not found")},
        {"copy", err("display not found")},
        {"copy 0 0 10", err("copy, bad parameters")},
        {"copy 0 0 1 2 3 4 5", err("copy, bad parameters")},
        {"copy 0 0 1 2 3 4 5 x", err("copy, bad parameters")},
        {"copy 0 0 0 0 0 0 0 0", ""},
        {"copy 0 0 4294967296 0 0 0 5 5", ""}, // saturates far off-screen, clamped to x = 95
    };
    for (auto &c : cases)
        EXPECT_EQ(run(c.cmd), c.out) << c.cmd;
}

TEST_F(Interpreter, CopyWithinOneDisplayMovesTheBlock)
{
    struct {
        const char *cmd;
        int dx, dy, sx, sy;
    } moves[] = {
        {"copy 0 0 0 0 10 0 20 10", 0, 0, 10, 0}, // left
        {"copy 0 0 10 0 0 0 20 10", 10, 0, 0, 0}, // right
        {"copy 0 0 0 5 0 0 20 10", 0, 5, 0, 0},   // down
        {"copy 0 0 3 4 0 0 20 10", 3, 4, 0, 0},   // right and down
    };
    for (auto &m : moves) {
        numberPixels(screen);
        VirtualDisplay before(96, 64, nullptr);
        before.copy(screen);
        EXPECT_EQ(run(m.cmd), "");
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(screen.pixel(m.dx + x, m.dy + y), before.pixel(m.sx + x, m.sy + y))
                    << m.cmd << " at " << x << "," << y;
        EXPECT_TRUE(screen.hasChanged());
    }
}

TEST_F(Interpreter, SetGoesToTheHardware)
{
    EXPECT_EQ(run("set 3 1"), "");
    EXPECT_EQ(run("set -1 2"), "");
    EXPECT_EQ(run("set 3"), err("expected int s!"));
    EXPECT_EQ(run("set x 3"), err("expected int n!"));
    EXPECT_EQ(hw.indicators,
              (std::vector<std::pair<unsigned, unsigned>>{{3, 1}, {4294967295u, 2}}));
}

TEST(InterpreterWithoutHardware, SetAndInfoWithNoDisplays)
{
    GraphicsCommandProcessor gp(nullptr, 0, nullptr);
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    gp.setOutput(out);
    EXPECT_TRUE(gp.processCommand("set 1 2"));
    EXPECT_TRUE(gp.processCommand("info"));
    EXPECT_TRUE(gp.processCommand("vdisp 0 3 3"));
    EXPECT_TRUE(gp.processCommand("info 0"));
    rewind(out);
    char text[200] = {};
    EXPECT_GT(fread(text, 1, sizeof text - 1, out), 0u);
    EXPECT_STREQ(text, "OnDisplayInfo1(0,0,0)\nOnDisplayInfo2(0,3,3)\n");
    fclose(out);
}
