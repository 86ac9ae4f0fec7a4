// mixd's announcements: every multicast transmit stream whose SRC line names
// a session (sap:NAME) is announced with SAP on the stream's interface, to
// 239.255.255.255:9875 and to the group of the GLB tag sapa, every few
// seconds, and deleted when it goes away. Main context only: it reads the
// stream list between loads and never touches the mixing thread's state.
#pragma once

#include "records.h"
#include "sap_sdp.h"

#include <ctime>

// Shortest base interval between two announcements of one session; RFC
// 2974's bandwidth share takes over once it asks for more.
constexpr long SAP_INTERVAL_MIN_MS = 5000;
// Announcement bandwidth of a SAP group, bit/s (RFC 2974's default).
constexpr long SAP_BANDWIDTH = 4000;

// Brings the announcements in line with the running streams: a new stream
// is announced at once, a changed one deleted and announced anew with a
// newer version, a removed one deleted. Called after every load.
void sap_announce_sync();
// Sends the announcements that are due. Called on every pass of the
// supervision loop.
void sap_announce_tick();
// Deletes every announcement and closes the sockets.
void sap_announce_stop();

// What mixd announces about a running stream (session id, version and
// origin aside); false for a stream that is not announced or cannot be
// (no session name, not multicast).
bool sap_stream_describe(const rtp_src *s, clockid_t clock, const char *ptp_ref, sap_stream *d);
// RFC 2974's base interval between repetitions of one announcement, in
// milliseconds, for n announcements of avg_bytes on one group.
long sap_interval_ms(int n, size_t avg_bytes);
// The 16-bit message identifier of a session version: never 0.
uint16_t sap_hash(uint64_t sess_id, uint64_t version);
