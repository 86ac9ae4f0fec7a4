// Shared records: helpers, payload-type defaults, the input ring, lists.
#include "codec.h"
#include "records.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

namespace
{

TEST(Records, Db2lin)
{
    EXPECT_EQ(dB2lin(0.0f), 1.0f);
    EXPECT_NEAR(dB2lin(-6.0f), 0.501187f, 1e-6);
    EXPECT_NEAR(dB2lin(6.0f), 1.995262f, 1e-6);
    EXPECT_EQ(dB2lin(-100.0f), 0.0f);
    EXPECT_EQ(dB2lin(-1000.0f), 0.0f);
    EXPECT_GT(dB2lin(-99.9f), 0.0f);
}

// Every gain is a finite factor, or silence: a huge one (780 dB is 10^39,
// beyond a float) stops at the largest, so silence times it stays silence.
TEST(Records, Db2linIsAlwaysFinite)
{
    const float most = dB2lin(100.0f);
    EXPECT_NEAR(most, 1e5f, 0.01f);
    for (float dB : {100.5f, 780.0f, 1e30f, INFINITY})
        EXPECT_EQ(dB2lin(dB), most) << dB;
    EXPECT_EQ(dB2lin(NAN), 0.0f);
    EXPECT_EQ(0.0f * dB2lin(780.0f), 0.0f);
}

TEST(Records, PayloadTypeDefaults)
{
    struct {
        int pt, channels, bits;
    } cases[] = {{96, 2, 24},  {99, 8, 24},  {101, 1, 24}, {108, 8, 24}, {110, 2, 24},
                 {111, 1, 16}, {112, 2, 16}, {118, 8, 16}, {127, 2, 24}, {0, 2, 24},
                 {95, 2, 24},  {119, 2, 24}, {-1, 2, 24},  {1000, 2, 24}};
    for (const auto &c : cases) {
        const sonabus_rtpmap_entry *e = sonabus_rtpmap_default_get(c.pt);
        EXPECT_EQ(e->channels, c.channels) << c.pt;
        EXPECT_EQ(e->bits_per_sample, c.bits) << c.pt;
    }
    EXPECT_EQ(sonabus_rtpmap_default_get(0), sonabus_rtpmap_default_get(96));
}

TEST(Records, MulticastAddressesAndFormatNames)
{
    EXPECT_FALSE(in_addr_is_mcast(inet_addr("223.255.255.255")));
    EXPECT_TRUE(in_addr_is_mcast(inet_addr("224.0.0.1")));
    EXPECT_TRUE(in_addr_is_mcast(inet_addr("239.192.1.1")));
    EXPECT_FALSE(in_addr_is_mcast(inet_addr("240.0.0.1")));
    EXPECT_FALSE(in_addr_is_mcast(inet_addr("10.0.0.239")));
    EXPECT_STREQ(payload_format_str(0), "L24");
    EXPECT_STREQ(payload_format_str(1), "Opus");
    EXPECT_STREQ(payload_format_str(2), "NDI");
    EXPECT_STREQ(payload_format_str(3), "???");
    EXPECT_STREQ(payload_format_str(-1), "???");
    EXPECT_EQ(dst_imix_inp(&rtp_dsts[0]), 0);
    EXPECT_EQ(dst_imix_inp(&rtp_dsts[47]), 47);
}

TEST(Records, InputRingIsAlignedAndWraps)
{
    mix_inp_place();
    auto a = reinterpret_cast<uintptr_t>(mix_inp);
    EXPECT_EQ(a % MIX_INP_ALIGN, 0u);
    EXPECT_GE(mix_inp, mix_inp_storage);
    EXPECT_LT(a - reinterpret_cast<uintptr_t>(mix_inp_storage),
              static_cast<uintptr_t>(MIX_INP_ALIGN));
    EXPECT_LE(mix_inp + MIX_INP_FRAMES * MIXD_NUM_DST, mix_inp_storage + MIX_INP_STORAGE);
    EXPECT_EQ(mix_inp_frame(5), mix_inp_frame(5 + 8192));
    EXPECT_EQ(mix_inp_frame(0xFFFFFFFFu) + MIXD_NUM_DST, mix_inp + MIX_INP_FRAMES * MIXD_NUM_DST);
    EXPECT_EQ(mix_inp_frame(0xFFFFFFFFu + 1u), mix_inp);
}

TEST(Records, ListInsertsAtTheFrontAndPoisonsUnlinkedNodes)
{
    list_head h, a, b, c;
    INIT_LIST_HEAD(&h);
    EXPECT_TRUE(list_empty(&h));
    list_add(&a, &h);
    list_add(&b, &h);
    list_add_tail(&c, &h);
    EXPECT_EQ(h.next, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.next, &h);
    EXPECT_EQ(h.prev, &c);
    list_del(&a);
    EXPECT_EQ(b.next, &c);
    EXPECT_EQ(c.prev, &b);
    EXPECT_EQ(a.next, LIST_POISON1);
    EXPECT_EQ(a.prev, LIST_POISON2);
    EXPECT_NE(LIST_POISON1, LIST_POISON2);
}

TEST(Records, SampleConversions)
{
    EXPECT_EQ(static_cast<int>(0.5f * float_to_int24), 4194303);
    EXPECT_EQ(static_cast<int>(-1.0f * float_to_int16), -32767);
    EXPECT_FLOAT_EQ(8388607 * int24_to_float, 1.0f);
    EXPECT_FLOAT_EQ(-32767 * int16_to_float, -1.0f);
    EXPECT_FLOAT_EQ(1073741824 * int32_to_float, 0.5f);
}

} // namespace
