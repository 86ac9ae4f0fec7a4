// The echo-canceller kit on SpeexDSP: configuration, version report, and the
// echo it removes from a simulated echo path while near-end speech passes.
#include "eaec_kit.h"
#include "echo_path.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{

EAEC_CONFIG mixd_config()
{
    return EAEC_CONFIG{48000, 1, 1, -12, -10, 20, 0};
}

struct canceller {
    HANDLE_EAEC_PARAMS params = nullptr;
    HANDLE_EAEC_STATE state = nullptr;
    EAEC_STATUS status;
    EAEC_CONFIG config;
    explicit canceller(EAEC_CONFIG c) : config(c) { status = eaec_init(&params, &state, &config); }
    ~canceller() { eaec_done(params, state); }
};

TEST(EaecKit, InitWritesTheFrameLength)
{
    CDKprolog();
    canceller c(mixd_config());
    EXPECT_EQ(c.status, EAEC_STATUS_OK);
    EXPECT_NE(c.params, nullptr);
    EXPECT_NE(c.state, nullptr);
    EXPECT_EQ(c.config.frame_length, 480);
}

TEST(EaecKit, UnusableConfigurationsLeaveNoHandles)
{
    struct {
        const char *what;
        EAEC_CONFIG config;
    } cases[] = {
        {"two loudspeakers", {48000, 2, 1, -12, -10, 20, 0}},
        {"no microphone", {48000, 1, 0, -12, -10, 20, 0}},
        {"rate too high", {96000, 1, 1, -12, -10, 20, 0}},
        {"rate not in 100 Hz steps", {44150, 1, 1, -12, -10, 20, 0}},
        {"echo suppression above 0 dB", {48000, 1, 1, 3, -10, 20, 0}},
        {"noise suppression above 0 dB", {48000, 1, 1, -12, 1, 20, 0}},
    };
    for (auto &k : cases) {
        canceller c(k.config);
        EXPECT_EQ(c.status, EAEC_STATUS_INVALID_CONFIG) << k.what;
        EXPECT_EQ(c.params, nullptr) << k.what;
        EXPECT_EQ(c.state, nullptr) << k.what;
        EXPECT_EQ(c.config.frame_length, 0) << k.what;
    }
    EXPECT_EQ(eaec_init(nullptr, nullptr, nullptr), EAEC_STATUS_INVALID_HANDLE);
}

TEST(EaecKit, ProcessWithoutHandlesDoesNothing)
{
    INT_PCM spk[480] = {}, mic[480] = {}, out[480];
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(eaec_processframe(nullptr, nullptr, spk, mic, out), EAEC_STATUS_INVALID_HANDLE);
    EXPECT_EQ(out[0], 0x5555);
    eaec_done(nullptr, nullptr);
}

TEST(EaecKit, LibInfoTakesTheFirstEmptyEntry)
{
    LIB_INFO info[CDK_LIB_INFO_ENTRIES];
    memset(info, 0, sizeof info);
    info[0].module_id = static_cast<CDK_MODULE_ID>(7); // another module's entry
    ASSERT_EQ(eaec_getLibInfo(info), 0);
    EXPECT_EQ(info[0].module_id, 7);
    EXPECT_EQ(info[1].module_id, CDK_EAEC);
    EXPECT_NE(strstr(info[1].title, "SpeexDSP"), nullptr);
    EXPECT_STREQ(info[1].versionStr, "1.0.0");
    EXPECT_NE(info[1].build_date[0], 0);
    EXPECT_EQ(info[2].module_id, CDK_NONE);

    for (auto &e : info)
        e.module_id = CDK_EAEC;
    EXPECT_EQ(eaec_getLibInfo(info), -1);
    EXPECT_EQ(eaec_getLibInfo(nullptr), -1);
}

// Runs far-end noise through an echo path into a canceller; near-end speech
// (a tone) joins from near_start on. Returns the output.
struct echo_run {
    std::vector<double> echo, near, out;
};

echo_run run_echo(echo_path path, double seconds, double near_start, double near_amp,
                  bool swap_args = false)
{
    canceller c(mixd_config());
    EXPECT_EQ(c.status, EAEC_STATUS_OK);
    noise_source far(0.25);
    echo_run r;
    int frames = static_cast<int>(seconds * 100);
    INT_PCM spk[480], mic[480], out[480];
    for (int f = 0; f < frames; f++) {
        for (int i = 0; i < 480; i++) {
            size_t n = static_cast<size_t>(f) * 480 + static_cast<size_t>(i);
            double x = far.next();
            double e = path.step(x);
            double t = static_cast<double>(n) / 48000.0;
            double s = t >= near_start ? near_amp * std::sin(2 * M_PI * 700.0 * t) : 0.0;
            spk[i] = to_pcm16(x);
            mic[i] = to_pcm16(e + s);
            r.echo.push_back(e);
            r.near.push_back(s);
        }
        if (swap_args)
            eaec_processframe(c.params, c.state, mic, spk, out);
        else
            eaec_processframe(c.params, c.state, spk, mic, out);
        for (short v : out)
            r.out.push_back(v / 32767.0);
    }
    return r;
}

double energy(const std::vector<double> &x, double from, double to)
{
    double e = 0;
    for (size_t n = static_cast<size_t>(from * 48000); n < static_cast<size_t>(to * 48000); n++)
        e += x[n] * x[n];
    return e;
}

double tone_amp(const std::vector<double> &x, double freq, double from, double to)
{
    double re = 0, im = 0;
    size_t a = static_cast<size_t>(from * 48000), b = static_cast<size_t>(to * 48000);
    for (size_t n = a; n < b; n++) {
        double ph = 2 * M_PI * freq * static_cast<double>(n) / 48000.0;
        re += x[n] * std::cos(ph);
        im += x[n] * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(b - a);
}

double db(double ratio)
{
    return 10 * std::log10(ratio);
}

struct delay_case {
    double delay_ms;
};

class EaecEcho : public ::testing::TestWithParam<delay_case>
{
};

// Echo 10 dB down, from 8 to 40 ms late (a remote device's 30 ms and the
// flow's playout delay), with a 10 ms tail: at least 20 dB less echo 2.5 s
// after the start; a near-end tone that starts at 3 s passes within 6 dB
// in its first half second while the far end keeps talking.
TEST_P(EaecEcho, CancelsTheEchoAndKeepsTheNearEnd)
{
    int delay = static_cast<int>(GetParam().delay_ms * 48);
    echo_run r = run_echo(echo_path(delay, 0.316, 96.0), 3.6, 3.0, 0.1);
    double erle = db(energy(r.echo, 2.5, 3.0) / energy(r.out, 2.5, 3.0));
    // The canceller's output lags its input by nothing: frame in, frame out.
    double near_db = 20 * std::log10(tone_amp(r.out, 700.0, 3.1, 3.6) / 0.1);
    printf("delay %.0f ms: ERLE %.1f dB, near end %.2f dB\n", GetParam().delay_ms, erle, near_db);
    EXPECT_GE(erle, 20.0);
    EXPECT_GT(near_db, -6.0);
    EXPECT_LT(near_db, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Delays, EaecEcho, ::testing::Values(delay_case{8}, delay_case{40}),
                         [](const ::testing::TestParamInfo<delay_case> &i) {
                             return std::to_string(static_cast<int>(i.param.delay_ms)) + "ms";
                         });

// Loudspeaker and microphone frames swapped do not reach the reduction: the
// test above depends on the kit's argument order.
TEST(EaecKit, SwappedFramesDoNotCancel)
{
    echo_run r = run_echo(echo_path(8 * 48, 0.316, 96.0), 2.0, 10.0, 0.0, true);
    double erle = db(energy(r.echo, 1.5, 2.0) / energy(r.out, 1.5, 2.0));
    EXPECT_LT(erle, 15.0);
}

} // namespace
