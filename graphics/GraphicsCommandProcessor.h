// GraphicsCommandProcessor: the interpreter of panelui's graphics command
// language. One command per call: the first word names the command (found by
// unique abbreviation), the rest are its arguments, read left to right by the
// scanners below. Failures answer with an OnError line and never stop the caller.
//
// The handlers of each command family live in a source file of their own:
//   GraphicsCommandProcessor.cpp         parsing, scanners, dispatch, errors, tables
//   GraphicsCommandProcessorDisplay.cpp  info, vdisp, vdispd, copy, flush, set, quit
//   GraphicsCommandProcessorDraw.cpp     clear, pixel, rect, line, color
//   GraphicsCommandProcessorImage.cpp    shape, shaped, bmp, bmpa, bmpt, bmpdraw, bmpdel
//   GraphicsCommandProcessorText.cpp     font, text, ctext, rtext, ufont, utext
#pragma once

#include "IIntercomHardware.h"
#include "SimpleString.h"
#include "StrDict3.h"
#include "VirtualDisplay.h"

#include <cstdio>

struct font_t; // TrueType font of the text renderer (gui_fnt.h)
struct rect_t;

namespace TesselGraphics
{

class Font;
class Shape;
class Bmp;

class GraphicsCommandProcessor
{
  public:
    using MemberFn = bool (GraphicsCommandProcessor::*)(const char *);
    static constexpr int TTF_FONT_COUNT = 10;

    GraphicsCommandProcessor(VirtualDisplay **disp, unsigned displayCount, IIntercomHardware *hw);
    GraphicsCommandProcessor(const GraphicsCommandProcessor &) = delete;
    GraphicsCommandProcessor &operator=(const GraphicsCommandProcessor &) = delete;
    ~GraphicsCommandProcessor();

    // Interprets one command line. False only for `quit`; true for empty lines,
    // unknown words and every failed command (those answer with OnError).
    bool processCommand(const char *cmd);

    // Where OnError and OnDisplayInfo lines go; standard output unless changed.
    void setOutput(FILE *out) { m_out = out; }

    // Argument scanners: each skips white space first and advances p past what it read.
    static bool isEnd(const char *&p);
    static bool getInt(const char *&p, long &n);
    static bool getString(const char *&p, SimpleString &str);
    bool getColor(const char *&p, Pixel &clr) const;
    VirtualDisplay *getDisplay(const char *&p, long *pn) const;

    // Writes OnError("<message>") and flushes. Control characters of the message
    // are written as \xNN escapes so that no argument can end the line.
    void error(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));

  private:
    // Display management.
    bool process_info(const char *args);
    bool process_vdisp(const char *args);
    bool process_vdispd(const char *args);
    bool process_copy(const char *args);
    bool process_flush(const char *args);
    bool process_set(const char *args);
    bool process_quit(const char *args);
    // Drawing.
    bool process_clear(const char *args);
    bool process_pixel(const char *args);
    bool process_rect(const char *args);
    bool process_line(const char *args);
    bool process_color(const char *args);
    // Text.
    bool process_font(const char *args);
    bool process_text(const char *args);
    bool process_ctext(const char *args);
    bool process_rtext(const char *args);
    bool process_ufont(const char *args);
    bool process_utext(const char *args);
    // Images and shapes.
    bool process_shape(const char *args);
    bool process_shaped(const char *args);
    bool process_bmp(const char *args);
    bool process_bmpa(const char *args);
    bool process_bmpt(const char *args);
    bool process_bmpdraw(const char *args);
    bool process_bmpdel(const char *args);

    enum class BitmapMode { Opaque, Alpha, ColorKey };
    bool loadBitmap(const char *args, const char *word, BitmapMode mode);

    // Set-up and release of the caches of each family (constructor, destructor).
    void registerBuiltinFonts();
    void releaseFontCaches();
    void releaseImageCaches();

    // Text: the bitmap-font commands share one handler; the automatic utext
    // layout picks TrueType sizes by width.
    enum class TextAlign { Left, Center, Right };
    bool drawBitmapText(const char *args, TextAlign align);
    font_t *getFontForWidth(const char *txt, int maxW, int &fontIdx, int startIdx) const;
    static bool substringByWidth(font_t *f, SimpleString &txt, int width);
    void renderTrueType(VirtualDisplay &d, const rect_t *rect, font_t *font, const char *txt,
                        Pixel fg, unsigned flags);
    void layoutTrueType(VirtualDisplay &d, SimpleString &txt, Pixel fg);

    VirtualDisplay *displayByNumber(long n) const;
    void printLine(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
    static int getHexValue(char ch);
    static unsigned char makeByte(int hi, int lo);
    static bool parseHexChar(const char *&p, char &out);

    StrDict3<MemberFn> m_cmdDict;
    VirtualDisplay **m_disp;
    unsigned m_displayCount;
    StrDict3<VirtualDisplay *> m_vdispMap;
    StrDict3<Pixel> m_colorDict;
    StrDict3<Font *> m_fontDict;
    Font *m_lastFont;
    StrDict3<Shape *> m_shapeDict;
    StrDict3<Bmp *> m_bmpDict;
    IIntercomHardware *m_hw;
    font_t *ttfFonts[TTF_FONT_COUNT];
    FILE *m_out;
};

} // namespace TesselGraphics
