// The table of payload formats: what each name the configuration may write
// stands for, and which record receives and sends each format.
#include "codec.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{

TEST(CodecTable, NamesAreUniqueAndFound)
{
    std::set<std::string> names;
    for (const rtp_codec *const *c = rtp_codecs; *c; c++) {
        for (const char *name : {(*c)->name, (*c)->alias}) {
            if (!name)
                continue;
            EXPECT_TRUE(names.insert(name).second) << name << " twice";
            EXPECT_EQ(rtp_codec_named(name), *c) << name;
        }
        // What receives a format also says how long its payloads are.
        EXPECT_EQ((*c)->decode != nullptr, (*c)->samples != nullptr) << (*c)->name;
        // What sends a format has a packet time for streams that name none.
        EXPECT_TRUE(!(*c)->encode || (*c)->ptime_default_ms > 0) << (*c)->name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"L24", "L16", "opus", "NDI", "ndi"}));
    for (const char *unknown : {"Opus", "l24", "L32", "", "opus "})
        EXPECT_EQ(rtp_codec_named(unknown), nullptr) << unknown;
}

TEST(CodecTable, FormatsFindTheirCodecs)
{
    struct {
        int payload_format, bps;
        const char *recv, *send; // names, "" for none
    } cases[] = {
        {PAYLOAD_FORMAT_L24, 24, "L24", "L24"},    {PAYLOAD_FORMAT_L24, 16, "L16", "L24"},
        {PAYLOAD_FORMAT_L24, 0, "L24", "L24"},     {PAYLOAD_FORMAT_L24, 32, "", "L24"},
        {PAYLOAD_FORMAT_L24, 8, "", "L24"},        {PAYLOAD_FORMAT_OPUS, 0, "opus", "opus"},
        {PAYLOAD_FORMAT_OPUS, 24, "opus", "opus"}, {PAYLOAD_FORMAT_NDI, 0, "L24", "L24"},
        {PAYLOAD_FORMAT_NDI, 16, "L16", "L24"},    {7, 0, "L24", "L24"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload_format << "/" << c.bps);
        const rtp_codec *r = rtp_codec_recv(c.payload_format, c.bps);
        EXPECT_STREQ(r ? r->name : "", c.recv);
        EXPECT_STREQ(rtp_codec_send(c.payload_format)->name, c.send);
    }
}

} // namespace
