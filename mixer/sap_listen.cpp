// The listener's directory of announced sessions.
#include "sap_listen.h"

#include <cstring>

namespace
{

sap_event refused(sap_directory &dir, sap_refusal why)
{
    dir.refused[why]++;
    sap_event e{};
    e.change = SAP_REFUSED;
    e.refusal = why;
    return e;
}

// Sessions are told apart by their origin without its version (RFC 4566).
sap_heard *find(sap_directory &dir, const char *origin)
{
    for (sap_heard &h : dir.sessions)
        if (strcmp(h.sdp.origin, origin) == 0)
            return &h;
    return nullptr;
}

sap_event deletion(sap_directory &dir, const sap_packet &p)
{
    sdp_summary s;
    sap_refusal r = sdp_read_deletion(p.payload, p.payload_len, &s);
    if (r != SAP_OK)
        return refused(dir, r);
    sap_event e{};
    sap_heard *h = find(dir, s.origin);
    if (!h)
        return e;
    e.change = SAP_DELETED;
    e.session = *h;
    dir.sessions.erase(dir.sessions.begin() + (h - dir.sessions.data()));
    return e;
}

sap_event announcement(sap_directory &dir, const sap_packet &p, long long now_ms)
{
    sdp_summary s;
    sap_refusal r = sdp_read(p.payload, p.payload_len, &s);
    if (r != SAP_OK)
        return refused(dir, r);
    sap_event e{};
    sap_heard *h = find(dir, s.origin);
    if (!h) {
        if (dir.sessions.size() >= SAP_DIRECTORY_MAX)
            return refused(dir, SAP_FULL);
        dir.sessions.push_back(sap_heard{});
        h = &dir.sessions.back();
        h->first_ms = now_ms;
        e.change = SAP_NEW;
    } else {
        h->period_ms = now_ms - h->last_ms;
        bool same = h->text.size() == p.payload_len &&
                    memcmp(h->text.data(), p.payload, p.payload_len) == 0;
        e.change = same ? SAP_NOTHING : SAP_CHANGED;
    }
    h->sdp = s;
    h->text.assign(p.payload, p.payload_len);
    memcpy(h->source, p.source, sizeof h->source);
    h->last_ms = now_ms;
    e.session = *h;
    return e;
}

} // namespace

long long sap_timeout_ms(const sap_heard &h)
{
    long long period = h.period_ms > 0 ? h.period_ms : SAP_PERIOD_UNKNOWN_MS;
    long long t = period * SAP_TIMEOUT_PERIODS;
    return t > SAP_TIMEOUT_MIN_MS ? t : SAP_TIMEOUT_MIN_MS;
}

sap_event sap_directory_take(sap_directory &dir, const uint8_t *pkt, size_t len, long long now_ms)
{
    sap_packet p{};
    sap_refusal r = sap_packet_read(pkt, len, &p);
    if (r != SAP_OK)
        return refused(dir, r);
    return p.deletion ? deletion(dir, p) : announcement(dir, p, now_ms);
}

std::vector<sap_heard> sap_directory_expire(sap_directory &dir, long long now_ms)
{
    std::vector<sap_heard> gone;
    for (size_t i = 0; i < dir.sessions.size();) {
        const sap_heard &h = dir.sessions[i];
        if (now_ms - h.last_ms > sap_timeout_ms(h)) {
            gone.push_back(h);
            dir.sessions.erase(dir.sessions.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    }
    return gone;
}
