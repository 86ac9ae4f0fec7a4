// One-channel limiter-compressor.
#include "CG_LimCom_1ch.h"

#include "rt_nonfinite.h"

#include <cmath>
#include <cstring>

const P_CG_LimCom_1ch_T LimCom_1ch_Subsystem_Default_Params = {
    48.0,   // cg_TC_compute_SampleRate
    1.0,    // Constant3_Value
    0.7,    // Lim_Threshold_Gain
    0.0,    // Delay_InitialCondition
    10.0,   // Attackms_Gain
    250.0,  // Releasems_Gain
    -1.0,   // Bias1_Bias
    0.0,    // Saturation1_UpperSat (+infinity after initialisation)
    0.0001, // Saturation1_LowerSat
    1.0,    // ratio_Gain
    1.0,    // Bias_Bias
    0.25,   // Output_Drive_Gain
    1.0F,   // Input_Drive_Gain
    1U,     // Delay_DelayLength
};

void CG_LimCom_1ch_initialize(RT_MODEL_CG_LimCom_1ch_T *model, float *in, float *out)
{
    rt_InitInfAndNaN();
    model->defaultParam->Saturation1_UpperSat = rtInf;
    memset(model->blockIO, 0, sizeof *model->blockIO);
    memset(model->dwork, 0, sizeof *model->dwork);
    memset(in, 0, sizeof(float) * LIMCOM_FRAME);
    memset(out, 0, sizeof(float) * LIMCOM_FRAME);
    model->dwork->Delay_DSTATE = model->defaultParam->Delay_InitialCondition;
}

void CG_LimCom_1ch_step(RT_MODEL_CG_LimCom_1ch_T *model, const float *in, float *out)
{
    const P_CG_LimCom_1ch_T &p = *model->defaultParam;
    double e = model->dwork->Delay_DSTATE;
    const double k = p.Constant3_Value;
    const double level_scale = k / (k * p.Lim_Threshold_Gain);
    const double attack = 1.0 / ((k * p.Attackms_Gain) * p.cg_TC_compute_SampleRate);
    const double release = 1.0 / ((p.cg_TC_compute_SampleRate * k) * p.Releasems_Gain);
    const double out_scale = level_scale * p.Output_Drive_Gain;
    for (int i = 0; i < LIMCOM_FRAME; i++) {
        const float xd = in[i] * p.Input_Drive_Gain;
        const double a = std::fabs(xd * level_scale);
        const double rise = a - e;
        e = rise > 0.0 ? e + rise * attack : e + rise * release;
        double over = e + p.Bias1_Bias;
        if (over >= p.Saturation1_UpperSat)
            over = p.Saturation1_UpperSat;
        else if (over <= p.Saturation1_LowerSat)
            over = p.Saturation1_LowerSat;
        const float y =
            static_cast<float>(xd * out_scale * (k / (p.Bias_Bias + over * p.ratio_Gain)));
        out[i] = y;
        model->blockIO->SubOutput[i] = y;
    }
    model->dwork->Delay_DSTATE = e;
}

void CG_LimCom_1ch_terminate(RT_MODEL_CG_LimCom_1ch_T *) {}
