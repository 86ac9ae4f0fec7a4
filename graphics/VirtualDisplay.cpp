#include "VirtualDisplay.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace TesselGraphics
{

Position Size::clip(const Position &p) const
{
    Position r = p;
    if (r.x >= w)
        r.x = w - 1;
    if (r.x < 0)
        r.x = 0;
    if (r.y >= h)
        r.y = h - 1;
    if (r.y < 0)
        r.y = 0;
    return r;
}

DisplayBuffer::DisplayBuffer(Pixel *vdb_, const Size &size_) : vdb(vdb_), size(size_), length(0)
{
    if (vdb == nullptr || size.w <= 0 || size.h <= 0)
        size = Size(0, 0);
    length = unsigned(size.area());
}

void DisplayBuffer::fillArea(int64_t x, int64_t y, int64_t w, int64_t h, Pixel p)
{
    // Extents come from 32-bit arguments, so the sums below cannot overflow 64 bits.
    int64_t x0 = std::max<int64_t>(x, 0);
    int64_t y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(x + w, size.w);
    int64_t y1 = std::min<int64_t>(y + h, size.h);
    for (int64_t row = y0; row < y1; ++row) {
        Pixel *line = vdb + size_t(row) * uint32_t(size.w);
        for (int64_t col = x0; col < x1; ++col)
            line[col] = p;
    }
}

bool VirtualDisplay::isAcceptableSize(int64_t w, int64_t h)
{
    return w > 0 && h > 0 && w <= MAX_PIXELS && h <= MAX_PIXELS && w * h <= MAX_PIXELS;
}

VirtualDisplay::VirtualDisplay(long w, long h, Pixel *externalMemory)
{
    initVdb(w, h, externalMemory);
}

VirtualDisplay::VirtualDisplay(const Size &size, Pixel *externalMemory)
{
    initVdb(size.w, size.h, externalMemory);
}

void VirtualDisplay::initVdb(long w, long h, Pixel *externalMemory)
{
    if (!isAcceptableSize(w, h))
        return;
    size_t n = size_t(w) * size_t(h);
    if (externalMemory) {
        myVDB = externalMemory;
        myDelvdb = false;
    } else {
        myVDB = new (std::nothrow) Pixel[n];
        if (myVDB == nullptr)
            return;
        myDelvdb = true;
    }
    mySize = Size(int32_t(w), int32_t(h));
    if (myDelvdb)
        std::fill(myVDB, myVDB + n, Pixel(0));
}

VirtualDisplay::~VirtualDisplay()
{
    if (myDelvdb)
        delete[] myVDB;
    myVDB = nullptr;
    onChangeList.DeleteNodes();
}

void VirtualDisplay::onChange(OnChangeFunction f, void *ctx)
{
    auto *node = new OnChangeNode;
    node->m_f = f;
    node->m_ctx = ctx;
    onChangeList.AddLast(node);
}

void VirtualDisplay::flush(bool forceUpdate)
{
    if (!forceUpdate && !isChanged)
        return;
    for (OnChangeNode *n = onChangeList.GetFirst(); n != nullptr; n = n->m_pNext)
        n->m_f(n->m_ctx);
    isChanged = false;
}

Pixel VirtualDisplay::pixel(long x, long y) const
{
    if (x < 0 || y < 0 || x >= mySize.w || y >= mySize.h)
        return Pixel(0);
    return myVDB[size_t(y) * size_t(mySize.w) + size_t(x)];
}

void VirtualDisplay::fill(Pixel color)
{
    isChanged = true;
    std::fill(myVDB, myVDB + size_t(mySize.area()), color);
}

Pixel VirtualDisplay::setPixel(long x, long y, Pixel fg)
{
    if (x < 0 || y < 0 || x >= mySize.w || y >= mySize.h)
        return Pixel(0);
    Pixel &px = myVDB[size_t(y) * size_t(mySize.w) + size_t(x)];
    Pixel old = px;
    if (old != fg) {
        px = fg;
        isChanged = true;
    }
    return old;
}

void VirtualDisplay::clip(Position &p, Size &s) const
{
    p = mySize.clip(p);
    s.w = std::min(s.w, mySize.w - p.x);
    s.h = std::min(s.h, mySize.h - p.y);
}

void VirtualDisplay::copy(const Position &dstPos, const VirtualDisplay &src, const Position &srcPos,
                          const Size &size)
{
    isChanged = true;
    if (!isValid() || !src.isValid())
        return;
    Position pos1 = dstPos;
    Position pos2 = srcPos;
    Size siz = size;
    clip(pos1, siz);
    src.clip(pos2, siz);
    if (siz.w <= 0 || siz.h <= 0)
        return;
    // Rows are moved whole with memmove, bottom-up when moving down within one
    // display, so overlapping areas move like a block instead of smearing.
    bool bottomUp = &src == this && pos1.y > pos2.y;
    for (int32_t i = 0; i < siz.h; ++i) {
        int32_t r = bottomUp ? siz.h - 1 - i : i;
        memmove(vdbuf(pos1.x, pos1.y + r), src.vdbuf(pos2.x, pos2.y + r),
                size_t(siz.w) * sizeof(Pixel));
    }
}

void VirtualDisplay::copy(const VirtualDisplay &src)
{
    copy(Position(0, 0), src, Position(0, 0), src.size());
}

void VirtualDisplay::draw(const Drawable &d)
{
    DisplayBuffer buffer(myVDB, mySize);
    isChanged = true;
    d.draw(false, Position(), buffer);
}

void VirtualDisplay::drawAt(const Position &p, const Drawable &d)
{
    DisplayBuffer buffer(myVDB, mySize);
    isChanged = true;
    d.draw(true, p, buffer);
}

} // namespace TesselGraphics
