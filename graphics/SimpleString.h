// SimpleString: the counted byte string of panelui.
//
// One pointer wide: m_psz addresses the first character, so a SimpleString can be
// handed to anything that takes a C string. Length, capacity and growth step live
// in a small header placed immediately before the characters in the same
// allocation. Every non-empty string owns its block; strings without a block of
// their own point at the shared, never written empty record m_empty.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace TesselGraphics
{

struct StringDataBase {
    uint32_t m_cbData;   // length without the terminating NUL
    uint32_t m_cbSize;   // capacity without the place of the terminating NUL
    uint32_t m_cbGrowBy; // growth step; 0 means DEFAULT_GROW_BY
};

struct StringData : StringDataBase {
    char m_str[1]; // first character; the others follow in the same allocation
};

class SimpleString
{
  public:
    static constexpr unsigned DEFAULT_GROW_BY = 32;

    SimpleString();
    SimpleString(const char *pszInit);
    SimpleString(const char *pszInit, unsigned cbSize);
    SimpleString(unsigned cbInitialSize, unsigned cbGrowBy);
    SimpleString(const SimpleString &str);
    SimpleString(SimpleString &&str) noexcept;
    ~SimpleString();

    unsigned GetLength() const { return GetData()->m_cbData; }
    unsigned GetSize() const { return GetData()->m_cbSize; }
    bool IsEmpty() const { return GetLength() == 0; }
    const char *c_str() const { return m_psz; }
    const char *cstr() const { return m_psz; }
    operator const char *() const { return m_psz; }
    char operator[](int nIndex) const;
    int Find(char ch) const;
    int FindRev(char ch) const;

    SimpleString &Empty();
    void SetGrowBy(unsigned cbGrowBy);
    SimpleString &Append(char ch);
    SimpleString &Append2(char ch, unsigned nGrowBy);
    SimpleString &Append(const char *pStr, unsigned cbStr = 0);
    SimpleString &Append(const SimpleString &str);
    SimpleString &AppendNum(unsigned long long n);
    SimpleString &Set(char ch);
    SimpleString &Set(const char *pStr, unsigned cbStr = 0);
    SimpleString &Set(const SimpleString &str);

    SimpleString &operator=(char ch) { return Set(ch); }
    SimpleString &operator=(const char *pStr) { return Set(pStr); }
    SimpleString &operator=(const SimpleString &str) { return Set(str); }
    SimpleString &operator=(SimpleString &&str) noexcept;
    SimpleString &operator+=(char ch) { return Append(ch); }
    SimpleString &operator+=(const char *pStr) { return Append(pStr); }
    SimpleString &operator+=(const SimpleString &str) { return Append(str); }

    SimpleString &MakeUpper();
    SimpleString &MakeLower();
    SimpleString &MakeReverse();
    SimpleString &TrimRight();
    SimpleString &TrimLeft();
    SimpleString &Trim();

    char *GetBuffer(unsigned cbNeeded);
    void ReleaseBuffer(int cbData);

    SimpleString Mid(int nFirst) const;
    SimpleString Mid(int nFirst, int nCount) const;
    SimpleString Left(int nCount) const;
    SimpleString Right(int nCount) const;

    bool operator==(const char *psz) const;
    bool operator==(const SimpleString &str) const;
    bool operator!=(const char *psz) const { return !(*this == psz); }
    bool operator!=(const SimpleString &str) const { return !(*this == str); }
    bool EqNoCase(const char *psz) const;
    bool EqNoCase(const SimpleString &str) const { return EqNoCase(str.m_psz); }
    static bool Eq(const char *pszStr1, const char *pszStr2);
    static bool EqNoCase(const char *pszStr1, const char *pszStr2);
    bool operator<(const SimpleString &str) const;
    bool operator>(const SimpleString &str) const;
    static int cmpni(const char *pszStr1, const char *pszStr2);

    SimpleString &Format(const char *pszFmt, ...) __attribute__((format(printf, 2, 3)));
    SimpleString &FormatArgs(va_list args, const char *pszFmt)
        __attribute__((format(printf, 3, 0)));
    static SimpleString *FormatNew(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));
    static void QuoteString(const char *original, SimpleString &printfString);

  private:
    StringData *GetData() const
    {
        return reinterpret_cast<StringData *>(m_psz - sizeof(StringDataBase));
    }
    bool OwnsBlock() const { return GetData() != &m_empty; }
    bool IsInside(const char *p) const;
    static char *NewBlock(unsigned cbSize, unsigned cbGrowBy);
    static void FreeBlock(char *psz);
    void GrowStringBy(unsigned cbRequestedGrowBy);
    void SetLength(unsigned cb);
    SimpleString &AppendBytes(const char *pStr, unsigned k);

    static StringData m_empty;
    char *m_psz;
};

} // namespace TesselGraphics
