// One mixing tick.
#include "alsa.h"
#include "conceal.h"
#include "echo_canceller.h"
#include "limcom.h"
#include "mix_tick_internal.h"
#include "mixd_sync.h"
#include "rtp_send.h"
#include "vox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <immintrin.h>
#include <xmmintrin.h>
#define VECTOR64_SSE 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define VECTOR64_NEON 1
#endif

namespace
{
int32_t alsa_samples[2 * MIXD_TICK];

// An output's value clamped to full scale. Not a number (silence times an
// infinite factor, say) becomes silence: it must never reach the wire, the
// encoder or a stream's limiter.
inline float clamp_full_scale(float a)
{
    if (a >= -1.0f)
        return a <= 1.0f ? a : 1.0f;
    return a < -1.0f ? -1.0f : 0.0f; // else not a number
}
} // namespace

float vector64_scalar(const float *a, const float *b, int n)
{
    float p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int m = 0; m + 8 <= n; m += 8)
        for (int j = 0; j < 8; j++)
            p[j] = p[j] + a[m + j] * b[m + j];
    return ((p[0] + p[4]) + (p[1] + p[5])) + ((p[2] + p[6]) + (p[3] + p[7]));
}

float vector64(const float *a, const float *b, int n)
{
#if defined(VECTOR64_SSE)
    __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
    for (int m = 0; m + 8 <= n; m += 8) {
        lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(a + m), _mm_loadu_ps(b + m)));
        hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(a + m + 4), _mm_loadu_ps(b + m + 4)));
    }
    __m128 q = _mm_add_ps(lo, hi); // p0+p4 .. p3+p7
    __m128 t =
        _mm_add_ps(q, _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 3, 0, 1))); // (q0+q1), -, (q2+q3), -
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_movehl_ps(t, t)));
#elif defined(VECTOR64_NEON)
    float32x4_t lo = vdupq_n_f32(0.0f), hi = vdupq_n_f32(0.0f);
    for (int m = 0; m + 8 <= n; m += 8) {
        lo = vaddq_f32(lo, vmulq_f32(vld1q_f32(a + m), vld1q_f32(b + m)));
        hi = vaddq_f32(hi, vmulq_f32(vld1q_f32(a + m + 4), vld1q_f32(b + m + 4)));
    }
    float32x4_t q = vaddq_f32(lo, hi);
    float32x2_t t = vpadd_f32(vget_low_f32(q), vget_high_f32(q)); // (q0+q1), (q2+q3)
    return vget_lane_f32(t, 0) + vget_lane_f32(t, 1);
#else
    return vector64_scalar(a, b, n);
#endif
}

namespace
{

// The mix runs with one vector lane per output: lane o of partial sum pj
// accumulates x[8m + j] x mix_gain[o][8m + j] for m = 0..5, and the lanes
// are combined as ((p0 + p4) + (p1 + p5)) + ((p2 + p6) + (p3 + p7)). Every
// lane thus rounds exactly as vector64_scalar does, and a frame's results for
// a group of outputs land side by side in mix_out without any shuffling.
//
// Each pj starts at its first product rather than at 0 + that product. The
// two differ only when every product of pj is -0: the sum from 0 is then +0,
// this one -0. A sum from 0 is never -0, and the final + 0 turns a -0 into
// +0 and leaves every other value alone, so the result is the same bit for
// bit with one addition less per partial sum.

// mix_gain turned on its side for the summing outputs: gain_t[f][o] is the
// gain of flow f into output o, so one vector load gives it for a group of
// outputs.
alignas(64) float gain_t[MIXD_NUM_DST][MIXD_NUM_MIXOUT];

#if defined(VECTOR64_NEON)
// The NEON unit flushes denormals, as the mixing thread's scalar unit does.
struct lanes_neon {
    using v = float32x4_t;
    static constexpr int width = 4;
    static void first(v &p, float x, const float *g) { p = vmulq_n_f32(vld1q_f32(g), x); }
    static void add_product(v &p, float x, const float *g)
    {
        p = vaddq_f32(p, vmulq_n_f32(vld1q_f32(g), x));
    }
    static void finish(float *out, const v *p)
    {
        v r = vaddq_f32(vaddq_f32(vaddq_f32(p[0], p[4]), vaddq_f32(p[1], p[5])),
                        vaddq_f32(vaddq_f32(p[2], p[6]), vaddq_f32(p[3], p[7])));
        r = vaddq_f32(r, vdupq_n_f32(0.0f));
        // NaN (all bits cleared by its failed self-compare) becomes silence.
        r = vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(r), vceqq_f32(r, r)));
        vst1q_f32(out, vminq_f32(vmaxq_f32(r, vdupq_n_f32(-1.0f)), vdupq_n_f32(1.0f)));
    }
};
using lanes_default = lanes_neon;
#else
// Plain vector types: with the operators GCC emits SSE, or AVX inside a
// function built for it. Vectors cross functions only by reference, so no
// calling convention depends on the instruction set.
template <int W> struct lanes_generic {
    typedef float v __attribute__((vector_size(4 * W)));
    static constexpr int width = W;
    [[gnu::always_inline]] static void first(v &p, float x, const float *g)
    {
        v gv;
        memcpy(&gv, g, sizeof gv);
        p = (x - v{}) * gv; // x - 0 is x, also for -0
    }
    [[gnu::always_inline]] static void add_product(v &p, float x, const float *g)
    {
        v gv;
        memcpy(&gv, g, sizeof gv);
        p = p + (x - v{}) * gv;
    }
    [[gnu::always_inline]] static void finish(float *out, const v *p)
    {
        v r = ((p[0] + p[4]) + (p[1] + p[5])) + ((p[2] + p[6]) + (p[3] + p[7]));
        r = r + 0.0f;
        r = r == r ? r : 0.0f; // NaN becomes silence, as in clamp_full_scale
        r = r < -1.0f ? -1.0f : r;
        r = r > 1.0f ? 1.0f : r;
        memcpy(out, &r, sizeof r);
    }
};
using lanes_default = lanes_generic<4>;
#endif

// The clamped weighted sums of the output groups in `groups` (bit G: the
// outputs from L::width x G on) for the tick's 48 frames. Lanes of outputs
// that do not sum get values the caller overwrites.
template <class L> [[gnu::always_inline]] inline void mix_sums(uint32_t rtp_ts, unsigned groups)
{
    for (int i = 0; i < MIXD_TICK; i++) {
        const float *x = mix_inp_frame(rtp_ts + static_cast<uint32_t>(i));
        for (int o = 0; o < MIXD_NUM_MIXOUT; o += L::width) {
            if (!(groups & (1u << (o / L::width))))
                continue;
            typename L::v p[8];
#pragma GCC unroll 8
            for (int j = 0; j < 8; j++)
                L::first(p[j], x[j], &gain_t[j][o]);
#pragma GCC unroll 48
            for (int f = 8; f < MIXD_NUM_DST; f++)
                L::add_product(p[f % 8], x[f], &gain_t[f][o]);
            L::finish(mix_out + MIXD_NUM_MIXOUT * i + o, p);
        }
    }
}

#if defined(VECTOR64_SSE)
__attribute__((target("avx"), flatten)) void mix_sums_avx(uint32_t rtp_ts, unsigned groups)
{
    mix_sums<lanes_generic<8>>(rtp_ts, groups);
}
#endif

// gain_t for outputs o .. o + 3.
void gain_t_fill4(int o)
{
#if defined(VECTOR64_SSE)
    for (int f = 0; f < MIXD_NUM_DST; f += 4) {
        __m128 r0 = _mm_loadu_ps(&mix_gain[o][f]), r1 = _mm_loadu_ps(&mix_gain[o + 1][f]);
        __m128 r2 = _mm_loadu_ps(&mix_gain[o + 2][f]), r3 = _mm_loadu_ps(&mix_gain[o + 3][f]);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_store_ps(&gain_t[f][o], r0);
        _mm_store_ps(&gain_t[f + 1][o], r1);
        _mm_store_ps(&gain_t[f + 2][o], r2);
        _mm_store_ps(&gain_t[f + 3][o], r3);
    }
#else
    for (int f = 0; f < MIXD_NUM_DST; f++)
        for (int r = 0; r < 4; r++)
            gain_t[f][o + r] = mix_gain[o + r][f];
#endif
}

// The mix of the summing outputs.
void mix_sums_run(uint32_t rtp_ts, const int *mode)
{
    int width = lanes_default::width;
#if defined(VECTOR64_SSE)
    if (vector64_use_avx)
        width = 8;
#endif
    unsigned groups = 0;
    for (int o = 0; o < MIXD_NUM_MIXOUT; o += 4)
        if (mode[o] == MIXOUT_MODE_SUM || mode[o + 1] == MIXOUT_MODE_SUM ||
            mode[o + 2] == MIXOUT_MODE_SUM || mode[o + 3] == MIXOUT_MODE_SUM) {
            groups |= 1u << (o / width);
            gain_t_fill4(o);
        }
    if (!groups)
        return;
#if defined(VECTOR64_SSE)
    if (width == 8) {
        mix_sums_avx(rtp_ts, groups);
        return;
    }
#endif
    mix_sums<lanes_default>(rtp_ts, groups);
}

// Clears the frames t .. t + n - 1 (n at most the ring's size).
void mix_inp_clear(uint32_t t, int n)
{
    uint32_t first = t & (MIX_INP_FRAMES - 1);
    uint32_t upto_end = std::min<uint32_t>(static_cast<uint32_t>(n), MIX_INP_FRAMES - first);
    memset(mix_inp_frame(t), 0, sizeof(float) * MIXD_NUM_DST * upto_end);
    memset(mix_inp, 0, sizeof(float) * MIXD_NUM_DST * (static_cast<uint32_t>(n) - upto_end));
}

} // namespace

#if defined(VECTOR64_SSE)
bool vector64_use_avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif

void do_dsp(uint32_t rtp_ts)
{
    // Lost samples concealed; the inputs' limiter-compressors, echo
    // cancellers and voice switches (which may mute a flow), then the mix.
    conceal_run(rtp_ts);
    cg_limcom_run(rtp_ts);
    eaec_run(rtp_ts);
    vox_frame(rtp_ts);
    int mode[MIXD_NUM_MIXOUT];
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++)
        mode[o] = __atomic_load_n(&mixouts[o].mode, __ATOMIC_RELAXED);
    mix_sums_run(rtp_ts, mode);
    // Outputs with one input or none.
    int others[MIXD_NUM_MIXOUT], n_others = 0;
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++)
        if (mode[o] != MIXOUT_MODE_SUM)
            others[n_others++] = o;
    for (int i = 0; n_others && i < MIXD_TICK; i++) {
        const float *x = mix_inp_frame(rtp_ts + static_cast<uint32_t>(i));
        float *out = mix_out + MIXD_NUM_MIXOUT * i;
        for (int k = 0; k < n_others; k++) {
            int o = others[k], m = mode[o];
            if (m >= 0 && m < MIXD_NUM_DST) {
                out[o] = clamp_full_scale(x[m] * mix_gain[o][m]);
            } else {
                out[o] = 0.0f;
            }
        }
    }
    // Every frame is consumed once: silence until a flow writes it again.
    mix_inp_clear(rtp_ts, MIXD_TICK);
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++)
        if (mix_out[o] > mixouts[o].stats_audio_sample)
            mixouts[o].stats_audio_sample = mix_out[o];
}

int capture_channel(const rtp_dst *dst)
{
    return ntohs(dst->ep[0].sa_dst.sin_port) == 1 ? 1 : 0;
}

uint32_t capture_pdly(const rtp_dst *dst)
{
    // A delay beyond the ring would land on frames still to be played.
    return std::min<uint32_t>(dst->pdly, MIX_INP_FRAMES - MIXD_TICK);
}

namespace
{

bool out_index_ok(int i)
{
    return i >= 0 && i < MIXD_NUM_MIXOUT;
}

// The local playback block from a stream whose destination is the device.
bool alsa_fill(const rtp_src *s)
{
    int il = s->mix[0];
    int ir = s->nchn == 2 ? s->mix[1] : s->mix[0];
    if (!out_index_ok(il) || !out_index_ok(ir))
        return false;
    // The limiter's first output goes left, its second right, whichever
    // channels it processed.
    if (limcom_src_output(s)) {
        il = LIMCOM_OUT_FIRST;
        ir = s->nchn == 2 ? LIMCOM_OUT_SECOND : LIMCOM_OUT_FIRST;
    }
    float gl = s->gainv[0] * float_to_int24;
    float gr = (s->nchn == 2 ? s->gainv[1] : s->gainv[0]) * float_to_int24;
    for (int i = 0; i < MIXD_TICK; i++) {
        alsa_samples[2 * i] = float_to_s24(gl * mix_out[MIXD_NUM_MIXOUT * i + il]);
        alsa_samples[2 * i + 1] = float_to_s24(gr * mix_out[MIXD_NUM_MIXOUT * i + ir]);
    }
    return true;
}

void capture_to_flows(uint32_t rtp_ts)
{
    for (rtp_dst &d : rtp_dsts) {
        if (load_pub(&d.ep[0].sa_dst.sin_family) != ALSA_EP_FAMILY)
            continue;
        uint32_t t = rtp_ts + capture_pdly(&d);
        int ch = capture_channel(&d);
        for (int n = 0; n < MIXD_TICK; n++)
            mix_inp_frame(t + static_cast<uint32_t>(n))[d.index] =
                static_cast<float>(alsa_samples[2 * n + ch]) * int24_to_float;
        // The block's first sample is the voice switch's level sample, as a
        // packet's first sample is for a network flow; without it a gated
        // capture flow would stay muted.
        d.vox_sample = mix_inp_frame(t)[d.index];
    }
}

} // namespace

void mix_tick_run(uint32_t rtp_ts, bool catching_up)
{
    bool alsa_active = false;
    for (rtp_src *s = load_pub(&rtp_srcs); s; s = load_pub(&s->next)) {
        cg_limcom_run_src(s);
        if (load_pub(&s->ep[0].sa_dst.sin_family) == ALSA_EP_FAMILY) {
            if (alsa_fill(s))
                alsa_active = true;
        } else {
            rtp_send(s, rtp_ts);
        }
    }
    if (!alsa_active)
        memset(alsa_samples, 0, sizeof alsa_samples);
    alsa_play48(alsa_samples, catching_up);
    int r = alsa_rec48(alsa_samples, catching_up);
    // Only captured frames reach the capture flows; without a fresh block they
    // hear silence, never the block just played.
    int fresh = r > 0 ? std::min(r, MIXD_TICK) : 0;
    memset(alsa_samples + 2 * fresh, 0,
           sizeof(int32_t) * 2 * static_cast<size_t>(MIXD_TICK - fresh));
    capture_to_flows(rtp_ts);
    do_dsp(rtp_ts);
}
