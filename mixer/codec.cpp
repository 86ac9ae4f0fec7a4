// The table of payload formats and the lookups over it.
#include "codec.h"
#include "codec_opus.h"
#include "codec_pcm.h"

#include <cstring>

namespace
{

// NDI is named by configurations and carried as a value only: its streams are
// received and sent as linear PCM of their sample size.
const rtp_codec codec_ndi = {
    .name = "NDI",
    .alias = "ndi",
    .label = "NDI",
    .payload_format = PAYLOAD_FORMAT_NDI,
};

// A format with a codec of its own, as opposed to linear PCM by sample size.
bool coded(const rtp_codec *c, int payload_format)
{
    return c->payload_format == payload_format && c->bps == 0;
}

} // namespace

const rtp_codec *const rtp_codecs[] = {
    &codec_l24.ops, &codec_l16.ops, &codec_opus, &codec_ndi, nullptr,
};

const rtp_codec *rtp_codec_named(const char *name)
{
    for (const rtp_codec *const *c = rtp_codecs; *c; c++)
        if (strcmp((*c)->name, name) == 0 || ((*c)->alias && strcmp((*c)->alias, name) == 0))
            return *c;
    return nullptr;
}

const rtp_codec *rtp_codec_recv(int payload_format, int bps)
{
    for (const rtp_codec *const *c = rtp_codecs; *c; c++)
        if (coded(*c, payload_format) && (*c)->decode)
            return *c;
    if (bps == 0)
        bps = 24;
    for (const rtp_codec *const *c = rtp_codecs; *c; c++)
        if ((*c)->bps == bps && (*c)->decode)
            return *c;
    return nullptr;
}

const rtp_codec *rtp_codec_send(int payload_format)
{
    for (const rtp_codec *const *c = rtp_codecs; *c; c++)
        if (coded(*c, payload_format) && (*c)->encode)
            return *c;
    return &codec_l24.ops;
}

const char *payload_format_str(int payload_format)
{
    for (const rtp_codec *const *c = rtp_codecs; *c; c++)
        if ((*c)->payload_format == payload_format)
            return (*c)->label;
    return "???";
}
