// Drawing commands: clear, pixel, rect, line, color.
#include "GrShape.h"
#include "GraphicsCommandProcessor.h"

namespace TesselGraphics
{

bool GraphicsCommandProcessor::process_clear(const char *args)
{
    const char *p = args;
    VirtualDisplay *d = getDisplay(p, nullptr);
    if (d == nullptr) {
        error("display not found");
        return true;
    }
    Pixel color(0); // a missing or unknown colour clears to transparent
    getColor(p, color);
    d->fill(color);
    return true;
}

bool GraphicsCommandProcessor::process_pixel(const char *args)
{
    const char *p = args;
    VirtualDisplay *d = getDisplay(p, nullptr);
    if (d == nullptr) {
        error("display not found");
        return true;
    }
    long x = 0, y = 0;
    Pixel fg;
    if (!getInt(p, x)) {
        error("expected int x!");
        return true;
    }
    if (!getInt(p, y)) {
        error("expected int y!");
        return true;
    }
    if (!getColor(p, fg)) {
        error("expected color fg!");
        return true;
    }
    d->setPixel(x, y, fg);
    return true;
}

bool GraphicsCommandProcessor::process_rect(const char *args)
{
    const char *p = args;
    VirtualDisplay *d = getDisplay(p, nullptr);
    if (d == nullptr) {
        error("display not found");
        return true;
    }
    long x = 0, y = 0, w = 0, h = 0;
    Pixel fg, fill;
    if (!getInt(p, x)) {
        error("expected int x!");
        return true;
    }
    if (!getInt(p, y)) {
        error("expected int y!");
        return true;
    }
    if (!getInt(p, w)) {
        error("expected int w!");
        return true;
    }
    if (!getInt(p, h)) {
        error("expected int h!");
        return true;
    }
    if (!getColor(p, fg)) {
        error("expected color fg!");
        return true;
    }
    const Size size{int32_t(w), int32_t(h)};
    if (getColor(p, fill))
        d->drawAt(Position(int32_t(x), int32_t(y)), Rectangle(size, fg, fill));
    else
        d->drawAt(Position(int32_t(x), int32_t(y)), Rectangle(size, fg));
    return true;
}

bool GraphicsCommandProcessor::process_line(const char *args)
{
    const char *p = args;
    VirtualDisplay *d = getDisplay(p, nullptr);
    if (d == nullptr) {
        error("display not found");
        return true;
    }
    long c[4] = {};
    static const char *const kNames[4] = {"x1", "y1", "x2", "y2"};
    for (int i = 0; i < 4; ++i)
        if (!getInt(p, c[i])) {
            error("expected int %s!", kNames[i]);
            return true;
        }
    Pixel fg;
    if (!getColor(p, fg)) {
        error("expected color fg!");
        return true;
    }
    d->draw(
        Line(Position(int32_t(c[0]), int32_t(c[1])), Position(int32_t(c[2]), int32_t(c[3])), fg));
    return true;
}

bool GraphicsCommandProcessor::process_color(const char *args)
{
    const char *p = args;
    Pixel clr;
    if (!getColor(p, clr)) {
        error("expected color clr!");
        return true;
    }
    SimpleString name;
    if (!getString(p, name)) {
        error("expected string name!");
        return true;
    }
    m_colorDict.Set(name, clr); // an empty name is not stored
    return true;
}

} // namespace TesselGraphics
