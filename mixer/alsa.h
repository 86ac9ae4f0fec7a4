// Local audio through ALSA: one 1 ms block of 48 stereo frames each way per
// mixing tick, never blocking. Samples are signed 24-bit values in 32-bit
// words (S24_LE), interleaved left/right.
#pragma once

#include <alsa/asoundlib.h>
#include <cstdint>

inline constexpr const char *pdevice = "hw:0,0";
inline constexpr int samples_count = 48; // frames per block
inline constexpr int latency_ms = 4;     // start threshold
inline constexpr int buffer_ms = 8;      // ring buffer size

// Most extra blocks one call writes or reads to catch up with the device:
// a whole buffer. A device that never fills (or never drains) cannot hold
// the real-time tick for longer than that.
inline constexpr int alsa_repeat_max = buffer_ms;

extern snd_pcm_t *playback_handle;
extern snd_pcm_t *capture_handle;
extern int alsa_debug;

extern unsigned long alsa_cap_samples;
extern unsigned long alsa_cap_err;
extern unsigned long alsa_cap_xrun;
extern unsigned long alsa_cap_low;
extern unsigned long alsa_cap_reread;
extern unsigned long alsa_ply_or;
extern unsigned long alsa_ply_rewrite;
extern int alsa_cap_peak;

int alsa_open();
void alsa_close();
// One block each way. catching_up: more ticks of the same wake-up follow,
// each with its own block; the playback top-up and the capture drain then
// wait for the last of them, which would otherwise repeat blocks whose real
// successors are on their way (and leave them queued as lasting delay), or
// drop the blocks those ticks are to read.
int alsa_play48(int32_t *samples, bool catching_up = false);
int alsa_rec48(int32_t *samples, bool catching_up = false);
// The next successful read takes the newest block and drops the older ones
// waiting. Capture fills from its start, before the mixing thread runs, and
// while the thread skips ticks to resynchronise; kept, that backlog would stay
// on as up to 4 ms of capture delay and leave no room to catch up on a late
// tick without dropping blocks.
void alsa_rec_drop_backlog();
int set_hwparams(snd_pcm_t *handle, snd_pcm_hw_params_t *params, unsigned int rate,
                 unsigned int channels, snd_pcm_format_t format);
int set_swparams(snd_pcm_t *handle, snd_pcm_sw_params_t *params);
