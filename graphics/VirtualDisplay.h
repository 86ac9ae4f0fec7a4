// Display surfaces of the panel graphics library: pixels, points and extents,
// the bounded DisplayBuffer view that drawables write through, and the
// VirtualDisplay that owns a pixel array, tracks changes and calls its change
// listeners when flushed.
#pragma once

#include "SimpleListDL.h"

#include <cstddef>
#include <cstdint>

namespace TesselGraphics
{

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Pixel's byte view assumes little endian");

// 32-bit ARGB; px = a<<24 | r<<16 | g<<8 | b. The value 0 (transparent) stands for
// "no colour" wherever a colour is optional.
union Pixel {
    struct ARGB {
        unsigned char b, g, r, a; // memory order
    };

    uint32_t px;
    ARGB argb;

    Pixel(unsigned long p = 0) : px(static_cast<uint32_t>(p)) {}
    Pixel(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
        : px(uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b)
    {
    }
    Pixel(const Pixel &) = default;
    Pixel &operator=(const Pixel &) = default;

    uint32_t color() const { return px; }
    bool isTransparent() const { return px == 0; }
    bool operator==(const Pixel &o) const { return px == o.px; }
    bool operator!=(const Pixel &o) const { return px != o.px; }
};
static_assert(sizeof(Pixel) == 4);

struct Position {
    int32_t x = 0;
    int32_t y = 0;

    Position() = default;
    Position(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    Position operator+(const Position &o) const { return Position(x + o.x, y + o.y); }
    Position operator-(const Position &o) const { return Position(x - o.x, y - o.y); }
    bool isZero() const { return x == 0 && y == 0; }
};

struct Size {
    int32_t w = 0;
    int32_t h = 0;

    Size() = default;
    Size(int32_t w_, int32_t h_) : w(w_), h(h_) {}
    int32_t width() const { return w; }
    int32_t height() const { return h; }
    int64_t area() const { return int64_t(w) * h; }
    bool isZero() const { return w == 0 && h == 0; }
    bool isInside(const Position &p) const { return p.x >= 0 && p.y >= 0 && p.x < w && p.y < h; }
    // p with x clamped into [0, w - 1] and y into [0, h - 1].
    Position clip(const Position &p) const;
};

// A bounded view of a row-major pixel array. Every write is checked against the
// width and the height separately: a point left or right of the buffer is dropped
// rather than landing on the neighbouring row, and coordinates far outside can
// never wrap back into it.
class DisplayBuffer
{
  public:
    DisplayBuffer(Pixel *vdb_, const Size &size_);

    void set(unsigned x, unsigned y, Pixel p)
    {
        if (x < uint32_t(size.w) && y < uint32_t(size.h))
            vdb[size_t(y) * uint32_t(size.w) + x] = p;
    }
    void set(const Position &p, Pixel px) { set(unsigned(p.x), unsigned(p.y), px); }
    Pixel get(unsigned x, unsigned y) const
    {
        if (x < uint32_t(size.w) && y < uint32_t(size.h))
            return vdb[size_t(y) * uint32_t(size.w) + x];
        return Pixel(0);
    }
    Pixel get(const Position &p) const { return get(unsigned(p.x), unsigned(p.y)); }

    // The same check for coordinates computed in 64 bits (corners of large extents).
    void plot(int64_t x, int64_t y, Pixel p)
    {
        if (x >= 0 && y >= 0 && x < size.w && y < size.h)
            vdb[size_t(y) * uint32_t(size.w) + size_t(x)] = p;
    }
    // Sets every pixel of the w x h area at (x, y) that lies inside the buffer.
    // Only the area inside is visited, so an extent of 2^31 costs what the screen costs.
    void fillArea(int64_t x, int64_t y, int64_t w, int64_t h, Pixel p);

    int32_t width() const { return size.w; }
    int32_t height() const { return size.h; }
    Pixel *getvdb() const { return vdb; }

    Pixel *vdb;
    Size size;
    unsigned length; // number of pixels, w * h
};

// Something that can be drawn into a DisplayBuffer, at its own position or, with
// overridePosition, at p2.
class Drawable
{
  public:
    virtual void draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const = 0;

  protected:
    ~Drawable() = default;
};

class VirtualDisplay
{
  public:
    using OnChangeFunction = void (*)(void *ctx);

    struct OnChangeNode {
        OnChangeNode *m_pPrev = nullptr;
        OnChangeNode *m_pNext = nullptr;
        OnChangeFunction m_f = nullptr;
        void *m_ctx = nullptr;
    };

    // Largest pixel array a display allocates (16 MiB of pixels). Larger or
    // non-positive sizes, and allocation failures, give an empty 0 x 0 display
    // whose isValid() is false.
    static constexpr int64_t MAX_PIXELS = int64_t(1) << 22;

    VirtualDisplay(long w, long h, Pixel *externalMemory = nullptr);
    VirtualDisplay(const Size &size, Pixel *externalMemory = nullptr);
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;
    virtual ~VirtualDisplay();

    // Whether a w x h display may be created at all (positive, within MAX_PIXELS);
    // the product is formed in 64 bits.
    static bool isAcceptableSize(int64_t w, int64_t h);
    bool isValid() const { return myVDB != nullptr; }

    void onChange(OnChangeFunction f, void *ctx);
    void flush(bool forceUpdate);
    bool hasChanged() const { return isChanged; }
    void setChanged() { isChanged = true; }

    int32_t width() const { return mySize.w; }
    int32_t height() const { return mySize.h; }
    const Size &size() const { return mySize; }

    Pixel *vdbuf() { return myVDB; }
    const Pixel *vdbuf() const { return myVDB; }
    Pixel *vdbuf(long x, long y) { return myVDB + y * mySize.w + x; }
    const Pixel *vdbuf(long x, long y) const { return myVDB + y * mySize.w + x; }
    Pixel *vdbufNC(int x, int y) { return myVDB + y * mySize.w + x; }
    // Pixel (x, y), or 0 outside the display.
    Pixel pixel(long x, long y) const;

    void fill(Pixel color);
    Pixel setPixel(long x, long y, Pixel fg);
    void clip(Position &p, Size &s) const;
    void copy(const Position &dstPos, const VirtualDisplay &src, const Position &srcPos,
              const Size &size);
    void copy(const VirtualDisplay &src);
    void draw(const Drawable &d);
    void drawAt(const Position &p, const Drawable &d);

  private:
    void initVdb(long w, long h, Pixel *externalMemory);

    Size mySize;
    Pixel *myVDB = nullptr;
    bool myDelvdb = false;
    bool isChanged = false;
    SimpleListDL<OnChangeNode> onChangeList;
};

} // namespace TesselGraphics
