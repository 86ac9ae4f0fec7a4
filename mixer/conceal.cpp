// Concealment of lost samples: which positions received samples, and the
// tick that fills those that did not.
#include "conceal.h"
#include "mixd_sync.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t RING_MASK = MIX_INP_FRAMES - 1;

inline void set_bit(conceal_state *c, uint32_t pos, bool on)
{
    pos &= RING_MASK;
    const uint64_t m = uint64_t{1} << (pos & 63);
    if (on)
        c->received[pos >> 6] |= m;
    else
        c->received[pos >> 6] &= ~m;
}

// Sets or clears the bits of n positions from `from` (n at most the ring).
void set_bits(conceal_state *c, uint32_t from, int n, bool on)
{
    while (n > 0) {
        const uint32_t pos = from & RING_MASK;
        const int bit = static_cast<int>(pos & 63);
        const int k = n < 64 - bit ? n : 64 - bit;
        const uint64_t m = (k == 64 ? ~uint64_t{0} : ((uint64_t{1} << k) - 1)) << bit;
        if (on)
            c->received[pos >> 6] |= m;
        else
            c->received[pos >> 6] &= ~m;
        from += static_cast<uint32_t>(k);
        n -= k;
    }
}

void history_push(conceal_state *c, float x)
{
    c->hist[c->hist_end & (CONCEAL_HIST - 1)] = x;
    c->hist_end++;
    if (c->hist_len < CONCEAL_HIST)
        c->hist_len++;
}

// The last n samples of the history, oldest first.
void history_last(const conceal_state *c, float *out, int n)
{
    const uint32_t first = c->hist_end - static_cast<uint32_t>(n);
    for (int k = 0; k < n; k++)
        out[k] = c->hist[(first + static_cast<uint32_t>(k)) & (CONCEAL_HIST - 1)];
}

constexpr int SEARCH = CONCEAL_PERIOD_MAX + CONCEAL_MATCH;

// How well the MATCH samples ending at x + SEARCH continue the ones a period p
// before them: their correlation over the energy of the earlier ones (the
// later ones' energy is the same for every p), every `step`th sample.
float period_score(const float *x, int p, int step)
{
    const float *now = x + SEARCH - CONCEAL_MATCH, *then = now - p;
    float corr = 0.0f, energy = 0.0f;
    for (int n = 0; n < CONCEAL_MATCH; n += step) {
        corr += now[n] * then[n];
        energy += then[n] * then[n];
    }
    if (corr <= 0.0f || energy <= 0.0f)
        return 0.0f;
    return corr / std::sqrt(energy);
}

// Best period in [lo, hi] in steps of `step`, comparing every `sub`th sample;
// the shortest of equally good ones.
int best_period(const float *x, int lo, int hi, int step, int sub)
{
    int best = 0;
    float best_score = 0.0f;
    for (int p = lo; p <= hi; p += step) {
        float s = period_score(x, p, sub);
        if (s > best_score * 1.0001f) {
            best_score = s;
            best = p;
        }
    }
    return best;
}

// The next sample of the generic fill: the period repeated, fading out.
float fill_value(conceal_state *c)
{
    const int i = c->filled++;
    if (c->period == 0 || i >= CONCEAL_FADE)
        return 0.0f;
    const float gain = 1.0f - static_cast<float>(i) / CONCEAL_FADE;
    return c->period_samples[i % c->period] * gain;
}

void fill_start(conceal_state *c)
{
    c->filling = true;
    if (c->resume > 0) { // lost again while crossfading back: the fill goes on
        c->resume = 0;
        return;
    }
    c->filled = 0;
    c->period = conceal_find_period(c);
    float last[CONCEAL_PERIOD_MAX];
    if (c->period)
        history_last(c, last, c->period);
    memcpy(c->period_samples, last, sizeof(float) * static_cast<size_t>(c->period));
}

// A run of concealed positions ends: it counts as the packets it spans.
void run_end(rtp_ep *ep, conceal_state *c)
{
    if (c->run > 0) {
        const int ptime = ep->ptime_samples > 0 ? ep->ptime_samples : MIXD_TICK;
        ep->rx_concealed += (c->run + ptime - 1) / ptime;
    }
    c->run = 0;
}

bool recovered(const conceal_state *c, uint32_t pos)
{
    return pos - c->recovered_from < c->recovered_to - c->recovered_from;
}

// Whether any of the n positions from t was filled at reception.
bool recovered_in(const conceal_state *c, uint32_t t, int n)
{
    const uint32_t len = c->recovered_to - c->recovered_from;
    return len != 0 && (t - c->recovered_from < len ||
                        c->recovered_from - t < static_cast<uint32_t>(n));
}

// A position that holds samples: received ones end the run, and follow a
// generic fill through a crossfade.
void play_received(rtp_ep *ep, conceal_state *c, float *y, uint32_t pos)
{
    if (recovered(c, pos)) {
        c->run++;
    } else {
        run_end(ep, c);
        c->exhausted = false;
    }
    if (c->filling) {
        c->filling = false;
        c->resume = CONCEAL_RESUME;
    }
    if (c->resume > 0) {
        const float w = static_cast<float>(CONCEAL_RESUME - c->resume + 1) / (CONCEAL_RESUME + 1);
        *y = *y * w + fill_value(c) * (1.0f - w);
        c->resume--;
    }
    history_push(c, *y);
}

// n positions from pos that received nothing: the codec's own concealment
// where it has one, then the generic fill; silence once CONCEAL_MAX is
// reached.
void play_missing(rtp_dst *dst, conceal_state *c, const rtp_codec *codec, uint32_t pos, int n,
                  uint32_t now)
{
    const int idst = dst->index;
    int k = 0;
    if (!c->exhausted && !c->filling && codec && codec->conceal) {
        const int room = n < CONCEAL_MAX - c->run ? n : CONCEAL_MAX - c->run;
        if (room > 0)
            k = codec->conceal(codec, dst, ring_span{pos, 0, room, now}, nullptr, 0);
        c->run += k;
        for (int m = 0; m < k; m++)
            history_push(c, mix_inp_frame(pos + static_cast<uint32_t>(m))[idst]);
    }
    for (; k < n; k++) {
        float v = 0.0f;
        if (!c->exhausted) {
            if (!c->filling)
                fill_start(c);
            if (c->period && c->filled < CONCEAL_FADE)
                c->run++;
            v = fill_value(c);
            if (c->filled >= CONCEAL_FADE) {
                run_end(&dst->ep[0], c);
                c->exhausted = true;
            }
        }
        mix_inp_frame(pos + static_cast<uint32_t>(k))[idst] = v;
        history_push(c, v);
    }
    if (c->run >= CONCEAL_MAX) {
        run_end(&dst->ep[0], c);
        c->exhausted = true;
    }
}

// Whether all n positions from `from` received samples.
bool all_received(const conceal_state *c, uint32_t from, int n)
{
    while (n > 0) {
        const uint32_t pos = from & RING_MASK;
        const int bit = static_cast<int>(pos & 63);
        const int k = n < 64 - bit ? n : 64 - bit;
        const uint64_t m = (k == 64 ? ~uint64_t{0} : ((uint64_t{1} << k) - 1)) << bit;
        if ((c->received[pos >> 6] & m) != m)
            return false;
        from += static_cast<uint32_t>(k);
        n -= k;
    }
    return true;
}

void conceal_tick(rtp_dst *dst, conceal_state *c, uint32_t t)
{
    rtp_ep *ep = &dst->ep[0];
    // The common tick: everything came, nothing to blend or count.
    if (!c->filling && c->resume == 0 && c->run == 0 && !recovered_in(c, t, MIXD_TICK) &&
        all_received(c, t, MIXD_TICK)) {
        c->exhausted = false;
        for (uint32_t i = 0; i < MIXD_TICK; i++)
            c->hist[(c->hist_end + i) & (CONCEAL_HIST - 1)] = mix_inp_frame(t + i)[dst->index];
        c->hist_end += MIXD_TICK;
        c->hist_len = c->hist_len + MIXD_TICK < CONCEAL_HIST ? c->hist_len + MIXD_TICK : CONCEAL_HIST;
        set_bits(c, t, MIXD_TICK, false);
        return;
    }
    const rtp_codec *codec = rtp_codec_recv(dst->fmt.payload_format, dst->fmt.bps);
    for (int i = 0; i < MIXD_TICK;) {
        const uint32_t pos = t + static_cast<uint32_t>(i);
        if (conceal_is_received(c, pos)) {
            play_received(ep, c, &mix_inp_frame(pos)[dst->index], pos);
            i++;
            continue;
        }
        int j = i + 1;
        while (j < MIXD_TICK && !conceal_is_received(c, t + static_cast<uint32_t>(j)))
            j++;
        play_missing(dst, c, codec, pos, j - i, t);
        i = j;
    }
    set_bits(c, t, MIXD_TICK, false);
}

} // namespace

void conceal_open(rtp_dst *dst)
{
    auto *c = static_cast<conceal_state *>(calloc(1, sizeof(conceal_state)));
    if (!c) {
        fprintf(stderr, "mixd: no memory for the concealment of %s, lost samples stay silent\n",
                dst->src);
        return;
    }
    c->exhausted = true; // nothing to continue before the first samples
    dst->conceal = c;
}

void conceal_close(rtp_dst *dst)
{
    free(dst->conceal);
    dst->conceal = nullptr;
}

void conceal_received(conceal_state *c, uint32_t from, int n)
{
    set_bits(c, from, n, true);
}

void conceal_recovered(conceal_state *c, uint32_t from, int n)
{
    set_bits(c, from, n, true);
    c->recovered_from = from;
    c->recovered_to = from + static_cast<uint32_t>(n);
}

bool conceal_is_received(const conceal_state *c, uint32_t pos)
{
    pos &= RING_MASK;
    return (c->received[pos >> 6] >> (pos & 63)) & 1;
}

void conceal_run(uint32_t rtp_ts)
{
    for (rtp_dst &d : rtp_dsts) {
        if (load_pub(&d.ep[0].sa_dst.sin_family) != AF_INET || !d.conceal)
            continue;
        conceal_tick(&d, d.conceal, rtp_ts);
    }
}

void conceal_shift(conceal_state *c, uint32_t now, int n, int32_t delta)
{
    c->recovered_to = c->recovered_from;
    c->chunk_len = c->chunk_used = 0;
    if (delta > 0) {
        for (int k = n - 1; k >= 0; k--)
            set_bit(c, now + static_cast<uint32_t>(k + delta),
                    conceal_is_received(c, now + static_cast<uint32_t>(k)));
        set_bits(c, now, delta, false);
        return;
    }
    const int d = -delta;
    for (int k = 0; k + d < n; k++) {
        const uint32_t to = now + static_cast<uint32_t>(k);
        const bool either =
            conceal_is_received(c, to) || conceal_is_received(c, to + static_cast<uint32_t>(d));
        // The first tick of positions blends what was there with what comes
        // (see playout.cpp): either holds samples. Further on only what moved
        // does.
        set_bit(c, to, k < MIXD_TICK ? either : conceal_is_received(c, to + static_cast<uint32_t>(d)));
    }
    if (n > d)
        set_bits(c, now + static_cast<uint32_t>(n - d), d, false);
    else
        set_bits(c, now, n, false);
}

void conceal_skipped(conceal_state *c, uint32_t from, uint32_t to)
{
    const uint32_t n = to - from;
    set_bits(c, from, static_cast<int>(n < MIX_INP_FRAMES ? n : MIX_INP_FRAMES), false);
}

int conceal_find_period(const conceal_state *c)
{
    if (c->hist_len < SEARCH)
        return 0;
    float x[SEARCH];
    history_last(c, x, SEARCH);
    float energy = 0.0f;
    for (int n = SEARCH - CONCEAL_MATCH; n < SEARCH; n++)
        energy += x[n] * x[n];
    if (energy < 1e-9f * CONCEAL_MATCH)
        return 0; // silence: nothing to continue
    // Coarse on every fourth lag and sample, then every lag around the best.
    int coarse = best_period(x, CONCEAL_PERIOD_MIN, CONCEAL_PERIOD_MAX, 4, 4);
    if (coarse == 0)
        return 0;
    int lo = coarse - 3 < CONCEAL_PERIOD_MIN ? CONCEAL_PERIOD_MIN : coarse - 3;
    int hi = coarse + 3 > CONCEAL_PERIOD_MAX ? CONCEAL_PERIOD_MAX : coarse + 3;
    int p = best_period(x, lo, hi, 1, 1);
    return p ? p : coarse;
}
