// The drawables built from geometry: rectangles, lines and shapes (one-colour
// masks loaded from ".shp" files). Everything is written through a
// DisplayBuffer, and only the area of a drawable that meets the buffer is
// visited, so huge coordinates cost no more than the screen.
#pragma once

#include "VirtualDisplay.h"

namespace TesselGraphics
{

class Rectangle : public Drawable
{
  public:
    Rectangle(const Size &size, Pixel borderColor);
    Rectangle(const Size &size, Pixel borderColor, Pixel fillColor);
    void setPosition(const Position &p) { p1 = p; }
    void draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const override;

  private:
    Position p1;
    Size size;
    Pixel borderColor;
    Pixel fillColor;
    bool fillRectangle;
};

// A segment drawn with integer Bresenham from pp1 towards pp2, without pp2.
class Line : public Drawable
{
  public:
    Line(const Position &p1, const Position &p2, Pixel color);
    void draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const override;

  private:
    Position pp1, pp2;
    Pixel color;
};

// A w x h mask, one byte per pixel row by row from the top; non-zero bytes are
// drawn in fg, zero bytes leave the display alone.
//
// Shape file: "SHPE", width and height (16 bits each, little-endian), then the
// mask; bytes after the mask are ignored.
class Shape : public Drawable
{
  public:
    Shape() = default;
    Shape(const Position &p, const Size &s, const unsigned char *data);
    Shape(const Shape &) = delete;
    Shape &operator=(const Shape &) = delete;
    virtual ~Shape();

    Shape &setFg(Pixel p)
    {
        fg = p;
        return *this;
    }
    Shape &setBg(Pixel p)
    {
        bg = p;
        return *this;
    }
    void setPosition(const Position &p) { p1 = p; }
    const Size &size() const { return sz; }
    Pixel getFg() const { return fg; }
    Pixel getBg() const { return bg; }
    const unsigned char *mask() const { return dataConst; }

    // Frees an owned mask and makes the shape 0 x 0.
    void deleteData();
    bool loadFromFile(const char *filename);
    bool saveToFile(const char *filename) const;
    void draw(bool overridePosition, const Position &p2, DisplayBuffer &vdb) const override;

  private:
    Size sz;
    Pixel fg, bg;
    Position p1;
    union {
        unsigned char *data;
        const unsigned char *dataConst = nullptr;
    };
    bool ownsData = false;
};

} // namespace TesselGraphics
