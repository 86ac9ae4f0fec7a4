// Datagrams into a receive flow: header parsing, sequence and timeline state,
// the adaptive playout delay, the converters and the Opus decoder, writing
// into the input ring, and (plc) the concealment of the ticks between them.
// The input is a flow set-up followed by datagrams, each prefixed by its
// length.
#include "conceal.h"
#include "mixd_main_ctx.h"
#include "records.h"
#include "rtp_recv_internal.h"

#include <opus/opus.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

OpusDecoder *decoders[2];

void setup_once()
{
    if (mix_inp)
        return;
    mix_inp_place();
    pdly_samples_min = 96;
    int err;
    decoders[0] = opus_decoder_create(48000, 1, &err);
    decoders[1] = opus_decoder_create(48000, 2, &err);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup_once();
    if (size < 8)
        return 0;
    rtp_dst *dst = &rtp_dsts[data[0] % MIXD_NUM_DST];
    OpusDecoder *keep = nullptr;
    memset(dst, 0, sizeof *dst);
    dst->index = static_cast<int>(dst - rtp_dsts);
    dst->eaec_source = -1;
    dst->src[0] = 'x';
    dst->ep[0].dst = dst;
    dst->fmt.payload_format = data[1] & 3;
    dst->fmt.bps = (data[1] & 4) ? 16 : ((data[1] & 8) ? 24 : 0);
    dst->fmt.nchan = data[2] % 10; // 0 = from the payload type; 9 is out of range
    dst->channel_mode = static_cast<int8_t>(data[3]) % 10;
    dst->pdly = static_cast<uint32_t>(static_cast<int16_t>((data[4] << 8) | data[5])) * 4;
    if (dst->fmt.payload_format == PAYLOAD_FORMAT_OPUS && !(data[1] & 0x80)) {
        keep = decoders[dst->fmt.nchan == 1 ? 0 : 1];
        opus_decoder_ctl(keep, OPUS_RESET_STATE);
        dst->opus_dec = keep;
    }
    if (data[1] & 0x40) {
        dst->plc = 1;
        conceal_open(dst);
        dst->ep[0].sa_dst.sin_family = AF_INET; // the tick conceals open flows only
    }
    uint32_t now = (static_cast<uint32_t>(data[6]) << 24) | (static_cast<uint32_t>(data[7]) << 8);
    size_t pos = 8;
    while (pos + 2 <= size) {
        size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos)
            len = size - pos;
        if (len > RTP_RECV_BUFSIZE)
            len = RTP_RECV_BUFSIZE;
        // An exact-size copy: any read past the datagram is caught.
        uint8_t *copy = new uint8_t[len ? len : 1];
        memcpy(copy, data + pos, len);
        rtp_ep_recv_packet(&dst->ep[0], copy, static_cast<int>(len), now);
        delete[] copy;
        pos += len;
        for (size_t k = 0; k < 1 + (len & 3); k++, now += 48)
            conceal_run(now);
    }
    dst->opus_dec = nullptr;
    dst->ep[0].sa_dst.sin_family = 0;
    conceal_close(dst);
    return 0;
}
