// Limiter-compressor instances: parameter mapping and dispatch to the models.
#include "CG_LimCom_interface.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

// The configuration leaves keys it was not given at 0: a time of 0 or below
// (or no number at all) keeps the default. A time shorter than one sample
// would make the follower overshoot and, with attack and release both that
// short, grow without bound: it becomes one sample.
double usable_time(double configured, double fallback, double ms_per_unit, double samples_per_ms)
{
    if (!(configured > 0.0 && configured <= DBL_MAX))
        return fallback;
    const double one_sample = 1.0 / (ms_per_unit * samples_per_ms);
    return configured < one_sample ? one_sample : configured;
}

// Samples are floats: a threshold below the smallest normal float is never
// met and makes the level scale overflow; it keeps the default.
double usable_threshold(double configured, double fallback)
{
    return configured >= FLT_MIN && configured <= DBL_MAX ? configured : fallback;
}

// A negative slope lets the gain's denominator reach 0.
double usable_ratio(double configured, double fallback)
{
    return configured >= 0.0 && configured <= DBL_MAX ? configured : fallback;
}

// Where one model keeps the four configured values, and what one unit of
// its attack and release parameters is in ms.
struct mapped_fields {
    double *attack, *release, *threshold, *ratio;
    double attack_unit_ms, release_unit_ms, samples_per_ms;
};

void map_params(const limcom_params *cfg, const mapped_fields &f)
{
    if (!cfg)
        return;
    *f.attack = usable_time(cfg->attack, *f.attack, f.attack_unit_ms, f.samples_per_ms);
    *f.release = usable_time(cfg->release, *f.release, f.release_unit_ms, f.samples_per_ms);
    *f.threshold = usable_threshold(cfg->threshold, *f.threshold);
    *f.ratio = usable_ratio(cfg->ratio, *f.ratio);
}

void setup_1ch(LimCom_Instance *li, const limcom_params *cfg)
{
    LimCom_1ch_Instance &m = li->instance.inst_1ch;
    P_CG_LimCom_1ch_T &p = m.params;
    p = LimCom_1ch_Subsystem_Default_Params;
    map_params(cfg, {&p.Attackms_Gain, &p.Releasems_Gain, &p.Lim_Threshold_Gain, &p.ratio_Gain,
                     p.Constant3_Value, p.Constant3_Value, p.cg_TC_compute_SampleRate});
    m.subsystem = {nullptr, &m.signals, &m.params, &m.states};
}

// The configured times scale the slow detector's.
void setup_2ch(LimCom_Instance *li, const limcom_params *cfg)
{
    LimCom_2ch_Instance &m = li->instance.inst_2ch;
    P_CG_LimCom_2ch_T &p = m.params;
    p = LimCom_2ch_Subsystem_Default_Params;
    const double k = p.Constant3_Value;
    map_params(cfg, {&p.PL_Attack_Gain, &p.PL_Release_Gain, &p.Lim_Threshold_Gain, &p.ratio_Gain,
                     k * p.Attack_Gain, k * p.Release_Gain, p.cg_TC_compute1_SampleRate});
    m.subsystem = {nullptr, &m.signals, &m.params, &m.states};
}

// Starts the model from zero state, with silence in both frames.
void model_start(LimCom_Instance *li)
{
    if (li->nchan == 1)
        CG_LimCom_1ch_initialize(&li->instance.inst_1ch.subsystem, li->inputBuffer,
                                 li->outputBuffer);
    else
        CG_LimCom_2ch_initialize(&li->instance.inst_2ch.subsystem, li->inputBuffer,
                                 li->outputBuffer);
}

bool model_state_finite(const LimCom_Instance *li)
{
    if (li->nchan == 1)
        return std::isfinite(li->instance.inst_1ch.states.Delay_DSTATE);
    const DW_CG_LimCom_2ch_T &st = li->instance.inst_2ch.states;
    bool finite = true;
    for (int c = 0; c < LIMCOM_NCHAN_MAX; c++)
        finite = finite && std::isfinite(st.Delay_DSTATE[c]) && std::isfinite(st.Delay_DSTATE_m[c]);
    for (float f : st.DigitalFilter_FILT_STATES)
        finite = finite && std::isfinite(f);
    return finite;
}

} // namespace

void CG_limcom_init() {}

void CG_limcom_init_instance(LimCom_Instance *li, const limcom_params *params, int nchan)
{
    memset(li, 0, sizeof *li);
    li->nchan = nchan;
    if (nchan == 1)
        setup_1ch(li, params);
    else if (nchan == 2)
        setup_2ch(li, params);
    else
        return;
    if (!params)
        return;
    li->current_params = *params;
    li->current_params.enable = 0;
    if (!params->enable)
        return;
    model_start(li);
    // Last, so that the mixing thread finds a started model once it sees it enabled.
    __atomic_store_n(&li->current_params.enable, params->enable, __ATOMIC_RELEASE);
}

void CG_limcom_process(LimCom_Instance *li)
{
    if (!CG_limcom_is_enabled(li))
        return;
    if (li->nchan == 1)
        CG_LimCom_1ch_step(&li->instance.inst_1ch.subsystem, li->inputBuffer, li->outputBuffer);
    else if (li->nchan == 2)
        CG_LimCom_2ch_step(&li->instance.inst_2ch.subsystem, li->inputBuffer, li->outputBuffer);
    else
        return;
    // Once not a number (or an infinity) is in the state, every later frame
    // would be one too: the model starts afresh, and this frame is silence.
    if (!model_state_finite(li))
        model_start(li);
}

bool CG_limcom_is_enabled(const LimCom_Instance *li)
{
    return __atomic_load_n(&li->current_params.enable, __ATOMIC_ACQUIRE) != 0;
}

void CG_limcom_disable(LimCom_Instance *li)
{
    __atomic_store_n(&li->current_params.enable, 0, __ATOMIC_RELEASE);
}
