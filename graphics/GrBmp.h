// The bitmap drawable: a BMP image drawn opaque, with a key colour, or blended
// by its alpha channel.
#pragma once

#include "VirtualDisplay.h"
#include "qdbmp.h"

namespace TesselGraphics
{

enum ETranparencyHandling {
    ETH_NO_TRANSPARENCY = 0,
    ETH_USE_ALPHA = 1,
    ETH_USE_COLOR = 2,
};

class Bmp : public Drawable
{
  public:
    Bmp() = default;
    Bmp(const Bmp &) = delete;
    Bmp &operator=(const Bmp &) = delete;
    virtual ~Bmp();

    void setPosition(const Position &p) { p1 = p; }
    ETranparencyHandling transparency() const { return th; }
    bool isLoaded() const { return bmp != nullptr; }

    // Loads the image; with useAlphaChannel only 32-bit images are accepted.
    // A failure leaves the bitmap empty.
    bool loadFromFile(const char *filename, bool useAlphaChannel);
    // Loads the image opaque except for the pixels of transparentColor (its
    // alpha is ignored).
    bool loadFromFileWithTransparentColor(const char *filename, Pixel transparentColor);
    void draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const override;

  private:
    void release();

    Position p1;
    BMP *bmp = nullptr;
    ETranparencyHandling th = ETH_NO_TRANSPARENCY;
    Pixel transparentColor;
};

} // namespace TesselGraphics
