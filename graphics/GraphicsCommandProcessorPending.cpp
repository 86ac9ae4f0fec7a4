// Command families that are not part of this build yet. Each handler answers
// with an OnError line naming its command; the family's own source file
// replaces its entries here as it lands.
#include "GraphicsCommandProcessor.h"

namespace TesselGraphics
{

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

} // namespace TesselGraphics
