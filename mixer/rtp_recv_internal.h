// Entry points of reception below rtp_sk_recvm, for its tests and fuzzers.
#pragma once

#include "playout.h"
#include "rtp_recv.h"

// One datagram for one receive endpoint: sequence, placement on the flow's
// timeline, and the samples written through the flow's codec.
void rtp_ep_recv_packet(rtp_ep *ep, const uint8_t *packet, int l, uint32_t rtp_ts_local,
                        uint32_t behind = 0);

// The duplicate-sender rule for one endpoint and one datagram from src_h
// (host byte order): arms the endpoint's transmit backoff when another
// sender of the group is preferred, or while the backoff still runs.
void rtp_backoff_rule(rtp_ep *ep, const uint8_t *p, int l, uint32_t src_h);
