// Concealment of lost samples, for flows whose crosspoint says plc:1.
//
// Reception marks which ring positions of the flow received samples. Every
// tick, before the limiter-compressors, echo cancellers, voice switches and
// the mix, conceal_run looks at the tick's 48 positions of each such flow:
// a position that received nothing is due now and will never be heard
// otherwise, whatever the reason (a lost packet, one still on its way, a
// late one, the last one of a stream). It is filled by the flow's codec
// where the codec conceals on its own (Opus: its decoder), else by the
// generic fill: the last pitch period of what the flow played, repeated and
// fading out over CONCEAL_FADE samples, then silence. When samples arrive
// again, a generic fill crossfades into them over CONCEAL_RESUME samples.
//
// Concealing when the samples are due rather than when a gap in the sequence
// is seen: the gap shows only when the next packet comes, a packet time after
// the lost one, and by then the automatic playout delay (one packet and a
// little more) has already begun to play the lost span; the tick also sees
// lost last packets and late ones, which no sequence gap announces. At
// reception, a codec whose next packet carries the lost one (Opus's in-band
// FEC) recovers what of the span is still ahead (see rtp_codec::conceal).
//
// The state is made in the main context by the codec's flow_open, before the
// flow's endpoint opens, and released by its flow_close once the mixing
// thread has passed a wake-up since the endpoint closed: conceal_run works on
// flows whose endpoint is open only.
#pragma once

#include "codec.h"
#include "records.h"

#include <cstdint>

constexpr int CONCEAL_HIST = 1024;     // samples of the flow's recent output kept (a power of two)
constexpr int CONCEAL_PERIOD_MIN = 96; // pitch periods searched: 2 ms (500 Hz) ..
constexpr int CONCEAL_PERIOD_MAX = 576; // .. 12 ms (83 Hz)
constexpr int CONCEAL_MATCH = 192;     // samples compared when the period is searched
constexpr int CONCEAL_FADE = 240;      // a generic fill fades out over 5 ms
constexpr int CONCEAL_RESUME = 48;     // and crossfades into the samples that follow over 1 ms
constexpr int CONCEAL_MAX = 2880;      // at most 60 ms are concealed in a row
constexpr int CONCEAL_CHUNK = 120;     // a decoder conceals 2.5 ms at a time

static_assert(CONCEAL_PERIOD_MAX + CONCEAL_MATCH <= CONCEAL_HIST, "the history holds a period search");

struct conceal_state {
    uint64_t received[MIX_INP_FRAMES / 64]; // bit p: ring position p holds received samples
    float hist[CONCEAL_HIST];               // what the flow played last
    uint32_t hist_end;                      // samples played so far (index modulo CONCEAL_HIST)
    int hist_len;                           // of them in hist, at most CONCEAL_HIST

    // The generic fill of the current run.
    float period_samples[CONCEAL_PERIOD_MAX]; // the period repeated
    int period;                             // its length; 0: the fill is silence
    int filled;                             // samples filled in this run
    bool filling;                           // the last position played was filled
    int resume;                             // samples of the crossfade still to go

    // The run of positions without received samples the tick is in.
    int run;        // samples concealed in it so far
    bool exhausted; // CONCEAL_MAX reached, or nothing played yet: silence until samples arrive

    // Positions filled at reception (a decoder's recovery of a lost span):
    // the tick counts them as concealed and leaves them alone.
    uint32_t recovered_from, recovered_to;

    // A decoder's own concealment, made CONCEAL_CHUNK samples at a time.
    float chunk[CONCEAL_CHUNK];
    uint32_t chunk_pos; // ring position of chunk[chunk_used]
    int chunk_used, chunk_len;
    int decoder_concealed; // samples the decoder concealed since its last packet
};

// ---- main context -------------------------------------------------------------------------

// Makes the flow's state (silence and no history) and sets dst->conceal; on
// failure says so on standard error and the flow runs without concealment.
void conceal_open(rtp_dst *dst);
// Releases it; the mixing thread must no longer be able to use it.
void conceal_close(rtp_dst *dst);

// ---- mixing thread ----------------------------------------------------------------------

// Positions from .. from + n - 1 received samples.
void conceal_received(conceal_state *c, uint32_t from, int n);
// Positions from .. from + n - 1 were filled at reception with a recovery of
// lost samples.
void conceal_recovered(conceal_state *c, uint32_t from, int n);
bool conceal_is_received(const conceal_state *c, uint32_t pos);

// The tick at local time rtp_ts: conceals the positions due that received
// nothing, for every flow with concealment whose endpoint is open.
void conceal_run(uint32_t rtp_ts);

// The flow's audio ahead of the read position moves: the n positions from
// `now` on are to be found delta later (delta > 0, a raised playout delay)
// or earlier (delta < 0, a lowered one: the first -delta of them are gone,
// and the first tick of what stays blends them with what moved in).
void conceal_shift(conceal_state *c, uint32_t now, int n, int32_t delta);

// Ticks the mixing thread skipped: their positions were never read.
void conceal_skipped(conceal_state *c, uint32_t from, uint32_t to);

// One period of the flow's history that best continues it (normalised
// correlation of the last CONCEAL_MATCH samples with those a period before),
// 0 when the history is too short or silent. For the tests.
int conceal_find_period(const conceal_state *c);
