// Echo canceller binding to the EAEC kit.
#include "echo_canceller.h"
#include "eaec_kit.h"
#include "mixd_opts.h"
#include "mixd_sync.h"

#include <cstdio>
#include <cstring>

namespace
{

// The configuration every flow's canceller gets.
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

void release(rtp_dst *dst)
{
    store_pub(&dst->eaec_source, -1);
    if (!dst->eaec_params && !dst->eaec_state)
        return;
    // The mixing thread may be inside this flow's frame until it passes a
    // wake-up boundary.
    if (mix_sync() < 0) {
        fprintf(stderr, "mixd: mixing thread not responding, echo canceller left\n");
    } else {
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
    return true;
}

// One tick of one flow: 48 samples each way, a kit frame every tenth tick.
void exchange(rtp_dst *dst, int idst, int source, uint32_t rtp_ts)
{
    int pos = dst->eaec_pos;
    for (int i = 0; i < MIXD_TICK; i++) {
        float *y = &mix_inp_frame(rtp_ts + static_cast<uint32_t>(i))[idst];
        dst->eaec_spk[pos + i] = eaec_pcm16(mix_out[MIXD_NUM_MIXOUT * i + source]);
        dst->eaec_mic[pos + i] = eaec_pcm16(*y);
        *y = dst->eaec_out[pos + i] * int16_to_float;
    }
    pos += MIXD_TICK;
    if (pos >= EAEC_FRAME) {
        eaec_processframe(static_cast<HANDLE_EAEC_PARAMS>(dst->eaec_params),
                          static_cast<HANDLE_EAEC_STATE>(dst->eaec_state), dst->eaec_spk,
                          dst->eaec_mic, dst->eaec_out);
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
    dst->eaec_pos = 0;
    memset(dst->eaec_out, 0, sizeof dst->eaec_out);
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
}
