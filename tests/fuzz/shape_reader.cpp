// Shape files come from outside: any byte string must give either a refusal or
// a shape whose mask can be drawn anywhere and saved again unchanged.
#include "GrShape.h"
#include "fuzz_file.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace TesselGraphics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Shape shape;
    if (!shape.loadFromFile(fuzzFile(data, size)))
        return 0;
    const Size sz = shape.size();
    if (size < 8 || uint64_t(sz.w) * uint64_t(sz.h) > size - 8)
        __builtin_trap(); // more mask than the file held
    std::vector<Pixel> px(16 * 8);
    DisplayBuffer buf(px.data(), Size(16, 8));
    shape.setFg(Pixel(1));
    for (Position p : {Position(0, 0), Position(-3, 2), Position(10, -1), Position(15, 7)})
        shape.draw(true, p, buf);

    static const std::string out = "/tmp/fuzz_shape." + std::to_string(getpid()) + ".shp";
    if (shape.saveToFile(out.c_str())) {
        Shape again;
        if (!again.loadFromFile(out.c_str()) || again.size().w != sz.w || again.size().h != sz.h ||
            (sz.w * sz.h > 0 && std::memcmp(again.mask(), shape.mask(), size_t(sz.w) * sz.h)))
            __builtin_trap(); // a saved shape must load back identical
    }
    return 0;
}
