#include "SimpleString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using TesselGraphics::SimpleString;

namespace
{

std::string bytes(const SimpleString &s)
{
    return std::string(s.c_str(), s.GetLength());
}

} // namespace

TEST(SimpleString, GrowthFollowsTheStep)
{
    SimpleString s;
    EXPECT_EQ(s.GetSize(), 0u);
    s.Append('x');
    EXPECT_EQ(s.GetSize(), 32u);

    SimpleString t(nullptr);
    t.Append(std::string(40, 'a').c_str());
    EXPECT_EQ(t.GetSize(), 64u);
    t.Append(std::string(24, 'b').c_str());
    EXPECT_EQ(t.GetLength(), 64u);
    EXPECT_EQ(t.GetSize(), 64u);
    t.Append('c');
    EXPECT_EQ(t.GetSize(), 96u);

    SimpleString u(10u, 32u);
    u.Append("0123456789");
    u.Append("abcde");
    EXPECT_EQ(u.GetSize(), 42u);

    SimpleString v(8u, ~0u); // step equal to the initial size
    v.Append("123456789");
    EXPECT_EQ(v.GetSize(), 16u);

    SimpleString w(nullptr);
    w.Append2('a', 0); // a step of 0 counts as 1, rounded up to the default step
    EXPECT_EQ(w.GetSize(), 32u);
}

TEST(SimpleString, EmptyStringsShareTheEmptyRecord)
{
    SimpleString a(nullptr), b("abc", 0), c(static_cast<const char *>(nullptr), 5);
    for (const SimpleString *s : {&a, &b, &c}) {
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_STREQ(s->c_str(), "");
    }
    EXPECT_EQ(a.c_str(), b.c_str()); // the same static record
    a.Empty().TrimLeft().TrimRight().MakeUpper().MakeReverse();
    a.ReleaseBuffer(-1);
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_STREQ(b.c_str(), "");
}

TEST(SimpleString, IndexingAndSearching)
{
    SimpleString s("abc");
    struct {
        int index;
        char expected;
    } cases[] = {{0, 'a'}, {2, 'c'}, {-1, 'c'}, {-3, 'a'}, {-4, 0}, {3, 0}, {100, 0}};
    for (auto &c : cases)
        EXPECT_EQ(s[c.index], c.expected) << c.index;
    EXPECT_EQ(s.Find('\0'), 3);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(SimpleString("abcabc").Find('b'), 1);
    EXPECT_EQ(SimpleString("abcabc").FindRev('b'), 4);
    EXPECT_EQ(s.FindRev('\0'), 3);
}

TEST(SimpleString, Substrings)
{
    SimpleString s("hello");
    struct {
        SimpleString got;
        const char *expected;
    } cases[] = {
        {s.Mid(-5), "hello"}, {s.Mid(7), ""},    {s.Mid(1, 100), "ello"}, {s.Mid(1, 2), "el"},
        {s.Mid(-2, -1), ""},  {s.Mid(5), ""},    {s.Right(2), "lo"},      {s.Left(2), "he"},
        {s.Left(-1), ""},     {s.Right(-1), ""}, {s.Left(99), "hello"},   {s.Right(99), "hello"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(c.got.c_str(), c.expected);
        EXPECT_EQ(c.got.GetSize(), c.got.GetLength());
    }
}

TEST(SimpleString, Trimming)
{
    struct {
        const char *in;
        const char *left, *right, *both;
    } cases[] = {
        {"   x", "x", "   x", "x"},
        {"    ", "", "", ""},
        {"\t\r\n a b \n", "a b \n", "\t\r\n a b", "a b"},
        {"\v\fx\f\v", "\v\fx\f\v", "\v\fx\f\v", "\v\fx\f\v"}, // VT and FF stay
    };
    for (auto &c : cases) {
        EXPECT_STREQ(SimpleString(c.in).TrimLeft().c_str(), c.left);
        EXPECT_STREQ(SimpleString(c.in).TrimRight().c_str(), c.right);
        EXPECT_STREQ(SimpleString(c.in).Trim().c_str(), c.both);
    }
    SimpleString s("  ab");
    s.TrimLeft();
    EXPECT_EQ(s.GetLength(), 2u);
}

TEST(SimpleString, CaseInsensitivePrefixCompare)
{
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"abc", "ABCDEF", 0}, {"ABCDEF", "abc", 0}, {"abd", "abC", 1}, {"abC", "abd", -1},
        {"", "xyz", 0},       {nullptr, "a", -1},   {"a", nullptr, 1}, {nullptr, nullptr, 0},
    };
    for (auto &c : cases) {
        int r = SimpleString::cmpni(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    }
    EXPECT_EQ(SimpleString::cmpni("abd", "abC"), 1);
    // High bytes go through toupper as unsigned values, never as negative ints.
    EXPECT_EQ(SimpleString::cmpni("\xe9", "\xe9"), 0);
}

TEST(SimpleString, Comparisons)
{
    SimpleString a("abc"), b("abd"), e(nullptr);
    EXPECT_TRUE(a == "abc");
    EXPECT_FALSE(a == static_cast<const char *>(nullptr));
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a.EqNoCase("ABC"));
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(e < a);
    EXPECT_TRUE(SimpleString::Eq(nullptr, nullptr));
    EXPECT_FALSE(SimpleString::Eq("a", nullptr));
    EXPECT_TRUE(SimpleString::EqNoCase("White", "wHITE"));
}

TEST(SimpleString, QuoteString)
{
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\b\""},
        {"line\n", "\"line\\n\""},
        {"one\ntwo", "\"one\\n\"\n\"two\""},
        {"\t", "\"\\x09\""},
        {"\r", "\"\\r\""},
        {"\xff\x01", "\"\\xff\\x01\""},
    };
    for (auto &c : cases) {
        SimpleString q("junk");
        SimpleString::QuoteString(c.in, q);
        EXPECT_STREQ(q.c_str(), c.out);
    }
    SimpleString self("x\"");
    SimpleString::QuoteString(self, self);
    EXPECT_STREQ(self.c_str(), "\"x\\\"\"");
}

TEST(SimpleString, FormatGrowsAndKeepsCapacity)
{
    SimpleString s("ab");
    s.Format("%s-%d", "a long text that does not fit", 42);
    EXPECT_STREQ(s.c_str(), "a long text that does not fit-42");
    unsigned cap = s.GetSize();
    EXPECT_GT(cap, s.GetLength());
    s.Format("%d", 7);
    EXPECT_STREQ(s.c_str(), "7");
    EXPECT_EQ(s.GetSize(), cap);

    // A formatted NUL ends the text.
    s.Format("a%cb", 0);
    EXPECT_EQ(s.GetLength(), 1u);

    SimpleString *n = SimpleString::FormatNew("%u/%s", 3u, "x");
    EXPECT_STREQ(n->c_str(), "3/x");
    delete n;
}

// Formats through FormatArgs, which walks the argument list twice.
static SimpleString viaArgs(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static SimpleString viaArgs(const char *fmt, ...)
{
    SimpleString s;
    va_list args;
    va_start(args, fmt);
    s.FormatArgs(args, fmt);
    va_end(args);
    return s;
}

TEST(SimpleString, FormatArgsUsesTheListTwice)
{
    std::string longText(300, 'q');
    SimpleString s = viaArgs("%s|%d|%s", longText.c_str(), -5, "end");
    EXPECT_EQ(bytes(s), longText + "|-5|end");
}

TEST(SimpleString, SelfAssignmentAndSelfAppend)
{
    SimpleString s("abc");
    const SimpleString &alias = s;
    s = alias;
    EXPECT_STREQ(s.c_str(), "abc");
    s.Set(s.c_str());
    EXPECT_STREQ(s.c_str(), "abc");
    s.Set(s.c_str() + 1); // text further inside the string
    EXPECT_STREQ(s.c_str(), "bc");
    s.Append(alias);
    EXPECT_STREQ(s.c_str(), "bcbc");
    for (int i = 0; i < 5; ++i)
        s += alias; // grows while copying from itself
    EXPECT_EQ(s.GetLength(), 128u);
    std::string expected;
    for (int i = 0; i < 64; ++i)
        expected += "bc";
    EXPECT_EQ(bytes(s), expected);
    s.Append(s.c_str() + 126); // the last two characters, from inside
    EXPECT_EQ(s.GetLength(), 130u);
    EXPECT_STREQ(s.c_str() + 128, "bc");
}

TEST(SimpleString, BuffersAndEmbeddedNul)
{
    SimpleString s("hello");
    char *buf = s.GetBuffer(40);
    EXPECT_GE(s.GetSize(), 40u);
    strcpy(buf, "abc");
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s.GetLength(), 3u);
    s.ReleaseBuffer(2);
    EXPECT_STREQ(s.c_str(), "ab");
    s.ReleaseBuffer(0);
    EXPECT_TRUE(s.IsEmpty());

    SimpleString z("a");
    z.Append('\0');
    z.Append('b');
    EXPECT_EQ(z.GetLength(), 3u);
    EXPECT_STREQ(z.c_str(), "a");
    SimpleString copy(z);
    EXPECT_EQ(bytes(copy), std::string("a\0b", 3));
}

TEST(SimpleString, NumbersCaseAndReverse)
{
    struct {
        unsigned long long n;
        const char *text;
    } cases[] = {
        {0, "0"}, {7, "7"}, {1000, "1000"}, {18446744073709551615ull, "18446744073709551615"}};
    for (auto &c : cases)
        EXPECT_STREQ(SimpleString("n=").AppendNum(c.n).c_str(),
                     (std::string("n=") + c.text).c_str());
    EXPECT_STREQ(SimpleString("aBc\xe9").MakeUpper().c_str(), "ABC\xe9");
    EXPECT_STREQ(SimpleString("AbC").MakeLower().c_str(), "abc");
    EXPECT_STREQ(SimpleString("abc").MakeReverse().c_str(), "cba");
    EXPECT_STREQ(SimpleString("a").MakeReverse().c_str(), "a");
}

TEST(SimpleString, SetGrowByOnEmptyReplacesTheBlock)
{
    SimpleString s(nullptr);
    s.SetGrowBy(100);
    s.Append('a');
    EXPECT_EQ(s.GetSize(), 100u);
    s.SetGrowBy(10);
    s.Append(std::string(100, 'b').c_str());
    EXPECT_EQ(s.GetSize(), 110u);
}
