#include "GrBmp.h"

#include <algorithm>

namespace TesselGraphics
{

Bmp::~Bmp()
{
    release();
}

void Bmp::release()
{
    BMP_Free(bmp);
    bmp = nullptr;
}

bool Bmp::loadFromFile(const char *filename, bool useAlphaChannel)
{
    release();
    bmp = BMP_ReadFile(filename);
    if (bmp == nullptr)
        return false;
    if (!useAlphaChannel) {
        th = ETH_NO_TRANSPARENCY;
        return true;
    }
    if (BMP_GetDepth(bmp) == 32) {
        th = ETH_USE_ALPHA;
        return true;
    }
    release();
    return false;
}

bool Bmp::loadFromFileWithTransparentColor(const char *filename, Pixel color)
{
    if (!loadFromFile(filename, false))
        return false;
    th = ETH_USE_COLOR;
    transparentColor = color;
    return true;
}

void Bmp::draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const
{
    if (bmp == nullptr)
        return;
    const Position &p = overridePosition ? p2 : p1;
    const int64_t w = BMP_GetWidth(bmp), h = BMP_GetHeight(bmp);
    // Only the image pixels that land inside the buffer are visited.
    const int64_t x0 = std::max<int64_t>(0, -int64_t(p.x));
    const int64_t x1 = std::min<int64_t>(w, vdb.width() - int64_t(p.x));
    const int64_t y0 = std::max<int64_t>(0, -int64_t(p.y));
    const int64_t y1 = std::min<int64_t>(h, vdb.height() - int64_t(p.y));
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) {
            UCHAR a = 255, r = 0, g = 0, b = 0;
            BMP_GetPixelARGB(bmp, UINT(x), UINT(y), &a, &r, &g, &b);
            const int64_t tx = p.x + x, ty = p.y + y;
            switch (th) {
            case ETH_NO_TRANSPARENCY:
                vdb.plot(tx, ty, Pixel(r, g, b, 255));
                break;
            case ETH_USE_COLOR:
                if (r != transparentColor.argb.r || g != transparentColor.argb.g ||
                    b != transparentColor.argb.b)
                    vdb.plot(tx, ty, Pixel(r, g, b, 255));
                break;
            case ETH_USE_ALPHA: {
                const Pixel d = vdb.get(unsigned(tx), unsigned(ty));
                auto mix = [a](unsigned s, unsigned t) {
                    return static_cast<unsigned char>((s * a + t * (255u - a)) / 255u);
                };
                vdb.plot(tx, ty, Pixel(mix(r, d.argb.r), mix(g, d.argb.g), mix(b, d.argb.b), 255));
                break;
            }
            }
        }
}

} // namespace TesselGraphics
