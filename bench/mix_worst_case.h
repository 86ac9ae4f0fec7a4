// The mixing tick's worst case for the benchmarks: the whole input ring full
// of noise, every output summing all 48 inputs with gains of its own.
#pragma once

#include "records.h"

#include <random>

inline void mix_fill_worst_case()
{
    mix_inp_place();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (size_t i = 0; i < static_cast<size_t>(MIX_INP_FRAMES) * MIXD_NUM_DST; i++)
        mix_inp[i] = u(rng);
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++) {
        for (int i = 0; i < MIXD_NUM_DST; i++)
            mix_gain[o][i] = 0.01f * static_cast<float>(1 + (o * 7 + i) % 50);
        mixouts[o].mode = MIXOUT_MODE_SUM;
    }
}
