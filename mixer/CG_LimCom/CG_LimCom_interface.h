// Limiter-compressor of receive flows (one channel) and transmit streams (one
// or two): one instance record per flow or stream, configured by the main
// context and run once per tick by the mixing thread.
#pragma once

#include "CG_LimCom_1ch.h"
#include "CG_LimCom_2ch.h"

// Settings as configured (the `lce` text), kept as given: they identify flows
// and streams across reloads.
struct limcom_params {
    int enable;
    int ch0, ch1;           // stream channels processed, 0 to 7 as configured: check them
                            // against the stream's channels before indexing with them
    double attack, release; // milliseconds
    double threshold, ratio;
};

union Instance_type {
    LimCom_1ch_Instance inst_1ch;
    LimCom_2ch_Instance inst_2ch;
};

struct LimCom_Instance {
    struct limcom_params current_params;  // enable 0: the instance does nothing
    int nchan;                            // 1 or 2 selects the model
    float inputBuffer[LIMCOM_FRAME_2CH];  // channel 0 in 0 to 47, channel 1 in 48 to 95
    float outputBuffer[LIMCOM_FRAME_2CH]; // same layout
    Instance_type instance;
};

// Start-up hook of the models; nothing to do.
void CG_limcom_init();

// Zeroes the instance and, for 1 or 2 channels with params given and enabled,
// sets up and starts the model from zero state. params NULL disables it.
// Settings the model cannot use (times, threshold or ratio that are not a
// number in range) leave its default in place; current_params keeps them as
// given. The instance becomes enabled last, with a release store; the caller
// makes sure the mixing thread is not processing it (it was disabled and the
// thread has passed a tick since, or the mixing thread cannot reach it).
void CG_limcom_init_instance(LimCom_Instance *limcom_instance, const limcom_params *params,
                             int nchan);

// Stops processing at the next tick; the settings stay. Main context.
void CG_limcom_disable(LimCom_Instance *limcom_instance);

// One frame from inputBuffer to outputBuffer; nothing when disabled. A frame
// that leaves the model's state not finite gives silence and starts the
// model afresh.
void CG_limcom_process(LimCom_Instance *limcom_instance);

bool CG_limcom_is_enabled(const LimCom_Instance *limcom_instance);
