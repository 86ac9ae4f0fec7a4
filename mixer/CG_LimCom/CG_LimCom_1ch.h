// One-channel limiter-compressor: an envelope follower with separate attack
// and release times drives a gain of K / (B + R x (envelope - 1)), one frame
// of 48 samples per step.
#pragma once

#include <cstdint>

constexpr int LIMCOM_FRAME = 48; // samples per channel and step (1 ms at 48 kHz)

// Parameters; each model instance has its own copy.
struct P_CG_LimCom_1ch_T {
    double cg_TC_compute_SampleRate; // samples per millisecond
    double Constant3_Value;          // unity constant K
    double Lim_Threshold_Gain;       // threshold, linear full scale
    double Delay_InitialCondition;   // envelope after initialisation
    double Attackms_Gain;            // ms
    double Releasems_Gain;           // ms
    double Bias1_Bias;               // offset of the envelope (-1)
    double Saturation1_UpperSat;     // +infinity once initialised
    double Saturation1_LowerSat;
    double ratio_Gain;        // gain-reduction slope R
    double Bias_Bias;         // offset B of the gain denominator
    double Output_Drive_Gain; // output gain
    float Input_Drive_Gain;   // input gain
    uint32_t Delay_DelayLength;
};

// Block outputs.
struct B_CG_LimCom_1ch_T {
    float SubOutput[LIMCOM_FRAME]; // last output frame
};

// Persistent state.
struct DW_CG_LimCom_1ch_T {
    double Delay_DSTATE; // envelope
};

// Model handle: where the model finds its records.
struct RT_MODEL_CG_LimCom_1ch_T {
    const char *errorStatus; // never set
    B_CG_LimCom_1ch_T *blockIO;
    P_CG_LimCom_1ch_T *defaultParam;
    DW_CG_LimCom_1ch_T *dwork;
};

struct LimCom_1ch_Instance {
    RT_MODEL_CG_LimCom_1ch_T subsystem;
    B_CG_LimCom_1ch_T signals;
    P_CG_LimCom_1ch_T params;
    DW_CG_LimCom_1ch_T states;
};

extern const P_CG_LimCom_1ch_T LimCom_1ch_Subsystem_Default_Params;

// Sets the upper saturation to +infinity and zeroes the block outputs, the
// state and both frames (48 floats each), then sets the initial envelope.
void CG_LimCom_1ch_initialize(RT_MODEL_CG_LimCom_1ch_T *model, float *in, float *out);
// One frame of 48 samples from in to out (and the block output).
void CG_LimCom_1ch_step(RT_MODEL_CG_LimCom_1ch_T *model, const float *in, float *out);
void CG_LimCom_1ch_terminate(RT_MODEL_CG_LimCom_1ch_T *model);
