#include "StrDict3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using TesselGraphics::StrDict3;

namespace
{

using IntDict = StrDict3<int>;

std::vector<std::string> keysOf(IntDict &d)
{
    std::vector<std::string> keys;
    d.EnumDictionary(
        [](const char *key, int &, void *user) {
            static_cast<std::vector<std::string> *>(user)->push_back(key);
            return true;
        },
        &keys);
    return keys;
}

// Unique-abbreviation lookup, as the interpreter uses it.
bool findAbbrev(const IntDict &d, const char *key, int &value)
{
    return d.Find(key, value, true, true);
}

const char *const kCommands[] = {"info",  "clear", "pixel",   "rect",   "line",  "font",   "text",
                                 "ctext", "rtext", "ufont",   "utext",  "shape", "shaped", "bmp",
                                 "bmpa",  "bmpt",  "bmpdraw", "bmpdel", "vdisp", "vdispd", "color",
                                 "copy",  "flush", "set",     "quit"};

} // namespace

TEST(StrDict3, SetReplacesAndFindsExactly)
{
    IntDict d(true);
    EXPECT_TRUE(d.Set("key", 1));
    EXPECT_TRUE(d.Set("key", 2));
    int v = 0;
    EXPECT_TRUE(d.Find("key", v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(d.Find("ke", v));
    EXPECT_FALSE(d.Find("keys", v));
    EXPECT_FALSE(d.Set("", 3));
    EXPECT_FALSE(d.Set(nullptr, 3));
    EXPECT_FALSE(d.Set0(0, "x", 3));
    EXPECT_FALSE(d.Find("", v));
    EXPECT_FALSE(d.Find(nullptr, v));
    EXPECT_TRUE(d.Set0(2, "abcdef", 4)); // only the first two bytes are the key
    EXPECT_TRUE(d.Find("ab", v));
    EXPECT_EQ(v, 4);
    EXPECT_FALSE(d.Find("abc", v));
}

TEST(StrDict3, CaseFolding)
{
    IntDict folded(false), sensitive(true), upper(false, TesselGraphics::STORE_UPPERCASE);
    const char *keys[] = {"White", "WHITE", "white"};
    for (int i = 0; i < 3; ++i) {
        folded.Set(keys[i], i);
        sensitive.Set(keys[i], i);
        upper.Set(keys[i], i);
    }
    EXPECT_EQ(keysOf(folded), std::vector<std::string>{"white"});
    EXPECT_EQ(keysOf(upper), std::vector<std::string>{"WHITE"});
    EXPECT_EQ(keysOf(sensitive).size(), 3u);
    int v = -1;
    EXPECT_TRUE(folded.Find("wHiTe", v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(sensitive.Find("wHiTe", v));
    // Only ASCII letters fold.
    folded.Set("\xc9t\xc9", 7);
    EXPECT_FALSE(folded.Find("\xe9t\xe9", v));
    EXPECT_TRUE(folded.Find("\xc9T\xc9", v));
    EXPECT_EQ(folded.ConvertCase('Q'), 'q');
    EXPECT_EQ(sensitive.ConvertCase('Q'), 'Q');
}

TEST(StrDict3, UniqueAbbreviations)
{
    IntDict d(true);
    for (int i = 0; i < 25; ++i)
        d.Set(kCommands[i], i);
    struct {
        const char *word;
        int expected; // -1: not found
    } cases[] = {
        {"i", 0},     {"cl", 1},     {"clea", 1},   {"c", -1},     {"p", 2},       {"re", 3},
        {"l", 4},     {"fo", 5},     {"t", 6},      {"ct", 7},     {"rt", 8},      {"uf", 9},
        {"ut", 10},   {"sh", -1},    {"shap", -1},  {"shape", 11}, {"shaped", 12}, {"bmp", 13},
        {"bmpd", -1}, {"bmpdr", 16}, {"bmpde", 17}, {"vdis", -1},  {"vdisp", 18},  {"vdispd", 19},
        {"col", 20},  {"co", -1},    {"cop", 21},   {"fl", 22},    {"se", 23},     {"s", -1},
        {"q", 24},    {"qui", 24},   {"quit", 24},  {"quits", -1}, {"Clear", -1},  {"x", -1},
    };
    for (auto &c : cases) {
        int v = -1;
        bool found = findAbbrev(d, c.word, v);
        EXPECT_EQ(found, c.expected >= 0) << c.word;
        if (found) {
            EXPECT_EQ(v, c.expected) << c.word;
        }
    }
}

TEST(StrDict3, AbbreviationBecomesAmbiguousWhenAKeyIsAdded)
{
    IntDict d(true);
    d.Set("abc", 1);
    int v = 0;
    EXPECT_TRUE(findAbbrev(d, "a", v));
    EXPECT_TRUE(findAbbrev(d, "ab", v));
    d.Set("abd", 2);
    EXPECT_FALSE(findAbbrev(d, "a", v));
    EXPECT_FALSE(findAbbrev(d, "ab", v));
    EXPECT_FALSE(d.Find("ab", v, true, false)); // abbreviations need bUnambiguous here
    // Colour names: g is ambiguous, gre is green, t is transparent.
    IntDict colours(false);
    const char *names[] = {"red", "green", "blue", "white", "black", "gray", "transparent"};
    for (int i = 0; i < 7; ++i)
        colours.Set(names[i], i);
    EXPECT_FALSE(findAbbrev(colours, "g", v));
    EXPECT_FALSE(findAbbrev(colours, "b", v));
    ASSERT_TRUE(findAbbrev(colours, "GRE", v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(findAbbrev(colours, "Whi", v));
    EXPECT_EQ(v, 3);
    ASSERT_TRUE(findAbbrev(colours, "t", v));
    EXPECT_EQ(v, 6);
}

TEST(StrDict3, RemoveKeepsPrefixNodes)
{
    IntDict d(true);
    d.Set("abc", 1);
    d.Set("abcd", 2);
    int out = 0;
    EXPECT_TRUE(d.Remove("abc", &out));
    EXPECT_EQ(out, 1);
    int v = 0;
    EXPECT_FALSE(d.Find("abc", v));
    EXPECT_TRUE(d.Find("abcd", v));
    EXPECT_FALSE(d.Remove("abc"));
    EXPECT_FALSE(d.Remove("zz"));
    EXPECT_EQ(d.GetInternalAllocator()->GetUsedNodes(), 4u);
    EXPECT_TRUE(d.Remove("abcd"));
    // The node of the last byte went back; those of the prefix a, b, c stay in use.
    EXPECT_EQ(d.GetInternalAllocator()->GetUsedNodes(), 3u);
    EXPECT_EQ(d.GetInternalAllocator()->GetTotalNodes(), 16u);
    EXPECT_TRUE(keysOf(d).empty());
    // Re-adding reuses nodes from the free list: no new block.
    d.Set("xyz", 5);
    d.Set("abcd", 6);
    EXPECT_EQ(d.GetInternalAllocator()->GetTotalBlocks(), 1u);
    d.RemoveAll();
    EXPECT_EQ(d.GetInternalAllocator()->GetUsedNodes(), 0u);
    EXPECT_FALSE(d.Find("xyz", v));
}

TEST(StrDict3, EnumerationOrder)
{
    IntDict d(true);
    for (const char *k : {"b", "ab", "a", "\xff", "b\x01"})
        d.Set(k, 0);
    EXPECT_EQ(keysOf(d), (std::vector<std::string>{"a", "ab", "b", "b\x01", "\xff"}));
    std::vector<std::string> sub;
    d.EnumDictionary(
        [](const char *key, int &, void *user) {
            static_cast<std::vector<std::string> *>(user)->push_back(key);
            return true;
        },
        &sub, "a");
    EXPECT_EQ(sub, (std::vector<std::string>{"a", "ab"}));
}

TEST(StrDict3, VeryLongKeysAreEnumeratedAndReleased)
{
    // Keys far longer than any fixed enumeration stack, up to the 65535-byte limit.
    StrDict3<std::string *> d(true);
    std::string path200(200, 'p');
    std::string huge(70000, 'h');
    d.Set(path200.c_str(), new std::string("a"));
    d.Set((path200 + "/x").c_str(), new std::string("b"));
    d.Set(huge.c_str(), new std::string("c"));
    std::string *v = nullptr;
    ASSERT_TRUE(d.Find(huge.c_str(), v)); // both sides use the first 65535 bytes
    EXPECT_EQ(*v, "c");
    EXPECT_TRUE(d.Find(huge.substr(0, 65535).c_str(), v));
    std::vector<size_t> lengths;
    d.EnumDictionary(
        [](const char *key, std::string *&, void *user) {
            static_cast<std::vector<size_t> *>(user)->push_back(strlen(key));
            return true;
        },
        &lengths);
    EXPECT_EQ(lengths, (std::vector<size_t>{65535, 200, 202}));
    d.DeleteContents(); // deletes the three values; the destructor then frees the deep trie
    ASSERT_TRUE(d.Find(path200.c_str(), v));
    EXPECT_EQ(v, nullptr);
}

TEST(StrDict3, CallbackCanStopTheWalk)
{
    IntDict d(true);
    for (const char *k : {"a", "b", "c"})
        d.Set(k, 0);
    int visits = 0;
    EXPECT_FALSE(d.EnumDictionary(
        [](const char *, int &, void *user) { return ++*static_cast<int *>(user) < 2; }, &visits));
    EXPECT_EQ(visits, 2);
}
