// The echo-canceller kit on SpeexDSP.
//
// SpeexDSP's frequency-domain adaptive filter removes the linear echo; its
// preprocessor, told about the echo canceller, then suppresses what the
// filter left (residual echo) by `aec` dB and stationary noise by `nc` dB.
// Both are created once per canceller with every buffer they use, so a frame
// costs computation only.
#include "eaec_kit.h"

#include <cstring>
#include <new>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

struct EAEC_PARAMS {
    int sfreq;
    int frame_length;
    int filter_length;
    int aec, nc;
};

struct EAEC_STATE {
    SpeexEchoState *echo;
    SpeexPreprocessState *pre;
};

namespace
{

constexpr int KIT_VERSION = 0x010000; // 1.0.0
constexpr char KIT_TITLE[] = "EAEC echo canceller (SpeexDSP)";

bool config_usable(const EAEC_CONFIG &c)
{
    return c.sfreq >= 8000 && c.sfreq <= 48000 && c.sfreq % 100 == 0 && c.nspk == 1 &&
           c.nmic == 1 && c.aec <= 0 && c.nc <= 0;
}

void release(EAEC_PARAMS *params, EAEC_STATE *state)
{
    if (state) {
        if (state->pre)
            speex_preprocess_state_destroy(state->pre);
        if (state->echo)
            speex_echo_state_destroy(state->echo);
    }
    delete state;
    delete params;
}

// The preprocessor works on the echo canceller's output: residual echo
// suppression from the canceller's estimate and noise suppression. Its gain
// control and dereverberation stay off (SpeexDSP's defaults), so the level of
// speech is kept.
void preprocess_setup(SpeexPreprocessState *pre, SpeexEchoState *echo, const EAEC_PARAMS &p)
{
    int on = 1, aec = p.aec, nc = p.nc;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &nc);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &aec);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &aec);
}

} // namespace

int eaec_filter_length(int sfreq)
{
    return sfreq / 1000 * (EAEC_ECHO_REACH_MS + EAEC_TAIL_MS);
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
        memcpy(e.versionStr, "1.0.0", 5);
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
    auto *s = new (std::nothrow) EAEC_STATE{nullptr, nullptr};
    if (!p || !s) {
        release(p, s);
        return EAEC_STATUS_OUT_OF_MEMORY;
    }
    p->sfreq = config->sfreq;
    p->frame_length = config->sfreq / 100;
    p->filter_length = eaec_filter_length(config->sfreq);
    p->aec = config->aec;
    p->nc = config->nc;
    s->echo = speex_echo_state_init(p->frame_length, p->filter_length);
    s->pre = speex_preprocess_state_init(p->frame_length, p->sfreq);
    if (!s->echo || !s->pre) {
        release(p, s);
        return EAEC_STATUS_OUT_OF_MEMORY;
    }
    int rate = p->sfreq;
    speex_echo_ctl(s->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    preprocess_setup(s->pre, s->echo, *p);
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
    // SpeexDSP names the microphone first.
    speex_echo_cancellation(state->echo, mic, spk, out);
    speex_preprocess_run(state->pre, out);
    return EAEC_STATUS_OK;
}

void eaec_done(HANDLE_EAEC_PARAMS params, HANDLE_EAEC_STATE state)
{
    release(params, state);
}
