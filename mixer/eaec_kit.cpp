// The echo-canceller kit on WebRTC's audio processing module.
//
// Each canceller is one AudioProcessing instance at 48 kHz, mono both ways:
// the loudspeaker frame goes in as its reverse (far-end) stream, the
// microphone frame as its capture stream, which comes back with the echo
// removed. Its echo canceller (the adaptive filter and the non-linear
// suppression of what the filter leaves) follows a moved echo path within a
// second, where SpeexDSP's takes several; its noise suppressor and high-pass
// filter clean what is left. Gain control stays off, so the level of speech
// is kept.
//
// Everything is set up by eaec_init, including the processing rate, so a
// frame costs computation only: no allocation and no message.
#include "eaec_kit.h"

#include <cstring>
#include <new>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

struct EAEC_PARAMS {
    int sfreq;
    int frame_length;
    bool extended_filter;
    webrtc::EchoCancellation::SuppressionLevel suppression;
    webrtc::NoiseSuppression::Level noise_level;
    bool noise_suppression;
};

struct EAEC_STATE {
    webrtc::AudioProcessing *apm;
    webrtc::AudioFrame far, near;
};

namespace
{

constexpr int KIT_VERSION = 0x020000; // 2.0.0
constexpr char KIT_VERSION_STR[] = "2.0.0";
constexpr char KIT_TITLE[] = "EAEC echo canceller (WebRTC audio processing)";

bool config_usable(const EAEC_CONFIG &c)
{
    return (c.sfreq == 8000 || c.sfreq == 16000 || c.sfreq == 32000 || c.sfreq == 48000) &&
           c.nspk == 1 && c.nmic == 1 && c.aec <= 0 && c.nc <= 0 && c.sigdelay >= 0;
}

// The residual echo suppression the setting asks for, in the module's three
// steps: up to 12 dB is its low level, which keeps the most of a near-end
// talker during double talk.
webrtc::EchoCancellation::SuppressionLevel suppression_for(int aec_db)
{
    if (aec_db >= -12)
        return webrtc::EchoCancellation::kLowSuppression;
    if (aec_db >= -20)
        return webrtc::EchoCancellation::kModerateSuppression;
    return webrtc::EchoCancellation::kHighSuppression;
}

// The noise suppressor's levels take about 6, 10, 15 and 20 dB off stationary
// noise; the setting picks the nearest.
webrtc::NoiseSuppression::Level noise_level_for(int nc_db)
{
    if (nc_db >= -8)
        return webrtc::NoiseSuppression::kLow;
    if (nc_db >= -12)
        return webrtc::NoiseSuppression::kModerate;
    if (nc_db >= -17)
        return webrtc::NoiseSuppression::kHigh;
    return webrtc::NoiseSuppression::kVeryHigh;
}

void frame_setup(webrtc::AudioFrame *f, const EAEC_PARAMS &p)
{
    f->sample_rate_hz_ = p.sfreq;
    f->num_channels_ = 1;
    f->samples_per_channel_ = static_cast<size_t>(p.frame_length);
}

// Settings, then the processing format: the first frame must not find the
// module at another rate and set itself up again (which allocates).
webrtc::AudioProcessing *apm_create(const EAEC_PARAMS &p)
{
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(p.extended_filter));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(false));
    webrtc::AudioProcessing *apm = webrtc::AudioProcessing::Create(config);
    if (!apm)
        return nullptr;
    bool ok = apm->echo_cancellation()->enable_drift_compensation(false) == 0 &&
              apm->echo_cancellation()->set_suppression_level(p.suppression) == 0 &&
              apm->echo_cancellation()->Enable(true) == 0 &&
              apm->high_pass_filter()->Enable(true) == 0 &&
              apm->noise_suppression()->set_level(p.noise_level) == 0 &&
              apm->noise_suppression()->Enable(p.noise_suppression) == 0 &&
              apm->gain_control()->Enable(false) == 0 &&
              apm->Initialize(p.sfreq, p.sfreq, p.sfreq, webrtc::AudioProcessing::kMono,
                              webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono) == 0;
    if (!ok) {
        delete apm;
        return nullptr;
    }
    return apm;
}

} // namespace

bool eaec_extended_filter(int sigdelay_ms)
{
    return sigdelay_ms + EAEC_TAIL_MS > EAEC_NORMAL_REACH_MS;
}

void CDKprolog() {}

int eaec_getLibInfo(LIB_INFO *info)
{
    if (!info)
        return -1;
    for (int i = 0; i < CDK_LIB_INFO_ENTRIES; i++) {
        LIB_INFO &e = info[i];
        if (e.module_id != CDK_NONE)
            continue;
        e.title = KIT_TITLE;
        e.build_date = __DATE__;
        e.build_time = __TIME__;
        e.module_id = CDK_EAEC;
        e.version = KIT_VERSION;
        e.flags = 0;
        memset(e.versionStr, 0, sizeof e.versionStr);
        memcpy(e.versionStr, KIT_VERSION_STR, sizeof KIT_VERSION_STR);
        return 0;
    }
    return -1;
}

EAEC_STATUS eaec_init(HANDLE_EAEC_PARAMS *params, HANDLE_EAEC_STATE *state, EAEC_CONFIG *config)
{
    if (!params || !state || !config)
        return EAEC_STATUS_INVALID_HANDLE;
    *params = nullptr;
    *state = nullptr;
    if (!config_usable(*config))
        return EAEC_STATUS_INVALID_CONFIG;
    auto *p = new (std::nothrow) EAEC_PARAMS;
    auto *s = new (std::nothrow) EAEC_STATE;
    if (!p || !s) {
        delete p;
        delete s;
        return EAEC_STATUS_OUT_OF_MEMORY;
    }
    p->sfreq = config->sfreq;
    p->frame_length = config->sfreq / 100;
    p->extended_filter = eaec_extended_filter(config->sigdelay);
    p->suppression = suppression_for(config->aec);
    p->noise_suppression = config->nc < 0;
    p->noise_level = noise_level_for(config->nc);
    s->apm = apm_create(*p);
    if (!s->apm) {
        delete p;
        delete s;
        return EAEC_STATUS_OUT_OF_MEMORY;
    }
    frame_setup(&s->far, *p);
    frame_setup(&s->near, *p);
    // The module sets up its far-end buffers at the first frame: one frame
    // of silence here, so that no later frame allocates.
    memset(s->far.data_, 0, sizeof s->far.data_);
    memset(s->near.data_, 0, sizeof s->near.data_);
    s->apm->ProcessReverseStream(&s->far);
    s->apm->set_stream_delay_ms(0);
    s->apm->ProcessStream(&s->near);
    config->frame_length = p->frame_length;
    *params = p;
    *state = s;
    return EAEC_STATUS_OK;
}

EAEC_STATUS eaec_processframe(HANDLE_EAEC_PARAMS params, HANDLE_EAEC_STATE state,
                              const INT_PCM *spk, const INT_PCM *mic, INT_PCM *out)
{
    if (!params || !state || !spk || !mic || !out)
        return EAEC_STATUS_INVALID_HANDLE;
    size_t bytes = sizeof(INT_PCM) * static_cast<size_t>(params->frame_length);
    memcpy(state->far.data_, spk, bytes);
    memcpy(state->near.data_, mic, bytes);
    webrtc::AudioProcessing *apm = state->apm;
    apm->ProcessReverseStream(&state->far);
    // The frames come in step: where in the filter's window the echo is, is
    // the filter's to find.
    apm->set_stream_delay_ms(0);
    apm->ProcessStream(&state->near);
    memcpy(out, state->near.data_, bytes);
    return EAEC_STATUS_OK;
}

void eaec_done(HANDLE_EAEC_PARAMS params, HANDLE_EAEC_STATE state)
{
    if (state)
        delete state->apm;
    delete state;
    delete params;
}
