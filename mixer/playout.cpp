// Adaptive playout: the lateness window, the raise and lowering rules and the
// moves of a flow's audio they make.
#include "playout.h"
#include "conceal.h"
#include "mixd_main_ctx.h"
#include "mixd_opts.h"
#include "mixd_rtlog.h"
#include "mixd_sync.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace
{

// Ticks the mixing thread skipped last (mixing thread only).
uint32_t skipped_from, skipped_to;

bool automatic(const rtp_dst *dst)
{
    return static_cast<int32_t>(dst->pdly) <= 0;
}

int32_t base_delay(const rtp_ep *ep)
{
    return pdly_auto(ep->ptime_samples);
}

// The most the delay may be raised above the automatic value.
int32_t extra_cap(const rtp_ep *ep)
{
    return std::max(0, playout_cap(ep->ptime_samples) - base_delay(ep));
}

void window_clear(playout_state &s, uint32_t now)
{
    std::fill(std::begin(s.late_max), std::end(s.late_max), INT32_MIN);
    std::fill(std::begin(s.late_min), std::end(s.late_min), INT32_MAX);
    s.bin = 0;
    s.bin_start = now;
    s.bins = 1;
    s.spread = 0;
}

int32_t window_max(const playout_state &s)
{
    return *std::max_element(std::begin(s.late_max), std::end(s.late_max));
}

int32_t window_min(const playout_state &s)
{
    return *std::min_element(std::begin(s.late_min), std::end(s.late_min));
}

void window_shift(playout_state &s, int32_t by)
{
    for (int b = 0; b < PLAYOUT_BINS; b++) {
        if (s.late_max[b] != INT32_MIN)
            s.late_max[b] += by;
        if (s.late_min[b] != INT32_MAX)
            s.late_min[b] += by;
    }
}

// Begins the bins that now has reached; false when still in the same one.
bool window_advance(playout_state &s, uint32_t now)
{
    uint32_t since = now - s.bin_start;
    if (since < static_cast<uint32_t>(PLAYOUT_BIN))
        return false;
    uint32_t steps = since / PLAYOUT_BIN;
    if (steps >= static_cast<uint32_t>(PLAYOUT_BINS)) {
        // A pause longer than the window: nothing of it is left, and the
        // delay holds until a whole window was seen again.
        window_clear(s, now);
        return true;
    }
    for (uint32_t k = 0; k < steps; k++) {
        s.bin = (s.bin + 1) % PLAYOUT_BINS;
        s.late_max[s.bin] = INT32_MIN;
        s.late_min[s.bin] = INT32_MAX;
        if (s.bins < INT_MAX / 2)
            s.bins++;
    }
    s.bin_start += steps * PLAYOUT_BIN;
    int32_t hi = window_max(s), lo = window_min(s);
    s.spread = hi >= lo ? hi - lo : 0;
    return true;
}

void window_note(playout_state &s, int32_t lateness)
{
    s.late_max[s.bin] = std::max(s.late_max[s.bin], lateness);
    s.late_min[s.bin] = std::min(s.late_min[s.bin], lateness);
}

// Recomputes the delay in use and tells a change on the debug output.
void delay_set(rtp_ep *ep, const rtp_dst *dst, int32_t delay)
{
    playout_state &s = ep->playout;
    if (delay == s.delay)
        return;
    s.delay = delay;
    if (debug)
        rt_printf(1, "* flow %d pdly %d (spread %d)\n", dst->index, static_cast<int>(delay),
                  static_cast<int>(s.spread));
}

// Samples of the flow's column written ahead of the read position.
int ahead_of(const playout_state &s, uint32_t now)
{
    uint32_t n = s.front - now;
    return n < static_cast<uint32_t>(MIX_INP_FRAMES) ? static_cast<int>(n) : 0;
}

// The flow's audio ahead of the read position moves delta later: silence at
// the read position, nothing lost.
void audio_later(rtp_ep *ep, rtp_dst *dst, uint32_t now, int32_t delta)
{
    playout_state &s = ep->playout;
    int n = std::min(ahead_of(s, now), MIX_INP_FRAMES - delta);
    const int idst = dst->index;
    for (int k = n - 1; k >= 0; k--)
        mix_inp_frame(now + static_cast<uint32_t>(k + delta))[idst] =
            mix_inp_frame(now + static_cast<uint32_t>(k))[idst];
    for (int k = 0; k < delta; k++)
        mix_inp_frame(now + static_cast<uint32_t>(k))[idst] = 0.0f;
    if (dst->conceal)
        conceal_shift(dst->conceal, now, n, delta);
    if (n > 0)
        s.front = now + static_cast<uint32_t>(n + delta);
}

// The flow's audio ahead of the read position moves d earlier: the first d
// samples are dropped, the tick after the splice crossfades from them into
// what follows.
void audio_earlier(rtp_ep *ep, rtp_dst *dst, uint32_t now, int32_t d)
{
    playout_state &s = ep->playout;
    const int n = ahead_of(s, now);
    const int idst = dst->index;
    for (int k = 0; k + d < n; k++) {
        float *to = &mix_inp_frame(now + static_cast<uint32_t>(k))[idst];
        float from = mix_inp_frame(now + static_cast<uint32_t>(k + d))[idst];
        if (k < MIXD_TICK) {
            const float w = static_cast<float>(k + 1) / (MIXD_TICK + 1);
            from = *to * (1.0f - w) + from * w;
        }
        *to = from;
    }
    for (int k = std::max(n - d, 0); k < n; k++)
        mix_inp_frame(now + static_cast<uint32_t>(k))[idst] = 0.0f;
    if (dst->conceal)
        conceal_shift(dst->conceal, now, n, -d);
    s.front = n > d ? s.front - static_cast<uint32_t>(d) : now;
}

// A packet landed behind the read position: up to the window's latest
// lateness plus the margin, in one step.
void raise(rtp_ep *ep, rtp_dst *dst, uint32_t now)
{
    playout_state &s = ep->playout;
    const int32_t base = base_delay(ep);
    const int32_t target =
        std::min(window_max(s) + PLAYOUT_MARGIN, base + extra_cap(ep));
    if (target <= s.delay)
        return;
    const int32_t delta = target - s.delay;
    audio_later(ep, dst, now, delta);
    s.extra = target - base;
    delay_set(ep, dst, target);
}

// At a bin boundary: a tick down when the whole window asks for less.
void lower(rtp_ep *ep, rtp_dst *dst, uint32_t now)
{
    playout_state &s = ep->playout;
    if (s.extra <= 0 || s.bins <= PLAYOUT_BINS)
        return;
    const int32_t base = base_delay(ep);
    const int32_t latest = window_max(s);
    if (latest == INT32_MIN)
        return; // nothing heard for the whole window
    // Where the automatic delay's own room (one tick beyond the latest
    // lateness) covers the window, the flow goes back to it.
    int32_t want = latest + MIXD_TICK <= base ? base : std::max(base, latest + PLAYOUT_MARGIN);
    int32_t step = s.delay - want;
    if (step < MIXD_TICK && !(want == base && step > 0))
        return;
    step = std::min(step, static_cast<int32_t>(MIXD_TICK));
    audio_earlier(ep, dst, now, step);
    s.extra = std::max(0, s.extra - step);
    delay_set(ep, dst, base + s.extra);
}

bool excused(uint32_t T, uint32_t now)
{
    return T - skipped_from < skipped_to - skipped_from &&
           now - skipped_to < static_cast<uint32_t>(MIX_INP_FRAMES);
}

} // namespace

int pdly_auto(int ptime_samples)
{
    long d = ptime_samples <= MIXD_TICK ? 144 : 1440;
    return static_cast<int>(std::max(pdly_samples_min, d));
}

int32_t playout_cap(int ptime_samples)
{
    const long room = MIX_INP_FRAMES - 2L * std::max(ptime_samples, MIXD_TICK) - pdly_samples_min;
    return static_cast<int32_t>(std::max(room, static_cast<long>(pdly_auto(ptime_samples))));
}

int32_t playout_delay(rtp_ep *ep, const rtp_dst *dst)
{
    playout_state &s = ep->playout;
    if (!automatic(dst)) {
        delay_set(ep, dst, static_cast<int32_t>(dst->pdly));
        return s.delay;
    }
    s.extra = std::min(s.extra, extra_cap(ep));
    delay_set(ep, dst, base_delay(ep) + s.extra);
    return s.delay;
}

void playout_restart(rtp_ep *ep)
{
    ep->playout.timeline = 0;
}

void playout_timeline_moved(rtp_ep *ep, const rtp_dst *dst, uint32_t old_synt, uint32_t new_synt,
                            bool late)
{
    playout_state &s = ep->playout;
    // Positions on the timeline move by old - new: lateness by new - old.
    const int32_t by = static_cast<int32_t>(new_synt - old_synt);
    window_shift(s, by);
    if (!automatic(dst) || (!late && s.extra == 0))
        return;
    s.extra = std::clamp(s.extra + by, 0, extra_cap(ep));
    delay_set(ep, dst, base_delay(ep) + s.extra);
}

int32_t playout_follow(rtp_ep *ep, rtp_dst *dst, uint32_t A, uint32_t now)
{
    playout_state &s = ep->playout;
    if (!s.timeline) {
        s.timeline = 1;
        window_clear(s, now);
        s.front = now;
    } else if (window_advance(s, now) && automatic(dst)) {
        lower(ep, dst, now);
    }
    const int32_t lateness = static_cast<int32_t>(now - A);
    if (excused(A + static_cast<uint32_t>(s.delay), now))
        return s.delay;
    window_note(s, lateness);
    if (automatic(dst) && lateness > s.delay)
        raise(ep, dst, now);
    return s.delay;
}

void playout_written(rtp_ep *ep, uint32_t end, uint32_t now)
{
    playout_state &s = ep->playout;
    if (end - now <= static_cast<uint32_t>(MIX_INP_FRAMES) &&
        (ahead_of(s, now) == 0 || static_cast<int32_t>(end - s.front) > 0))
        s.front = end;
}

void playout_ticks_skipped(uint32_t from, uint32_t to)
{
    // Skips in a row (each wake-up after a skip late again) make one span.
    if (from != skipped_to || to - skipped_from > static_cast<uint32_t>(MIX_INP_FRAMES))
        skipped_from = from;
    skipped_to = to;
    for (rtp_dst &d : rtp_dsts)
        if (load_pub(&d.ep[0].sa_dst.sin_family) == AF_INET && d.conceal)
            conceal_skipped(d.conceal, from, to);
}
