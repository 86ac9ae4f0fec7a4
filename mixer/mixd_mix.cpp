// One mixing tick.
#include "mixd_mix.h"
#include "alsa.h"
#include "mixd_sync.h"
#include "rtp_send.h"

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

#if defined(VECTOR64_SSE)
namespace
{

// With AVX one eight-lane accumulator holds p0..p7 of a row; its two halves
// added give the same (p0+p4, .., p3+p7) as the SSE form, bit for bit.
__attribute__((target("avx"))) void vector64x4_avx(const float *x, const float *g0, float *out4)
{
    __m128 q[4];
    for (int r = 0; r < 4; r++) {
        const float *g = g0 + r * MIXD_NUM_DST;
        __m256 acc = _mm256_setzero_ps();
        for (int m = 0; m < MIXD_NUM_DST; m += 8)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(x + m), _mm256_loadu_ps(g + m)));
        q[r] = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    }
    _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]);
    _mm_storeu_ps(out4, _mm_add_ps(_mm_add_ps(q[0], q[1]), _mm_add_ps(q[2], q[3])));
}

} // namespace

bool vector64_use_avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif

// vector64 of one frame against four gain rows at once: the same partial
// sums per row, and the final pairwise additions done for the four rows side
// by side after a transpose, so each result is bit-identical to vector64.
void vector64x4(const float *x, const float *g0, float *out4)
{
#if defined(VECTOR64_SSE)
    if (vector64_use_avx) {
        vector64x4_avx(x, g0, out4);
        return;
    }
    const float *g[4] = {g0, g0 + MIXD_NUM_DST, g0 + 2 * MIXD_NUM_DST, g0 + 3 * MIXD_NUM_DST};
    __m128 q[4];
    for (int r = 0; r < 4; r++) {
        __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
        for (int m = 0; m < MIXD_NUM_DST; m += 8) {
            lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(x + m), _mm_loadu_ps(g[r] + m)));
            hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(x + m + 4), _mm_loadu_ps(g[r] + m + 4)));
        }
        q[r] = _mm_add_ps(lo, hi); // (p0+p4, p1+p5, p2+p6, p3+p7) of row r
    }
    _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]); // q[j] = lane j of the four rows
    _mm_storeu_ps(out4, _mm_add_ps(_mm_add_ps(q[0], q[1]), _mm_add_ps(q[2], q[3])));
#elif defined(VECTOR64_NEON)
    float32x4_t q[4];
    for (int r = 0; r < 4; r++) {
        const float *g = g0 + r * MIXD_NUM_DST;
        float32x4_t lo = vdupq_n_f32(0.0f), hi = vdupq_n_f32(0.0f);
        for (int m = 0; m < MIXD_NUM_DST; m += 8) {
            lo = vaddq_f32(lo, vmulq_f32(vld1q_f32(x + m), vld1q_f32(g + m)));
            hi = vaddq_f32(hi, vmulq_f32(vld1q_f32(x + m + 4), vld1q_f32(g + m + 4)));
        }
        q[r] = vaddq_f32(lo, hi);
    }
    float32x4x2_t t01 = vtrnq_f32(q[0], q[1]), t23 = vtrnq_f32(q[2], q[3]);
    float32x4_t c0 = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
    float32x4_t c1 = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
    float32x4_t c2 = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
    float32x4_t c3 = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
    vst1q_f32(out4, vaddq_f32(vaddq_f32(c0, c1), vaddq_f32(c2, c3)));
#else
    for (int r = 0; r < 4; r++)
        out4[r] = vector64(x, g0 + r * MIXD_NUM_DST, MIXD_NUM_DST);
#endif
}

void do_dsp(uint32_t rtp_ts)
{
    // Limiter-compressors, echo cancellers and voice switches of the inputs
    // run here once their modules are built in.
    int mode[MIXD_NUM_MIXOUT];
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++)
        mode[o] = __atomic_load_n(&mixouts[o].mode, __ATOMIC_RELAXED);
    for (int i = 0; i < MIXD_TICK; i++) {
        float *x = mix_inp_frame(rtp_ts + static_cast<uint32_t>(i));
        float *out = mix_out + MIXD_NUM_MIXOUT * i;
        float sums[MIXD_NUM_MIXOUT];
        for (int o = 0; o < MIXD_NUM_MIXOUT; o += 4)
            if (mode[o] == MIXOUT_MODE_SUM || mode[o + 1] == MIXOUT_MODE_SUM ||
                mode[o + 2] == MIXOUT_MODE_SUM || mode[o + 3] == MIXOUT_MODE_SUM)
                vector64x4(x, mix_gain[o], sums + o);
        for (int o = 0; o < MIXD_NUM_MIXOUT; o++) {
            int m = mode[o];
            float a;
            if (m == MIXOUT_MODE_SUM)
                a = sums[o];
            else if (m >= 0 && m < MIXD_NUM_DST)
                a = x[m] * mix_gain[o][m];
            else {
                out[o] = 0.0f;
                continue;
            }
            out[o] = a < -1.0f ? -1.0f : (a > 1.0f ? 1.0f : a);
        }
        memset(x, 0, sizeof(float) * MIXD_NUM_DST);
    }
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
    }
}

} // namespace

void mix_tick_run(uint32_t rtp_ts)
{
    bool alsa_active = false;
    for (rtp_src *s = load_pub(&rtp_srcs); s; s = load_pub(&s->next)) {
        if (load_pub(&s->ep[0].sa_dst.sin_family) == ALSA_EP_FAMILY) {
            if (alsa_fill(s))
                alsa_active = true;
        } else {
            rtp_send(s, rtp_ts);
        }
    }
    if (!alsa_active)
        memset(alsa_samples, 0, sizeof alsa_samples);
    alsa_play48(alsa_samples);
    int r = alsa_rec48(alsa_samples);
    // Only captured frames reach the capture flows; without a fresh block they
    // hear silence, never the block just played.
    int fresh = r > 0 ? std::min(r, MIXD_TICK) : 0;
    memset(alsa_samples + 2 * fresh, 0,
           sizeof(int32_t) * 2 * static_cast<size_t>(MIXD_TICK - fresh));
    capture_to_flows(rtp_ts);
    do_dsp(rtp_ts);
}
