// The numbers of an `a:` line, read as the target's 32-bit strtoul reads them
// whatever the host's long is.
#include "fp_app_internal.h"

#include <gtest/gtest.h>

#include <string>

TEST(SetNumbers, ReadAs32BitStrtoulOnEveryHost)
{
    struct Case {
        const char *text;
        bool ok;
        uint32_t value;
        const char *rest; // what follows the number
    } cases[] = {
        {"201 1", true, 201, " 1"},
        {"0x0c 4", true, 12, " 4"},
        {"010", true, 8, ""},
        {" \t7", true, 7, ""},
        {"+5", true, 5, ""},
        {"0x", true, 0, "x"},
        {"4294967295", true, 0xFFFFFFFFu, ""},
        {"0xFFFFFFFF", true, 0xFFFFFFFFu, ""},
        {"-1", true, 0xFFFFFFFFu, ""},
        {"-4294967295", true, 1, ""}, // wraps modulo 2^32, as on the target
        {"4294967296", false, 0, ""},
        {"4294967497", false, 0, ""}, // not ID 201
        {"0x100000000", false, 0, ""},
        {"-4294967296", false, 0, ""},
        {"99999999999999999999999", false, 0, ""},
        {"", false, 0, ""},
        {"x", false, 0, ""},
        {"- 5", false, 0, ""},
        {"--5", false, 0, ""},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        char *p = text.data();
        uint32_t v = 12345;
        EXPECT_EQ(readSetNumber(p, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
            EXPECT_STREQ(p, c.rest) << c.text;
        } else {
            EXPECT_EQ(p, text.data()) << c.text;
        }
    }
}
