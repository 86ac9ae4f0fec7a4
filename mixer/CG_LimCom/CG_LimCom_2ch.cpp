// Two-channel, stereo-linked limiter.
#include "CG_LimCom_2ch.h"

#include "rt_nonfinite.h"

#include <cmath>
#include <cstring>

const P_CG_LimCom_2ch_T LimCom_2ch_Subsystem_Default_Params = {
    48.0,   // cg_TC_compute_SampleRate
    48.0,   // cg_TC_compute1_SampleRate
    1.0,    // Constant3_Value
    0.7,    // Lim_Threshold_Gain
    0.0,    // Saturation1_UpperSat (+infinity after initialisation)
    0.0001, // Saturation1_LowerSat
    0.0,    // Delay_InitialCondition
    2.5,    // Attack_Gain
    500.0,  // Release_Gain
    0.0,    // Delay_InitialCondition_l
    30.0,   // PL_Attack_Gain
    25.0,   // PL_Release_Gain
    0.0,    // Saturation2_UpperSat (+infinity after initialisation)
    0.0001, // Saturation2_LowerSat
    1.0,    // ratio_Gain
    1.0,    // Bias_Bias
    0.25,   // Output_Drive_Gain
    1.0F,   // Input_Drive_Gain
    1U,     // Delay_DelayLength
    1U,     // Delay_DelayLength_o
};

double limcom_pow10(double y)
{
    if (y == 0.0)
        return 1.0;
    if (y == 1.0)
        return 10.0;
    if (y == -1.0)
        return 0.1;
    if (y == 2.0)
        return 100.0;
    if (y == 0.5)
        return 3.1622776601683795;
    if (std::isinf(y))
        return y > 0.0 ? rtInf : 0.0;
    return std::pow(10.0, y);
}

namespace
{

double saturate(double u, double lower, double upper)
{
    if (u >= upper)
        return upper;
    if (u <= lower)
        return lower;
    return u;
}

// Third-order high-pass with a triple zero at DC (corner near 40 Hz): a
// second-order section, then a first-order one whose difference is the output.
void prefilter(const float *x, float *out, float *state)
{
    float c1 = state[0], c2 = state[1], y1 = state[2], y2 = state[3];
    for (int i = 0; i < LIMCOM_FRAME; i++) {
        const float c = 1.9947504F * c1 - 0.9947777F * c2 + 0.99738204F * x[i];
        const float y = 0.9947777F * y1 + 0.99738884F * (c - 2.0F * c1 + c2);
        out[i] = y - y1;
        c2 = c1;
        c1 = c;
        y2 = y1;
        y1 = y;
    }
    state[0] = c1;
    state[1] = c2;
    state[2] = y1;
    state[3] = y2;
}

// One detector path: a first-order follower of v with separate attack and
// release coefficients, its value per sample into y. Returns the last value.
double detector(const double *v, double state, const B_CG_TC_compute_T &coef, double *y)
{
    for (int i = 0; i < LIMCOM_FRAME; i++) {
        const double rise = v[i] - state;
        state = rise > 0.0 ? state + rise * coef.AttOut : state + rise * coef.RelOut;
        y[i] = state;
    }
    return state;
}

// Both channel paths follow the same linked level; while their states agree
// (always, from the same initial states) the second path is a copy of the
// first, which halves the cost and changes no result.
void detector_run(const double *v, const B_CG_TC_compute_T &coef, const double *dstate,
                  B_MATLABFunction_T *det)
{
    det->state_out[0] = detector(v, dstate[0], coef, det->y);
    if (dstate[1] == dstate[0]) {
        memcpy(det->y + LIMCOM_FRAME, det->y, sizeof(double) * LIMCOM_FRAME);
        det->state_out[1] = det->state_out[0];
    } else {
        det->state_out[1] = detector(v, dstate[1], coef, det->y + LIMCOM_FRAME);
    }
}

// The gain factor K / (B + o x R) of each sample of one channel path.
void gain_run(const P_CG_LimCom_2ch_T &p, const double *fast_y, const double *slow_y, double *gain)
{
    const double k = p.Constant3_Value;
    for (int i = 0; i < LIMCOM_FRAME; i++) {
        const double fast = limcom_pow10(fast_y[i]);
        const double slow = limcom_pow10(slow_y[i]);
        double over = saturate(fast - slow, p.Saturation2_LowerSat, p.Saturation2_UpperSat);
        if (over < slow)
            over = slow;
        gain[i] = k / (p.Bias_Bias + over * p.ratio_Gain);
    }
}

} // namespace

void CG_LimCom_2ch_initialize(RT_MODEL_CG_LimCom_2ch_T *model, float *in, float *out)
{
    rt_InitInfAndNaN();
    P_CG_LimCom_2ch_T *p = model->defaultParam;
    p->Saturation1_UpperSat = rtInf;
    p->Saturation2_UpperSat = rtInf;
    memset(model->blockIO, 0, sizeof *model->blockIO);
    memset(model->dwork, 0, sizeof *model->dwork);
    memset(in, 0, sizeof(float) * LIMCOM_FRAME_2CH);
    memset(out, 0, sizeof(float) * LIMCOM_FRAME_2CH);
    for (int c = 0; c < LIMCOM_NCHAN_MAX; c++) {
        model->dwork->Delay_DSTATE[c] = p->Delay_InitialCondition;
        model->dwork->Delay_DSTATE_m[c] = p->Delay_InitialCondition_l;
    }
}

void CG_LimCom_2ch_step(RT_MODEL_CG_LimCom_2ch_T *model, const float *in, float *out)
{
    const P_CG_LimCom_2ch_T &p = *model->defaultParam;
    B_CG_LimCom_2ch_T *b = model->blockIO;
    DW_CG_LimCom_2ch_T *dw = model->dwork;
    const double k = p.Constant3_Value;
    const double level_scale = k / (k * p.Lim_Threshold_Gain);

    for (int c = 0; c < LIMCOM_NCHAN_MAX; c++)
        prefilter(in + c * LIMCOM_FRAME, b->DigitalFilter + c * LIMCOM_FRAME,
                  dw->DigitalFilter_FILT_STATES + c * LIMCOM_FILTER_STATES);

    float xd[LIMCOM_FRAME_2CH];
    double level[LIMCOM_FRAME_2CH];
    for (int j = 0; j < LIMCOM_FRAME_2CH; j++) {
        xd[j] = b->DigitalFilter[j] * p.Input_Drive_Gain;
        level[j] = std::fabs(xd[j] * level_scale);
    }
    // Stereo link: both detector paths follow the louder channel.
    double v[LIMCOM_FRAME];
    for (int i = 0; i < LIMCOM_FRAME; i++) {
        const double l0 = level[i], l1 = level[LIMCOM_FRAME + i];
        const double linked = l0 > l1 ? l0 : l1;
        v[i] = std::log10(saturate(linked - k, p.Saturation1_LowerSat, p.Saturation1_UpperSat));
    }

    b->sf_cg_TC_compute.AttOut = 1.0 / ((k * p.Attack_Gain) * p.cg_TC_compute_SampleRate);
    b->sf_cg_TC_compute.RelOut = 1.0 / ((k * p.Release_Gain) * p.cg_TC_compute_SampleRate);
    b->sf_cg_TC_compute1.AttOut =
        1.0 / (p.cg_TC_compute1_SampleRate * p.PL_Attack_Gain * (k * p.Attack_Gain));
    b->sf_cg_TC_compute1.RelOut =
        1.0 / (p.cg_TC_compute1_SampleRate * p.PL_Release_Gain * (k * p.Release_Gain));
    detector_run(v, b->sf_cg_TC_compute, dw->Delay_DSTATE, &b->sf_MATLABFunction);
    detector_run(v, b->sf_cg_TC_compute1, dw->Delay_DSTATE_m, &b->sf_MATLABFunction_c);

    const double out_scale = level_scale * p.Output_Drive_Gain;
    const B_MATLABFunction_T &fast = b->sf_MATLABFunction, &slow = b->sf_MATLABFunction_c;
    double gain[LIMCOM_NCHAN_MAX][LIMCOM_FRAME];
    gain_run(p, fast.y, slow.y, gain[0]);
    if (memcmp(fast.y, fast.y + LIMCOM_FRAME, sizeof(double) * LIMCOM_FRAME) == 0 &&
        memcmp(slow.y, slow.y + LIMCOM_FRAME, sizeof(double) * LIMCOM_FRAME) == 0)
        memcpy(gain[1], gain[0], sizeof gain[0]);
    else
        gain_run(p, fast.y + LIMCOM_FRAME, slow.y + LIMCOM_FRAME, gain[1]);
    for (int j = 0; j < LIMCOM_FRAME_2CH; j++) {
        const float y =
            static_cast<float>(out_scale * xd[j] * gain[j / LIMCOM_FRAME][j % LIMCOM_FRAME]);
        out[j] = y;
        b->SubOutput[j] = y;
    }
    for (int c = 0; c < LIMCOM_NCHAN_MAX; c++) {
        dw->Delay_DSTATE[c] = b->sf_MATLABFunction.state_out[c];
        dw->Delay_DSTATE_m[c] = b->sf_MATLABFunction_c.state_out[c];
    }
}

void CG_LimCom_2ch_terminate(RT_MODEL_CG_LimCom_2ch_T *) {}
