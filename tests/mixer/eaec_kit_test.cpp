// The echo-canceller kit on WebRTC's audio processing: configuration, version
// report, the order of its frames and the reach of its echo filter
// (eaec_compare_test judges the echo it removes).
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
        {"rate the module does not process", {44100, 1, 1, -12, -10, 20, 0}},
        {"negative echo delay", {48000, 1, 1, -12, -10, -1, 0}},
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
    EXPECT_NE(strstr(info[1].title, "WebRTC"), nullptr);
    EXPECT_STREQ(info[1].versionStr, "2.0.0");
    EXPECT_NE(info[1].build_date[0], 0);
    EXPECT_EQ(info[2].module_id, CDK_NONE);

    for (auto &e : info)
        e.module_id = CDK_EAEC;
    EXPECT_EQ(eaec_getLibInfo(info), -1);
    EXPECT_EQ(eaec_getLibInfo(nullptr), -1);
}

// Runs far-end noise through an echo path into a canceller made with
// `config`. Returns the echo and the output.
struct echo_run {
    std::vector<double> echo, out;
};

echo_run run_echo(EAEC_CONFIG config, echo_path path, double seconds, bool swap_args = false)
{
    canceller c(config);
    EXPECT_EQ(c.status, EAEC_STATUS_OK);
    noise_source far(0.25);
    echo_run r;
    int frames = static_cast<int>(seconds * 100);
    INT_PCM spk[480], mic[480], out[480];
    for (int f = 0; f < frames; f++) {
        for (int i = 0; i < 480; i++) {
            double x = far.next();
            double e = path.step(x);
            spk[i] = to_pcm16(x);
            mic[i] = to_pcm16(e);
            r.echo.push_back(e);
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

double db(double ratio)
{
    return 10 * std::log10(ratio);
}

double erle(const echo_run &r, double from, double to)
{
    return db(energy(r.echo, from, to) / energy(r.out, from, to));
}

// An echo 70 ms late is beyond the normal filter: the kit cancels it when
// the configuration says such a delay may come (the extended filter), and
// not otherwise.
TEST(EaecKit, EchoDelaysChooseTheFilter)
{
    EXPECT_FALSE(eaec_extended_filter(20));
    EXPECT_FALSE(eaec_extended_filter(EAEC_NORMAL_REACH_MS - EAEC_TAIL_MS));
    EXPECT_TRUE(eaec_extended_filter(EAEC_NORMAL_REACH_MS - EAEC_TAIL_MS + 1));
    echo_path late(70 * 48, 0.316, 48.0);
    double normal = erle(run_echo(mixd_config(), late, 4.0), 3.0, 4.0);
    EAEC_CONFIG far_reaching = mixd_config();
    far_reaching.sigdelay = 80;
    double extended = erle(run_echo(far_reaching, late, 4.0), 3.0, 4.0);
    printf("echo 70 ms late: ERLE %.1f dB with the normal filter, %.1f dB with the extended one\n",
           normal, extended);
    EXPECT_GE(extended, 25.0);
    EXPECT_GE(extended, normal + 10.0);
}

// Loudspeaker and microphone frames swapped do not reach the reduction: the
// test above depends on the kit's argument order.
TEST(EaecKit, SwappedFramesDoNotCancel)
{
    echo_path path(8 * 48, 0.316, 96.0);
    EXPECT_GE(erle(run_echo(mixd_config(), path, 2.0), 1.5, 2.0), 30.0);
    EXPECT_LT(erle(run_echo(mixd_config(), path, 2.0, true), 1.5, 2.0), 15.0);
}

} // namespace
