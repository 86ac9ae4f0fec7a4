// Drawing commands: clear, pixel, rect, line, color.
#include "CommandArgs.h"
#include "GrShape.h"
#include "GraphicsCommandProcessor.h"

namespace TesselGraphics
{

bool GraphicsCommandProcessor::process_clear(const char *args)
{
    const char *p = args;
    VirtualDisplay *d = readDisplayArg(*this, p);
    if (d == nullptr)
        return true;
    Pixel color(0); // a missing or unknown colour clears to transparent
    getColor(p, color);
    d->fill(color);
    return true;
}

bool GraphicsCommandProcessor::process_pixel(const char *args)
{
    const char *p = args;
    long x = 0, y = 0;
    Pixel fg;
    VirtualDisplay *d = readDisplayArg(*this, p);
    if (d == nullptr || !readIntArgs(*this, p, {{"x", &x}, {"y", &y}}))
        return true;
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
    long x = 0, y = 0, w = 0, h = 0;
    Pixel fg, fill;
    VirtualDisplay *d = readDisplayArg(*this, p);
    if (d == nullptr || !readIntArgs(*this, p, {{"x", &x}, {"y", &y}, {"w", &w}, {"h", &h}}))
        return true;
    if (!getColor(p, fg)) {
        error("expected color fg!");
        return true;
    }
    const Size size{int32_t(w), int32_t(h)};
    if (getColor(p, fill)) // without a fill colour: the outline only
        d->drawAt(Position(int32_t(x), int32_t(y)), Rectangle(size, fg, fill));
    else
        d->drawAt(Position(int32_t(x), int32_t(y)), Rectangle(size, fg));
    return true;
}

bool GraphicsCommandProcessor::process_line(const char *args)
{
    const char *p = args;
    long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Pixel fg;
    VirtualDisplay *d = readDisplayArg(*this, p);
    if (d == nullptr ||
        !readIntArgs(*this, p, {{"x1", &x1}, {"y1", &y1}, {"x2", &x2}, {"y2", &y2}}))
        return true;
    if (!getColor(p, fg)) {
        error("expected color fg!");
        return true;
    }
    d->draw(Line(Position(int32_t(x1), int32_t(y1)), Position(int32_t(x2), int32_t(y2)), fg));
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
    if (!readNameArg(*this, p, name))
        return true;
    m_colorDict.Set(name, clr); // an empty name is not stored
    return true;
}

} // namespace TesselGraphics
