// The bytes of a shape file: tag, little-endian width and height, one mask
// byte per pixel.
#pragma once

#include <string>

inline std::string shapeFile(int w, int h, const std::string &mask)
{
    std::string s = "SHPE";
    s += char(w & 0xFF);
    s += char(w >> 8);
    s += char(h & 0xFF);
    s += char(h >> 8);
    return s + mask;
}
