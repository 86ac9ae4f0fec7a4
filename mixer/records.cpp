// The global tables of mixd and the small helpers over them.
#include "records.h"

#include <cmath>
#include <cstdint>

rtp_dst rtp_dsts[MIXD_NUM_DST];
rtp_src *rtp_srcs;
list_head rtp_sk_all = {&rtp_sk_all, &rtp_sk_all};
mixout mixouts[MIXD_NUM_MIXOUT];
float mix_gain[MIXD_NUM_MIXOUT][MIXD_NUM_DST];
float mix_inp_storage[MIX_INP_STORAGE];
float *mix_inp;
float mix_out[MIX_OUT_SIZE];
uint32_t mixd_ssrc;

static_assert(MIX_INP_STORAGE * sizeof(float) >=
                  MIX_INP_ALIGN + sizeof(float) * MIX_INP_FRAMES * MIXD_NUM_DST,
              "input ring does not fit its storage once aligned");
static_assert((MIX_INP_FRAMES & (MIX_INP_FRAMES - 1)) == 0, "ring size must be a power of two");

void mix_inp_place()
{
    uintptr_t a = reinterpret_cast<uintptr_t>(mix_inp_storage);
    a = (a + MIX_INP_ALIGN - 1) & ~static_cast<uintptr_t>(MIX_INP_ALIGN - 1);
    mix_inp = reinterpret_cast<float *>(a);
}

// Channels and sample size by payload type, 96 to 118.
static const sonabus_rtpmap_entry sonabus_rtpmap[] = {
    {2, 24}, {2, 24}, {2, 24}, {8, 24}, {2, 24}, {1, 24}, {2, 24}, {3, 24}, // 96..103
    {4, 24}, {5, 24}, {6, 24}, {7, 24}, {8, 24}, {2, 24}, {2, 24}, {1, 16}, // 104..111
    {2, 16}, {3, 16}, {4, 16}, {5, 16}, {6, 16}, {7, 16}, {8, 16},          // 112..118
};

const sonabus_rtpmap_entry *sonabus_rtpmap_default_get(int pt)
{
    if (pt < 96 || pt > 118)
        pt = 96;
    return &sonabus_rtpmap[pt - 96];
}

int in_addr_is_mcast(in_addr_t addr)
{
    const auto *b = reinterpret_cast<const uint8_t *>(&addr); // network order: first octet first
    return b[0] >= 224 && b[0] <= 239;
}

float dB2lin(float dB)
{
    if (!(dB > MIXD_GAIN_MIN_DB))
        return 0.0f;
    if (dB > MIXD_GAIN_MAX_DB)
        dB = MIXD_GAIN_MAX_DB;
    return static_cast<float>(std::pow(10.0, static_cast<double>(dB) * 0.05));
}

int dst_imix_inp(const rtp_dst *dst)
{
    return static_cast<int>(dst - rtp_dsts);
}
