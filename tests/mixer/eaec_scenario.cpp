// Echo scenarios, the contenders and the measures; see eaec_scenario.h.
#include "eaec_scenario.h"
#include "eaec_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

namespace
{

constexpr int RATE = 48000;
constexpr int FRAME = 480;

// ---- contenders -----------------------------------------------------------

struct kit_canceller {
    HANDLE_EAEC_PARAMS params;
    HANDLE_EAEC_STATE state;
};

void *kit_create()
{
    EAEC_CONFIG config{RATE, 1, 1, -12, -10, 20, 0};
    auto *k = new kit_canceller{nullptr, nullptr};
    if (eaec_init(&k->params, &k->state, &config) != EAEC_STATUS_OK) {
        delete k;
        return nullptr;
    }
    return k;
}
void kit_process(void *c, const int16_t *spk, const int16_t *mic, int16_t *out)
{
    auto *k = static_cast<kit_canceller *>(c);
    eaec_processframe(k->params, k->state, spk, mic, out);
}
void kit_done(void *c)
{
    auto *k = static_cast<kit_canceller *>(c);
    eaec_done(k->params, k->state);
    delete k;
}

// SpeexDSP: a filter reaching 40 ms of delay plus a 40 ms tail, then the
// preprocessor suppressing the residual echo by 12 dB and noise by 10 dB.
struct speex_canceller {
    SpeexEchoState *echo;
    SpeexPreprocessState *pre;
};
void *speex_create()
{
    auto *s = new speex_canceller{speex_echo_state_init(FRAME, RATE / 1000 * 80),
                                  speex_preprocess_state_init(FRAME, RATE)};
    int rate = RATE, on = 1, aec = -12, nc = -10;
    speex_echo_ctl(s->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(s->pre, SPEEX_PREPROCESS_SET_ECHO_STATE, s->echo);
    speex_preprocess_ctl(s->pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(s->pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &nc);
    speex_preprocess_ctl(s->pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &aec);
    speex_preprocess_ctl(s->pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &aec);
    return s;
}
void speex_process(void *c, const int16_t *spk, const int16_t *mic, int16_t *out)
{
    auto *s = static_cast<speex_canceller *>(c);
    speex_echo_cancellation(s->echo, mic, spk, out);
    speex_preprocess_run(s->pre, out);
}
void speex_done(void *c)
{
    auto *s = static_cast<speex_canceller *>(c);
    speex_preprocess_state_destroy(s->pre);
    speex_echo_state_destroy(s->echo);
    delete s;
}

// ---- signals ---------------------------------------------------------------

int16_t pcm16(double x)
{
    double s = std::round(x * 32767.0);
    return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
}

std::vector<double> read_wav_stdout(FILE *f)
{
    std::vector<int16_t> raw;
    unsigned char hdr[44];
    if (fread(hdr, 1, sizeof hdr, f) != sizeof hdr)
        return {};
    int rate = hdr[24] | hdr[25] << 8 | hdr[26] << 16;
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, 2, 4096, f)) > 0)
        raw.insert(raw.end(), buf, buf + n);
    if (raw.empty() || rate <= 0)
        return {};
    // To 48 kHz by linear interpolation, leading and trailing silence cut.
    std::vector<double> y;
    for (size_t k = 0;; k++) {
        double pos = static_cast<double>(k) * rate / RATE;
        size_t i = static_cast<size_t>(pos);
        if (i + 1 >= raw.size())
            break;
        double fr = pos - static_cast<double>(i);
        y.push_back(((1 - fr) * raw[i] + fr * raw[i + 1]) / 32768.0);
    }
    auto loud = [](double v) { return std::fabs(v) > 0.01; };
    auto first = std::find_if(y.begin(), y.end(), loud);
    auto last = std::find_if(y.rbegin(), y.rend(), loud).base();
    return first < last ? std::vector<double>(first, last) : std::vector<double>{};
}

std::vector<double> make_far()
{
    static const char *const phrases[] = {
        "Camera two, stand by for the cue.", "Lights, fade the stage to blue on my count.",
        "Sound, bring up the band in the house.",
        "Follow spot one, pick up the singer at the left door.", nullptr};
    return espeak_speech(EAEC_RUN_S + 1, 50, phrases);
}

std::vector<double> make_near()
{
    static const char *const phrases[] = {"Copy, camera two is ready.",
                                          "Standing by, waiting for your go.", nullptr};
    return espeak_speech(EAEC_RUN_S + 1, 85, phrases);
}

// Uniform white noise, deterministic.
struct noise {
    uint32_t state = 1;
    double next()
    {
        state = state * 1103515245u + 12345u;
        return 0.25 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    }
};

// The remote device's echo path: a tap of `gain` after `delay` samples, then
// alternating decaying reflections over the tail; the delay can change.
struct moving_path {
    std::vector<double> taps, hist;
    size_t pos = 0;
    int delay;
    moving_path(int delay_samples, double gain, int tail_samples) : delay(delay_samples)
    {
        int len = std::max(tail_samples, 1);
        double tau = len / 5.0;
        uint32_t seed = 12345;
        for (int k = 0; k < len; k++) {
            seed = seed * 1664525u + 1013904223u;
            double sign = (seed >> 31) ? 1.0 : -1.0;
            taps.push_back((k == 0 ? 1.0 : 0.2 * sign) * gain * std::exp(-k / tau));
        }
        hist.assign(8192, 0.0);
    }
    double step(double x)
    {
        pos = (pos + 1) % hist.size();
        hist[pos] = x;
        double y = 0;
        for (size_t k = 0; k < taps.size(); k++)
            y += taps[k] * hist[(pos + hist.size() - static_cast<size_t>(delay) - k) % hist.size()];
        return y;
    }
};

double energy(const std::vector<double> &x, long a, long b)
{
    double e = 0;
    a = std::max(a, 0L);
    b = std::min(b, static_cast<long>(x.size()));
    for (long n = a; n < b; n++)
        e += x[static_cast<size_t>(n)] * x[static_cast<size_t>(n)];
    return e;
}

long at(double s)
{
    return static_cast<long>(s * RATE);
}

} // namespace

const eaec_contender eaec_kit_contender = {"WebRTC APM 0.3 (kit)", kit_create, kit_process,
                                           kit_done};
const eaec_contender eaec_speexdsp_contender = {"SpeexDSP 1.2", speex_create, speex_process,
                                                speex_done};

std::string eaec_scenario::name() const
{
    char b[128];
    snprintf(b, sizeof b, "%s_%gms_%gdB_tail%gms%s%s", speech ? "speech" : "noise", delay_ms,
             gain_db, tail_ms, double_talk ? "_doubletalk" : "", jumps ? "_jumps" : "");
    std::string s(b);
    std::replace(s.begin(), s.end(), '-', 'm');
    return s;
}

std::vector<double> espeak_speech(double seconds, int pitch, const char *const *phrases)
{
    std::vector<double> all;
    for (int round = 0; all.size() < static_cast<size_t>(seconds * RATE) && round < 8; round++)
        for (const char *const *p = phrases; *p; p++) {
            char cmd[512];
            snprintf(cmd, sizeof cmd, "espeak-ng -v en -s 170 -p %d --stdout '%s' 2>/dev/null",
                     pitch, *p);
            FILE *f = popen(cmd, "r");
            if (!f)
                return {};
            std::vector<double> y = read_wav_stdout(f);
            if (pclose(f) != 0 || y.empty())
                return {};
            all.insert(all.end(), y.begin(), y.end());
            all.insert(all.end(), static_cast<size_t>(0.15 * RATE), 0.0); // a breath
        }
    if (all.empty())
        return all;
    all.resize(static_cast<size_t>(seconds * RATE), 0.0);
    double rms = std::sqrt(energy(all, 0, static_cast<long>(all.size())) / all.size());
    for (double &v : all)
        v *= 0.1 / rms; // -20 dBFS
    return all;
}

const std::vector<double> &far_speech()
{
    static const std::vector<double> s = make_far();
    return s;
}

const std::vector<double> &near_speech()
{
    static const std::vector<double> s = make_near();
    return s;
}

double eaec_result::erle(double a, double b) const
{
    double e = energy(echo, at(a), at(b));
    double r = energy(out, at(a) + latency, at(b) + latency);
    return 10 * std::log10(std::max(e, 1e-20) / std::max(r, 1e-20));
}

double eaec_result::erle_mean(double a, double b) const
{
    double sum = 0;
    int n = 0;
    for (double t = a; t + 0.25 <= b + 1e-9; t += 0.25, n++)
        sum += erle(t, t + 0.25);
    return n ? sum / n : 0;
}

double eaec_result::erle_min(double a, double b) const
{
    double lo = 1e9;
    for (double t = a; t + 0.25 <= b + 1e-9; t += 0.25)
        lo = std::min(lo, erle(t, t + 0.25));
    return lo;
}

double eaec_result::near_db(double a, double b) const
{
    double e = energy(near, at(a), at(b));
    double r = energy(out, at(a) + latency, at(b) + latency);
    return 10 * std::log10(std::max(r, 1e-20) / std::max(e, 1e-20));
}

eaec_result eaec_run_scenario(const eaec_contender &c, const eaec_scenario &s, int latency)
{
    eaec_result r;
    r.latency = latency;
    void *can = c.create();
    if (!can)
        return r;
    const std::vector<double> &fs = far_speech(), &ns = near_speech();
    moving_path path(static_cast<int>(s.delay_ms * 48), std::pow(10, s.gain_db / 20),
                     static_cast<int>(s.tail_ms * 48));
    int base_delay = path.delay;
    noise far_noise;
    long total = at(EAEC_RUN_S);
    int16_t spk[FRAME], mic[FRAME], out[FRAME];
    for (long f0 = 0; f0 < total; f0 += FRAME) {
        for (int i = 0; i < FRAME; i++) {
            long n = f0 + i;
            double t = static_cast<double>(n) / RATE;
            if (s.jumps && t >= 2.0) // +1 ms, back, +1 ms ... every 2 s
                path.delay = base_delay + ((static_cast<long>(t / 2.0) % 2) ? 48 : 0);
            double x =
                s.speech ? (n < static_cast<long>(fs.size()) ? fs[n] : 0.0) : far_noise.next();
            double e = path.step(x);
            long k = n - at(DT_START);
            double v = s.double_talk && k >= 0 && k < static_cast<long>(ns.size())
                           ? ns[static_cast<size_t>(k)]
                           : 0.0;
            spk[i] = pcm16(x);
            mic[i] = pcm16(e + v);
            r.echo.push_back(e);
            r.near.push_back(v);
        }
        c.process(can, spk, mic, out);
        for (int16_t v : out)
            r.out.push_back(v / 32767.0);
    }
    c.done(can);
    // Room for the output's lag at the end of the measures.
    r.out.resize(r.out.size() + static_cast<size_t>(latency), 0.0);
    return r;
}

int eaec_latency(const eaec_contender &c)
{
    // The near-end talker alone (no far end): the output is that talker,
    // filtered and late; the lag with the largest correlation is the delay.
    const std::vector<double> &ns = near_speech();
    std::vector<double> in(ns.begin(), ns.begin() + std::min<size_t>(ns.size(), 2 * RATE));
    if (in.empty()) {
        noise nz;
        for (int n = 0; n < 2 * RATE; n++)
            in.push_back(0.3 * nz.next());
    }
    void *can = c.create();
    std::vector<double> out;
    int16_t spk[FRAME] = {}, mic[FRAME], o[FRAME];
    for (size_t f0 = 0; f0 + FRAME <= in.size(); f0 += FRAME) {
        for (int i = 0; i < FRAME; i++)
            mic[i] = pcm16(in[f0 + static_cast<size_t>(i)]);
        c.process(can, spk, mic, o);
        for (int16_t v : o)
            out.push_back(v / 32767.0);
    }
    c.done(can);
    int best = 0;
    double best_c = -1e30;
    for (int lag = 0; lag < 30 * 48; lag++) {
        double acc = 0;
        for (size_t n = RATE / 2; n + static_cast<size_t>(lag) < out.size(); n++)
            acc += in[n] * out[n + static_cast<size_t>(lag)];
        if (acc > best_c) {
            best_c = acc;
            best = lag;
        }
    }
    return best;
}
