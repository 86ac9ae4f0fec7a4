// The two fonts built into panelui, in font-data layout (no file header):
// F9x5m has a fixed width of 5 pixels, F9x5p proportional widths; both are 9
// rows high with two descender rows and hold a glyph for every code from 32
// to 127 (127 blank). The data is generated at build time from the glyph art
// in fonts/F9x5.glyphs.
#pragma once

#include <cstddef>

namespace TesselGraphics
{

extern const unsigned char F9x5m[];
extern const size_t F9x5m_size;
extern const unsigned char F9x5p[];
extern const size_t F9x5p_size;

} // namespace TesselGraphics
