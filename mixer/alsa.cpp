// Local playback and capture through ALSA. Both streams run non-blocking with
// the stop threshold at the boundary, so they never stop by themselves: each
// tick tops up playback by repeating a block and drains capture by skipping
// blocks, which absorbs the drift between the media clock and the codec.
#include "alsa.h"
#include "mixd_rtlog.h"

#include <cerrno>
#include <cstdio>

snd_pcm_t *playback_handle;
snd_pcm_t *capture_handle;
int alsa_debug;

unsigned long alsa_cap_samples;
unsigned long alsa_cap_err;
unsigned long alsa_cap_xrun;
unsigned long alsa_cap_low;
unsigned long alsa_cap_reread;
unsigned long alsa_ply_or;
unsigned long alsa_ply_rewrite;
int alsa_cap_peak;

namespace
{

constexpr snd_pcm_uframes_t frames_per_ms = 48;
constexpr snd_pcm_uframes_t start_frames = latency_ms * frames_per_ms;
constexpr snd_pcm_uframes_t buffer_frames = buffer_ms * frames_per_ms;
constexpr snd_pcm_uframes_t min_buffer_frames = start_frames + 2 * samples_count;

// Frames a read leaves waiting in the capture buffer before it reads on and
// drops the older block: up to the start threshold, as playback keeps, so
// that a late tick catches up by reading one block per tick. After a jump
// (see alsa_rec_drop_backlog) only the newest block is kept.
snd_pcm_uframes_t capture_keep = start_frames;

int capture_start(snd_pcm_t *handle)
{
    alsa_rec_drop_backlog();
    return snd_pcm_start(handle);
}

void close_handle(snd_pcm_t *&handle)
{
    if (handle) {
        snd_pcm_close(handle);
        handle = nullptr;
    }
}

// Prepares a capture stream again and starts it: a prepared capture stream
// with a start threshold above one block never starts by reading.
void capture_restart(snd_pcm_t *handle)
{
    if (snd_pcm_prepare(handle) == 0)
        capture_start(handle);
}

// Recovery after a failed capture read. Runs in the real-time thread, so a
// suspended device is asked to resume once per tick instead of sleeping.
void capture_recover(snd_pcm_t *handle, long err)
{
    if (err == -EAGAIN)
        return;
    if (err == -EPIPE) {
        capture_restart(handle);
    } else if (err == -ESTRPIPE) {
        int r = snd_pcm_resume(handle);
        if (r < 0 && r != -EAGAIN)
            capture_restart(handle);
    } else {
        snd_pcm_drop(handle);
        capture_restart(handle);
    }
}

// The device delivers 24-bit values in the low three bytes of each word.
void capture_sign_extend(int32_t *samples)
{
    for (int i = 0; i < 2 * samples_count; i++) {
        uint32_t w = static_cast<uint32_t>(samples[i]);
        if (w & 0x00800000u)
            w |= 0xFF000000u;
        samples[i] = static_cast<int32_t>(w);
        if (samples[i] > alsa_cap_peak)
            alsa_cap_peak = samples[i];
    }
}

} // namespace

int set_hwparams(snd_pcm_t *handle, snd_pcm_hw_params_t *params, unsigned int rate,
                 unsigned int channels, snd_pcm_format_t format)
{
    int err = snd_pcm_hw_params_any(handle, params);
    if (err < 0) {
        fprintf(stderr, "cannot initialize hardware parameter structure (%s)\n", snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_hw_params_set_access(handle, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        fprintf(stderr, "cannot set access type (%s)\n", snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_hw_params_set_format(handle, params, format)) < 0) {
        fprintf(stderr, "cannot set sample format (%s)\n", snd_strerror(err));
        return err;
    }
    unsigned int rrate = rate;
    if ((err = snd_pcm_hw_params_set_rate_near(handle, params, &rrate, nullptr)) < 0) {
        fprintf(stderr, "cannot set sample rate (%s)\n", snd_strerror(err));
        return err;
    }
    // Every block is 1 ms at the media clock's 48 kHz: another rate would
    // play and capture at the wrong speed.
    if (rrate != rate) {
        fprintf(stderr, "cannot set sample rate %u (the device gives %u)\n", rate, rrate);
        return -EINVAL;
    }
    if ((err = snd_pcm_hw_params_set_channels(handle, params, channels)) < 0) {
        fprintf(stderr, "cannot set channel count (%s)\n", snd_strerror(err));
        return err;
    }
    snd_pcm_uframes_t size = buffer_frames;
    if ((err = snd_pcm_hw_params_set_buffer_size_near(handle, params, &size)) < 0) {
        printf("Unable to set buffer size %li %s\n", static_cast<long>(size), snd_strerror(err));
        return err;
    }
    // The top-up and drain keep the start threshold and a block in the
    // buffer; a smaller one would never start or never settle.
    if (size < min_buffer_frames) {
        fprintf(stderr, "cannot set buffer size %lu (the device gives %lu, at least %lu needed)\n",
                static_cast<unsigned long>(buffer_frames), static_cast<unsigned long>(size),
                static_cast<unsigned long>(min_buffer_frames));
        return -EINVAL;
    }
    if ((err = snd_pcm_hw_params(handle, params)) < 0) {
        fprintf(stderr, "cannot set parameters (%s)\n", snd_strerror(err));
        return err;
    }
    return 0;
}

int set_swparams(snd_pcm_t *handle, snd_pcm_sw_params_t *params)
{
    int err = snd_pcm_sw_params_current(handle, params);
    if (err < 0) {
        printf("Unable to determine current swparams: %s\n", snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_sw_params_set_start_threshold(handle, params, start_frames)) < 0) {
        printf("Unable to set start threshold mode: %s\n", snd_strerror(err));
        return err;
    }
    snd_pcm_uframes_t boundary = 0;
    if ((err = snd_pcm_sw_params_get_boundary(params, &boundary)) < 0) {
        printf("Unable to get boundary for playback: %s\n", snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_sw_params_set_stop_threshold(handle, params, boundary)) < 0) {
        printf("Unable to set stop threshold mode: %s\n", snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_sw_params_set_avail_min(handle, params, samples_count)) < 0) {
        printf("Unable to set avail min for %s\n", snd_strerror(err));
        return err;
    }
    if ((err = snd_pcm_sw_params(handle, params)) < 0) {
        printf("Unable to set sw params: %s\n", snd_strerror(err));
        return err;
    }
    return 0;
}

namespace
{

int open_playback(snd_pcm_hw_params_t *hw, snd_pcm_sw_params_t *sw)
{
    int err = snd_pcm_open(&playback_handle, pdevice, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        playback_handle = nullptr;
        fprintf(stderr, "Cannot open playback device %s (%s)\n", pdevice, snd_strerror(err));
        return -1;
    }
    // The codec must take 16-bit samples as well; it then runs in S24_LE.
    if ((err = set_hwparams(playback_handle, hw, 48000, 2, SND_PCM_FORMAT_S16_LE)) < 0) {
        fprintf(stderr, "Setting of playback hwparams S16 failed: %s\n", snd_strerror(err));
        return -1;
    }
    if ((err = set_hwparams(playback_handle, hw, 48000, 2, SND_PCM_FORMAT_S24_LE)) < 0) {
        fprintf(stderr, "Setting of playback hwparams S24 failed: %s\n", snd_strerror(err));
        return -1;
    }
    if ((err = set_swparams(playback_handle, sw)) < 0) {
        printf("Setting of swparams playback failed: %s\n", snd_strerror(err));
        return -1;
    }
    return 0;
}

int open_capture(snd_pcm_hw_params_t *hw, snd_pcm_sw_params_t *sw)
{
    int err = snd_pcm_open(&capture_handle, pdevice, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) {
        capture_handle = nullptr;
        fprintf(stderr, "Cannot open capture device %s (%s)\n", pdevice, snd_strerror(err));
        return -1;
    }
    if ((err = set_hwparams(capture_handle, hw, 48000, 2, SND_PCM_FORMAT_S24_LE)) < 0) {
        fprintf(stderr, "Setting of capture hwparams failed: %s\n", snd_strerror(err));
        return -1;
    }
    if ((err = set_swparams(capture_handle, sw)) < 0) {
        printf("Setting of swparams capture failed: %s\n", snd_strerror(err));
        return -1;
    }
    if ((err = capture_start(capture_handle)) < 0) {
        fprintf(stderr, "Capture start (%s)\n", snd_strerror(err));
        return -1;
    }
    return 0;
}

} // namespace

// A stream whose set-up failed is closed again, so that the per-tick calls
// never touch a half-configured device; a fully set-up playback stays usable
// when only the capture side fails.
int alsa_open()
{
    snd_pcm_hw_params_t *hw;
    snd_pcm_sw_params_t *sw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_alloca(&sw);

    if (open_playback(hw, sw) < 0) {
        close_handle(playback_handle);
        return -1;
    }
    if (open_capture(hw, sw) < 0) {
        close_handle(capture_handle);
        return -1;
    }
    return 0;
}

void alsa_close()
{
    close_handle(playback_handle);
    close_handle(capture_handle);
}

void alsa_rec_drop_backlog()
{
    capture_keep = samples_count;
}

int alsa_play48(int32_t *samples, bool catching_up)
{
    snd_pcm_t *h = playback_handle;
    if (!h)
        return 0;
    snd_pcm_sframes_t avail = snd_pcm_avail(h);
    if (avail <= samples_count)
        return 0;
    for (int repeat = 0;; repeat++) {
        snd_pcm_sframes_t r = snd_pcm_writei(h, samples, samples_count);
        if (r != samples_count)
            alsa_ply_or++;
        avail = snd_pcm_avail(h);
        // An error of either call or a device that never fills ends the top-up.
        if (r < 0 || catching_up || avail <= static_cast<snd_pcm_sframes_t>(start_frames) ||
            repeat >= alsa_repeat_max)
            return static_cast<int>(r);
        alsa_ply_rewrite++;
    }
}

int alsa_rec48(int32_t *samples, bool catching_up)
{
    snd_pcm_t *h = capture_handle;
    if (!h)
        return 0;
    snd_pcm_sframes_t avail = snd_pcm_avail(h);
    if (avail < 0) {
        // A stream in an error state reports it here and would otherwise
        // never be read (and so never recovered) again.
        alsa_cap_err++;
        alsa_cap_xrun++;
        capture_recover(h, avail);
        return static_cast<int>(avail);
    }
    if (avail <= samples_count)
        return 0;
    for (int repeat = 0;; repeat++) {
        snd_pcm_sframes_t r = snd_pcm_readi(h, samples, samples_count);
        if (r < 0) {
            alsa_cap_err++;
            alsa_cap_xrun++;
            capture_recover(h, r);
        } else {
            alsa_cap_samples += static_cast<unsigned long>(r);
            if (r != samples_count) {
                alsa_cap_low++;
                if (alsa_debug)
                    rt_printf(1, "snd_pcm_readi: %d\n", static_cast<int>(r));
            }
        }
        capture_sign_extend(samples);
        avail = snd_pcm_avail(h);
        if (r < 0 || catching_up || avail <= static_cast<snd_pcm_sframes_t>(capture_keep) ||
            repeat >= alsa_repeat_max) {
            if (r >= 0 && !catching_up)
                capture_keep = start_frames;
            return static_cast<int>(r);
        }
        alsa_cap_reread++;
    }
}
