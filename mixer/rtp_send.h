// Transmission: turns one or two mixer outputs into an RTP stream through its
// format's codec, with the backoff against a preferred sender of the same
// group. Mixing thread only.
#pragma once

#include "records.h"

void rtp_send(rtp_src *src, uint32_t rtp_ts);

// Payload type sent by a stream.
uint8_t rtp_src_pt(const rtp_src *src);
