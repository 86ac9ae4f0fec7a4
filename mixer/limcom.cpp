// Limiter-compressors of receive flows and transmit streams in the mixing tick.
#include "limcom.h"

#include <cstring>

static_assert(LIMCOM_OUT_SECOND + MIXD_NUM_MIXOUT * (MIXD_TICK - 1) < MIX_OUT_SIZE,
              "the limiter outputs fit behind the mixer outputs");

namespace
{

bool channel_ok(int ch, int nchn)
{
    return ch >= 0 && ch < nchn;
}

bool output_ok(int o)
{
    return o >= 0 && o < MIXD_NUM_MIXOUT;
}

// Runs it at all: enabled, its channels the stream's, their outputs real.
bool limcom_src_active(const rtp_src *s)
{
    if (!CG_limcom_is_enabled(&s->limcom) || !limcom_src_channels_ok(s))
        return false;
    const limcom_params &p = s->limcom.current_params;
    return output_ok(s->mix[p.ch0]) && (s->nchn == 1 || output_ok(s->mix[p.ch1]));
}

} // namespace

void cg_limcom_run(uint32_t rtp_ts)
{
    for (rtp_dst &d : rtp_dsts) {
        if (!CG_limcom_is_enabled(&d.limcom))
            continue;
        const int column = dst_imix_inp(&d);
        for (int n = 0; n < MIXD_TICK; n++)
            d.limcom.inputBuffer[n] = mix_inp_frame(rtp_ts + static_cast<uint32_t>(n))[column];
        CG_limcom_process(&d.limcom);
        for (int n = 0; n < MIXD_TICK; n++)
            mix_inp_frame(rtp_ts + static_cast<uint32_t>(n))[column] = d.limcom.outputBuffer[n];
    }
}

bool limcom_src_channels_ok(const rtp_src *s)
{
    const limcom_params &p = s->limcom.current_params;
    if (s->nchn == 1)
        return channel_ok(p.ch0, 1);
    return s->nchn == 2 && channel_ok(p.ch0, 2) && channel_ok(p.ch1, 2);
}

void cg_limcom_run_src(rtp_src *s)
{
    if (!limcom_src_active(s))
        return;
    const limcom_params &p = s->limcom.current_params;
    const int o0 = s->mix[p.ch0];
    float *in = s->limcom.inputBuffer;
    for (int i = 0; i < MIXD_TICK; i++)
        in[i] = mix_out[MIXD_NUM_MIXOUT * i + o0];
    if (s->nchn == 2)
        for (int i = 0; i < MIXD_TICK; i++)
            in[MIXD_TICK + i] = mix_out[MIXD_NUM_MIXOUT * i + s->mix[p.ch1]];
    CG_limcom_process(&s->limcom);
}

bool limcom_src_output(const rtp_src *s)
{
    if (!limcom_src_active(s))
        return false;
    const float *out = s->limcom.outputBuffer;
    for (int i = 0; i < MIXD_TICK; i++) {
        mix_out[LIMCOM_OUT_FIRST + MIXD_NUM_MIXOUT * i] = out[i];
        mix_out[LIMCOM_OUT_SECOND + MIXD_NUM_MIXOUT * i] = out[MIXD_TICK + i];
    }
    return true;
}
