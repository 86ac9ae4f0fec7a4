// Linear PCM: the converters into the input ring and the L24 packet writer.
#include "codec_pcm.h"
#include "conceal.h"

#include <algorithm>

static_assert(RTP_HDR_SIZE + 5 * 2 * 3 * MIXD_TICK == RTP_PCM_LIMIT,
              "stereo ticks fill a PCM packet exactly");

namespace
{

constexpr double downmix_gain = 0.707946; // (L + R) 3 dB down
constexpr double same_signal_gain = 0.707946;

inline int32_t be24(const uint8_t *p)
{
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                                (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8)) >>
           8;
}

inline int16_t be16(const uint8_t *p)
{
    return static_cast<int16_t>((p[0] << 8) | p[1]);
}

inline void put_be24(uint8_t *p, int32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

inline void ring_put(uint32_t t, int idst, float v)
{
    mix_inp_frame(t)[idst] = v;
}

const pcm_codec &pcm_of(const rtp_codec *c)
{
    return *reinterpret_cast<const pcm_codec *>(c); // ops is its first member
}

int pcm_samples(const rtp_codec *c, const uint8_t *, int bytes, int nchan)
{
    return bytes / (nchan * c->bps / 8);
}

int pcm_decode(const rtp_codec *c, rtp_dst *dst, const uint8_t *x, int bytes, int nchan,
               const ring_span &at)
{
    const pcm_codec &pcm = pcm_of(c);
    const int sample_bytes = c->bps / 8;
    const int frame_bytes = nchan * sample_bytes;
    const int64_t skip_bytes = static_cast<int64_t>(at.skip) * frame_bytes;
    if (skip_bytes >= bytes)
        return 0;
    x += skip_bytes;
    bytes -= static_cast<int>(skip_bytes);
    bytes = static_cast<int>(std::min<int64_t>(bytes, static_cast<int64_t>(at.room) * frame_bytes));
    const uint32_t T = at.T + static_cast<uint32_t>(at.skip);
    int mode = dst->channel_mode;
    if (mode < 0 && nchan == 2 && pcm.downmix) {
        pcm.downmix(x, bytes, T, dst->index);
        return bytes / frame_bytes;
    }
    mode = std::max(mode, 0);
    if (mode >= nchan)
        return 0;
    pcm.convert(x + mode * sample_bytes, bytes - mode * sample_bytes, T, dst->index, nchan);
    return bytes / frame_bytes;
}

// PCM keeps no decoder; a flow that conceals keeps its concealment.
void pcm_flow_open(const rtp_codec *, rtp_dst *dst)
{
    if (dst->plc)
        conceal_open(dst);
}

void pcm_flow_close(const rtp_codec *, rtp_dst *dst)
{
    conceal_close(dst);
}

// One tick of 24-bit samples. A stream whose two channels carry one output
// at one gain sends that signal 3 dB down on both.
bool l24_encode(const rtp_codec *, rtp_src *s, const int *c, uint32_t)
{
    uint8_t *p = s->packet_data;
    if (s->nchn == 2 && c[0] == c[1] && s->gainv[0] == s->gainv[1]) {
        float g = static_cast<float>(s->gainv[0] * same_signal_gain) * float_to_int24;
        for (int i = 0; i < MIXD_TICK; i++) {
            int32_t v = float_to_s24(g * mix_out[MIXD_NUM_MIXOUT * i + c[0]]);
            put_be24(p, v);
            put_be24(p + 3, v);
            p += 6;
        }
    } else {
        for (int i = 0; i < MIXD_TICK; i++)
            for (int k = 0; k < s->nchn; k++) {
                put_be24(p, float_to_s24(s->gainv[k] * float_to_int24 *
                                         mix_out[MIXD_NUM_MIXOUT * i + c[k]]));
                p += 3;
            }
    }
    s->packet_data = p;
    s->packet_nsamples += MIXD_TICK;
    return s->packet_nsamples >= s->rtp_ptime_samples ||
           s->packet_data >= s->packet + RTP_PCM_LIMIT;
}

// A PCM packet ends after its packet time or when full, whichever comes
// first: at least one tick.
int pcm_packet_ms(const rtp_codec *, const rtp_src *s)
{
    const long long ticks = (static_cast<long long>(s->rtp_ptime_samples) + MIXD_TICK - 1) / MIXD_TICK;
    const int tick_bytes = MIXD_TICK * 3 * s->nchn;
    const int full = (RTP_PCM_LIMIT - RTP_HDR_SIZE + tick_bytes - 1) / tick_bytes;
    return ticks < 1 ? 1 : ticks > full ? full : static_cast<int>(ticks);
}

} // namespace

void mix_inp_S16_n(const uint8_t *x, int bytes, uint32_t T, int idst, int num_chan)
{
    const int step = num_chan * 2;
    for (int pos = 0, k = 0; pos + 2 <= bytes; pos += step, k++)
        ring_put(T + static_cast<uint32_t>(k), idst, be16(x + pos) * int16_to_float);
}

void mix_inp_S24_n(const uint8_t *x, int bytes, uint32_t T, int idst, int num_chan)
{
    const int step = num_chan * 3;
    for (int pos = 0, k = 0; pos + 3 <= bytes; pos += step, k++)
        ring_put(T + static_cast<uint32_t>(k), idst,
                 static_cast<float>(be24(x + pos)) * int24_to_float);
}

void mix_inp_S24_2_downmix(const uint8_t *x, int bytes, uint32_t T, int idst)
{
    for (int pos = 0, k = 0; pos + 6 <= bytes; pos += 6, k++) {
        float sum = static_cast<float>(be24(x + pos) + be24(x + pos + 3)) * int24_to_float;
        ring_put(T + static_cast<uint32_t>(k), idst, static_cast<float>(sum * downmix_gain));
    }
}

const pcm_codec codec_l24 = {
    .ops =
        {
            .name = "L24",
            .label = "L24",
            .payload_format = PAYLOAD_FORMAT_L24,
            .bps = 24,
            .ptime_default_ms = 1,
            .samples = pcm_samples,
            .decode = pcm_decode,
            .encode = l24_encode,
            .flow_open = pcm_flow_open,
            .flow_close = pcm_flow_close,
            .packet_ms = pcm_packet_ms,
        },
    .convert = mix_inp_S24_n,
    .downmix = mix_inp_S24_2_downmix,
};

// Received only: streams that name L16 are sent as L24.
const pcm_codec codec_l16 = {
    .ops =
        {
            .name = "L16",
            .label = "L16",
            .payload_format = PAYLOAD_FORMAT_L24,
            .bps = 16,
            .samples = pcm_samples,
            .decode = pcm_decode,
            .flow_open = pcm_flow_open,
            .flow_close = pcm_flow_close,
        },
    .convert = mix_inp_S16_n,
};
