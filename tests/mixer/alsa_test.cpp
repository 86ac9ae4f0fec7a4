// The ALSA module against real libasound, with "hw:0,0" made the codec
// stand-in of the test tree (or ALSA's null plugin, or nothing usable).
#include "alsa.h"
#include "codec_conf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

struct AlsaTest : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/alsa_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        alsa_close();
    }
    void TearDown() override
    {
        alsa_close();
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
};

void put24(std::vector<uint8_t> &out, int32_t v)
{
    for (int i = 0; i < 3; i++)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

constexpr int capture_frames = 4800;

// Left channel counts 0, 1, 2, ... ; right carries the negated count.
void write_capture_wav(const std::string &path)
{
    std::vector<uint8_t> data;
    for (int k = 0; k < capture_frames; k++) {
        put24(data, k);
        put24(data, -k);
    }
    std::vector<uint8_t> h = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                              'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   2,   0};
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le32(48000);
    le32(48000 * 6);
    h.push_back(6);
    h.push_back(0);
    h.push_back(24);
    h.push_back(0);
    for (char c : std::string("data"))
        h.push_back(static_cast<uint8_t>(c));
    le32(static_cast<uint32_t>(data.size()));
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(h.data()), static_cast<std::streamsize>(h.size()));
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

void fill_block(int32_t *s, int block)
{
    for (int i = 0; i < 48; i++) {
        int32_t v = (block * 48 + i) * 2;
        s[2 * i] = v;
        s[2 * i + 1] = v + 1;
    }
}

TEST_F(AlsaTest, FailedOpenLeavesTheTickHarmless)
{
    struct Case {
        const char *name;
        codec_conf conf;
    };
    const Case cases[] = {
        {"no such device", codec_conf{"", "", 0, false, "type bp_no_such_plugin"}},
        {"playback refuses S16_LE", codec_conf{"", "", 0, true, ""}},
        // blocks of 48 frames would be 1 ms only at 48 kHz
        {"codec runs at 44.1 kHz", codec_conf{"", "", 0, false, "", 44100, 0}},
        // below the start threshold and two blocks nothing settles
        {"buffer of 4 ms", codec_conf{"", "", 0, false, "", 0, 192}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(codec_conf_install(dir, c.conf).empty());
        EXPECT_EQ(alsa_open(), -1);
        EXPECT_EQ(playback_handle, nullptr);
        int32_t block[96];
        for (int i = 0; i < 96; i++)
            block[i] = 0x123456 + i;
        int32_t copy[96];
        memcpy(copy, block, sizeof block);
        EXPECT_EQ(alsa_play48(block), 0);
        EXPECT_EQ(alsa_rec48(block), 0);
        EXPECT_EQ(memcmp(block, copy, sizeof block), 0);
        alsa_close();
    }
}

// A device that never fills or drains (ALSA's null plugin reports its whole
// buffer free on every call) must not hold the tick: the top-up and drain
// repeats end after a bounded number of blocks.
TEST_F(AlsaTest, NullDeviceRepeatsAreBounded)
{
    ASSERT_FALSE(codec_conf_install(dir, codec_conf{"", "", 0, false, "type null"}).empty());
    ASSERT_EQ(alsa_open(), 0);
    unsigned long rewrite0 = alsa_ply_rewrite, reread0 = alsa_cap_reread;
    int32_t block[96] = {};
    constexpr int calls = 50;
    for (int i = 0; i < calls; i++) {
        alsa_play48(block);
        alsa_rec48(block);
    }
    EXPECT_LE(alsa_ply_rewrite - rewrite0, static_cast<unsigned long>(calls * alsa_repeat_max));
    EXPECT_LE(alsa_cap_reread - reread0, static_cast<unsigned long>(calls * alsa_repeat_max));
}

uint64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The timing tests run the codec at a hundredth of its rate, 480 frames a
// second: a block takes 100 ms to arrive, so what a read or a write meets is
// what the test arranged, even when this process runs late on a loaded
// machine (it would take a stall of hundreds of milliseconds to change it).
// The module counts frames, never time, so it behaves as at full rate.
constexpr double slow_codec_ppm = -990000.0;
constexpr double slow_codec_frames_per_ns = 48000.0 * (1.0 + slow_codec_ppm * 1e-6) / 1e9;
constexpr long slow_block_ns = static_cast<long>(samples_count / slow_codec_frames_per_ns + 0.5);

snd_pcm_sframes_t wait_for_capture_above(snd_pcm_sframes_t frames)
{
    snd_pcm_sframes_t avail;
    while ((avail = snd_pcm_avail(capture_handle)) >= 0 && avail <= frames) {
        timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
    }
    return avail;
}

// One alsa_rec48 once more than `above` frames wait, bracketed by readings of
// the capture backlog and the clock.
struct CaptureRead {
    int got;                  // what alsa_rec48 returned
    snd_pcm_sframes_t before; // frames waiting before the call
    snd_pcm_sframes_t left;   // frames waiting after it
    snd_pcm_sframes_t moved;  // at most the frames the slow codec captured meanwhile
    unsigned long rereads;    // blocks read on past
};

CaptureRead capture_read_above(snd_pcm_sframes_t above)
{
    CaptureRead r{};
    if (wait_for_capture_above(above) < 0)
        return r;
    int32_t s[96];
    unsigned long reread0 = alsa_cap_reread;
    uint64_t t1 = monotonic_ns();
    r.before = snd_pcm_avail(capture_handle);
    r.got = alsa_rec48(s);
    r.left = snd_pcm_avail(capture_handle);
    uint64_t t2 = monotonic_ns();
    r.moved =
        static_cast<snd_pcm_sframes_t>(static_cast<double>(t2 - t1) * slow_codec_frames_per_ns) + 1;
    r.rereads = alsa_cap_reread - reread0;
    return r;
}

// The first read after the capture start, and the first after the mixing
// cycle jumped to the present (alsa_rec_drop_backlog), take the newest block
// and leave at most one block waiting; other reads keep up to the 4 ms of the
// start threshold, so a late tick catches up by reading one block per tick,
// and read on past older blocks only beyond it.
TEST_F(AlsaTest, AJumpDropsTheCaptureBacklog)
{
    std::string cap = dir + "/cap.wav";
    write_capture_wav(cap);
    ASSERT_FALSE(codec_conf_install(dir, codec_conf{"", cap, slow_codec_ppm, false, ""}).empty());
    ASSERT_EQ(alsa_open(), 0) << "stand-in at " << BP_CODEC_PLUGIN;
    const snd_pcm_sframes_t threshold = latency_ms * samples_count;
    for (const char *jump : {"start", "resynchronisation"}) {
        SCOPED_TRACE(jump);
        if (strcmp(jump, "start") != 0)
            alsa_rec_drop_backlog();
        CaptureRead r = capture_read_above(threshold + samples_count);
        EXPECT_EQ(r.got, samples_count);
        EXPECT_GT(r.rereads, 0u) << "the backlog of " << r.before << " frames was kept";
        EXPECT_LE(r.left, samples_count + r.moved);

        // Two to four blocks waiting, well within the threshold: one read.
        r = capture_read_above(2 * samples_count);
        ASSERT_LE(r.before + r.moved, threshold + samples_count)
            << "the test was held up for " << r.moved * 1000 / 480 << " ms";
        EXPECT_EQ(r.got, samples_count);
        EXPECT_EQ(r.rereads, 0u) << "read on with " << r.before << " frames waiting";
        EXPECT_GE(r.left, r.before - samples_count);

        // Beyond the threshold after the block read: read on until the
        // threshold holds, no further (half a block more, so that a read
        // that went one block too far or too short stands out).
        r = capture_read_above(threshold + 2 * samples_count + samples_count / 2);
        EXPECT_EQ(r.got, samples_count);
        EXPECT_GT(r.rereads, 0u) << "the backlog of " << r.before << " frames was kept";
        EXPECT_GT(r.left, threshold - samples_count);
        EXPECT_LE(r.left, threshold + r.moved);
    }
}

// Sleeps until `blocks` blocks of the slow codec after *t, which moves there.
void next_blocks(timespec *t, int blocks)
{
    t->tv_nsec += blocks * slow_block_ns;
    while (t->tv_nsec >= 1000000000) {
        t->tv_nsec -= 1000000000;
        t->tv_sec++;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, t, nullptr);
}

snd_pcm_sframes_t playback_queued()
{
    return static_cast<snd_pcm_sframes_t>(buffer_ms * samples_count) -
           snd_pcm_avail(playback_handle);
}

// A wake-up 4 ms late runs five ticks back to back. Their blocks are real:
// the first four must neither top up playback with repeats (which would then
// stay queued as 4 ms more delay once the real blocks follow) nor drain
// capture (which would leave the later ticks without a block). A tick is a
// block of the slow codec.
TEST_F(AlsaTest, CatchingUpKeepsDelayAndBlocks)
{
    std::string play = dir + "/play.wav", cap = dir + "/cap.wav";
    write_capture_wav(cap);
    ASSERT_FALSE(codec_conf_install(dir, codec_conf{play, cap, slow_codec_ppm, false, ""}).empty());
    ASSERT_EQ(alsa_open(), 0) << "stand-in at " << BP_CODEC_PLUGIN;
    int32_t s[96] = {};
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    for (int i = 0; i < 20; i++) {
        alsa_play48(s);
        alsa_rec48(s);
        next_blocks(&t, 1);
    }
    alsa_play48(s);
    alsa_rec48(s);
    snd_pcm_sframes_t before = playback_queued();
    unsigned long reread0 = alsa_cap_reread;
    next_blocks(&t, 5);
    int blocks = 0;
    for (int i = 0; i < 5; i++) {
        alsa_play48(s, i < 4);
        blocks += alsa_rec48(s, i < 4) == samples_count;
    }
    snd_pcm_sframes_t after = playback_queued();
    EXPECT_LT(after - before, 2 * samples_count);
    EXPECT_EQ(blocks, 5);
    EXPECT_EQ(alsa_cap_reread, reread0);
}

// One block each way per millisecond against a codec whose clock runs off by
// the given offset: playback keeps whole blocks in order (a rewrite repeats a
// block), capture delivers consecutive, sign-extended frames of the source.
TEST_F(AlsaTest, DriftingCodecKeepsBlocksWhole)
{
    for (double ppm : {0.0, 20000.0, -20000.0}) {
        SCOPED_TRACE(ppm);
        std::string play = dir + "/play.wav", cap = dir + "/cap.wav";
        write_capture_wav(cap);
        ASSERT_FALSE(codec_conf_install(dir, codec_conf{play, cap, ppm, false, ""}).empty());
        ASSERT_EQ(alsa_open(), 0) << "stand-in at " << BP_CODEC_PLUGIN;
        alsa_cap_peak = 0; // as at the start of a statistics period
        unsigned long samples0 = alsa_cap_samples;
        unsigned long rewrite0 = alsa_ply_rewrite, reread0 = alsa_cap_reread;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        int captured_blocks = 0, bad_capture = 0;
        constexpr int ticks = 500;
        for (int b = 0; b < ticks; b++) {
            int32_t s[96];
            fill_block(s, b);
            alsa_play48(s);
            int r = alsa_rec48(s);
            if (r == 48) {
                captured_blocks++;
                for (int i = 0; i < 48; i++) {
                    int32_t expect_left = (s[0] + i) % capture_frames;
                    if (s[2 * i] != expect_left || s[2 * i + 1] != -s[2 * i])
                        bad_capture++;
                }
            }
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        alsa_close();
        EXPECT_GT(captured_blocks, ticks / 2);
        EXPECT_EQ(bad_capture, 0);
        EXPECT_GT(alsa_cap_samples, samples0);
        // The run reads the looped capture file more than twice: its largest
        // value is the top of the left channel's count (the right channel's
        // negated count, sign-extended, stays below zero).
        EXPECT_EQ(alsa_cap_peak, capture_frames - 1);
        if (ppm > 0) {
            // A fast codec drains playback and fills capture beyond one block
            // per tick: the module repeats and skips blocks to keep up.
            EXPECT_GT(alsa_ply_rewrite - rewrite0, 0u);
            EXPECT_GT(alsa_cap_reread - reread0, 0u);
        }

        std::ifstream f(play, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 44u);
        size_t frames = (bytes.size() - 44) / 8;
        std::vector<int32_t> pcm(frames * 2);
        memcpy(pcm.data(), bytes.data() + 44, frames * 8);
        // Every frame the codec played is a frame that was written (or the
        // untouched buffer); blocks stay whole unless the test thread fell
        // behind the codec, so most 48-frame chunks are whole blocks.
        size_t whole = 0, bad_frames = 0;
        for (size_t f2 = 0; f2 < frames; f2++) {
            int32_t l = pcm[2 * f2] >> 8, r = pcm[2 * f2 + 1] >> 8;
            if (!((l == 0 && r == 0) || (l % 2 == 0 && r == l + 1)))
                bad_frames++;
        }
        for (size_t c = 0; c + 48 <= frames; c += 48) {
            int32_t first = pcm[2 * c] >> 8;
            bool ok = first % 96 == 0;
            for (size_t i = 0; i < 48 && ok; i++)
                ok = (pcm[2 * (c + i)] >> 8) == first + static_cast<int32_t>(2 * i);
            whole += ok;
        }
        EXPECT_EQ(bad_frames, 0u);
        EXPECT_GT(whole, frames / 48 / 2);
    }
}

} // namespace
