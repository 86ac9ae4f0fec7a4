// Reception: drains the sockets once per wake-up and writes each datagram's
// samples straight into the flow's column of the input ring at the local time
// they are to be heard. Mixing thread only. The steps of one datagram are in
// rtp_recv_internal.h.
#pragma once

#include "records.h"

constexpr int RTP_RECV_BATCH = 256; // datagrams per recvmmsg() call
constexpr int RTP_RECV_BUFSIZE = 1500;
constexpr int RTP_RECV_CTLSIZE = 128;

// rtp_ts_local is the local time of the first tick the wake-up computes;
// behind is how many samples that tick trails the newest one of the same
// wake-up (0 unless a late wake-up catches up on several ticks).
void rtp_sk_recvm(rtp_sk *sk, uint32_t rtp_ts_local, uint32_t behind = 0);
