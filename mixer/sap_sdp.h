// Stream announcements on the wire: SAP packets (RFC 2974) that carry the SDP
// description (RFC 4566) of an RTP stream, with the clock attributes of
// RFC 7273 that AES67 receivers read and the Opus parameters of RFC 7587.
// mixd's announcer writes them, the listening tool reads them back. SDP text
// is written and parsed by libosip2's SDP parser; the SAP header is ours.
// Nothing here touches a socket or shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

constexpr uint16_t SAP_PORT = 9875;
// The SAP group of the administratively scoped range 239.255.0.0/16, where
// AES67 devices announce; host byte order.
constexpr in_addr_t SAP_GROUP_LOCAL_H = 0xEFFFFFFFu;
// Largest packet a listener reads; larger ones are refused. RFC 2974 asks
// announcers to stay within 1 kB, which mixd's own always do.
constexpr size_t SAP_PACKET_MAX = 4096;
constexpr size_t SAP_ANNOUNCE_MAX = 1024;
constexpr const char *SAP_MIME_SDP = "application/sdp";
// The message type bit of a SAP header's first byte: set in a deletion.
constexpr uint8_t SAP_FLAG_DELETION = 0x04;

// The clock whose time the stream's RTP timestamps count (RFC 7273 ts-refclk).
enum sap_clock_kind {
    SAP_CLOCK_LOCAL, // the system clock, or a PTP device whose grandmaster is not known
    SAP_CLOCK_PTP,   // a PTP device following the grandmaster ptp_gmid
};

// Everything an announcement says about a stream. Zero it before filling
// it in: descriptions are compared byte for byte.
struct sap_stream {
    char name[65];    // s=, the session name
    in_addr_t origin; // o= address and SAP originating source, network order
    in_addr_t group;  // c= multicast address, network order
    uint16_t port;    // m= port, host order
    int ttl;          // c= TTL
    int pt;           // payload type
    int opus;         // 1: Opus; 0: L24
    int nchan;        // channels sent (Opus: channels encoded)
    int ptime_ms;     // packet time
    int bitrate;      // Opus bit/s; 0 = encoder default
    int cbr;          // Opus constant bitrate
    sap_clock_kind clock;
    char ptp_gmid[24]; // grandmaster identity, "39-A7-94-FF-FE-07-CB-D0"
    int ptp_domain;    // -1 = not given
    uint64_t sess_id;  // o= session id
    uint64_t sess_version;
};

// The SDP text of a stream into buf (NUL-terminated); its length, or -1
// when it does not fit or the library fails.
int sap_sdp_write(const sap_stream &s, char *buf, size_t size);

// A SAP packet: version 1, IPv4 originating source, no authentication, the
// payload type "application/sdp" and the SDP text. Its length, or -1 when
// it does not fit.
int sap_packet_write(bool deletion, uint16_t hash, in_addr_t origin, const char *sdp,
                     size_t sdp_len, uint8_t *buf, size_t size);

// Reads a PTP reference "GMID[:DOMAIN]" (an EUI-64 written as eight
// hexadecimal pairs joined by "-", a domain 0 to 127) into gmid (upper
// case) and domain (-1 when absent). False for anything else.
bool sap_ptp_ref_parse(const char *text, char gmid[24], int *domain);

// Why an announcement was not taken.
enum sap_refusal {
    SAP_OK = 0,
    SAP_TRUNCATED,   // shorter than its header, origin, authentication or payload type say
    SAP_BAD_VERSION, // SAP version other than 1
    SAP_ENCRYPTED,   // encrypted payload
    SAP_COMPRESSED,  // compressed payload
    SAP_TOO_LARGE,   // larger than SAP_PACKET_MAX
    SAP_EMPTY_TYPE,  // a payload type of length 0
    SAP_NOT_SDP,     // a payload type other than application/sdp
    SAP_BAD_SDP,     // a description the parser refuses, or without origin, media or address
    SAP_FULL,        // a new session while the listener's table is full
    SAP_REFUSALS
};
const char *sap_refusal_name(sap_refusal r);

// The header of a received packet; payload points into the packet.
struct sap_packet {
    bool deletion;
    uint16_t hash;
    char source[48]; // originating source, as text
    const char *payload;
    size_t payload_len;
};
sap_refusal sap_packet_read(const uint8_t *pkt, size_t len, sap_packet *out);

// What a listener shows of a session. Longer fields are cut.
struct sdp_summary {
    char origin[192];     // the session's identity: the o= line without its version
    char version[24];     // o= version
    char origin_addr[64]; // o= address
    char name[96];        // s=
    char addr[64];        // c= address (of the media, else of the session), no TTL
    int port;             // m= port of the first audio medium
    int pt;               // its first payload type
    char format[48];      // its rtpmap encoding, "L24/48000/2"; the payload type when none
    char ptime[16];       // a=ptime, "" when none
};

// Reads a whole description (an announcement).
sap_refusal sdp_read(const char *text, size_t len, sdp_summary *out);
// Reads what names the session of a deletion: RFC 2974's origin line alone,
// or a whole description, as several announcers send. Only origin and
// version are filled in.
sap_refusal sdp_read_deletion(const char *text, size_t len, sdp_summary *out);
