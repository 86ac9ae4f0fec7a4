// Stand-in for the beltpack's audio codec: an external ALSA PCM plugin
// (ioplug) that paces like a codec at 48 kHz with a settable clock offset,
// plays into a WAV file and captures from one.
//
// Configuration keys of the PCM (see codec.py / codec_conf.h):
//   playback "file.wav"   frames the codec plays (32-bit stereo WAV, written
//                          at the pace of the codec clock: an underrun plays
//                          stale buffer contents, as real hardware does)
//   capture "file.wav"    source of captured frames (16/24/32-bit PCM, mono
//                          or stereo, looped); silence without one
//   ppm N                 codec clock offset against CLOCK_MONOTONIC
//   no_s16 true           playback refuses S16_LE
//   rate N                the only sample rate the codec runs at (48000)
//   buffer_max N          largest buffer in frames (default 65536)
//   capture_epoch "file"  the capture file is not looped from the start of
//                          the stream but placed on the monotonic clock:
//                          silence until the file (empty at open) holds
//                          "NS\n", then frame n of the capture file is the
//                          one captured at NS + n / 48 kHz. Microphones of
//                          several processes then speak on one time line.
//   echo_db G, echo_ms D  the microphone also picks up the headset: the
//                          capture adds what this process's playback played
//                          D ms earlier, G dB down (left channel), as the
//                          acoustic echo of a headset near its microphone
//   start_log "file"      appends "playback|capture START_NS FRAMES" at every
//                          start: the CLOCK_MONOTONIC time of the start and
//                          the WAV frames played (or capture frames read)
//                          before it, so that recordings of several
//                          processes share one time line
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace
{

struct codec {
    snd_pcm_ioplug_t io{};
    int evfd = -1;
    double ppm = 0;
    bool no_s16 = false;
    unsigned int rate = 48000;
    unsigned int buffer_max = 65536; // frames
    std::string play_path;
    std::string start_log;
    double echo_gain = 0; // linear, 0 = no echo path
    double echo_ms = 0;
    std::vector<int32_t> echo_hist; // playback: the last frames played (left)
    int epoch_fd = -1;              // capture_epoch file, until its time is known
    bool epoch_known = false;
    int64_t epoch_shift = 0; // capture file frame = codec frame + shift

    codec() = default;
    codec(const codec &) = delete;
    codec &operator=(const codec &) = delete;
    ~codec()
    {
        if (epoch_fd >= 0)
            close(epoch_fd);
    }
    int wav_fd = -1;
    uint64_t wav_frames = 0;
    std::vector<int32_t> capture_src; // stereo frames, 24-bit values
    std::vector<int32_t> ring;        // playback buffer as the codec sees it
    bool running = false;
    uint64_t start_ns = 0;
    uint64_t hw_abs = 0;   // frames moved by the codec since prepare
    uint64_t played = 0;   // playback frames already emitted into the WAV
    uint64_t appl = 0;     // frames the application has transferred since prepare
    uint64_t overrun = 0;  // capture frames the codec overwrote before they were read
    uint64_t reported = 0; // hw_abs at the last pointer report
};

constexpr size_t echo_hist_frames = 8192;

// The playback instance of this process, whose sound the microphone hears.
codec *headset_playing = nullptr;

uint64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void wav_header(codec *c)
{
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                     'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   2,   0};
    put_le32(h + 24, 48000);
    put_le32(h + 28, 48000 * 8);
    h[32] = 8;
    h[34] = 32;
    memcpy(h + 36, "data", 4);
    uint64_t bytes = c->wav_frames * 8;
    put_le32(h + 40, static_cast<uint32_t>(bytes));
    put_le32(h + 4, static_cast<uint32_t>(bytes + 36));
    if (pwrite(c->wav_fd, h, sizeof h, 0) != sizeof h)
        perror("bpcodec: wav header");
}

uint32_t get_le(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// Loads a PCM WAV file as stereo 24-bit frames (mono is doubled).
int load_capture(codec *c, const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -errno;
    std::vector<uint8_t> d;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        d.insert(d.end(), buf, buf + n);
    fclose(f);
    if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) || memcmp(d.data() + 8, "WAVE", 4))
        return -EINVAL;
    int channels = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= d.size()) {
        uint32_t len = get_le(&d[pos + 4], 4);
        const uint8_t *body = &d[pos + 8];
        size_t avail = d.size() - pos - 8;
        if (!memcmp(&d[pos], "fmt ", 4) && len >= 16 && avail >= 16) {
            channels = static_cast<int>(get_le(body + 2, 2));
            bits = static_cast<int>(get_le(body + 14, 2));
        } else if (!memcmp(&d[pos], "data", 4)) {
            if (len > avail)
                len = static_cast<uint32_t>(avail);
            if ((channels != 1 && channels != 2) || (bits != 16 && bits != 24 && bits != 32))
                return -EINVAL;
            int bps = bits / 8;
            size_t frames = len / (static_cast<size_t>(bps) * channels);
            for (size_t i = 0; i < frames; i++) {
                for (int ch = 0; ch < 2; ch++) {
                    const uint8_t *s = body + (i * channels + (ch % channels)) * bps;
                    int32_t v = static_cast<int32_t>(get_le(s, bps) << (32 - bits));
                    c->capture_src.push_back(v >> 8); // 24-bit value
                }
            }
            return 0;
        }
        pos += 8 + len + (len & 1);
    }
    return -EINVAL;
}

// Moves the codec's position to the present and plays what it passed.
void advance(codec *c)
{
    if (!c->running)
        return;
    double elapsed = static_cast<double>(now_ns() - c->start_ns);
    uint64_t target = static_cast<uint64_t>(elapsed * 48000.0 * (1.0 + c->ppm * 1e-6) / 1e9);
    if (target <= c->hw_abs)
        return;
    c->hw_abs = target;
    if (c->io.stream == SND_PCM_STREAM_CAPTURE)
        return;
    if (c->wav_fd < 0 || c->ring.empty())
        return;
    // No allocation here: the caller may be a real-time thread that shares
    // the allocator's caches with another context.
    size_t bs = c->ring.size() / 2;
    int32_t chunk[2 * 256];
    uint64_t emitted = c->hw_abs - c->played;
    while (c->played < c->hw_abs) {
        size_t n = 0;
        for (; n < 256 && c->played < c->hw_abs; n++, c->played++) {
            size_t slot = c->played % bs;
            chunk[2 * n] = c->ring[2 * slot];
            chunk[2 * n + 1] = c->ring[2 * slot + 1];
            c->echo_hist[c->played % echo_hist_frames] = c->ring[2 * slot];
        }
        if (write(c->wav_fd, chunk, n * 8) != static_cast<ssize_t>(n * 8))
            break;
    }
    c->played = c->hw_abs;
    uint64_t before = c->wav_frames;
    c->wav_frames += emitted;
    if (before / 48000 != c->wav_frames / 48000)
        wav_header(c);
}

codec *of(snd_pcm_ioplug_t *io)
{
    return static_cast<codec *>(io->private_data);
}

// One line per start, written with one append so that the playback and
// capture instances of a process can share the file.
void log_start(codec *c, uint64_t frames_before)
{
    if (c->start_log.empty())
        return;
    int fd = open(c->start_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[96];
    int n = snprintf(line, sizeof line, "%s %llu %llu\n",
                     c->io.stream == SND_PCM_STREAM_PLAYBACK ? "playback" : "capture",
                     static_cast<unsigned long long>(c->start_ns),
                     static_cast<unsigned long long>(frames_before));
    if (write(fd, line, static_cast<size_t>(n)) != n)
        perror("bpcodec: start_log");
    close(fd);
}

// Reads the capture epoch once the controller has written it: one pread
// per transfer while it is unknown.
void poll_epoch(codec *c)
{
    if (c->epoch_fd < 0 || c->epoch_known || !c->running)
        return;
    char text[32] = {};
    ssize_t n = pread(c->epoch_fd, text, sizeof text - 1, 0);
    if (n <= 0 || !memchr(text, '\n', static_cast<size_t>(n)))
        return;
    long long epoch = strtoll(text, nullptr, 10);
    double frames = (static_cast<double>(c->start_ns) - static_cast<double>(epoch)) * 48000.0 / 1e9;
    c->epoch_shift = static_cast<int64_t>(frames < 0 ? frames - 0.5 : frames + 0.5);
    c->epoch_known = true;
}

// What the headset played echo_ms before capture frame pos was taken, as a
// 24-bit value scaled by the echo gain; 0 without an echo path.
int32_t echo_of_headset(const codec *c, uint64_t pos)
{
    const codec *h = headset_playing;
    if (c->echo_gain <= 0 || !h || !h->running)
        return 0;
    double at =
        (static_cast<double>(c->start_ns) - static_cast<double>(h->start_ns)) * 48000.0 / 1e9 +
        static_cast<double>(pos) - c->echo_ms * 48.0;
    if (at < 0)
        return 0;
    uint64_t frame = static_cast<uint64_t>(at);
    if (frame >= h->played || h->played - frame > echo_hist_frames)
        return 0;
    return static_cast<int32_t>(c->echo_gain * (h->echo_hist[frame % echo_hist_frames] >> 8));
}

int32_t clip24(int64_t v)
{
    return static_cast<int32_t>(v > 8388607 ? 8388607 : (v < -8388608 ? -8388608 : v));
}

int32_t microphone(const codec *c, uint64_t pos, int ch)
{
    if (c->capture_src.empty())
        return 0;
    if (c->epoch_fd < 0)
        return c->capture_src[(2 * pos + ch) % c->capture_src.size()];
    int64_t frame = static_cast<int64_t>(pos) + c->epoch_shift;
    if (!c->epoch_known || frame < 0 || static_cast<uint64_t>(frame) >= c->capture_src.size() / 2)
        return 0;
    return c->capture_src[2 * static_cast<size_t>(frame) + static_cast<size_t>(ch)];
}

int32_t captured(const codec *c, uint64_t pos, int ch)
{
    return clip24(static_cast<int64_t>(microphone(c, pos, ch)) + echo_of_headset(c, pos));
}

int cb_start(snd_pcm_ioplug_t *io)
{
    codec *c = of(io);
    c->running = true;
    c->start_ns = now_ns();
    log_start(c, io->stream == SND_PCM_STREAM_PLAYBACK ? c->wav_frames : c->appl);
    c->hw_abs = 0;
    c->reported = 0;
    c->played = 0;
    return 0;
}

int cb_stop(snd_pcm_ioplug_t *io)
{
    advance(of(io));
    of(io)->running = false;
    return 0;
}

int cb_prepare(snd_pcm_ioplug_t *io)
{
    codec *c = of(io);
    c->running = false;
    c->hw_abs = 0;
    c->played = 0;
    c->appl = 0;
    c->overrun = 0;
    c->reported = 0;
    std::fill(c->ring.begin(), c->ring.end(), 0);
    return 0;
}

snd_pcm_sframes_t cb_pointer(snd_pcm_ioplug_t *io)
{
    codec *c = of(io);
    advance(c);
    // A position reported a whole buffer (or more) after the last one looks
    // like a smaller step to ALSA: the codec went round without the reader
    // and overwrote those frames with newer ones, which the reader gets.
    uint64_t step = c->hw_abs - c->reported;
    c->reported = c->hw_abs;
    if (io->stream == SND_PCM_STREAM_CAPTURE && io->buffer_size)
        c->overrun += step - step % io->buffer_size;
    // Position within the buffer, as a codec's DMA pointer reports it.
    return static_cast<snd_pcm_sframes_t>(c->hw_abs % io->buffer_size);
}

snd_pcm_sframes_t cb_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                              snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    codec *c = of(io);
    poll_epoch(c);
    bool s16 = io->format == SND_PCM_FORMAT_S16_LE;
    uint8_t *base =
        static_cast<uint8_t *>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    size_t bs = c->ring.size() / 2;
    for (snd_pcm_uframes_t i = 0; i < size; i++) {
        uint64_t pos = c->appl + c->overrun + i;
        for (int ch = 0; ch < 2; ch++) {
            if (io->stream == SND_PCM_STREAM_PLAYBACK) {
                int32_t v;
                if (s16) {
                    int16_t s;
                    memcpy(&s, base + (2 * i + ch) * 2, 2);
                    v = static_cast<int32_t>(static_cast<uint32_t>(s) << 16);
                } else {
                    uint32_t w;
                    memcpy(&w, base + (2 * i + ch) * 4, 4);
                    v = static_cast<int32_t>(w << 8); // the codec uses the low 24 bits
                }
                c->ring[2 * (pos % bs) + ch] = v;
            } else {
                int32_t v = captured(c, pos, ch);
                if (s16) {
                    int16_t s = static_cast<int16_t>(v >> 8);
                    memcpy(base + (2 * i + ch) * 2, &s, 2);
                } else {
                    uint32_t w = static_cast<uint32_t>(v) & 0x00FFFFFFu; // top byte left clear
                    memcpy(base + (2 * i + ch) * 4, &w, 4);
                }
            }
        }
    }
    c->appl += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int cb_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *)
{
    codec *c = of(io);
    c->ring.assign(io->buffer_size * 2, 0);
    return 0;
}

int cb_close(snd_pcm_ioplug_t *io)
{
    codec *c = of(io);
    advance(c);
    if (headset_playing == c)
        headset_playing = nullptr;
    if (c->wav_fd >= 0) {
        wav_header(c);
        close(c->wav_fd);
    }
    if (c->evfd >= 0)
        close(c->evfd);
    delete c;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t cb{};
    cb.start = cb_start;
    cb.stop = cb_stop;
    cb.pointer = cb_pointer;
    cb.transfer = cb_transfer;
    cb.close = cb_close;
    cb.hw_params = cb_hw_params;
    cb.prepare = cb_prepare;
    return cb;
}();

int set_constraints(codec *c)
{
    snd_pcm_ioplug_t *io = &c->io;
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    unsigned int formats[2] = {SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S16_LE};
    unsigned int nformats = c->no_s16 && io->stream == SND_PCM_STREAM_PLAYBACK ? 1 : 2;
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, nformats, formats)) <
            0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, c->rate, c->rate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) <
            0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256,
                                               c->buffer_max * 8)) < 0)
        return err;
    return 0;
}

} // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(bpcodec)
{
    (void)root;
    codec *c = new codec;
    const char *capture_path = nullptr;
    int err;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        const char *s;
        if (!strcmp(id, "playback") && snd_config_get_string(n, &s) == 0) {
            c->play_path = s;
        } else if (!strcmp(id, "capture_epoch") && snd_config_get_string(n, &s) == 0) {
            if (stream == SND_PCM_STREAM_CAPTURE &&
                (c->epoch_fd = open(s, O_RDONLY | O_CLOEXEC)) < 0) {
                err = -errno;
                SNDERR("cannot open capture epoch file %s", s);
                delete c;
                return err;
            }
        } else if (!strcmp(id, "start_log") && snd_config_get_string(n, &s) == 0) {
            c->start_log = s;
        } else if (!strcmp(id, "capture") && snd_config_get_string(n, &s) == 0) {
            capture_path = s;
        } else if (!strcmp(id, "ppm")) {
            double v;
            if (snd_config_get_ireal(n, &v) == 0)
                c->ppm = v;
        } else if (!strcmp(id, "echo_db") || !strcmp(id, "echo_ms")) {
            double v;
            bool gain = !strcmp(id, "echo_db");
            if (snd_config_get_ireal(n, &v) == 0)
                (gain ? c->echo_gain : c->echo_ms) = gain ? pow(10.0, v / 20.0) : v;
        } else if (!strcmp(id, "no_s16")) {
            c->no_s16 = snd_config_get_bool(n) > 0;
        } else if (!strcmp(id, "rate") || !strcmp(id, "buffer_max")) {
            long v;
            if (snd_config_get_integer(n, &v) < 0 || v <= 0) {
                SNDERR("Invalid %s", id);
                delete c;
                return -EINVAL;
            }
            (!strcmp(id, "rate") ? c->rate : c->buffer_max) = static_cast<unsigned int>(v);
        } else {
            SNDERR("Unknown field %s", id);
            delete c;
            return -EINVAL;
        }
    }
    if (stream == SND_PCM_STREAM_CAPTURE && capture_path &&
        (err = load_capture(c, capture_path)) < 0) {
        SNDERR("cannot load capture file %s", capture_path);
        delete c;
        return err;
    }
    if (stream == SND_PCM_STREAM_PLAYBACK && !c->play_path.empty()) {
        c->wav_fd = open(c->play_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (c->wav_fd < 0) {
            err = -errno;
            delete c;
            return err;
        }
        wav_header(c);
        lseek(c->wav_fd, 44, SEEK_SET);
    }
    if (stream == SND_PCM_STREAM_PLAYBACK)
        c->echo_hist.assign(echo_hist_frames, 0);
    c->evfd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "beltpack codec stand-in";
    c->io.flags = 0;
    c->io.poll_fd = c->evfd;
    c->io.poll_events = stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    c->io.callback = &callbacks;
    c->io.private_data = c;
    if ((err = snd_pcm_ioplug_create(&c->io, name, stream, mode)) < 0) {
        if (c->wav_fd >= 0)
            close(c->wav_fd);
        close(c->evfd);
        delete c;
        return err;
    }
    if ((err = set_constraints(c)) < 0) {
        snd_pcm_ioplug_delete(&c->io);
        return err;
    }
    if (stream == SND_PCM_STREAM_PLAYBACK)
        headset_playing = c;
    *pcmp = c->io.pcm;
    return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(bpcodec);
}
