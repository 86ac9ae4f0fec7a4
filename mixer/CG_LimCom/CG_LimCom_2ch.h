// Two-channel, stereo-linked limiter: a high-pass pre-filter removes DC and
// rumble, the louder channel's level drives a fast and a slow detector in the
// log domain, and the gain follows their difference. One frame of 48 samples
// per channel per step, channel 0 in elements 0 to 47, channel 1 in 48 to 95.
#pragma once

#include "CG_LimCom_1ch.h"

#include <cstdint>

constexpr int LIMCOM_NCHAN_MAX = 2;
constexpr int LIMCOM_FRAME_2CH = LIMCOM_NCHAN_MAX * LIMCOM_FRAME;
constexpr int LIMCOM_FILTER_STATES = 4; // per channel

struct P_CG_LimCom_2ch_T {
    double cg_TC_compute_SampleRate;  // samples per ms, fast detector
    double cg_TC_compute1_SampleRate; // samples per ms, slow detector
    double Constant3_Value;           // unity constant K, also the threshold offset
    double Lim_Threshold_Gain;        // threshold, linear full scale
    double Saturation1_UpperSat;      // detector input; +infinity once initialised
    double Saturation1_LowerSat;
    double Delay_InitialCondition;   // fast detector states after initialisation
    double Attack_Gain;              // fast attack, ms
    double Release_Gain;             // fast release, ms
    double Delay_InitialCondition_l; // slow detector states after initialisation
    double PL_Attack_Gain;           // slow attack as a multiple of the fast one
    double PL_Release_Gain;          // slow release as a multiple of the fast one
    double Saturation2_UpperSat;     // gain-computer input; +infinity once initialised
    double Saturation2_LowerSat;
    double ratio_Gain;        // R
    double Bias_Bias;         // B
    double Output_Drive_Gain; // output gain
    float Input_Drive_Gain;   // input gain
    uint32_t Delay_DelayLength;
    uint32_t Delay_DelayLength_o;
};

// Per-sample coefficients of one detector.
struct B_CG_TC_compute_T {
    double AttOut;
    double RelOut;
};

// Outputs of one detector: its value per sample and channel path, and the
// last value of each path.
struct B_MATLABFunction_T {
    double y[LIMCOM_FRAME_2CH];
    double state_out[LIMCOM_NCHAN_MAX];
};

struct B_CG_LimCom_2ch_T {
    float SubOutput[LIMCOM_FRAME_2CH];      // last output frame
    float DigitalFilter[LIMCOM_FRAME_2CH];  // pre-filtered input
    B_CG_TC_compute_T sf_cg_TC_compute1;    // slow detector coefficients
    B_CG_TC_compute_T sf_cg_TC_compute;     // fast detector coefficients
    B_MATLABFunction_T sf_MATLABFunction;   // fast detector
    B_MATLABFunction_T sf_MATLABFunction_c; // slow detector
};

struct DW_CG_LimCom_2ch_T {
    double Delay_DSTATE[LIMCOM_NCHAN_MAX];   // fast detector, per channel path
    double Delay_DSTATE_m[LIMCOM_NCHAN_MAX]; // slow detector, per channel path
    // Per channel: the filter's first section's last two values, then its
    // second section's last two outputs.
    float DigitalFilter_FILT_STATES[LIMCOM_NCHAN_MAX * LIMCOM_FILTER_STATES];
};

struct RT_MODEL_CG_LimCom_2ch_T {
    const char *errorStatus; // never set
    B_CG_LimCom_2ch_T *blockIO;
    P_CG_LimCom_2ch_T *defaultParam;
    DW_CG_LimCom_2ch_T *dwork;
};

struct LimCom_2ch_Instance {
    RT_MODEL_CG_LimCom_2ch_T subsystem;
    B_CG_LimCom_2ch_T signals;
    P_CG_LimCom_2ch_T params;
    DW_CG_LimCom_2ch_T states;
};

extern const P_CG_LimCom_2ch_T LimCom_2ch_Subsystem_Default_Params;

// Sets both upper saturations to +infinity and zeroes the block outputs, the
// states and both frames (96 floats each), then sets the detectors' initial
// states.
void CG_LimCom_2ch_initialize(RT_MODEL_CG_LimCom_2ch_T *model, float *in, float *out);
// One frame of 2 x 48 samples from in to out (and the block outputs).
void CG_LimCom_2ch_step(RT_MODEL_CG_LimCom_2ch_T *model, const float *in, float *out);
void CG_LimCom_2ch_terminate(RT_MODEL_CG_LimCom_2ch_T *model);

// 10^y, exact for the powers a detector meets at rest and at unity.
double limcom_pow10(double y);
