// Text commands: font, text, ctext, rtext (bitmap fonts) and ufont, utext
// (TrueType text through gui_fnt), with the font caches they fill.
#include "BuiltinFonts.h"
#include "CommandArgs.h"
#include "GrFont.h"
#include "GrShape.h"
#include "GraphicsCommandProcessor.h"
#include "gui_fnt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace TesselGraphics
{

namespace
{

// The automatic utext layout: widths are measured against this limit, and
// each line of a two-line layout is tried from the 18-pixel size down.
constexpr int UTEXT_WIDTH_LIMIT = 103;
constexpr int UTEXT_LINE_START_INDEX = 6;
constexpr unsigned UTEXT_AUTO_FLAGS = 181; // centred both ways, line feeds, wrap, bit 128
constexpr unsigned UTEXT_FLAG = 128;

int ttfPixelSize(int index)
{
    return 30 - 2 * index;
}

int32_t clampToInt32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

void GraphicsCommandProcessor::registerBuiltinFonts()
{
    std::unique_ptr<Font> mono(new (std::nothrow) Font(F9x5m));
    std::unique_ptr<Font> prop(new (std::nothrow) Font(F9x5p));
    if (mono != nullptr && m_fontDict.Set("F9x5m", mono.get()))
        mono.release(); // the cache owns it now
    if (prop != nullptr && m_fontDict.Set("F9x5p", prop.get()))
        m_lastFont = prop.release();
}

void GraphicsCommandProcessor::releaseFontCaches()
{
    m_fontDict.DeleteContents();
    m_lastFont = nullptr;
    for (font_t *&f : ttfFonts) {
        Fnt_CloseFont(f);
        f = nullptr;
    }
}

bool GraphicsCommandProcessor::process_font(const char *args)
{
    const char *p = args;
    if (readDisplayArg(*this, p) == nullptr)
        return true; // fonts are global; the display is only checked
    SimpleString name;
    if (!readFileNameArg(*this, p, name, "fname"))
        return true;
    Font *font = nullptr;
    if (m_fontDict.Find(name, font, true, true) && font != nullptr) {
        m_lastFont = font;
        return true;
    }
    // The empty name is never found nor stored: a font loaded under it would
    // have no owner, so it is refused like a missing file.
    SimpleString file(name);
    file.Append(".fnt");
    std::unique_ptr<Font> loaded(new (std::nothrow) Font());
    if (loaded == nullptr || !loaded->loadFromFile(file) || !m_fontDict.Set(name, loaded.get())) {
        error("font file %s not found", file.c_str());
        return true;
    }
    m_lastFont = loaded.release(); // the cache owns it now
    return true;
}

bool GraphicsCommandProcessor::process_text(const char *args)
{
    return drawBitmapText(args, TextAlign::Left);
}

bool GraphicsCommandProcessor::process_ctext(const char *args)
{
    return drawBitmapText(args, TextAlign::Center);
}

bool GraphicsCommandProcessor::process_rtext(const char *args)
{
    return drawBitmapText(args, TextAlign::Right);
}

bool GraphicsCommandProcessor::drawBitmapText(const char *args, TextAlign align)
{
    if (m_lastFont == nullptr) {
        error("text, no font selected, command ignored");
        return true;
    }
    const char *p = args;
    VirtualDisplay *d = readDisplayArg(*this, p);
    long x = 0, y = 0;
    if (d == nullptr || !readIntArgs(*this, p, {{"x", &x}, {"y", &y}}))
        return true;
    SimpleString txt;
    if (!getString(p, txt)) {
        error("expected string txt!");
        return true;
    }
    Pixel fg, bg(0);
    if (!getColor(p, fg)) {
        error("expected color fg!");
        return true;
    }
    const bool haveBg = getColor(p, bg);
    const Font &font = *m_lastFont;
    // w includes the spacing after the last glyph, so right-aligned text
    // leaves the display's last column free.
    const int64_t w = font.textLength(txt, 1);
    int64_t left = x;
    if (align == TextAlign::Center)
        left = x + (d->width() - w) / 2;
    else if (align == TextAlign::Right)
        left = x + d->width() - w;
    const Position at(clampToInt32(left), int32_t(y));
    if (align == TextAlign::Left && haveBg && w > 0) {
        Rectangle box(Size(clampToInt32(w), font.charHeight()), bg, bg);
        d->drawAt(at, box);
    }
    d->drawAt(at, Text(txt, fg, bg, font, EORIENT_HORIZONTAL, 1));
    return true;
}

bool GraphicsCommandProcessor::process_ufont(const char *args)
{
    const char *p = args;
    SimpleString name;
    // A name holding a NUL names no file: the sizes are only unloaded.
    const bool loadable = getString(p, name) && !name.IsEmpty() && !holdsNul(name);
    for (int i = 0; i < TTF_FONT_COUNT; ++i) {
        Fnt_CloseFont(ttfFonts[i]);
        ttfFonts[i] = nullptr;
        if (!loadable)
            continue;
        SimpleString key;
        key.Format("ft:%s:%dpx", name.c_str(), ttfPixelSize(i));
        ttfFonts[i] = Fnt_Get(key);
    }
    return true;
}

bool GraphicsCommandProcessor::process_utext(const char *args)
{
    if (ttfFonts[0] == nullptr) {
        error("utext, no font selected, command ignored. Use ufont to select ttf font");
        return true;
    }
    const char *p = args;
    VirtualDisplay *d = readDisplayArg(*this, p);
    if (d == nullptr)
        return true;
    SimpleString txt;
    if (!getString(p, txt)) {
        error("expected string txt!");
        return true;
    }
    Pixel fg;
    if (!getColor(p, fg)) {
        error("expected color fg!");
        return true;
    }
    long index = 0;
    if (!getInt(p, index)) {
        layoutTrueType(*d, txt, fg);
        return true;
    }
    long x = 0, y = 0, alignment = 0;
    if (getInt(p, x) && getInt(p, y))
        getInt(p, alignment);
    if (index < 0 || index >= TTF_FONT_COUNT || ttfFonts[index] == nullptr) {
        error("utext, no font at specified font index");
        return true;
    }
    const int64_t width = int64_t(d->width()) - x, height = int64_t(d->height()) - y;
    if (width <= 0)
        return true;
    const rect_t rect = {int(x), int(y), clampToInt32(width), clampToInt32(height)};
    substringByWidth(ttfFonts[index], txt, rect.w);
    renderTrueType(*d, &rect, ttfFonts[index], txt, fg, unsigned(alignment) | UTEXT_FLAG);
    return true;
}

// One line in the largest size that fits, or two lines (split at the first
// space) when that allows a larger size.
void GraphicsCommandProcessor::layoutTrueType(VirtualDisplay &d, SimpleString &txt, Pixel fg)
{
    int index = 0;
    font_t *font = getFontForWidth(txt, UTEXT_WIDTH_LIMIT, index, 0);
    const char *space = strchr(txt, ' ');
    if (space == nullptr) {
        substringByWidth(font, txt, UTEXT_WIDTH_LIMIT);
        renderTrueType(d, nullptr, font, txt, fg, UTEXT_AUTO_FLAGS);
        return;
    }
    SimpleString line1(txt.c_str(), unsigned(space - txt.c_str())), line2(space + 1);
    int i1 = 0, i2 = 0;
    getFontForWidth(line1, UTEXT_WIDTH_LIMIT, i1, UTEXT_LINE_START_INDEX);
    getFontForWidth(line2, UTEXT_WIDTH_LIMIT, i2, UTEXT_LINE_START_INDEX);
    if (i1 >= index && i2 >= index) { // two lines would not be larger
        renderTrueType(d, nullptr, font, txt, fg, UTEXT_AUTO_FLAGS);
        return;
    }
    const int chosen = std::max(i1, i2);
    font = ttfFonts[chosen];
    SimpleString &longer = i1 <= i2 ? line2 : line1;
    if (substringByWidth(font, longer, UTEXT_WIDTH_LIMIT)) {
        txt = line1;
        txt.Append('\n');
        txt.Append(line2);
    }
    renderTrueType(d, nullptr, font, txt, fg, UTEXT_AUTO_FLAGS);
}

font_t *GraphicsCommandProcessor::getFontForWidth(const char *txt, int maxW, int &fontIdx,
                                                  int startIdx) const
{
    if (startIdx > TTF_FONT_COUNT - 1)
        return nullptr;
    for (int idx = std::max(0, startIdx); idx < TTF_FONT_COUNT; ++idx) {
        fontIdx = idx;
        if (Fnt_MeasureText(ttfFonts[idx], txt, nullptr) < maxW)
            return ttfFonts[idx];
    }
    fontIdx = TTF_FONT_COUNT - 1;
    return ttfFonts[TTF_FONT_COUNT - 1];
}

// Cuts txt to what measures at most width, whole characters only; true when
// anything was removed.
bool GraphicsCommandProcessor::substringByWidth(font_t *f, SimpleString &txt, int width)
{
    if (Fnt_MeasureText(f, txt, nullptr) <= width)
        return false;
    txt = txt.Left(Fnt_FitText(f, txt, width));
    return true;
}

void GraphicsCommandProcessor::renderTrueType(VirtualDisplay &d, const rect_t *rect, font_t *font,
                                              const char *txt, Pixel fg, unsigned flags)
{
    if (font == nullptr)
        return;
    image_t img = {};
    img.w = d.width();
    img.h = d.height();
    img.stride = 4 * d.width();
    img.data = reinterpret_cast<byte *>(d.vdbuf());
    Fnt_RenderText(&img, rect, font, txt, fg.color() & 0x00FFFFFFu, 0, flags);
    d.setChanged();
}

} // namespace TesselGraphics
