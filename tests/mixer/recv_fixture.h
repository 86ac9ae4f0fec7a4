// Datagrams for the reception tests and the fixture that feeds them to one
// flow: RTP packets built field by field, PCM payloads whose samples tell
// their place, and the ring column they land in.
#pragma once

#include "conceal.h"
#include "mixd_main_ctx.h"
#include "records.h"
#include "rtp_recv_internal.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstring>
#include <vector>

struct Rtp {
    int pt = 96;
    int marker = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    int cc = 0;           // CSRC count claimed
    int csrc_present = 0; // CSRC words actually present
    int ext_words = -1;   // extension length claimed, -1 = no extension
    int ext_present = 0;  // extension words actually present
    int pad = -1;         // padding count byte, -1 = no padding
    std::vector<uint8_t> payload;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> p = {static_cast<uint8_t>(0x80 | (ext_words >= 0 ? 0x10 : 0) |
                                                       (pad >= 0 ? 0x20 : 0) | (cc & 15)),
                                  static_cast<uint8_t>((marker << 7) | pt),
                                  static_cast<uint8_t>(seq >> 8),
                                  static_cast<uint8_t>(seq),
                                  static_cast<uint8_t>(ts >> 24),
                                  static_cast<uint8_t>(ts >> 16),
                                  static_cast<uint8_t>(ts >> 8),
                                  static_cast<uint8_t>(ts),
                                  1,
                                  2,
                                  3,
                                  4};
        p.resize(p.size() + 4 * static_cast<size_t>(csrc_present));
        if (ext_words >= 0) {
            p.push_back(0xBE);
            p.push_back(0xDE);
            p.push_back(static_cast<uint8_t>(ext_words >> 8));
            p.push_back(static_cast<uint8_t>(ext_words));
            p.resize(p.size() + 4 * static_cast<size_t>(ext_present));
        }
        p.insert(p.end(), payload.begin(), payload.end());
        if (pad >= 0)
            p.push_back(static_cast<uint8_t>(pad));
        return p;
    }
};

inline void put24(std::vector<uint8_t> &v, int32_t x)
{
    v.push_back(static_cast<uint8_t>(x >> 16));
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

// n frames of nchan 24-bit samples; channel c of frame k holds (c + 1) * 1000 + k.
inline std::vector<uint8_t> pcm24(int n, int nchan)
{
    std::vector<uint8_t> v;
    for (int k = 0; k < n; k++)
        for (int c = 0; c < nchan; c++)
            put24(v, (c + 1) * 1000 + k);
    return v;
}

inline std::vector<uint8_t> pcm16(int n, int nchan)
{
    std::vector<uint8_t> v;
    for (int k = 0; k < n; k++)
        for (int c = 0; c < nchan; c++) {
            int x = (c + 1) * 1000 + k;
            v.push_back(static_cast<uint8_t>(x >> 8));
            v.push_back(static_cast<uint8_t>(x));
        }
    return v;
}

struct RecvTest : ::testing::Test {
    rtp_dst *dst = &rtp_dsts[0];
    rtp_ep *ep = &dst->ep[0];
    uint32_t now = 100000;
    uint32_t behind = 0; // samples the wake-up's first tick trails its newest

    void SetUp() override
    {
        mix_inp_place();
        memset(mix_inp, 0, sizeof(float) * MIX_INP_FRAMES * MIXD_NUM_DST);
        pdly_samples_min = 96;
        memset(dst, 0, sizeof *dst);
        dst->index = 0;
        dst->eaec_source = -1;
        strcpy(dst->src, "test");
        dst->fmt = {PAYLOAD_FORMAT_L24, 24, 48000, 2};
        dst->channel_mode = 0;
        ep->dst = dst;
    }
    void TearDown() override
    {
        if (dst->opus_dec)
            opus_decoder_destroy(dst->opus_dec);
        dst->opus_dec = nullptr;
        conceal_close(dst);
    }
    void feed(const Rtp &r) { feed(r.bytes()); }
    void feed(const std::vector<uint8_t> &b)
    {
        // An exact-size copy, so reading past the datagram is caught.
        std::vector<uint8_t> exact(b);
        rtp_ep_recv_packet(ep, exact.data(), static_cast<int>(exact.size()), now, behind);
    }
    float at(uint32_t t) const { return mix_inp_frame(t)[0]; }
    // Two 1 ms packets: the first is a stream reset, the second sets the timeline.
    void establish(int nchan = 2)
    {
        Rtp r;
        r.seq = 1;
        r.ts = 5000;
        r.payload = pcm24(48, nchan);
        feed(r);
        r.seq = 2;
        r.ts = 5048;
        feed(r);
    }
    std::vector<float> column() const
    {
        std::vector<float> c(MIX_INP_FRAMES);
        for (uint32_t t = 0; t < MIX_INP_FRAMES; t++)
            c[t] = mix_inp_frame(t)[0];
        return c;
    }
};
