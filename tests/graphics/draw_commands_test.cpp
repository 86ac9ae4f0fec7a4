#include "BuiltinFonts.h"
#include "GrFont.h"
#include "command_harness.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace TesselGraphics;
using namespace std::string_literals;

namespace
{

const Pixel kWhite(255, 255, 255, 255), kRed(128, 0, 0, 255), kGreen(0, 255, 0, 255);

using DrawCommands = CommandHarness;

bool screenIsBlank(const VirtualDisplay &d)
{
    for (int i = 0; i < d.width() * d.height(); ++i)
        if (d.vdbuf()[i] != Pixel(0))
            return false;
    return true;
}

TEST_F(DrawCommands, BadArgumentsAnswerAndChangeNothing)
{
    struct Case {
        const char *cmd;
        std::string out;
    } cases[] = {
        {"clear 9", err("display not found")},
        {"clear -1", err("display not found")},
        {"pixel 0", err("expected int x!")},
        {"pixel 0 1", err("expected int y!")},
        {"pixel 0 1 2", err("expected color fg!")},
        {"pixel 0 1 2 purple", err("expected color fg!")},
        {"pixel 0 5x 3 white", err("expected int y!")},
        {"rect abc 1 2 3 4 white", err("display not found")},
        {"rect 0", err("expected int x!")},
        {"rect 0 1", err("expected int y!")},
        {"rect 0 1 2", err("expected int w!")},
        {"rect 0 1 2 3 white", err("expected int h!")},
        {"rect 0 1 2 3 4", err("expected color fg!")},
        {"line 3", err("display not found")},
        {"line 0", err("expected int x1!")},
        {"line 0 1", err("expected int y1!")},
        {"line 0 1 2", err("expected int x2!")},
        {"line 0 1 2 3", err("expected int y2!")},
        {"line 0 1 2 3 4 #12345", err("expected color fg!")},
        {"color", err("expected color clr!")},
        {"color #FFF", err("expected string name!")},
        {"shape 1 logo", err("display not found")},
        {"shape 0", err("expected string name!")},
        {"shape 0 ''", err("expected string name!")},
        {"shape 0 nosuch 1 1 white", err("shape nosuch not found")},
        {"shaped", err("expected string name!")},
        {"shaped nosuch", err("shaped, 'nosuch' not found")},
        {"bmp", err("expected string name!")},
        {"bmpa", err("expected string name!")},
        {"bmpt a.bmp", err("expected color bg!")},
        {"bmp nosuch.bmp", err("bmp, 'nosuch.bmp' could not be loaded")},
        {"bmpa nosuch.bmp", err("bmpa, 'nosuch.bmp' could not be loaded")},
        {"bmpt nosuch.bmp black", err("bmpt, 'nosuch.bmp' could not be loaded")},
        {"bmpdraw 5 a.bmp 0 0", err("display not found")},
        {"bmpdraw 0", err("expected string name!")},
        {"bmpdraw 0 a.bmp", err("expected int x!")},
        {"bmpdraw 0 a.bmp 1", err("expected int y!")},
        {"bmpdraw 0 a.bmp 1 1", err("bmpdraw, 'a.bmp' has not been loaded")},
        {"bmpdel", err("expected string name!")},
        {"bmpdel a.bmp", err("bmpdel, 'a.bmp' has not been found in cache")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.cmd), c.out) << c.cmd;
        EXPECT_FALSE(screen.hasChanged()) << c.cmd;
        EXPECT_TRUE(screenIsBlank(screen)) << c.cmd;
    }
}

TEST_F(DrawCommands, ClearAndPixel)
{
    EXPECT_EQ(runAll({"clear 0 white", "clear 0 purple"}), "");
    EXPECT_TRUE(screenIsBlank(screen)); // an unknown colour clears to 0
    screen.flush(false);
    run("clear 0");
    EXPECT_TRUE(screen.hasChanged());

    screen.flush(false);
    EXPECT_EQ(runAll({"pixel 0 96 0 white", "pixel 0 0 -1 white", "pixel 0 0 64 white"}), "");
    EXPECT_FALSE(screen.hasChanged());
    run("pixel 0 95 63 white");
    EXPECT_EQ(*screen.vdbuf(95, 63), kWhite);
    screen.flush(false);
    run("pixel 0 95 63 white"); // the colour it already has
    EXPECT_FALSE(screen.hasChanged());
    run("pixel 0 -5 3 red"); // x = -5: outside
    EXPECT_FALSE(screen.hasChanged());
}

TEST_F(DrawCommands, ColorNamesCanBeDefinedAndRedefined)
{
    EXPECT_EQ(runAll({"color #00FF00 lime", "clear 0 lime"}), "");
    EXPECT_EQ(*screen.vdbuf(50, 50), kGreen);
    EXPECT_EQ(runAll({"color lime LEAF", "pixel 0 1 1 leaf"}), "");
    EXPECT_EQ(*screen.vdbuf(1, 1), kGreen);
    EXPECT_EQ(runAll({"color black white", "pixel 0 2 2 white"}), "");
    EXPECT_EQ(*screen.vdbuf(2, 2), Pixel(0, 0, 0, 255));
    EXPECT_EQ(runAll({"color red ''", "pixel 0 3 3 red"}), ""); // empty name: not stored
    EXPECT_EQ(*screen.vdbuf(3, 3), kRed);
}

TEST_F(DrawCommands, ShapesAreLoadedOnceAndDrawnInTheCommandsColour)
{
    writeFile("logo.shp", shapeFile(2, 2, "\1\0\0\1"s));
    EXPECT_EQ(run("shape 0 logo"), ""); // loads only
    EXPECT_FALSE(screen.hasChanged());
    ASSERT_EQ(unlink(scratch("logo.shp").c_str()), 0);

    EXPECT_EQ(run("shape 0 logo 10 5 white"), ""); // from the cache
    EXPECT_EQ(*screen.vdbuf(10, 5), kWhite);
    EXPECT_EQ(*screen.vdbuf(11, 6), kWhite);
    EXPECT_EQ(*screen.vdbuf(11, 5), Pixel(0));
    EXPECT_EQ(run("shape 0 LOGO 0 0 red blue"), ""); // names ignore case
    EXPECT_EQ(*screen.vdbuf(0, 0), kRed);
    EXPECT_EQ(*screen.vdbuf(1, 0), Pixel(0)); // the background is never drawn

    screen.flush(false);
    EXPECT_EQ(runAll({"shape 0 logo 20 20", "shape 0 logo 20 20 nosuchcolour"}), "");
    EXPECT_FALSE(screen.hasChanged());

    EXPECT_EQ(run("shaped logo"), "");
    EXPECT_EQ(run("shaped logo"), err("shaped, 'logo' not found"));
    EXPECT_EQ(run("shape 0 logo 1 1 white"), err("shape logo not found")); // file is gone
}

TEST_F(DrawCommands, BitmapCacheKeepsExactNamesAndDropsFailedReloads)
{
    const std::string rgb = bmpFixture("rgb24.bmp");
    EXPECT_EQ(runAll({"bmp " + rgb, "bmpdraw 0 " + rgb + " 0 0"}), "");
    EXPECT_EQ(*screen.vdbuf(1, 0), Pixel(40, 0, 180, 255));

    // The file name is the key, byte for byte.
    std::string upper = rgb;
    for (char &c : upper)
        c = char(toupper(c));
    EXPECT_EQ(run("bmpdraw 0 " + upper + " 0 0"),
              err("bmpdraw, '" + upper + "' has not been loaded"));

    // bmpt reloads in place: black (0, 0, 0) does not occur, the key (40, 0, 180) does.
    runAll({"clear 0", "bmpt " + rgb + " (40,0,180)", "bmpdraw 0 " + rgb + " 0 0"});
    EXPECT_EQ(*screen.vdbuf(1, 0), Pixel(0));
    EXPECT_EQ(*screen.vdbuf(0, 0), Pixel(0, 0, 200, 255));

    // A failed reload (no alpha channel) destroys the cached bitmap.
    EXPECT_EQ(run("bmpa " + rgb), err("bmpa, '" + rgb + "' could not be loaded"));
    EXPECT_EQ(run("bmpdraw 0 " + rgb + " 0 0"), err("bmpdraw, '" + rgb + "' has not been loaded"));

    EXPECT_EQ(runAll({"bmpa " + bmpFixture("argb32.bmp"), "bmpdel " + bmpFixture("argb32.bmp")}),
              "");
    EXPECT_EQ(run("bmpdel " + bmpFixture("argb32.bmp")),
              err("bmpdel, '" + bmpFixture("argb32.bmp") + "' has not been found in cache"));
}

TEST_F(DrawCommands, NamesOfPipesAndDevicesAreRefusedWithoutBlocking)
{
    ASSERT_EQ(mkfifo(scratch("pipe.bmp").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(scratch("pipe.shp").c_str(), 0600), 0);
    EXPECT_EQ(run("bmp pipe.bmp"), err("bmp, 'pipe.bmp' could not be loaded"));
    EXPECT_EQ(run("shape 0 pipe"), err("shape pipe not found"));
    EXPECT_EQ(run("bmp /dev/stdin"), err("bmp, '/dev/stdin' could not be loaded"));
    EXPECT_EQ(run("bmpt /dev/zero black"), err("bmpt, '/dev/zero' could not be loaded"));
    EXPECT_EQ(run("bmp ."), err("bmp, '.' could not be loaded"));
}

TEST_F(DrawCommands, FileNamesHoldingANulAreRefusedByEveryLoader)
{
    // Each file below is what the name would open if the NUL ended it (and
    // the suffix the loader appends were lost).
    ASSERT_TRUE(Font(F9x5p).saveToFile(scratch("x").c_str()));
    writeFile("logo", shapeFile(2, 2, "\1\0\0\1"s));
    const std::string rgb = bmpFixture("rgb24.bmp"), argb = bmpFixture("argb32.bmp");
    const struct {
        std::string cmd, out;
    } cases[] = {
        {"font 0 'x\\x00'", err("expected string fname!")},
        {"shape 0 'logo\\x00' 0 0 white", err("expected string name!")},
        {"bmp '" + rgb + "\\x00.x'", err("expected string name!")},
        {"bmpa '" + argb + "\\x00.x'", err("expected string name!")},
        {"bmpt '" + rgb + "\\x00.x' black", err("expected string name!")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.cmd), c.out) << c.cmd;
    EXPECT_EQ(run("text 0 0 0 Hi white"), ""); // still the built-in font
    EXPECT_EQ(runAll({"bmpdraw 0 " + rgb + " 0 0", "bmpdraw 0 " + argb + " 0 0"}),
              err("bmpdraw, '" + rgb + "' has not been loaded") +
                  err("bmpdraw, '" + argb + "' has not been loaded"));
    EXPECT_EQ(run("shaped logo"), err("shaped, 'logo' not found"));

    // ufont reports nothing: the sizes are unloaded and none is loaded.
    mkdir(scratch("font").c_str(), 0755);
    const std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (symlink(face.c_str(), scratch("font/Sans").c_str()) != 0 || access(face.c_str(), R_OK) != 0)
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    EXPECT_EQ(run("ufont Sans"), "");
    EXPECT_EQ(run("ufont 'Sans\\x00.x'"), "");
    EXPECT_EQ(run("utext 0 Hi white"),
              err("utext, no font selected, command ignored. Use ufont to select ttf font"));
}

} // namespace
