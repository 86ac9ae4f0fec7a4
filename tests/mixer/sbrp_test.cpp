// Tag-value text: token scanning, value copies, numbers, addresses, escaping.
#include "sbrp.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

// Value text found for a tag, copied; "<none>" when the tag is absent.
std::string findval_copy(const char *line, const char *name)
{
    const char *v = sbr_findval(line, name);
    if (!v)
        return "<none>";
    char buf[128];
    sbr_copyval(buf, v, sizeof buf);
    return buf;
}

struct FindCase {
    const char *line, *name, *value;
};

TEST(SbrFindval, FindsTheFirstMatchingTokenOnly)
{
    const FindCase cases[] = {
        {"XPT mix:1 src:\"a b\" chn=2", "chn", "2"}, // quoted blank does not split src
        {"XPT mix:1 src:\"a b\" chn=2", "src", "a b"},
        {"XPT MIX:7", "mix", "7"},         // names compare case-insensitively
        {"SRC gainv:3", "gain", "<none>"}, // gain is not gainv
        {"mix 5", "mix", "5"},             // a blank may separate name and value
        {"a:1,,, ,b=2", "b", "2"},         // runs of blanks and commas
        {"a:1 a:2", "a", "1"},             // the first occurrence wins
        {"x:\"q\\\"r s\" y:3", "y", "3"},  // escaped quote does not toggle
        {"x:\\ y:3", "y", "<none>"},       // escaped blank joins the tokens
        {"x:1 y:2\\", "z", "<none>"},      // trailing backslash ends the search
        {"mix:1\r\n", "mix", "1"},         // the newline never enters a value
        {"", "mix", "<none>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(findval_copy(c.line, c.name), c.value) << c.line << " / " << c.name;
    EXPECT_EQ(sbr_findval(nullptr, "a"), nullptr);
    EXPECT_EQ(sbr_findval("a:1", nullptr), nullptr);
}

TEST(SbrFindtag, NeedsColonOrEqualsAfterTheName)
{
    const char *line = "mix 5 src:x,Chn=2";
    EXPECT_EQ(sbr_findtag(line, "mix", 3), nullptr);
    EXPECT_STREQ(sbr_findtag(line, "src", 3), "src:x,Chn=2");
    EXPECT_STREQ(sbr_findtag(line, "chn", 3), "Chn=2");
    EXPECT_STREQ(sbr_findtag(line, "srcx", 3), "src:x,Chn=2"); // only l characters compared
    EXPECT_EQ(sbr_findtag("", "a", 1), nullptr);
    EXPECT_EQ(sbr_findtag(nullptr, "a", 1), nullptr);
}

TEST(SbrNextval, SkipsOneTokenAndItsSeparators)
{
    EXPECT_STREQ(sbr_nextval("a:\"1 2\" ,, b:3"), "b:3");
    EXPECT_STREQ(sbr_nextval("a:1"), "");
    EXPECT_STREQ(sbr_nextval("a:1\\"), "");
}

struct CopyCase {
    const char *value;
    int size;
    const char *copied;
    size_t n;
};

TEST(SbrCopyval, UnquotesUnescapesAndBounds)
{
    const CopyCase cases[] = {
        {"\"a\\\"b\",x", 64, "a\"b", 3},
        {"\"a\\\"b\",x", 3, "a\"", 2},
        {"ab\\", 64, "ab\\", 3},           // a lone trailing backslash is kept
        {"\"a\r\nb\" c", 64, "a\r\nb", 4}, // quoted CR/LF are kept
        {"a\r\n", 64, "a", 1},
        {"abcdef", 4, "abc", 3},
        {"", 8, "", 0},
        {"x", 1, "", 0},
    };
    for (const auto &c : cases) {
        char buf[80]; // room beyond the largest buf_size to catch overruns
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(sbr_copyval(buf, c.value, c.size), c.n) << c.value;
        EXPECT_STREQ(buf, c.copied) << c.value;
        EXPECT_EQ(buf[c.size], 'Z') << "wrote past buf_size for " << c.value;
    }
    char buf[4] = "old";
    EXPECT_EQ(sbr_copyval(buf, nullptr, 4), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(sbr_copyval(nullptr, "a", 4), 0u);
    EXPECT_EQ(sbr_copyval(buf, "a", 0), 0u);
}

TEST(SbrValdup, MatchesCopyvalAndVallen)
{
    const char *values[] = {"\"a\\\"b\",x", "plain rest", "\"q q\"\r\n", "t\\", ""};
    for (const char *v : values) {
        char *d = sbr_valdup(v);
        ASSERT_NE(d, nullptr);
        char buf[64];
        sbr_copyval(buf, v, sizeof buf);
        EXPECT_STREQ(d, buf) << v;
        EXPECT_EQ(sbr_vallen(v), static_cast<int>(strlen(d))) << v;
        free(d);
    }
    EXPECT_EQ(sbr_valdup(nullptr), nullptr);
    EXPECT_EQ(sbr_vallen(nullptr), 0);
}

TEST(SbrGetl, ReadsDecimalHexOctalAndQuoted)
{
    EXPECT_EQ(sbr_getl("pt:0x60", "pt", 255), 96);
    EXPECT_EQ(sbr_getl("pt:010", "pt", 255), 8);
    EXPECT_EQ(sbr_getl("", "pt", 255), 255);
    EXPECT_EQ(sbr_getl("pt:\"12\"", "pt", 255), 12);
    EXPECT_EQ(sbr_getl("pt:-3", "pt", 255), -3);
    EXPECT_EQ(sbr_getl("pt:abc", "pt", 255), 0);
    EXPECT_EQ(sbr_vall(nullptr), 0);
}

struct UrlCase {
    const char *url;
    const char *addr; // dotted, or "none" for 255.255.255.255
    unsigned short port;
};

TEST(SbrUrl2ipPort, AddressesChannelsAndSchemes)
{
    const UrlCase cases[] = {
        {"239.192.1.2:5006", "239.192.1.2", 5006},
        {"239.192.1.2", "239.192.1.2", 4000},
        {"\"10.0.0.1:7\"", "10.0.0.1", 7},
        {"0x0a.010.0.300", "10.8.0.44", 4000}, // hex, octal, low 8 bits
        {"sbs://300", "239.192.1.44", 4000},
        {"sbs://-300", "239.193.1.44", 4000},
        {"300:99", "239.192.1.44", 4000}, // no port after a channel number
        {"65836", "239.192.1.44", 4000},  // channel wraps at 65536
        {"abc://1", "0.0.0.0", 1234},
        {"SBS://1", "0.0.0.0", 1234}, // the scheme is compared exactly
        {"eth0", "none", 1234},
        {"0", "none", 1234},
        {"1.2.3", "none", 1234},
        {"-1.2.3.4", "none", 1234},
        {"1.2.3.4;src=x://y", "0.0.0.0", 1234}, // the scheme search spans the whole text
        {"-9223372036854775808", "239.193.0.0", 4000},
    };
    for (const auto &c : cases) {
        unsigned short port = 1234;
        unsigned long a = sbr_url2ip_port(c.url, &port, 4000);
        if (std::string(c.addr) == "none") {
            EXPECT_EQ(a, 0xFFFFFFFFul) << c.url;
        } else {
            in_addr ia;
            ia.s_addr = static_cast<in_addr_t>(a);
            EXPECT_STREQ(inet_ntoa(ia), c.addr) << c.url;
        }
        EXPECT_EQ(port, c.port) << c.url;
    }
    EXPECT_EQ(sbr_url2ip_port(nullptr, nullptr, 1), 0ul);
    EXPECT_EQ(sbr_url2ip_port("1.2.3.4:5", nullptr, 1), htonl(0x01020304));
}

TEST(SbrEscape, EscapesQuotesAndBackslashesWithinTheLimit)
{
    struct {
        const char *s;
        size_t len;
        const char *out;
        int n;
    } cases[] = {
        {"a\"b", 3, "a", 1},       {"a\"b", 4, "a\\\"", 3}, {"a\"b", 16, "a\\\"b", 4},
        {"x\\y", 16, "x\\\\y", 4}, {"abc", 1, "", 0},       {"", 8, "", 0},
    };
    for (const auto &c : cases) {
        char buf[32];
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(sbr_escape(buf, c.len, c.s), c.n) << c.s << " " << c.len;
        EXPECT_STREQ(buf, c.out) << c.s << " " << c.len;
        EXPECT_EQ(buf[c.len], 'Z');
    }
    char one = 'Z';
    EXPECT_EQ(sbr_escape(&one, 0, "a"), 0);
    EXPECT_EQ(one, 'Z');
    EXPECT_EQ(sbr_escape(nullptr, 8, "a"), 0);
}

} // namespace
