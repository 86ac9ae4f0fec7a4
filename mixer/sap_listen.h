// The listener's directory of announced sessions: what each SAP packet heard
// adds, changes or removes, sessions that stop being announced time out, and
// every packet that is not taken is counted by its reason. No sockets here.
#pragma once

#include "sap_sdp.h"

#include <string>
#include <vector>

// A session not heard for this many of its announcement periods is gone
// (RFC 2974's ten); before its period is known, it counts as
// SAP_PERIOD_UNKNOWN_MS.
constexpr int SAP_TIMEOUT_PERIODS = 10;
constexpr long long SAP_PERIOD_UNKNOWN_MS = 30000;
constexpr long long SAP_TIMEOUT_MIN_MS = 60000;
constexpr size_t SAP_DIRECTORY_MAX = 256;

struct sap_heard {
    sdp_summary sdp;
    std::string text; // the description as announced
    char source[48];  // SAP originating source
    long long first_ms, last_ms;
    long long period_ms; // between its last two announcements; 0 = heard once
};

enum sap_change {
    SAP_NOTHING,   // a repetition of a known announcement, or a deletion of an unknown session
    SAP_NEW,       // a session not heard before
    SAP_CHANGED,   // a known session with another version or description
    SAP_DELETED,   // a deletion of a known session
    SAP_TIMED_OUT, // (from sap_directory_expire)
    SAP_REFUSED,   // not taken; the reason is counted
};

struct sap_event {
    sap_change change;
    sap_refusal refusal; // for SAP_REFUSED
    sap_heard session;   // the session concerned (as it was, for a removal)
};

struct sap_directory {
    std::vector<sap_heard> sessions;
    unsigned long refused[SAP_REFUSALS] = {};
};

// Takes one received packet of len bytes (its whole length, also when it
// was larger than what was read) at time now_ms.
sap_event sap_directory_take(sap_directory &dir, const uint8_t *pkt, size_t len, long long now_ms);
// Removes the sessions not heard for too long, and returns them.
std::vector<sap_heard> sap_directory_expire(sap_directory &dir, long long now_ms);
// Milliseconds after its last announcement at which a session times out.
long long sap_timeout_ms(const sap_heard &h);
