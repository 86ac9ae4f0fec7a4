// Command families that are not part of this build yet. Each handler answers
// with an OnError line naming its command; the family's own source file
// replaces its entries here as it lands.
#include "GraphicsCommandProcessor.h"

namespace TesselGraphics
{

// Drawing.
bool GraphicsCommandProcessor::process_clear(const char *)
{
    return notAvailable("clear");
}
bool GraphicsCommandProcessor::process_pixel(const char *)
{
    return notAvailable("pixel");
}
bool GraphicsCommandProcessor::process_rect(const char *)
{
    return notAvailable("rect");
}
bool GraphicsCommandProcessor::process_line(const char *)
{
    return notAvailable("line");
}
bool GraphicsCommandProcessor::process_color(const char *)
{
    return notAvailable("color");
}

// Text: bitmap fonts (font, text, ctext, rtext) and TrueType text (ufont, utext).
bool GraphicsCommandProcessor::process_font(const char *)
{
    return notAvailable("font");
}
bool GraphicsCommandProcessor::process_text(const char *)
{
    return notAvailable("text");
}
bool GraphicsCommandProcessor::process_ctext(const char *)
{
    return notAvailable("ctext");
}
bool GraphicsCommandProcessor::process_rtext(const char *)
{
    return notAvailable("rtext");
}
bool GraphicsCommandProcessor::process_ufont(const char *)
{
    return notAvailable("ufont");
}
bool GraphicsCommandProcessor::process_utext(const char *)
{
    return notAvailable("utext");
}

// The built-in fonts F9x5m and F9x5p are registered here once fonts exist;
// until then there is no font and no current font.
void GraphicsCommandProcessor::registerBuiltinFonts() {}
// Deletes the fonts of m_fontDict and closes the TrueType fonts of ttfFonts.
void GraphicsCommandProcessor::releaseFontCaches() {}

// Images and shapes.
bool GraphicsCommandProcessor::process_shape(const char *)
{
    return notAvailable("shape");
}
bool GraphicsCommandProcessor::process_shaped(const char *)
{
    return notAvailable("shaped");
}
bool GraphicsCommandProcessor::process_bmp(const char *)
{
    return notAvailable("bmp");
}
bool GraphicsCommandProcessor::process_bmpa(const char *)
{
    return notAvailable("bmpa");
}
bool GraphicsCommandProcessor::process_bmpt(const char *)
{
    return notAvailable("bmpt");
}
bool GraphicsCommandProcessor::process_bmpdraw(const char *)
{
    return notAvailable("bmpdraw");
}
bool GraphicsCommandProcessor::process_bmpdel(const char *)
{
    return notAvailable("bmpdel");
}

// Deletes the shapes of m_shapeDict and the bitmaps of m_bmpDict.
void GraphicsCommandProcessor::releaseImageCaches() {}

} // namespace TesselGraphics
