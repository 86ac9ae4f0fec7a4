// Core of the graphics interpreter: construction with the command and colour
// tables, dispatch, the argument scanners and the error channel.
#include "GraphicsCommandProcessor.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>

namespace TesselGraphics
{

namespace
{

struct CommandEntry {
    const char *word;
    GraphicsCommandProcessor::MemberFn fn;
};

struct ColorEntry {
    const char *name;
    unsigned char a, r, g, b;
};

const ColorEntry kPredefinedColors[] = {
    {"red", 255, 128, 0, 0},       {"green", 255, 0, 128, 0}, {"blue", 255, 0, 0, 128},
    {"white", 255, 255, 255, 255}, {"black", 255, 0, 0, 0},   {"gray", 255, 128, 128, 128},
    {"transparent", 0, 0, 0, 0},
};

bool isSpace(char ch)
{
    return isspace(static_cast<unsigned char>(ch)) != 0;
}

bool isDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

void skipSpace(const char *&p)
{
    while (*p && isSpace(*p))
        ++p;
}

} // namespace

GraphicsCommandProcessor::GraphicsCommandProcessor(VirtualDisplay **disp, unsigned displayCount,
                                                   IIntercomHardware *hw)
    : m_cmdDict(true), m_disp(disp), m_displayCount(disp ? displayCount : 0), m_vdispMap(true),
      m_colorDict(false), m_fontDict(false), m_lastFont(nullptr), m_shapeDict(false),
      m_bmpDict(true), m_hw(hw), ttfFonts{}, m_out(stdout)
{
    using G = GraphicsCommandProcessor;
    static const CommandEntry kCommands[] = {
        {"info", &G::process_info},       {"clear", &G::process_clear},
        {"pixel", &G::process_pixel},     {"rect", &G::process_rect},
        {"line", &G::process_line},       {"font", &G::process_font},
        {"text", &G::process_text},       {"ctext", &G::process_ctext},
        {"rtext", &G::process_rtext},     {"ufont", &G::process_ufont},
        {"utext", &G::process_utext},     {"shape", &G::process_shape},
        {"shaped", &G::process_shaped},   {"bmp", &G::process_bmp},
        {"bmpa", &G::process_bmpa},       {"bmpt", &G::process_bmpt},
        {"bmpdraw", &G::process_bmpdraw}, {"bmpdel", &G::process_bmpdel},
        {"vdisp", &G::process_vdisp},     {"vdispd", &G::process_vdispd},
        {"color", &G::process_color},     {"copy", &G::process_copy},
        {"flush", &G::process_flush},     {"set", &G::process_set},
        {"quit", &G::process_quit},
    };
    for (const CommandEntry &c : kCommands)
        m_cmdDict.Set(c.word, c.fn);
    registerBuiltinFonts();
    for (const ColorEntry &c : kPredefinedColors)
        m_colorDict.Set(c.name, Pixel(c.r, c.g, c.b, c.a));
}

GraphicsCommandProcessor::~GraphicsCommandProcessor()
{
    releaseFontCaches();
    releaseImageCaches();
    m_vdispMap.DeleteContents();
}

bool GraphicsCommandProcessor::processCommand(const char *cmd)
{
    if (cmd == nullptr)
        return true;
    const char *p = cmd;
    SimpleString word;
    if (!getString(p, word))
        return true;
    MemberFn fn = nullptr;
    if (!m_cmdDict.Find(word, fn, true, true) || fn == nullptr) {
        error("command '%s' was not recognized, ignored", word.c_str());
        return true;
    }
    return (this->*fn)(p);
}

bool GraphicsCommandProcessor::isEnd(const char *&p)
{
    skipSpace(p);
    return *p == 0;
}

// An optional '-' and decimal digits. Values beyond 32 bits saturate at the
// 32-bit limits instead of wrapping, so 4294967296 can never read as 0.
bool GraphicsCommandProcessor::getInt(const char *&p, long &n)
{
    skipSpace(p);
    bool negative = false;
    bool any = false;
    if (*p == '-') {
        negative = true;
        any = true;
        ++p;
    }
    int64_t value = 0;
    for (; isDigit(*p); ++p) {
        any = true;
        if (value <= int64_t(INT32_MAX) + 1)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    n = any ? long(value) : 0;
    return any;
}

int GraphicsCommandProcessor::getHexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

unsigned char GraphicsCommandProcessor::makeByte(int hi, int lo)
{
    return static_cast<unsigned char>(hi << 4 | lo);
}

// p is on the 'x' of a \x escape; reads the two hex digits after it.
bool GraphicsCommandProcessor::parseHexChar(const char *&p, char &out)
{
    int hi = getHexValue(p[1]);
    if (hi < 0)
        return false;
    int lo = getHexValue(p[2]);
    if (lo < 0)
        return false;
    out = static_cast<char>(makeByte(hi, lo));
    p += 3;
    return true;
}

bool GraphicsCommandProcessor::getString(const char *&p, SimpleString &str)
{
    str.Empty();
    skipSpace(p);
    if (*p == 0)
        return false;
    char quote = *p;
    if (quote != '\'' && quote != '"') {
        const char *start = p;
        while (*p && !isSpace(*p))
            ++p;
        str.Set(start, unsigned(p - start));
        return true;
    }
    const char *s = p + 1;
    while (*s && *s != quote) {
        if (*s != '\\') {
            str.Append(*s++);
            continue;
        }
        ++s;
        if (*s == 0)
            return false; // a lone backslash at the end of the line
        if (*s == 'x') {
            char ch;
            if (!parseHexChar(s, ch))
                return false;
            str.Append(ch);
            continue;
        }
        str.Append(*s++);
    }
    if (*s != quote)
        return false; // no closing quote
    p = s + 1;
    return true;
}

bool GraphicsCommandProcessor::getColor(const char *&p, Pixel &clr) const
{
    skipSpace(p);
    if (*p == '(') {
        const char *s = p + 1;
        long c[3];
        for (int i = 0; i < 3; ++i) {
            if (!getInt(s, c[i]) || c[i] < 0 || c[i] > 255)
                return false;
            skipSpace(s);
            if (*s != (i < 2 ? ',' : ')'))
                return false;
            ++s;
        }
        clr = Pixel(static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                    static_cast<unsigned char>(c[2]), 255);
        p = s;
        return true;
    }
    if (*p == '#') {
        int d[8];
        int n = 0;
        while (n < 8 && (d[n] = getHexValue(p[1 + n])) >= 0)
            ++n;
        switch (n) {
        case 3:
            clr = Pixel(static_cast<unsigned char>(d[0]), static_cast<unsigned char>(d[1]),
                        static_cast<unsigned char>(d[2]), 255);
            break;
        case 4:
            clr = Pixel(static_cast<unsigned char>(d[1]), static_cast<unsigned char>(d[2]),
                        static_cast<unsigned char>(d[3]), static_cast<unsigned char>(d[0]));
            break;
        case 6:
            clr = Pixel(makeByte(d[0], d[1]), makeByte(d[2], d[3]), makeByte(d[4], d[5]), 255);
            break;
        case 8:
            clr = Pixel(makeByte(d[2], d[3]), makeByte(d[4], d[5]), makeByte(d[6], d[7]),
                        makeByte(d[0], d[1]));
            break;
        default:
            return false;
        }
        p += 1 + n;
        return true;
    }
    if (isDigit(*p)) {
        // The whole 32-bit value; a number that does not fit is refused rather
        // than wrapped into some other colour.
        uint64_t value = 0;
        const char *s = p;
        for (; isDigit(*s); ++s) {
            value = value * 10 + uint64_t(*s - '0');
            if (value > UINT32_MAX)
                return false;
        }
        clr = Pixel(static_cast<unsigned long>(value));
        p = s;
        return true;
    }
    const char *s = p;
    SimpleString name;
    Pixel found;
    if (!getString(s, name) || name.IsEmpty() || !m_colorDict.Find(name, found, true, true))
        return false;
    clr = found;
    p = s;
    return true;
}

VirtualDisplay *GraphicsCommandProcessor::displayByNumber(long n) const
{
    if (n < 0)
        return nullptr;
    if (static_cast<unsigned long>(n) < m_displayCount)
        return m_disp[n];
    char key[24];
    snprintf(key, sizeof key, "%ld", n);
    VirtualDisplay *d = nullptr;
    return m_vdispMap.Find(key, d) ? d : nullptr;
}

VirtualDisplay *GraphicsCommandProcessor::getDisplay(const char *&p, long *pn) const
{
    long n = 0;
    bool read = getInt(p, n);
    if (pn)
        *pn = n;
    return read ? displayByNumber(n) : nullptr;
}

void GraphicsCommandProcessor::error(const char *fmt, ...) const
{
    SimpleString msg;
    va_list args;
    va_start(args, fmt);
    msg.FormatArgs(args, fmt);
    va_end(args);
    // Quotes and backslashes go out as they are; control characters would break
    // the line protocol (a line feed could forge an event line), so they are escaped.
    SimpleString safe;
    for (unsigned i = 0; i < msg.GetLength(); ++i) {
        unsigned char ch = static_cast<unsigned char>(msg[int(i)]);
        if (ch < 0x20 || ch == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", ch);
            safe.Append(hex);
        } else {
            safe.Append(char(ch));
        }
    }
    fprintf(m_out, "OnError(\"%s\")\n", safe.c_str());
    fflush(m_out);
}

void GraphicsCommandProcessor::printLine(const char *fmt, ...) const
{
    va_list args;
    va_start(args, fmt);
    vfprintf(m_out, fmt, args);
    va_end(args);
    fflush(m_out);
}

} // namespace TesselGraphics
