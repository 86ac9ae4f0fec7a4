// Records, tables and limits of mixd: the sizes, the configuration and
// runtime records, the global tables and the small helpers over them.
//
// The main context and the mixing thread share these tables without locks;
// every table has a fixed size so that nothing is allocated while mixing.
#pragma once

#include "CG_LimCom/CG_LimCom_interface.h"
#include "list.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/types.h>

struct OpusDecoder;
struct OpusEncoder;
struct OpusRepacketizer;

// ---- sizes and limits -------------------------------------------------------

constexpr int MIXD_NUM_DST = 48;           // receive flows = mixer inputs
constexpr int MIXD_NUM_MIXOUT = 16;        // mixer outputs
constexpr int MIXD_NUM_SRC_CFG = 64;       // transmit stream configurations
constexpr int MIXD_SRC_NCHAN = 2;          // channels per transmit stream
constexpr int MIXD_MAX_NCHAN = 8;          // channels per received stream
constexpr int RTP_SK_EP_HASH = 32;         // endpoint lists per socket
constexpr int RTP_SK_MGROUPS = 64;         // multicast (group, source) pairs per socket
constexpr int MIXD_ID_LEN = 65;            // identifier text: 64 characters + NUL
constexpr int MIXD_MIXLIST_LEN = 130;      // transmit output list: 129 characters + NUL
constexpr int MIXD_TICK = 48;              // samples per mixing tick (1 ms at 48 kHz)
constexpr int MIXD_SAMPLERATE = 48000;     // the only supported sample rate
constexpr int MIX_INP_FRAMES = 8192;       // frames in the input ring (a power of two)
constexpr int MIX_INP_ALIGN = 32768;       // byte alignment of the input ring
constexpr int MIX_INP_STORAGE = 786432;    // floats in mix_inp_storage
constexpr int RTP_PACKET_SIZE = 1500;      // transmit packet
constexpr int RTP_HDR_SIZE = 12;           // its fixed RTP header
constexpr int EAEC_FRAME = 480;            // echo-canceller frame, 16-bit samples
constexpr int OPUS_INBUF_FLOATS = 960;     // 480 samples x 2 channels
constexpr int MIX_OUT_SCRATCH = 768;       // first scratch element of mix_out
constexpr int MIX_OUT_SIZE = 1536;         // floats in mix_out
constexpr int MIXOUT_MODE_NONE = 48;       // output without input: silence
constexpr int MIXOUT_MODE_SUM = -1;        // output with several inputs: weighted sum
constexpr int RTP_PT_DEFAULT = 255;        // payload type not given
constexpr int RTP_BACKOFF_ARMED = 1000000; // backoff armed, length from load_level
constexpr int LOAD_LEVEL_RELOAD = 1000000; // load_level while a configuration load runs

// Gains in dB: one at or below the least is silence, and none goes above the
// largest, so that every gain is a finite factor.
constexpr float MIXD_GAIN_MIN_DB = -100.0f;
constexpr float MIXD_GAIN_MAX_DB = 100.0f;

// Endpoint family marking the local sound device; sin_port carries the
// device channel number in network byte order.
constexpr sa_family_t ALSA_EP_FAMILY = 0x415A;

// Payload formats of rtp_fmt.payload_format; the codec table (codec.h) says
// what each one is.
constexpr int PAYLOAD_FORMAT_L24 = 0; // linear PCM, L24 or L16 by bps
constexpr int PAYLOAD_FORMAT_OPUS = 1;
constexpr int PAYLOAD_FORMAT_NDI = 2;

// Sample conversions; float to integer truncates toward zero.
constexpr float int16_to_float = 1.0f / 32767.0f;
constexpr float int24_to_float = 1.0f / 8388607.0f;
constexpr float int32_to_float = 1.0f / 2147483648.0f;
constexpr float float_to_int16 = 32767.0f;
constexpr float float_to_int24 = 8388607.0f;
constexpr float float_to_int32 = 2147483648.0f;

// Float to a 24-bit sample value: scaled, truncated toward zero, clipped to
// the 24-bit range (never wrapped, never an undefined conversion).
inline int32_t float_to_s24(float scaled)
{
    if (!(scaled > -8388608.0f)) // also NaN
        return scaled != scaled ? 0 : -8388608;
    if (scaled > 8388607.0f)
        return 8388607;
    return static_cast<int32_t>(scaled);
}

// ---- configuration records --------------------------------------------------

struct rtp_fmt {
    int payload_format; // PAYLOAD_FORMAT_*
    int bps;            // 16 or 24; 0 = not given (24)
    int samplerate;     // 48000, or 0 = not given
    int nchan;          // 1 to 8; 0 = from the payload type
};

struct mixd_vox_cfg {
    float threshold_lin; // 0.0 = voice detection off
    int holdtime;        // ticks (milliseconds)
    int gate;            // non-zero: input muted while no voice
};

struct rtp_ep_spec {
    sockaddr_in sa_dst;  // AF_INET, ALSA_EP_FAMILY or 0 = no endpoint
    sockaddr_in sa_bind; // address 0xFFFFFFFF = no usable endpoint
    in_addr ssm_src;     // 0 = any source
};

struct mixd_xpt {
    char mix[MIXD_ID_LEN];
    char src[MIXD_ID_LEN];
    rtp_fmt fmt;
    int chn;
    int pdly;
    float gain_dB;
    mixd_vox_cfg vox;
    char eaec_mix[MIXD_ID_LEN];
    struct limcom_params limcom_params;
    rtp_ep_spec ep[1];
    int plc; // non-zero: lost samples of the flow are concealed
};

struct src {
    char mix[MIXD_MIXLIST_LEN];
    char rtpa[MIXD_ID_LEN];
    rtp_fmt fmt;
    rtp_ep_spec ep[1];
    uint8_t rtp_pt; // RTP_PT_DEFAULT = default
    int rtp_ptime_samples;
    float gainv_dB[MIXD_SRC_NCHAN];
    struct limcom_params limcom_params;
    int bitrate;
    int cbr;
    char sap_name[MIXD_ID_LEN]; // session name it is announced under; "" = not announced
};

struct sonabus_rtpmap_entry {
    int channels;
    int bits_per_sample;
};

// ---- runtime records ---------------------------------------------------------

struct mgroup {
    in_addr imr_multiaddr;  // both 0 = free slot
    in_addr imr_sourceaddr; // 0 = any source
};

struct rtp_dst;
struct conceal_state;

// How a receive endpoint plays its stream out (playout.h): the playout delay
// in use and the lateness of its packets against the timeline over the last
// PLAYOUT_BINS bins of PLAYOUT_BIN samples. Mixing thread only; the report
// reads delay and spread.
constexpr int PLAYOUT_BINS = 20;      // 10 s of history
constexpr int PLAYOUT_BIN = 24000;    // samples per bin (0.5 s)
struct playout_state {
    int32_t delay;                    // samples; 0 until a packet was placed
    int32_t extra;                    // samples the delay stands above the automatic one
    int32_t spread;                   // latest minus earliest lateness over the window
    uint32_t front;                   // ring position after the last sample written
    int32_t late_max[PLAYOUT_BINS];   // per bin: greatest lateness (now - position), samples
    int32_t late_min[PLAYOUT_BINS];   // per bin: least lateness
    uint32_t bin_start;               // local time at which the current bin began
    int bin;                          // the current bin
    int bins;                         // bins begun since the window was cleared
    int timeline;                     // non-zero once the stream's timeline was set
};

struct rtp_sk {
    int fd; // -1 when creating the socket failed
    sockaddr_in sa_bind;
    in_addr_t mcif_addr;
    list_head all;
    list_head rtp_sk_ep_list_ip_dst_hash[RTP_SK_EP_HASH];
    mgroup mgroups[RTP_SK_MGROUPS];
};

struct rtp_ep {
    sockaddr_in sa_dst, sa_bind;
    in_addr ssm_src;
    uint32_t if_addr_h;
    rtp_sk *sk;
    int backoff_cnt;
    list_head rtp_sk_ep_list;
    rtp_dst *dst;
    long long rx_reset;
    long long rx_count;
    long long rx_drop;
    long long rx_dupl;
    long long rx_good;
    long long rx_seqe;
    long long rx_srst;
    long long rx_late;
    uint32_t synt;
    int run;
    uint32_t buf_full_ts;
    uint16_t rtp_seq0;
    uint32_t rtp_ts0;
    uint32_t rtp_ts_next; // timestamp that continues the last packet
    uint64_t rtp_seen;    // bit k: sequence number rtp_seq0 - k was received
    int rtp_run;
    int ptime_samples; // longest packet since the stream (re)started; 0 = none yet
    long long rx_reordered; // packets older than the last one, played in their place
    long long rx_concealed; // packets' worth of lost samples concealed
    playout_state playout;
    long long tx_pkts, tx_err;
};

struct rtp_dst {
    char src[MIXD_ID_LEN]; // "" = flow not in use
    rtp_ep ep[1];
    rtp_fmt fmt;
    int channel_mode; // -1 = stereo mixed down, 0 to 7 = one stream channel
    int index;
    uint32_t pdly;
    mixd_vox_cfg vox;
    float vox_sample;
    int vox_activeto;
    float stats_audio_sample;
    int eaec_source; // -1 = no echo cancelling
    int eaec_ref;    // output the crosspoint names as echo reference, -1 = none; identifies
                     // the flow also when its canceller could not be made
    int eaec_frame_length;
    short eaec_mic[EAEC_FRAME];
    short eaec_spk[EAEC_FRAME];
    short eaec_out[EAEC_FRAME];
    int eaec_pos;
    void *eaec_params; // echo-canceller handles, null when not set up
    void *eaec_state;
    LimCom_Instance limcom;
    OpusDecoder *opus_dec;
    void *codec_state; // state a codec other than Opus keeps for the flow (codec.h)
    int plc;                // non-zero: lost samples are concealed (conceal.h)
    conceal_state *conceal; // its state, made by the codec's flow_open; null = none
};

struct rtp_src {
    rtp_src *next;
    char in_mix[MIXD_MIXLIST_LEN];
    int mix[MIXD_SRC_NCHAN];
    rtp_ep ep[1];
    uint8_t rtp_pt;
    uint16_t rtp_seq;
    int rtp_ptime_samples;
    long long tx_backoff;
    int nchn;
    float gainv[MIXD_SRC_NCHAN];
    rtp_fmt fmt;
    uint8_t packet[RTP_PACKET_SIZE];
    uint8_t *packet_data;
    int packet_nsamples;
    LimCom_Instance limcom;
    OpusEncoder *opus_enc;
    float opus_inbuf[OPUS_INBUF_FLOATS];
    int opus_inbuf_avail;
    uint32_t opus_frame_ts;               // local time of the frame being filled
    OpusRepacketizer *opus_rp;            // joins 10 ms frames; null = one frame per packet
    uint8_t opus_frames[RTP_PACKET_SIZE]; // the encoded frames being joined
    int opus_frames_len;                  // bytes in opus_frames
    int opus_nframes;                     // frames joined so far
    uint32_t opus_packet_ts;              // local time of the first joined frame
    int bitrate, cbr;
    void *codec_state; // state a codec other than Opus keeps for the stream (codec.h)
    char sap_name[MIXD_ID_LEN]; // session name it is announced under; "" = not announced
};

struct mixout {
    int mode;             // MIXOUT_MODE_NONE, MIXOUT_MODE_SUM or the one input 0 to 47
    char id[MIXD_ID_LEN]; // "" = free
    float stats_audio_sample;
};

// ---- global tables -------------------------------------------------------------

extern rtp_dst rtp_dsts[MIXD_NUM_DST];
extern rtp_src *rtp_srcs;
extern list_head rtp_sk_all;
extern mixout mixouts[MIXD_NUM_MIXOUT];
extern float mix_gain[MIXD_NUM_MIXOUT][MIXD_NUM_DST];
extern float mix_inp_storage[MIX_INP_STORAGE];
extern float *mix_inp; // 8192 frames of 48 floats, 32768-byte aligned
extern float mix_out[MIX_OUT_SIZE];
extern uint32_t mixd_ssrc;

// Ring frame of local media time t (samples); t and t + 8192 share a frame.
inline float *mix_inp_frame(uint32_t t)
{
    return mix_inp + static_cast<size_t>(t & (MIX_INP_FRAMES - 1)) * MIXD_NUM_DST;
}

// Points mix_inp at the first 32768-byte boundary inside mix_inp_storage.
void mix_inp_place();

// ---- helpers ---------------------------------------------------------------------

const sonabus_rtpmap_entry *sonabus_rtpmap_default_get(int pt);
int in_addr_is_mcast(in_addr_t addr);
// 10^(dB / 20): 0.0 at or below MIXD_GAIN_MIN_DB (and for NaN), at most the
// factor of MIXD_GAIN_MAX_DB, so that silence times a gain stays silence.
float dB2lin(float dB);
int dst_imix_inp(const rtp_dst *dst);
