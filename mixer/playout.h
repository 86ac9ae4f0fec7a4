// Adaptive playout: the playout delay of a flow whose crosspoint leaves pdly
// automatic follows the spread of its packets' arrival against its timeline.
//
// The timeline follows the stream's earliest packets (rtp_recv.cpp). Each
// packet's lateness against it, L = now - its position on it, is kept per bin
// of PLAYOUT_BIN samples over the last PLAYOUT_BINS bins (10 s), as its
// greatest and least value: fixed-size state in the endpoint.
//  - Raise: a packet lands behind the read position (L > delay). The delay
//    goes up in one step to the latest lateness of the window plus
//    PLAYOUT_MARGIN, and the flow's audio ahead of the read position moves
//    with it: the step is silence inserted at the read position, where the
//    late packet's span was already missing, and nothing received is lost.
//    The late packet then lands after the step.
//  - Hold and lower: at each bin boundary, once the whole window was seen
//    since the last change of stream, a delay one tick or more above what the
//    window needs (its latest lateness plus PLAYOUT_MARGIN; the automatic
//    value when the automatic value's own room covers the window) comes down
//    by one tick, spliced at the read position over one tick. A packet keeps
//    its lateness in the window for 10 s, so a raise holds at least that long.
//  - Floor and cap: never below the automatic value (pdly_auto), never above
//    the ring's reach (playout_cap).
//  - Timeline moves: an earlier packet moves the timeline earlier; a flow
//    whose delay was raised keeps its audio in place instead (the delay grows
//    by the move: the spread grew at its early end). After 2.5 s of late
//    packets the timeline moves later; the raised part of the delay shrinks
//    by as much, so the audio stays in place as far as it can. A flow at its
//    automatic delay moves as its timeline does, exactly as without
//    adaptation.
//  - Ticks the mixing thread skipped (a wake-up later than -J) make packets
//    late that were on time: they raise nothing and stay out of the window.
// An explicit pdly is kept exactly; its window is measured all the same, for
// the report. The echo canceller follows the flow's audio through synt and
// the delay in use (echo_canceller.cpp).
//
// Mixing thread only, called by reception; the report reads delay and spread.
#pragma once

#include "records.h"

#include <cstdint>

// The automatic playout delay of a stream whose packets hold ptime_samples:
// 144 samples for packets of up to a tick, 1440 for longer ones, at least the
// -J minimum (pdly_samples_min).
int pdly_auto(int ptime_samples);

// Room a raised delay leaves beyond the latest lateness seen: the tick a
// packet may wait for the next wake-up, and one more.
constexpr int32_t PLAYOUT_MARGIN = 2 * MIXD_TICK;

// The largest playout delay for packets of ptime samples: a packet placed
// with it, from a wake-up late by up to -J, still ends inside the ring's
// window.
int32_t playout_cap(int ptime_samples);

// The delay to place the next packet with: the crosspoint's pdly when given,
// else the automatic value for the stream's packet time plus what
// adaptation added, within the cap.
int32_t playout_delay(rtp_ep *ep, const rtp_dst *dst);

// The stream starts or restarts (its first packet, a marker that does not
// continue it): its timeline is to be set anew and the window is cleared;
// what adaptation added stays, as the path did not change.
void playout_restart(rtp_ep *ep);

// The timeline moved from synt old_synt to new_synt (a resynchronisation).
// late: after 2.5 s of late packets; else an earlier packet moved it.
void playout_timeline_moved(rtp_ep *ep, const rtp_dst *dst, uint32_t old_synt, uint32_t new_synt,
                            bool late);

// A packet whose first sample lies at position A of the timeline arrives at
// read position now: its lateness enters the window, and for an automatic
// delay the raise and lowering rules run. Returns the delay to place it with.
int32_t playout_follow(rtp_ep *ep, rtp_dst *dst, uint32_t A, uint32_t now);

// Samples were written into the flow's column up to (not including) end.
void playout_written(rtp_ep *ep, uint32_t end, uint32_t now);

// The mixing thread skipped the ticks from local time from up to to (a
// wake-up later than -J): packets due in them came late through no fault of
// the path.
void playout_ticks_skipped(uint32_t from, uint32_t to);
