// Tag-value text helpers.
#include "sbrp.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

static bool is_sep(char c)
{
    return c == ' ' || c == ',';
}

// Where CR and LF stand in a token. The length of a value (sbr_vallen) stops
// at a line end even inside quotes; copying it (sbr_copyval) stops there only
// outside quotes; the token scan treats them as ordinary characters.
enum class line_end {
    in_token,
    ends_unquoted,
    ends_always,
};

static bool ends_token(char c, bool quoted, line_end le)
{
    if ((c == '\r' || c == '\n') &&
        (le == line_end::ends_always || (le == line_end::ends_unquoted && !quoted)))
        return true;
    return !quoted && is_sep(c);
}

// The one walk over a token from p: quotes group and are not part of the
// value, a backslash takes the next character literally (a backslash at the
// very end stands for itself). take(c) receives each character of the value
// and returns false to stop early. Returns where the walk stopped: the
// character that ended the token, the NUL, or the character take refused.
template <typename Take> static const char *walk_token(const char *p, line_end le, Take take)
{
    bool quoted = false;
    for (; *p && !ends_token(*p, quoted, le); p++) {
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        if (*p == '\\' && p[1] != '\0')
            p++;
        if (!take(*p))
            break;
    }
    return p;
}

// The separator or the NUL that ends the token at p.
static const char *token_end(const char *p)
{
    return walk_token(p, line_end::in_token, [](char) { return true; });
}

static const char *skip_seps(const char *p)
{
    while (is_sep(*p))
        p++;
    return p;
}

const char *sbr_nextval(const char *s)
{
    return skip_seps(token_end(s));
}

// Token scan shared by sbr_findtag and sbr_findval: the first token start at
// which match() holds, or nullptr.
template <typename Match> static const char *scan_tokens(const char *s, Match match)
{
    const char *p = s;
    for (;;) {
        if (const char *r = match(p))
            return r;
        p = skip_seps(token_end(p));
        if (*p == '\0')
            return nullptr;
    }
}

const char *sbr_findtag(const char *s, const char *name, int l)
{
    if (!s || !*s || !name || l < 0)
        return nullptr;
    size_t n = static_cast<size_t>(l);
    return scan_tokens(s, [&](const char *p) -> const char * {
        if (strncasecmp(p, name, n) == 0 && strnlen(p, n) == n && (p[n] == ':' || p[n] == '='))
            return p;
        return nullptr;
    });
}

const char *sbr_findval(const char *s, const char *name)
{
    if (!s || !name || !*s)
        return nullptr;
    size_t n = strlen(name);
    return scan_tokens(s, [&](const char *p) -> const char * {
        if (strncasecmp(p, name, n) == 0 && strnlen(p, n) == n &&
            (p[n] == ':' || p[n] == '=' || p[n] == ' '))
            return p + n + 1;
        return nullptr;
    });
}

size_t sbr_copyval(char *buf, const char *s, int buf_size)
{
    if (!buf || buf_size <= 0)
        return 0;
    size_t n = 0, max = static_cast<size_t>(buf_size) - 1;
    if (s)
        walk_token(s, line_end::ends_unquoted, [&](char c) {
            if (n == max)
                return false;
            buf[n++] = c;
            return true;
        });
    buf[n] = '\0';
    return n;
}

int sbr_vallen(const char *v)
{
    if (!v)
        return 0;
    int n = 0;
    walk_token(v, line_end::ends_always, [&](char) {
        n++;
        return true;
    });
    return n;
}

char *sbr_valdup(const char *v)
{
    if (!v)
        return nullptr;
    int len = sbr_vallen(v);
    char *d = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (d)
        sbr_copyval(d, v, len + 1);
    return d;
}

long sbr_vall(const char *v)
{
    if (!v)
        return 0;
    if (*v == '"')
        v++;
    return strtol(v, nullptr, 0);
}

long sbr_getl(const char *s, const char *name, long def)
{
    const char *v = sbr_findval(s, name);
    return v ? sbr_vall(v) : def;
}

static unsigned long ipv4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return htonl((a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF));
}

unsigned long sbr_url2ip_port(const char *url, unsigned short *udp_port,
                              unsigned short udp_port_default)
{
    if (!url)
        return 0;
    const char *p = url;
    if (*p == '"')
        p++;
    if (strstr(p, "://")) {
        if (strncmp(p, "sbs://", 6) != 0)
            return 0;
        p += 6;
    }
    char *end;
    long n = strtol(p, &end, 0);
    if (*end == '.') {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return SBR_NO_ADDR;
        unsigned long part[4] = {static_cast<unsigned long>(n)};
        for (int i = 1; i < 4; i++) {
            if (*end != '.')
                return SBR_NO_ADDR;
            const char *q = end + 1;
            part[i] = strtoul(q, &end, 0);
            if (end == q)
                return SBR_NO_ADDR;
        }
        if (udp_port)
            *udp_port = *end == ':' ? static_cast<unsigned short>(strtoul(end + 1, nullptr, 0))
                                    : udp_port_default;
        return ipv4(static_cast<unsigned>(part[0]), static_cast<unsigned>(part[1]),
                    static_cast<unsigned>(part[2]), static_cast<unsigned>(part[3]));
    }
    if (n == 0)
        return SBR_NO_ADDR;
    // Stream channel number: 239.192.x.y, negative numbers in 239.193.x.y.
    unsigned long mag = n > 0 ? static_cast<unsigned long>(n) : 0ul - static_cast<unsigned long>(n);
    if (udp_port)
        *udp_port = udp_port_default;
    return ipv4(239, n > 0 ? 192 : 193, static_cast<unsigned>(mag / 256 % 256),
                static_cast<unsigned>(mag % 256));
}

int sbr_escape(char *dst, size_t d_len, const char *s)
{
    if (!dst || d_len == 0)
        return 0;
    char *o = dst;
    char *limit = dst + d_len - 1;
    for (const char *p = s; p && *p && o < limit; p++) {
        if (*p == '"' || *p == '\\') {
            if (limit - o < 2)
                break;
            *o++ = '\\';
        }
        *o++ = *p;
    }
    *o = '\0';
    return static_cast<int>(o - dst);
}
