/*
 * Implements SimpleString's storage and operations on blocks from NewBlock, each one allocation
 * holding the header, the characters and a NUL slot, with m_psz pointing past the header. Strings
 * without a block share m_empty, which is only read: mutators either do nothing there or first get
 * an owned block through NewBlock or GrowStringBy. Growth rounds every request up to the string's
 * step. Lengths are counted, so embedded NULs survive copies and appends, while comparisons,
 * MakeReverse and QuoteString stop at the first NUL.
 */
#include "SimpleString.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace TesselGraphics
{

// Shared zero-initialised record, read as length 0, capacity 0 and step 0; every string without a
// block of its own points at its m_str.
StringData SimpleString::m_empty = {};

namespace
{

// White space for trimming: TAB, LF, CR and SPACE only (VT and FF are kept).
bool isTrimSpace(char ch)
{
    return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ';
}

// A stored step of 0 stands for DEFAULT_GROW_BY, so m_empty and blocks created with step 0 still
// grow in 32-byte steps.
unsigned stepOf(unsigned cbGrowBy)
{
    return cbGrowBy ? cbGrowBy : SimpleString::DEFAULT_GROW_BY;
}

} // namespace

// Returns the character pointer, not the allocation: the header sits just before it and one byte
// past the capacity is kept for the NUL, so capacity 10 allocates header plus 11 bytes.
char *SimpleString::NewBlock(unsigned cbSize, unsigned cbGrowBy)
{
    if (cbSize > UINT32_MAX - sizeof(StringDataBase) - 1)
        throw std::bad_alloc();
    char *raw = new char[sizeof(StringDataBase) + cbSize + 1];
    auto *hdr = reinterpret_cast<StringDataBase *>(raw);
    hdr->m_cbData = 0;
    hdr->m_cbSize = cbSize;
    hdr->m_cbGrowBy = cbGrowBy;
    char *psz = raw + sizeof(StringDataBase);
    psz[0] = 0;
    return psz;
}

void SimpleString::FreeBlock(char *psz)
{
    delete[](psz - sizeof(StringDataBase));
}

SimpleString::SimpleString() : m_psz(NewBlock(0, DEFAULT_GROW_BY)) {}

// Null leaves the string on m_empty, while an empty C string still gets an owned block of capacity
// 0.
SimpleString::SimpleString(const char *pszInit) : m_psz(m_empty.m_str)
{
    if (pszInit == nullptr)
        return;
    size_t len = strlen(pszInit);
    if (len > UINT32_MAX)
        throw std::bad_alloc();
    m_psz = NewBlock(unsigned(len), DEFAULT_GROW_BY);
    memcpy(m_psz, pszInit, len);
    SetLength(unsigned(len));
}

// Copies exactly cbSize bytes, embedded NULs included; a zero size or null pointer shares m_empty.
SimpleString::SimpleString(const char *pszInit, unsigned cbSize) : m_psz(m_empty.m_str)
{
    if (cbSize == 0 || pszInit == nullptr)
        return;
    m_psz = NewBlock(cbSize, DEFAULT_GROW_BY);
    memcpy(m_psz, pszInit, cbSize);
    SetLength(cbSize);
}

// A step of ~0u makes the step equal to the initial size, so (64, ~0u) grows from 64 to 128 to
// 192.
SimpleString::SimpleString(unsigned cbInitialSize, unsigned cbGrowBy)
    : m_psz(NewBlock(cbInitialSize, cbGrowBy == ~0u ? cbInitialSize : cbGrowBy))
{
}

// The copy's capacity equals the source's length, not its capacity, and it keeps the source's
// step; an empty source gives a string on m_empty.
SimpleString::SimpleString(const SimpleString &str) : m_psz(m_empty.m_str)
{
    unsigned len = str.GetLength();
    if (len == 0)
        return;
    m_psz = NewBlock(len, str.GetData()->m_cbGrowBy);
    memcpy(m_psz, str.m_psz, len);
    SetLength(len);
}

SimpleString::SimpleString(SimpleString &&str) noexcept : m_psz(str.m_psz)
{
    str.m_psz = m_empty.m_str;
}

SimpleString::~SimpleString()
{
    if (OwnsBlock())
        FreeBlock(m_psz);
}

SimpleString &SimpleString::operator=(SimpleString &&str) noexcept
{
    char *mine = m_psz;
    m_psz = str.m_psz;
    str.m_psz = mine;
    return *this;
}

// True for any address from the first character through the terminating NUL; always false on
// m_empty.
bool SimpleString::IsInside(const char *p) const
{
    return OwnsBlock() && p >= m_psz && p <= m_psz + GetData()->m_cbData;
}

// Only ever called on an owned block: m_empty is never written.
void SimpleString::SetLength(unsigned cb)
{
    GetData()->m_cbData = cb;
    m_psz[cb] = 0;
}

// Rounds the request up to a multiple of the step and adds it to the capacity: step 32, capacity
// 10, request 5 gives 42. The characters move with their NUL, and the old block is freed only when
// owned, so on m_empty a request of 0 yields an owned capacity-0 block.
void SimpleString::GrowStringBy(unsigned cbRequestedGrowBy)
{
    StringData *old = GetData();
    uint64_t step = stepOf(old->m_cbGrowBy);
    uint64_t grow = (uint64_t(cbRequestedGrowBy) + step - 1) / step * step;
    uint64_t newSize = uint64_t(old->m_cbSize) + grow;
    if (newSize > UINT32_MAX)
        throw std::bad_alloc();
    // Allocate first: a failed allocation leaves the string unchanged.
    char *psz = NewBlock(unsigned(newSize), old->m_cbGrowBy);
    memcpy(psz, m_psz, old->m_cbData + 1);
    reinterpret_cast<StringDataBase *>(psz - sizeof(StringDataBase))->m_cbData = old->m_cbData;
    char *prev = m_psz;
    bool owned = OwnsBlock();
    m_psz = psz;
    if (owned)
        FreeBlock(prev);
}

// Negative indexes count from the end: for "abc", -1 gives 'c'; anything outside, such as -4 or 3,
// gives 0.
char SimpleString::operator[](int nIndex) const
{
    int len = int(GetLength());
    if (nIndex < 0)
        nIndex += len;
    if (nIndex < 0 || nIndex >= len)
        return 0;
    return m_psz[nIndex];
}

int SimpleString::Find(char ch) const
{
    unsigned len = GetLength();
    if (ch == 0)
        return int(len);
    const void *hit = memchr(m_psz, ch, len);
    return hit ? int(static_cast<const char *>(hit) - m_psz) : -1;
}

int SimpleString::FindRev(char ch) const
{
    unsigned len = GetLength();
    if (ch == 0)
        return int(len);
    for (unsigned i = len; i > 0; --i)
        if (m_psz[i - 1] == ch)
            return int(i - 1);
    return -1;
}

SimpleString &SimpleString::Empty()
{
    if (OwnsBlock())
        SetLength(0);
    return *this;
}

// A non-empty string just records the step; an empty one gets a fresh capacity-0 block carrying
// it, because m_empty may not be written.
void SimpleString::SetGrowBy(unsigned cbGrowBy)
{
    if (!IsEmpty()) {
        GetData()->m_cbGrowBy = cbGrowBy;
        return;
    }
    char *psz = NewBlock(0, cbGrowBy);
    if (OwnsBlock())
        FreeBlock(m_psz);
    m_psz = psz;
}

// When full, grows by one step, so a string on m_empty gets capacity 32 on its first append.
SimpleString &SimpleString::Append(char ch)
{
    if (GetLength() >= GetSize())
        GrowStringBy(stepOf(GetData()->m_cbGrowBy));
    SetLength(GetLength() + 1);
    m_psz[GetLength() - 1] = ch;
    return *this;
}

// GrowStringBy still rounds nGrowBy up to the string's step, so with step 32 a value of 1 also
// adds 32 bytes.
SimpleString &SimpleString::Append2(char ch, unsigned nGrowBy)
{
    if (GetLength() >= GetSize())
        GrowStringBy(nGrowBy ? nGrowBy : 1);
    SetLength(GetLength() + 1);
    m_psz[GetLength() - 1] = ch;
    return *this;
}

// Grows only by the shortfall. When pStr points into this string, its offset is kept across
// GrowStringBy, which frees the old block, and re-applied to the new one, so s.Append(s) works.
SimpleString &SimpleString::AppendBytes(const char *pStr, unsigned k)
{
    uint64_t newLen = uint64_t(GetLength()) + k;
    if (newLen > UINT32_MAX - sizeof(StringDataBase) - 1)
        throw std::bad_alloc();
    if (newLen > GetSize()) {
        // Text that lies inside this string is copied from its place in the new block.
        bool inside = IsInside(pStr);
        size_t offset = inside ? size_t(pStr - m_psz) : 0;
        GrowStringBy(unsigned(newLen - GetSize()));
        if (inside)
            pStr = m_psz + offset;
    }
    unsigned len = GetLength();
    memmove(m_psz + len, pStr, k);
    SetLength(unsigned(newLen));
    return *this;
}

// Null or a leading NUL appends nothing even with cbStr set; cbStr 0 means strlen, otherwise
// exactly cbStr bytes are taken.
SimpleString &SimpleString::Append(const char *pStr, unsigned cbStr)
{
    if (pStr == nullptr || pStr[0] == 0)
        return *this;
    size_t k = cbStr ? cbStr : strlen(pStr);
    if (k > UINT32_MAX)
        throw std::bad_alloc();
    return AppendBytes(pStr, unsigned(k));
}

SimpleString &SimpleString::Append(const SimpleString &str)
{
    if (str.IsEmpty())
        return *this;
    return AppendBytes(str.m_psz, str.GetLength());
}

// Digits come out least significant first and are reversed: 120 collects "021", then becomes
// "120"; the do-while makes 0 give "0".
SimpleString &SimpleString::AppendNum(unsigned long long n)
{
    SimpleString digits;
    do {
        digits.Append(char('0' + n % 10));
        n /= 10;
    } while (n != 0);
    digits.MakeReverse();
    return Append(digits);
}

SimpleString &SimpleString::Set(char ch)
{
    Empty();
    return Append(ch);
}

// Text inside this string is moved to the front, limited by its first NUL and by a smaller cbStr:
// for "hello world", Set(c_str()+6) leaves "world". Emptying first would destroy that text before
// it is read.
SimpleString &SimpleString::Set(const char *pStr, unsigned cbStr)
{
    if (pStr != nullptr && IsInside(pStr)) {
        // Text of this very string: keep it, or move the text further inside to the start.
        size_t avail = strnlen(pStr, size_t(m_psz + GetLength() - pStr));
        size_t k = cbStr && cbStr < avail ? cbStr : avail;
        memmove(m_psz, pStr, k);
        SetLength(unsigned(k));
        return *this;
    }
    Empty();
    return Append(pStr, cbStr);
}

// Self-assignment, or two strings both on m_empty, does nothing; otherwise the existing capacity
// is reused.
SimpleString &SimpleString::Set(const SimpleString &str)
{
    if (&str == this || str.m_psz == m_psz)
        return *this;
    Empty();
    return Append(str);
}

SimpleString &SimpleString::MakeUpper()
{
    for (unsigned i = 0; i < GetLength(); ++i)
        m_psz[i] = char(toupper(static_cast<unsigned char>(m_psz[i])));
    return *this;
}

SimpleString &SimpleString::MakeLower()
{
    for (unsigned i = 0; i < GetLength(); ++i)
        m_psz[i] = char(tolower(static_cast<unsigned char>(m_psz[i])));
    return *this;
}

// Uses strlen, so only the bytes before the first NUL are reversed.
SimpleString &SimpleString::MakeReverse()
{
    size_t n = strlen(m_psz);
    if (n < 2)
        return *this;
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        char t = m_psz[i];
        m_psz[i] = m_psz[j];
        m_psz[j] = t;
    }
    return *this;
}

SimpleString &SimpleString::TrimRight()
{
    while (!IsEmpty() && isTrimSpace(m_psz[GetLength() - 1]))
        SetLength(GetLength() - 1);
    return *this;
}

// Counts leading white space and shifts the rest down once; an all-space string ends empty.
SimpleString &SimpleString::TrimLeft()
{
    unsigned len = GetLength();
    unsigned n = 0;
    while (n < len && isTrimSpace(m_psz[n]))
        ++n;
    if (n == 0)
        return *this;
    memmove(m_psz, m_psz + n, len - n);
    SetLength(len - n);
    return *this;
}

SimpleString &SimpleString::Trim()
{
    TrimRight();
    return TrimLeft();
}

// Guarantees room for cbNeeded characters plus the NUL: capacity 32 and cbNeeded 40 request 8,
// rounded to 64. Since m_empty has capacity 0, the result always lies in an owned block.
char *SimpleString::GetBuffer(unsigned cbNeeded)
{
    if (cbNeeded >= GetSize())
        GrowStringBy(cbNeeded - GetSize());
    return m_psz;
}

// Negative cbData takes the length up to the first NUL within capacity, positive takes the smaller
// of cbData and that position, zero empties; "abc" with cbData 10 gives 3.
void SimpleString::ReleaseBuffer(int cbData)
{
    if (!OwnsBlock())
        return;
    unsigned cap = GetSize();
    size_t nul = strnlen(m_psz, cap);
    size_t len;
    if (cbData < 0)
        len = nul;
    else if (cbData > 0)
        len = size_t(cbData) < nul ? size_t(cbData) : nul;
    else
        len = 0;
    SetLength(unsigned(len < cap ? len : cap));
}

// A negative start counts as 0; a start at or past the end gives a string on m_empty.
SimpleString SimpleString::Mid(int nFirst) const
{
    int len = int(GetLength());
    if (nFirst < 0)
        nFirst = 0;
    if (nFirst > len)
        return SimpleString(nullptr);
    return SimpleString(m_psz + nFirst, unsigned(len - nFirst));
}

SimpleString SimpleString::Mid(int nFirst, int nCount) const
{
    int len = int(GetLength());
    if (nFirst < 0)
        nFirst = 0;
    if (nCount < 0)
        nCount = 0;
    if (nFirst > len)
        return SimpleString(nullptr);
    if (nCount > len - nFirst)
        nCount = len - nFirst;
    return SimpleString(m_psz + nFirst, unsigned(nCount));
}

SimpleString SimpleString::Left(int nCount) const
{
    int len = int(GetLength());
    if (nCount < 0)
        return SimpleString(nullptr);
    return SimpleString(m_psz, unsigned(nCount < len ? nCount : len));
}

SimpleString SimpleString::Right(int nCount) const
{
    int len = int(GetLength());
    if (nCount < 0)
        return SimpleString(nullptr);
    int n = nCount < len ? nCount : len;
    return SimpleString(m_psz + len - n, unsigned(n));
}

// Pointer equality catches self-comparison and two strings on m_empty; otherwise strcmp decides,
// ignoring bytes after an embedded NUL.
bool SimpleString::operator==(const char *psz) const
{
    if (psz == m_psz)
        return true;
    if (psz == nullptr)
        return false;
    return strcmp(m_psz, psz) == 0;
}

bool SimpleString::operator==(const SimpleString &str) const
{
    return *this == str.m_psz;
}

bool SimpleString::EqNoCase(const char *psz) const
{
    if (psz == m_psz)
        return true;
    if (psz == nullptr)
        return false;
    return strcasecmp(m_psz, psz) == 0;
}

bool SimpleString::Eq(const char *pszStr1, const char *pszStr2)
{
    if (pszStr1 == pszStr2)
        return true;
    if (pszStr1 == nullptr || pszStr2 == nullptr)
        return false;
    return strcmp(pszStr1, pszStr2) == 0;
}

bool SimpleString::EqNoCase(const char *pszStr1, const char *pszStr2)
{
    if (pszStr1 == pszStr2)
        return true;
    if (pszStr1 == nullptr || pszStr2 == nullptr)
        return false;
    return strcasecmp(pszStr1, pszStr2) == 0;
}

bool SimpleString::operator<(const SimpleString &str) const
{
    return m_psz != str.m_psz && strcmp(m_psz, str.m_psz) < 0;
}

bool SimpleString::operator>(const SimpleString &str) const
{
    return m_psz != str.m_psz && strcmp(m_psz, str.m_psz) > 0;
}

// Compares upper-cased bytes and stops at the end of either string, so a prefix compares equal:
// "abc" and "ABCDEF" give 0. Null sorts before any string.
int SimpleString::cmpni(const char *pszStr1, const char *pszStr2)
{
    if (pszStr1 == pszStr2)
        return 0;
    if (pszStr1 == nullptr)
        return -1;
    if (pszStr2 == nullptr)
        return 1;
    for (; *pszStr1 && *pszStr2; ++pszStr1, ++pszStr2) {
        int c1 = toupper(static_cast<unsigned char>(*pszStr1));
        int c2 = toupper(static_cast<unsigned char>(*pszStr2));
        if (c1 != c2)
            return c1 - c2;
    }
    return 0;
}

// Measures first, grows so the capacity exceeds the output length, then formats into capacity plus
// the NUL slot: capacity 32 and 40 output bytes request 9, rounded to 64. A null format or
// formatting error empties the string.
SimpleString &SimpleString::FormatArgs(va_list args, const char *pszFmt)
{
    if (pszFmt == nullptr)
        return Empty();
    // The list is walked twice: once to measure, once to format, so measure on a copy.
    va_list measure;
    va_copy(measure, args);
    int f = vsnprintf(nullptr, 0, pszFmt, measure);
    va_end(measure);
    if (f < 0) {
        Empty();
        return *this;
    }
    if (unsigned(f) + 1 >= GetSize())
        GrowStringBy(unsigned(f) + 1 - GetSize());
    vsnprintf(m_psz, size_t(GetSize()) + 1, pszFmt, args);
    size_t len = strnlen(m_psz, size_t(f));
    SetLength(unsigned(len < GetSize() ? len : GetSize()));
    return *this;
}

SimpleString &SimpleString::Format(const char *pszFmt, ...)
{
    va_list args;
    va_start(args, pszFmt);
    FormatArgs(args, pszFmt);
    va_end(args);
    return *this;
}

SimpleString *SimpleString::FormatNew(const char *pszFmt, ...)
{
    auto *str = new SimpleString();
    va_list args;
    va_start(args, pszFmt);
    str->FormatArgs(args, pszFmt);
    va_end(args);
    return str;
}

// Writes original as a C string literal: double quotes get a backslash, CR becomes \r, other
// non-printable bytes become \xNN, and a newline inside the text closes the literal and opens
// another on the next line.
void SimpleString::QuoteString(const char *original, SimpleString &printfString)
{
    if (original == nullptr)
        original = "";
    SimpleString copy;
    if (original == printfString.c_str()) {
        copy.Set(original);
        original = copy;
    }
    printfString.Set('"');
    // A final newline already writes the closing quote, so the one after the loop is skipped; the
    // flag is reset for each byte, so only the last byte counts.
    bool suppressClosingQuote = false;
    for (const char *p = original; *p; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        suppressClosingQuote = false;
        if (isprint(ch)) {
            if (ch == '"')
                printfString.Append('\\');
            printfString.Append(char(ch));
        } else if (ch == '\n' && p[1] != 0) {
            printfString.Append("\\n\"\n\"");
        } else if (ch == '\n') {
            printfString.Append("\\n\"");
            suppressClosingQuote = true;
        } else if (ch == '\r') {
            printfString.Append("\\r");
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", ch);
            printfString.Append(hex);
        }
    }
    if (!suppressClosingQuote)
        printfString.Append('"');
}

} // namespace TesselGraphics
