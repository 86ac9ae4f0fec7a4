// The PLL relations shared by pllsteer and pllset: numerator arithmetic, the
// start-up check of the registers and the state report.
#include "board_model.h"
#include "pllhw.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

// Builds a board with these registers and returns what pll_read_state makes of them, so each case
// starts from fresh hardware.
static pll_state state_of(std::uint32_t div, std::uint32_t denom, std::uint32_t post_code = 1,
                          std::uint32_t num = 768000)
{
    board_config c;
    c.div_select = div;
    c.denom = denom;
    c.post_div_code = post_code;
    c.num = num;
    board_model b(c);
    pll_state st;
    pll_read_state(&b.ops, &st);
    return st;
}

TEST(PllNumerator, SinglePrecisionAndRange)
{
    // The float ratios mirror the single precision pll_numerator receives; each case expects a
    // return code and the numerator it leaves behind.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint32_t div, denom;
        float ratio;
        int rc;
        std::uint32_t num;
    } cases[] = {
        // 786432000 / 24000000 in float is 32.768001556...
        {32, 1000000, 786432000.0f / 24000000.0f, 0, 768001},
        {32, 1000000, 786439872.0f / 24000000.0f, 0, 768329},
        {32, 1000000, 32.0f, 0, 0},
        {32, 1000000, 33.0f, -1, 999999}, // one whole DIV step: just beyond
        {32, 1000000, 31.9f, -1, 0},      // negative numerator
        {32, 1000000, nan, -1, 0},        // NaN has no unsigned value
        {32, 1000000, 1e30f, -1, 999999}, // nor has a huge float
        {32, 0, 32.768f, -1, 0},          // DENOM 0
        {33, 1000000, 32.768f, -1, 0},
    };
    for (const Case &c : cases) {
        pll_state st = state_of(c.div, c.denom);
        // num starts at 12345 so that each case shows pll_numerator writes it even when refusing:
        // 0 below the range, NaN, DENOM 0 or DIV_SELECT 33, and DENOM-1 above it.
        std::uint32_t num = 12345;
        EXPECT_EQ(pll_numerator(&st, c.ratio, &num), c.rc) << c.div << " " << c.ratio;
        EXPECT_EQ(num, c.num) << c.div << " " << c.denom << " " << c.ratio;
    }
}

// Only DIV_SELECT 32 with a non-zero DENOM passes, including a DENOM of 0x3FFFFFFF.
TEST(PllState, UsableOnlyWhenTheNominalFrequencyIsReachable)
{
    auto usable = [](std::uint32_t div, std::uint32_t denom) {
        pll_state st = state_of(div, denom);
        return pll_state_usable(&st);
    };
    EXPECT_TRUE(usable(32, 1000000));
    EXPECT_TRUE(usable(32, 0x3FFFFFFF));
    EXPECT_FALSE(usable(32, 0)); // would divide by zero
    EXPECT_FALSE(usable(31, 1000000));
    EXPECT_FALSE(usable(33, 1000000));
}

// The report prints CTRL, NUM and DENOM raw and decoded, then Fout and the audio clock's offset in
// ppm from 24576000.
TEST(PllReport, FiveLinesFromTheRegisters)
{
    struct Case {
        std::uint32_t post_code, num;
        const char *text;
    } cases[] = {
        // 32.768 in single precision times 24e6 rounds to a multiple of 64.
        {1, 768000,
         "CCM_ANALOG_PLL_AUDIO      : 0x00082020 DIV_SELECT=32 POST_DIV_SELECT=2\n"
         "CCM_ANALOG_PLL_AUDIO_NUM  : 0x000BB800    768000\n"
         "CCM_ANALOG_PLL_AUDIO_DENOM: 0x000F4240   1000000\n"
         "Fout=Fref*(DIV_SELECT+NUM/DENOM)=786432064, Fref=24000000\n"
         "Faud=Fout/POST_DIV_SELECT/16=24576002, +0.1ppm from 24576000\n"},
        {0, 768329,
         "CCM_ANALOG_PLL_AUDIO      : 0x00002020 DIV_SELECT=32 POST_DIV_SELECT=4\n"
         "CCM_ANALOG_PLL_AUDIO_NUM  : 0x000BB949    768329\n"
         "CCM_ANALOG_PLL_AUDIO_DENOM: 0x000F4240   1000000\n"
         "Fout=Fref*(DIV_SELECT+NUM/DENOM)=786439936, Fref=24000000\n"
         "Faud=Fout/POST_DIV_SELECT/16=12288124, -499995.0ppm from 24576000\n"},
        {3, 768000,
         "CCM_ANALOG_PLL_AUDIO      : 0x00182020 DIV_SELECT=32 POST_DIV_SELECT=0\n"
         "CCM_ANALOG_PLL_AUDIO_NUM  : 0x000BB800    768000\n"
         "CCM_ANALOG_PLL_AUDIO_DENOM: 0x000F4240   1000000\n"
         "Fout=Fref*(DIV_SELECT+NUM/DENOM)=786432064, Fref=24000000\n"
         "Faud=Fout/POST_DIV_SELECT/16=inf, +infppm from 24576000\n"},
    };
    for (const Case &c : cases) {
        // Only the post-divider code and numerator vary. Code 0 divides by 4, giving 12288124 Hz
        // and -499995 ppm, and code 3 is reported as POST_DIV_SELECT=0, so Faud is inf.
        pll_state st = state_of(32, 1000000, c.post_code, c.num);
        // pll_print_report writes to stdout, so gtest captures it for an exact text comparison.
        testing::internal::CaptureStdout();
        // The numerator to report is passed separately; here it is the one read from the board.
        pll_print_report(&st, st.num);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
}
