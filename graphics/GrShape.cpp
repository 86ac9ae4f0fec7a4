#include "GrShape.h"

#include "RegularFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace TesselGraphics
{

namespace
{

// The rows [y0, y1) and columns [x0, x1) of a w x h area at (x, y) that lie in
// the buffer, relative to the area's corner.
struct Visible {
    int64_t x0, x1, y0, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Visible visiblePart(const DisplayBuffer &vdb, int64_t x, int64_t y, int64_t w, int64_t h)
{
    return {std::max<int64_t>(0, -x), std::min<int64_t>(w, vdb.width() - x),
            std::max<int64_t>(0, -y), std::min<int64_t>(h, vdb.height() - y)};
}

// floor((a * b + c) / d) for unsigned operands whose product may exceed 64 bits.
uint64_t mulAddDiv(uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
#ifdef __SIZEOF_INT128__
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b + c) / d);
#else
    // 32-bit targets: 128-bit product in two halves, then long division by bits.
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    uint64_t lo = (ll & 0xFFFFFFFFu) | (mid << 32);
    uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    lo += c;
    hi += lo < c;
    uint64_t q = 0, r = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t top = r >> 63;
        r = r << 1 | ((bit >= 64 ? hi >> (bit - 64) : lo >> bit) & 1);
        q <<= 1;
        if (top || r >= d) {
            r -= d;
            q |= 1;
        }
    }
    return q;
#endif
}

// Bresenham along the major axis: n steps from (major0, minor0), major step
// sMaj, minor step sMin, with aMaj = 2|d major| > 0 and aMin = 2|d minor| <= aMaj.
// Only the steps whose major coordinate lies inside [0, majorLimit) are
// visited; the position and error term of the first of them are computed
// directly, so a line from far outside costs what its visible part costs.
template <typename Plot>
void bresenham(int64_t major0, int64_t minor0, int64_t n, int sMaj, int sMin, int64_t aMaj,
               int64_t aMin, int64_t majorLimit, Plot plot)
{
    const int64_t d0 = aMin - aMaj / 2;
    // Steps i with 0 <= major0 + i * sMaj < majorLimit.
    int64_t first = sMaj > 0 ? -major0 : major0 - majorLimit + 1;
    int64_t last = sMaj > 0 ? majorLimit - major0 : major0 + 1;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, n);
    if (first >= last)
        return;
    // After i steps the minor axis moved m(i) = floor((d0 + aMaj + (i - 1) * aMin) / aMaj)
    // times (the error term stays within [aMin - aMaj, aMin)); d0 + aMaj > 0.
    int64_t m = 0;
    if (first > 0)
        m = static_cast<int64_t>(
            mulAddDiv(static_cast<uint64_t>(first - 1), static_cast<uint64_t>(aMin),
                      static_cast<uint64_t>(d0 + aMaj), static_cast<uint64_t>(aMaj)));
    // d(first) = d0 + first * aMin - m * aMaj lies in [aMin - aMaj, aMin): the
    // products may exceed 64 bits, but their difference is exact modulo 2^64.
    const int64_t d = static_cast<int64_t>(
        static_cast<uint64_t>(d0) + static_cast<uint64_t>(first) * static_cast<uint64_t>(aMin) -
        static_cast<uint64_t>(m) * static_cast<uint64_t>(aMaj));
    int64_t major = major0 + first * sMaj;
    int64_t minor = minor0 + m * sMin;
    int64_t err = d;
    for (int64_t i = first; i < last; ++i) {
        plot(major, minor);
        major += sMaj;
        if (err >= 0) {
            minor += sMin;
            err -= aMaj;
        }
        err += aMin;
    }
}

} // namespace

Rectangle::Rectangle(const Size &size_, Pixel borderColor_)
    : size(size_), borderColor(borderColor_), fillColor(0), fillRectangle(false)
{
}

Rectangle::Rectangle(const Size &size_, Pixel borderColor_, Pixel fillColor_)
    : size(size_), borderColor(borderColor_), fillColor(fillColor_), fillRectangle(true)
{
}

void Rectangle::draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const
{
    const Position &p = overridePosition ? p2 : p1;
    const int64_t left = p.x, top = p.y;
    const int64_t right = left + size.w - 1, bottom = top + size.h - 1;
    if (right > left) {
        vdb.fillArea(left, top, right - left, 1, borderColor);
        vdb.fillArea(left, bottom, right - left, 1, borderColor);
    }
    if (bottom > top) {
        vdb.fillArea(left, top, 1, bottom - top, borderColor);
        vdb.fillArea(right, top, 1, bottom - top, borderColor);
    }
    vdb.plot(right, bottom, borderColor);
    if (fillRectangle && size.h >= 3 && size.w >= 3)
        vdb.fillArea(left + 1, top + 1, size.w - 2, size.h - 2, fillColor);
}

Line::Line(const Position &p1, const Position &p2, Pixel color_) : pp1(p1), pp2(p2), color(color_)
{
}

void Line::draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const
{
    int64_t x1 = pp1.x, y1 = pp1.y, x2 = pp2.x, y2 = pp2.y;
    if (overridePosition) { // the segment moved so that it starts at p2
        x2 = x2 - x1 + p2.x;
        y2 = y2 - y1 + p2.y;
        x1 = p2.x;
        y1 = p2.y;
    }
    const int64_t dx = x2 - x1, dy = y2 - y1;
    const int64_t ax = 2 * (dx < 0 ? -dx : dx), ay = 2 * (dy < 0 ? -dy : dy);
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    if (ax > ay) {
        bresenham(x1, y1, ax / 2, sx, sy, ax, ay, vdb.width(),
                  [&](int64_t x, int64_t y) { vdb.plot(x, y, color); });
    } else if (y1 != y2) {
        bresenham(y1, x1, ay / 2, sy, sx, ay, ax, vdb.height(),
                  [&](int64_t y, int64_t x) { vdb.plot(x, y, color); });
    }
}

Shape::Shape(const Position &p, const Size &s, const unsigned char *data_) : sz(s), p1(p)
{
    dataConst = data_;
}

Shape::~Shape()
{
    deleteData();
}

void Shape::deleteData()
{
    if (ownsData)
        delete[] data;
    ownsData = false;
    dataConst = nullptr;
    sz = Size(0, 0);
}

bool Shape::loadFromFile(const char *filename)
{
    deleteData();
    uint64_t length = 0;
    FILE *f = regularFileOpen(filename, &length);
    if (f == nullptr)
        return false;
    unsigned char header[8];
    if (fread(header, 1, sizeof header, f) != sizeof header || memcmp(header, "SHPE", 4) != 0) {
        fclose(f);
        return false;
    }
    const int32_t w = header[4] | header[5] << 8;
    const int32_t h = header[6] | header[7] << 8;
    // The mask size comes from the file: refuse it before allocating unless
    // the file really holds that many bytes.
    const uint64_t bytes = uint64_t(w) * uint64_t(h);
    if (length < sizeof header || bytes > length - sizeof header || bytes > SIZE_MAX) {
        fclose(f);
        return false;
    }
    unsigned char *mask = nullptr;
    if (bytes > 0) {
        mask = new (std::nothrow) unsigned char[static_cast<size_t>(bytes)];
        if (mask == nullptr || fread(mask, 1, static_cast<size_t>(bytes), f) != bytes) {
            delete[] mask;
            fclose(f);
            return false;
        }
    }
    fclose(f);
    data = mask;
    ownsData = mask != nullptr;
    sz = Size(w, h);
    return true;
}

bool Shape::saveToFile(const char *filename) const
{
    if ((sz.w == 0 && sz.h == 0) || sz.w < 0 || sz.h < 0 || sz.w > 0xFFFF || sz.h > 0xFFFF)
        return false;
    FILE *f = fopen(filename, "wb");
    if (f == nullptr)
        return false;
    const unsigned char header[8] = {'S',
                                     'H',
                                     'P',
                                     'E',
                                     static_cast<unsigned char>(sz.w),
                                     static_cast<unsigned char>(sz.w >> 8),
                                     static_cast<unsigned char>(sz.h),
                                     static_cast<unsigned char>(sz.h >> 8)};
    const size_t bytes = size_t(sz.w) * size_t(sz.h);
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    if (ok && bytes > 0)
        ok = dataConst != nullptr && fwrite(dataConst, 1, bytes, f) == bytes;
    return fclose(f) == 0 && ok;
}

void Shape::draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const
{
    if (sz.h < 1 || sz.w < 1 || dataConst == nullptr)
        return;
    const Position &p = overridePosition ? p2 : p1;
    const Visible v = visiblePart(vdb, p.x, p.y, sz.w, sz.h);
    if (v.empty())
        return;
    for (int64_t r = v.y0; r < v.y1; ++r) {
        const unsigned char *row = dataConst + size_t(r) * size_t(sz.w);
        for (int64_t c = v.x0; c < v.x1; ++c)
            if (row[c] != 0)
                vdb.plot(p.x + c, p.y + r, fg);
    }
}

} // namespace TesselGraphics
