// Echo canceller binding to the EAEC kit; the kit's frames run in the
// worker thread of eaec_worker.h.
#include "echo_canceller.h"
#include "eaec_kit.h"
#include "eaec_worker.h"
#include "mixd_opts.h"
#include "mixd_sync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

// The configuration every flow's canceller gets. The reference comes to it
// held back by the shortest delay the echo can have (see follow_timeline), so
// its filter starts there.
EAEC_CONFIG flow_config()
{
    EAEC_CONFIG c{};
    c.sfreq = MIXD_SAMPLERATE;
    c.nspk = 1;
    c.nmic = 1;
    c.aec = -12;
    c.nc = -10;
    c.sigdelay = 20;
    c.frame_length = 0;
    return c;
}

// The reference kept per flow, so that it can be held back when the flow's
// timeline moves (see follow_timeline).
constexpr uint32_t REF_HISTORY = 8192; // samples, a power of two
constexpr int REF_SHIFT_MAX = 4096;
constexpr int REF_HOLD_MAX = REF_SHIFT_MAX / 2; // room to follow moves either way

struct flow_reference {
    INT_PCM ref[REF_HISTORY];
    uint32_t pos;  // where the next reference sample goes
    int shift;     // samples the reference is held back
    int hold;      // the shift a new timeline starts with
    uint32_t synt; // the flow's play offset seen last
    bool timeline_known;
};

flow_reference references[MIXD_NUM_DST];
uint32_t eaec_ticks; // eaec_run calls, mixing thread only

void release(rtp_dst *dst)
{
    store_pub(&dst->eaec_source, -1);
    if (!dst->eaec_params && !dst->eaec_state)
        return;
    // The mixing thread may be inside this flow's tick until it passes a
    // wake-up boundary, and the worker inside its frame until it is done.
    if (mix_sync() < 0) {
        fprintf(stderr, "mixd: mixing thread not responding, echo canceller left\n");
    } else if (eaec_worker_forget(dst->index) < 0) {
        fprintf(stderr, "mixd: echo canceller worker not responding, echo canceller left\n");
    } else {
        eaec_worker_assign(dst->index, nullptr, nullptr);
        eaec_done(static_cast<HANDLE_EAEC_PARAMS>(dst->eaec_params),
                  static_cast<HANDLE_EAEC_STATE>(dst->eaec_state));
    }
    dst->eaec_params = nullptr;
    dst->eaec_state = nullptr;
}

// The kit's frames must be the flow's 480-sample frames.
bool create(rtp_dst *dst)
{
    EAEC_CONFIG config = flow_config();
    HANDLE_EAEC_PARAMS params = nullptr;
    HANDLE_EAEC_STATE state = nullptr;
    EAEC_STATUS status = eaec_init(&params, &state, &config);
    dst->eaec_frame_length = config.frame_length;
    if (status != EAEC_STATUS_OK || !params || !state || config.frame_length != EAEC_FRAME) {
        fprintf(stderr, "mixd: eaec_init: status %d, frame %d: %s runs without echo canceller\n",
                static_cast<int>(status), config.frame_length, dst->src);
        if (params || state) // a canceller of the wrong frame length
            eaec_done(params, state);
        return false;
    }
    dst->eaec_params = params;
    dst->eaec_state = state;
    eaec_worker_assign(dst->index, params, state);
    return true;
}

// Where the flow plays a sample of RTP timestamp ts: at ts - this offset
// (its timeline offset less the playout delay in use).
uint32_t play_offset(const rtp_ep &ep)
{
    return ep.synt - static_cast<uint32_t>(ep.playout.delay);
}

// The shortest delay the flow's echo can have: what this device played
// comes back in packets, each played the playout delay in use after the
// timeline places its end (reception has placed the packet that set the
// timeline before the tick comes here). Holding the reference back by that
// much costs the canceller nothing, brings a long echo path within its
// filter, and leaves room to follow audio that moves the echo earlier.
int shortest_echo(const rtp_ep &ep)
{
    return std::clamp(ep.playout.delay - ep.ptime_samples, 0, REF_HOLD_MAX);
}

// When this device moves a flow's audio (a jitter-buffer resynchronisation
// of its timeline, or a change of its adaptive playout delay), the echo in
// the flow moves with it against the reference: by as much as the offset
// changed. The reference is held back (or brought forward) by the same
// amount, so the canceller sees the echo path it has learnt. A move beyond
// what the history holds (a new stream rather than a resynchronisation)
// starts again from the flow's first hold.
void follow_timeline(const rtp_dst *dst, flow_reference &r)
{
    const rtp_ep &ep = dst->ep[0];
    const uint32_t offset = play_offset(ep);
    if (!r.timeline_known) {
        if (ep.rx_reset > 0) { // the flow's first timeline
            r.synt = offset;
            r.hold = r.shift = shortest_echo(ep);
            r.timeline_known = true;
        }
        return;
    }
    if (offset == r.synt)
        return;
    int64_t shift = r.shift + static_cast<int64_t>(static_cast<int32_t>(r.synt - offset));
    r.synt = offset;
    r.shift = shift < 0 || shift > REF_SHIFT_MAX ? r.hold : static_cast<int>(shift);
}

// One tick of one flow: 48 samples each way; at the flow's frame boundary
// the frame goes to the worker and the result of the previous one comes back.
void exchange(rtp_dst *dst, int idst, int source, uint32_t rtp_ts)
{
    flow_reference &r = references[idst];
    follow_timeline(dst, r);
    int pos = dst->eaec_pos;
    if (pos < 0) // a new canceller: its frame boundaries take the flow's place
        pos = MIXD_TICK * static_cast<int>((eaec_ticks + static_cast<uint32_t>(idst)) %
                                           (EAEC_FRAME / MIXD_TICK));
    for (int i = 0; i < MIXD_TICK; i++)
        r.ref[(r.pos + static_cast<uint32_t>(i)) % REF_HISTORY] =
            eaec_pcm16(mix_out[MIXD_NUM_MIXOUT * i + source]);
    uint32_t from = r.pos - static_cast<uint32_t>(r.shift);
    for (int i = 0; i < MIXD_TICK; i++) {
        float *y = &mix_inp_frame(rtp_ts + static_cast<uint32_t>(i))[idst];
        dst->eaec_spk[pos + i] = r.ref[(from + static_cast<uint32_t>(i)) % REF_HISTORY];
        dst->eaec_mic[pos + i] = eaec_pcm16(*y);
        *y = dst->eaec_out[pos + i] * int16_to_float;
    }
    r.pos += MIXD_TICK;
    pos += MIXD_TICK;
    if (pos >= EAEC_FRAME) {
        eaec_worker_exchange(idst, dst->eaec_spk, dst->eaec_mic, dst->eaec_out);
        pos = 0;
    }
    dst->eaec_pos = pos;
}

} // namespace

int16_t eaec_pcm16(float x)
{
    float s = x * float_to_int16;
    if (!(s > -32768.0f)) // also NaN
        return s != s ? 0 : -32768;
    if (s > 32767.0f)
        return 32767;
    return static_cast<int16_t>(s);
}

void eaec_lib_init()
{
    CDKprolog();
    LIB_INFO info[CDK_LIB_INFO_ENTRIES];
    memset(info, 0, sizeof info);
    for (LIB_INFO &e : info)
        e.module_id = CDK_NONE;
    if (eaec_getLibInfo(info) != 0 || !debug)
        return;
    for (const LIB_INFO &e : info)
        if (e.module_id != CDK_NONE)
            printf("eaec lib: %s %s (%d) %s %s\n", e.title, e.versionStr, e.version, e.build_date,
                   e.build_time);
}

void dst_eaec_setup(rtp_dst *dst, int source)
{
    release(dst);
    if (source < 0 || source >= MIXD_NUM_MIXOUT || !create(dst))
        return;
    dst->eaec_pos = EAEC_POS_UNALIGNED;
    memset(dst->eaec_spk, 0, sizeof dst->eaec_spk);
    memset(dst->eaec_mic, 0, sizeof dst->eaec_mic);
    memset(dst->eaec_out, 0, sizeof dst->eaec_out);
    flow_reference &r = references[dst->index];
    memset(&r, 0, sizeof r);
    // Published last: the mixing thread sees the canceller whole.
    store_pub(&dst->eaec_source, source);
}

void eaec_run(uint32_t rtp_ts)
{
    for (int idst = 0; idst < MIXD_NUM_DST; idst++) {
        rtp_dst *dst = &rtp_dsts[idst];
        int source = load_pub(&dst->eaec_source);
        // A flow record being cleared for reuse may read 0 for a moment; it
        // has no handles then.
        if (source < 0 || source >= MIXD_NUM_MIXOUT || !dst->eaec_state)
            continue;
        exchange(dst, idst, source, rtp_ts);
    }
    eaec_ticks++;
}
