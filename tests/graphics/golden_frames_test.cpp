// Each drawing, image and shape command, and a few composed screens, drawn on
// the 96 x 64 panel display and compared pixel for pixel with an expected image
// in golden/<name>.ppm. A mismatch writes the frame that was drawn to
// $BUILD_DIR/tests/golden-actual/<name>.ppm, so the two pictures can be looked
// at side by side. UPDATE_GOLDEN=1 rewrites the expected images (check them by
// eye before committing).
#include "command_harness.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace TesselGraphics;

namespace
{

std::string goldenPath(const std::string &name)
{
    const char *src = std::getenv("SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/graphics/golden/" + name + ".ppm";
}

// The display's red, green and blue as a binary PPM (alpha is not shown by the panel).
std::string toPpm(const VirtualDisplay &d)
{
    std::string s =
        "P6\n" + std::to_string(d.width()) + " " + std::to_string(d.height()) + "\n255\n";
    for (int i = 0; i < d.width() * d.height(); ++i) {
        const Pixel p = d.vdbuf()[i];
        s += char(p.argb.r);
        s += char(p.argb.g);
        s += char(p.argb.b);
    }
    return s;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where two PPMs of the same header differ, as "x,y: want rgb, got rgb" lines.
std::string describeDifference(const std::string &want, const std::string &got, int w)
{
    const size_t header = got.size() - size_t(w) * 64 * 3;
    if (want.size() != got.size() || want.compare(0, header, got, 0, header) != 0)
        return "expected image missing or of another size\n";
    std::ostringstream os;
    int count = 0;
    for (size_t i = header; i + 2 < got.size(); i += 3) {
        if (want.compare(i, 3, got, i, 3) == 0)
            continue;
        if (++count <= 8) {
            const size_t px = (i - header) / 3;
            auto rgb = [&](const std::string &s) {
                return std::to_string(uint8_t(s[i])) + "," + std::to_string(uint8_t(s[i + 1])) +
                       "," + std::to_string(uint8_t(s[i + 2]));
            };
            os << "  (" << px % w << "," << px / w << "): want " << rgb(want) << ", got "
               << rgb(got) << "\n";
        }
    }
    os << count << " pixels differ\n";
    return os.str();
}

struct Golden {
    const char *name;
    std::vector<std::string> commands;
};

// A 9 x 8 bell icon.
const char *const kBell[] = {
    "....#....", "...###...", "..#####..", "..#####..",
    "..#####..", ".#######.", "#########", "...###...",
};

class GoldenFrames : public CommandHarness, public ::testing::WithParamInterface<Golden>
{
  protected:
    void SetUp() override
    {
        CommandHarness::SetUp();
        std::string mask;
        for (const char *row : kBell)
            for (const char *c = row; *c; ++c)
                mask += *c == '#' ? char(1) : char(0);
        writeFile("bell.shp", shapeFile(9, 8, mask));
    }
};

std::string fx(const char *name)
{
    return CommandHarness::bmpFixture(name);
}

TEST_P(GoldenFrames, MatchesExpectedImage)
{
    const Golden &g = GetParam();
    std::vector<std::string> cmds;
    for (const std::string &c : g.commands) {
        // "@name" stands for the absolute path of a BMP fixture.
        std::string line = c;
        for (size_t at; (at = line.find('@')) != std::string::npos;) {
            size_t end = line.find_first_of(" ", at);
            const std::string file =
                line.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            line.replace(at, file.size() + 1, fx(file.c_str()));
        }
        cmds.push_back(line);
    }
    EXPECT_EQ(runAll(cmds), "");
    const std::string got = toPpm(screen);
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
        std::ofstream(goldenPath(g.name), std::ios::binary) << got;
        return;
    }
    const std::string want = readFile(goldenPath(g.name));
    if (want == got)
        return;
    const char *build = std::getenv("BUILD_DIR");
    const std::string dir = std::string(build ? build : ".") + "/tests/golden-actual";
    mkdir(dir.c_str(), 0755);
    const std::string actual = dir + "/" + g.name + ".ppm";
    std::ofstream(actual, std::ios::binary) << got;
    ADD_FAILURE() << g.name << ": the frame differs from " << goldenPath(g.name)
                  << "\n  drawn frame: " << actual << "\n"
                  << describeDifference(want, got, screen.width());
}

const Golden kGoldens[] = {
    {"clear", {"clear 0 white"}},
    {"pixel",
     {"pixel 0 0 0 white", "pixel 0 95 0 white", "pixel 0 0 63 white", "pixel 0 95 63 white",
      "pixel 0 48 32 red", "pixel 0 49 32 #0F0", "pixel 0 50 32 (0,0,255)", "pixel 0 96 0 white",
      "pixel 0 0 -1 white", "pixel 0 -1 5 white"}},
    {"rect",
     {"rect 0 0 0 96 64 white", "rect 0 4 4 20 10 white red", "rect 0 30 4 5 3 green blue",
      "rect 0 40 4 1 1 white", "rect 0 50 5 0 0 white", "rect 0 44 8 2 2 white gray",
      "rect 0 90 20 12 6 white", "rect 0 -3 50 10 20 gray white",
      "rect 0 60 30 2147483647 2147483647 white blue"}},
    {"line",
     {"line 0 48 32 95 32 white", "line 0 48 32 95 0 white", "line 0 48 32 70 0 white",
      "line 0 48 32 48 0 white", "line 0 48 32 20 0 red", "line 0 48 32 0 10 white",
      "line 0 48 32 0 63 green", "line 0 48 32 30 63 white", "line 0 48 32 90 63 white",
      "line 0 10 60 10 60 white", "line 0 -100000 70 100000 -10 gray",
      "line 0 -2147483648 40 2147483647 40 white"}},
    {"color",
     {"color #00FF00 lime", "color (200,100,0) orange", "rect 0 10 10 30 20 lime orange",
      "color black white", "rect 0 50 10 30 20 white lime", "color #FFFFFF white",
      "line 0 0 40 96 40 WHITE"}},
    {"shape",
     {"shape 0 bell 2 2 white", "shape 0 BELL 20 2 red green", "shape 0 bell 40 20 #FF0",
      "shape 0 bell 90 60 white", "shape 0 bell -4 -3 white", "shape 0 bell 50 50", "shaped bell",
      "shape 0 bell 60 2 blue"}},
    {"bmp",
     {"clear 0 gray", "bmp @rgb24.bmp", "bmpdraw 0 @rgb24.bmp 2 2", "bmp @pal8.bmp",
      "bmpdraw 0 @pal8.bmp 12 2", "bmp @grey8.bmp", "bmpdraw 0 @grey8.bmp 22 2", "bmp @argb32.bmp",
      "bmpdraw 0 @argb32.bmp 32 2", "bmpa @argb32.bmp", "bmpdraw 0 @argb32.bmp 42 2",
      "rect 0 50 0 12 10 white white", "bmpdraw 0 @argb32.bmp 52 2", "bmpt @rgb24.bmp (120,60,80)",
      "bmpdraw 0 @rgb24.bmp 2 12", "bmpt @pal8.bmp (0,255,0)", "bmpdraw 0 @pal8.bmp 12 12",
      "bmpdraw 0 @pal8.bmp 92 61", "bmpdraw 0 @pal8.bmp -3 -2"}},
    {"screen_menu",
     {"clear 0", "rect 0 0 0 96 12 white white", "shape 0 bell 2 2 black", "pixel 0 95 0 black",
      "rect 0 0 12 96 52 white", "line 0 1 24 95 24 gray", "line 0 1 36 95 36 gray",
      "line 0 1 48 95 48 gray", "rect 0 2 14 92 9 white gray", "shape 0 bell 4 26 white",
      "shape 0 bell 4 38 white", "shape 0 bell 4 50 red", "bmp @rgb24.bmp",
      "bmpdraw 0 @rgb24.bmp 86 27", "bmpa @argb32.bmp", "bmpdraw 0 @argb32.bmp 86 39",
      "rect 0 20 28 60 5 white", "rect 0 20 28 35 5 white white", "line 0 20 44 80 38 white"}},
    {"screen_vdisp",
     {"vdisp 5 24 16", "clear 5 white", "shape 5 bell 7 4 black", "rect 5 0 0 24 16 red",
      "line 5 0 15 23 0 blue", "clear 0", "copy 0 5 0 0 0 0 24 16", "copy 0 5 30 10 0 0 24 16",
      "copy 0 5 80 50 0 0 24 16", "vdispd 5", "rect 0 28 8 28 20 green"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, GoldenFrames, ::testing::ValuesIn(kGoldens),
                         [](const ::testing::TestParamInfo<Golden> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
