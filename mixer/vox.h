// Voice activity: the per-flow switch that marks a receive flow active while
// its stream carries a signal at or above a threshold and for a hold time
// after, the gate that mutes an inactive flow, and the notification that
// lists the active flows to a local UDP port.
//
// vox_frame and vox_notify run in the mixing thread only: they allocate
// nothing, and the notification costs one sendto() (plus one socket() the
// first time).
#pragma once

#include "records.h"

#include <cstddef>
#include <cstdint>

// Largest notification text, bytes (no terminating zero is sent).
constexpr size_t VOX_NOTIFY_TEXT_MAX = 1000;

// A flow takes part in voice detection when it is in use and has a threshold.
bool vox_takes_part(const rtp_dst *dst);

// One tick of a flow's switch with level sample x. *activeto is the remaining
// hold time (0 = inactive). A sample at or above the threshold makes the flow
// active for the hold time (at least this tick); anything else, NaN too,
// counts the hold time down. Returns 1 when the flow became active or
// inactive.
int vox_step(const mixd_vox_cfg &cfg, int *activeto, float x);

// The notification text for the active flows of rtp_dsts, in index order, in
// at most cap bytes (cap at least 10): {"vox":["ID","ID",...]}, identifiers
// escaped for JSON. An identifier that no longer fits is left out, so the
// text is always whole. Returns its length.
size_t vox_notify_text(char *buf, size_t cap);

// Runs the switches of all flows for the tick at local time rtp_ts, mutes the
// gated inactive flows' ring values of that tick, and sends a notification
// when a flow changed or one is pending (vox_notify_pending).
void vox_frame(uint32_t rtp_ts);

// Resolves where notifications go, 127.0.0.1 port vox_notify_port. Main
// context, whenever a configuration loads: the mixing thread only reads the
// result and makes no call that could write the errno it shares with the
// main context.
void vox_notify_resolve();

// Sends the notification to the resolved destination. Returns -1 when no
// socket could be made or no destination is resolved yet (the notification
// stays due), else 0; the result of the send itself is not examined.
int vox_notify();
