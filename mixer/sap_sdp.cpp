// SAP packets and SDP descriptions of streams; the SDP text goes through
// libosip2's parser both ways.
#include "sap_sdp.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>
#include <strings.h>

namespace
{

constexpr uint8_t SAP_V1 = 0x20;       // version 1, IPv4 source, announcement
constexpr uint8_t SAP_IPV6 = 0x10;     // A: the originating source is IPv6
constexpr uint8_t SAP_ENCRYPT = 0x02;  // E
constexpr uint8_t SAP_COMPRESS = 0x01; // C
constexpr size_t SAP_HEADER = 4;       // before the originating source

// The library takes ownership of every text it is given.
char *own(const char *text)
{
    return osip_strdup(text);
}

char *own_num(unsigned long long v)
{
    char t[24];
    snprintf(t, sizeof t, "%llu", v);
    return own(t);
}

char *own_addr(in_addr_t a)
{
    char t[INET_ADDRSTRLEN];
    in_addr ia{};
    ia.s_addr = a;
    inet_ntop(AF_INET, &ia, t, sizeof t);
    return own(t);
}

void copy_cut(char *to, size_t size, const char *from)
{
    size_t n = from ? strnlen(from, size - 1) : 0;
    if (n)
        memcpy(to, from, n);
    to[n] = '\0';
}

void add_attribute(sdp_message_t *m, int media, const char *field, const char *value)
{
    sdp_message_a_attribute_add(m, media, own(field), value ? own(value) : nullptr);
}

void add_media_attributes(sdp_message_t *m, const sap_stream &s)
{
    char text[96];
    if (s.opus) {
        // RFC 7587: always two channels in the rtpmap; what is actually sent
        // (and preferred back) says the fmtp.
        snprintf(text, sizeof text, "%d opus/48000/2", s.pt);
        add_attribute(m, 0, "rtpmap", text);
        int stereo = s.nchan == 2 ? 1 : 0;
        int n = snprintf(text, sizeof text, "%d stereo=%d; sprop-stereo=%d", s.pt, stereo, stereo);
        if (s.cbr)
            n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "; cbr=1");
        if (s.bitrate > 0)
            snprintf(text + n, sizeof text - static_cast<size_t>(n), "; maxaveragebitrate=%d",
                     s.bitrate);
        add_attribute(m, 0, "fmtp", text);
    } else {
        snprintf(text, sizeof text, "%d L24/48000/%d", s.pt, s.nchan);
        add_attribute(m, 0, "rtpmap", text);
    }
    add_attribute(m, 0, "recvonly", nullptr);
    snprintf(text, sizeof text, "%d", s.ptime_ms);
    add_attribute(m, 0, "ptime", text);
    // RFC 7273: which clock the RTP timestamps count, and how. They are the
    // media clock's time since its epoch in samples, so the offset is 0.
    if (s.clock == SAP_CLOCK_PTP && s.ptp_gmid[0]) {
        int n = snprintf(text, sizeof text, "ptp=IEEE1588-2008:%s", s.ptp_gmid);
        if (s.ptp_domain >= 0)
            snprintf(text + n, sizeof text - static_cast<size_t>(n), ":%d", s.ptp_domain);
        add_attribute(m, 0, "ts-refclk", text);
    } else {
        add_attribute(m, 0, "ts-refclk", "local");
    }
    add_attribute(m, 0, "mediaclk", "direct=0");
}

sdp_message_t *stream_message(const sap_stream &s)
{
    sdp_message_t *m = nullptr;
    if (sdp_message_init(&m) != 0)
        return nullptr;
    char ttl[8];
    snprintf(ttl, sizeof ttl, "%d", s.ttl);
    char port[8];
    snprintf(port, sizeof port, "%u", s.port);
    char pt[8];
    snprintf(pt, sizeof pt, "%d", s.pt);
    sdp_message_v_version_set(m, own("0"));
    sdp_message_o_origin_set(m, own("-"), own_num(s.sess_id), own_num(s.sess_version), own("IN"),
                             own("IP4"), own_addr(s.origin));
    sdp_message_s_name_set(m, own(s.name[0] ? s.name : "-"));
    sdp_message_c_connection_add(m, -1, own("IN"), own("IP4"), own_addr(s.group), own(ttl),
                                 nullptr);
    sdp_message_t_time_descr_add(m, own("0"), own("0"));
    sdp_message_m_media_add(m, own("audio"), own(port), nullptr, own("RTP/AVP"));
    sdp_message_m_payload_add(m, 0, own(pt));
    add_media_attributes(m, s);
    return m;
}

// A description as the library wants it: NUL-free, every line ended by
// CRLF (RFC 4566 asks parsers to take a bare LF as well). Null when the
// text holds a NUL.
char *normalised(const char *text, size_t len)
{
    if (memchr(text, '\0', len))
        return nullptr;
    char *buf = static_cast<char *>(malloc(2 * len + 3));
    if (!buf)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            buf[n++] = '\r';
        buf[n++] = text[i];
    }
    if (n < 2 || buf[n - 1] != '\n') {
        if (n == 0 || buf[n - 1] != '\r')
            buf[n++] = '\r';
        buf[n++] = '\n';
    }
    buf[n] = '\0';
    return buf;
}

sdp_message_t *parse(const char *text, size_t len)
{
    char *buf = normalised(text, len);
    if (!buf)
        return nullptr;
    sdp_message_t *m = nullptr;
    if (sdp_message_init(&m) == 0 && sdp_message_parse(m, buf) != 0) {
        sdp_message_free(m);
        m = nullptr;
    }
    free(buf);
    return m;
}

bool take_origin(sdp_message_t *m, sdp_summary *out)
{
    const char *user = sdp_message_o_username_get(m), *id = sdp_message_o_sess_id_get(m),
               *net = sdp_message_o_nettype_get(m), *type = sdp_message_o_addrtype_get(m),
               *addr = sdp_message_o_addr_get(m), *ver = sdp_message_o_sess_version_get(m);
    if (!user || !id || !net || !type || !addr || !ver)
        return false;
    snprintf(out->origin, sizeof out->origin, "%.40s %.40s %.8s %.8s %.63s", user, id, net, type,
             addr);
    copy_cut(out->version, sizeof out->version, ver);
    copy_cut(out->origin_addr, sizeof out->origin_addr, addr);
    return true;
}

// A whole number from min to max, written as decimal digits only.
bool read_number(const char *text, long min, long max, int *out)
{
    if (!text || !isdigit(static_cast<unsigned char>(text[0])) || strlen(text) > 6)
        return false;
    for (const char *p = text; *p; p++)
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
    long v = strtol(text, nullptr, 10);
    if (v < min || v > max)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// The rtpmap encoding of payload type pt in medium i, or null.
const char *rtpmap_of(sdp_message_t *m, int i, int pt)
{
    for (int a = 0;; a++) {
        const char *field = sdp_message_a_att_field_get(m, i, a);
        if (!field)
            return nullptr;
        const char *value = sdp_message_a_att_value_get(m, i, a);
        char *end;
        if (strcmp(field, "rtpmap") != 0 || !value || strtol(value, &end, 10) != pt || *end != ' ')
            continue;
        return end + 1;
    }
}

const char *attribute_of(sdp_message_t *m, int i, const char *name)
{
    for (int a = 0;; a++) {
        const char *field = sdp_message_a_att_field_get(m, i, a);
        if (!field)
            return nullptr;
        if (strcmp(field, name) == 0)
            return sdp_message_a_att_value_get(m, i, a);
    }
}

// Length of the first word of text, at most size - 1.
int word_len(const char *text, size_t size)
{
    size_t n = strcspn(text, " \t");
    return static_cast<int>(n < size ? n : size - 1);
}

// The first audio medium: port, payload type, address, format, packet time.
bool take_audio(sdp_message_t *m, sdp_summary *out)
{
    for (int i = 0; sdp_message_m_media_get(m, i); i++) {
        if (strcmp(sdp_message_m_media_get(m, i), "audio") != 0)
            continue;
        if (!read_number(sdp_message_m_port_get(m, i), 0, 65535, &out->port) ||
            !read_number(sdp_message_m_payload_get(m, i, 0), 0, 127, &out->pt))
            return false;
        const char *addr = sdp_message_c_addr_get(m, i, 0);
        if (!addr)
            addr = sdp_message_c_addr_get(m, -1, 0);
        if (!addr)
            return false;
        copy_cut(out->addr, sizeof out->addr, addr);
        const char *enc = rtpmap_of(m, i, out->pt);
        if (enc)
            snprintf(out->format, sizeof out->format, "%.*s", word_len(enc, sizeof out->format),
                     enc);
        else
            snprintf(out->format, sizeof out->format, "PT %d", out->pt);
        copy_cut(out->ptime, sizeof out->ptime, attribute_of(m, i, "ptime"));
        return true;
    }
    return false;
}

bool is_hex(char c)
{
    return isxdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

int sap_sdp_write(const sap_stream &s, char *buf, size_t size)
{
    sdp_message_t *m = stream_message(s);
    if (!m)
        return -1;
    char *text = nullptr;
    int r = sdp_message_to_str(m, &text);
    sdp_message_free(m);
    if (r != 0 || !text)
        return -1;
    size_t n = strlen(text);
    int len = -1;
    if (n < size) {
        memcpy(buf, text, n + 1);
        len = static_cast<int>(n);
    }
    osip_free(text);
    return len;
}

int sap_packet_write(bool deletion, uint16_t hash, in_addr_t origin, const char *sdp,
                     size_t sdp_len, uint8_t *buf, size_t size)
{
    size_t type_len = strlen(SAP_MIME_SDP) + 1;
    size_t len = SAP_HEADER + sizeof origin + type_len + sdp_len;
    if (len > size)
        return -1;
    buf[0] = static_cast<uint8_t>(SAP_V1 | (deletion ? SAP_FLAG_DELETION : 0));
    buf[1] = 0; // no authentication data
    buf[2] = static_cast<uint8_t>(hash >> 8);
    buf[3] = static_cast<uint8_t>(hash);
    memcpy(buf + SAP_HEADER, &origin, sizeof origin);
    memcpy(buf + SAP_HEADER + sizeof origin, SAP_MIME_SDP, type_len);
    memcpy(buf + SAP_HEADER + sizeof origin + type_len, sdp, sdp_len);
    return static_cast<int>(len);
}

bool sap_ptp_ref_parse(const char *text, char gmid[24], int *domain)
{
    // Eight pairs of hexadecimal digits joined by seven '-': 23 characters.
    for (int i = 0; i < 23; i++) {
        bool dash = i % 3 == 2;
        if (dash ? text[i] != '-' : !is_hex(text[i]))
            return false;
        gmid[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
    }
    gmid[23] = '\0';
    *domain = -1;
    if (text[23] == '\0')
        return true;
    return text[23] == ':' && read_number(text + 24, 0, 127, domain);
}

const char *sap_refusal_name(sap_refusal r)
{
    switch (r) {
    case SAP_OK:
        return "ok";
    case SAP_TRUNCATED:
        return "truncated";
    case SAP_BAD_VERSION:
        return "wrong version";
    case SAP_ENCRYPTED:
        return "encrypted";
    case SAP_COMPRESSED:
        return "compressed";
    case SAP_TOO_LARGE:
        return "too large";
    case SAP_EMPTY_TYPE:
        return "empty payload type";
    case SAP_NOT_SDP:
        return "not SDP";
    case SAP_BAD_SDP:
        return "bad SDP";
    case SAP_FULL:
        return "table full";
    case SAP_REFUSALS:
        break;
    }
    return "?";
}

sap_refusal sap_packet_read(const uint8_t *pkt, size_t len, sap_packet *out)
{
    if (len > SAP_PACKET_MAX)
        return SAP_TOO_LARGE;
    if (len < SAP_HEADER)
        return SAP_TRUNCATED;
    uint8_t flags = pkt[0];
    if (flags >> 5 != 1)
        return SAP_BAD_VERSION;
    if (flags & SAP_ENCRYPT)
        return SAP_ENCRYPTED;
    if (flags & SAP_COMPRESS)
        return SAP_COMPRESSED;
    bool v6 = flags & SAP_IPV6;
    size_t off = SAP_HEADER + (v6 ? 16 : 4);
    if (len < off)
        return SAP_TRUNCATED;
    out->deletion = flags & SAP_FLAG_DELETION;
    out->hash = static_cast<uint16_t>(pkt[2] << 8 | pkt[3]);
    inet_ntop(v6 ? AF_INET6 : AF_INET, pkt + SAP_HEADER, out->source, sizeof out->source);
    off += static_cast<size_t>(pkt[1]) * 4; // authentication data, not checked
    if (len <= off)
        return SAP_TRUNCATED;
    const char *p = reinterpret_cast<const char *>(pkt + off);
    size_t n = len - off;
    // A payload that starts with the SDP version line has no payload type
    // (as SAPv1 listeners expect).
    if (n >= 3 && memcmp(p, "v=0", 3) == 0) {
        out->payload = p;
        out->payload_len = n;
        return SAP_OK;
    }
    const char *nul = static_cast<const char *>(memchr(p, '\0', n));
    if (!nul)
        return SAP_TRUNCATED;
    if (nul == p)
        return SAP_EMPTY_TYPE;
    if (strcasecmp(p, SAP_MIME_SDP) != 0)
        return SAP_NOT_SDP;
    out->payload = nul + 1;
    out->payload_len = n - static_cast<size_t>(nul + 1 - p);
    return out->payload_len ? SAP_OK : SAP_TRUNCATED;
}

sap_refusal sdp_read(const char *text, size_t len, sdp_summary *out)
{
    memset(out, 0, sizeof *out);
    sdp_message_t *m = parse(text, len);
    if (!m)
        return SAP_BAD_SDP;
    bool ok = take_origin(m, out) && take_audio(m, out);
    if (ok)
        copy_cut(out->name, sizeof out->name, sdp_message_s_name_get(m));
    sdp_message_free(m);
    return ok ? SAP_OK : SAP_BAD_SDP;
}

sap_refusal sdp_read_deletion(const char *text, size_t len, sdp_summary *out)
{
    memset(out, 0, sizeof *out);
    sdp_message_t *m = nullptr;
    if (len >= 2 && memcmp(text, "o=", 2) == 0) {
        // The parser reads whole descriptions: the origin line alone is read
        // as the origin of the smallest description around it.
        size_t line = 0;
        while (line < len && text[line] != '\r' && text[line] != '\n')
            line++;
        char *wrapped = static_cast<char *>(malloc(line + 32));
        if (!wrapped)
            return SAP_BAD_SDP;
        int n = snprintf(wrapped, line + 32, "v=0\r\n%.*s\r\ns=-\r\nt=0 0\r\n",
                         static_cast<int>(line), text);
        m = parse(wrapped, static_cast<size_t>(n));
        free(wrapped);
    } else {
        m = parse(text, len);
    }
    if (!m)
        return SAP_BAD_SDP;
    bool ok = take_origin(m, out);
    sdp_message_free(m);
    return ok ? SAP_OK : SAP_BAD_SDP;
}
