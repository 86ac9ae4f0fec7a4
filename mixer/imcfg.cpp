// Configuration file loader.
#include "imcfg.h"
#include "codec.h"
#include "mixd_opts.h"
#include "mixd_xpt.h"
#include "sbrp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <syslog.h>

list_head xpts = {&xpts, &xpts};
list_head xpts_new = {&xpts_new, &xpts_new};
list_head xpts_del = {&xpts_del, &xpts_del};
src srcs[MIXD_NUM_SRC_CFG];
int srcs_used;
char ifs[40];
char sapa[40];
char ptp_ref[40];

imcfg_xpt_ops imcfg_ops = {mixd_xpt_del, mixd_update_rtp_sources, mixd_xpt_add};

constexpr unsigned short RTP_PORT_DEFAULT = 5004;

// Copies the value of tag name into buf ("" when absent); true when present.
static bool tag_copy(char *buf, int size, const char *line, const char *name)
{
    const char *v = sbr_findval(line, name);
    sbr_copyval(buf, v, size);
    return v != nullptr;
}

static int clamp_int(long long v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Float to int truncating toward zero, saturating instead of overflowing.
static int trunc_int(double v, int if_nan)
{
    if (std::isnan(v))
        return if_nan;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}

// A gain in dB: text that is not a finite number gives 0 dB, a gain above
// MIXD_GAIN_MAX_DB that one (a larger one can become an infinite factor, and
// silence times infinity is not a number).
static float gain_parse(const char *text, const char *tag)
{
    float g = strtof(text, nullptr);
    if (!std::isfinite(g)) {
        printf("'%s' gain warning: '%s' is not a finite number. Using 0 dB.\n", tag, text);
        return 0.0f;
    }
    if (g > MIXD_GAIN_MAX_DB) {
        printf("'%s' gain warning: '%s' is above %g dB. Using %g dB.\n", tag, text,
               static_cast<double>(MIXD_GAIN_MAX_DB), static_cast<double>(MIXD_GAIN_MAX_DB));
        return MIXD_GAIN_MAX_DB;
    }
    return g;
}

// ---- format text ----------------------------------------------------------------

// One of the format patterns: an encoding name of 1 to 32 characters other
// than sep, then nnum numbers each preceded by sep. True when all convert.
static bool fmt_pattern(const char *text, char sep, int nnum, char *name, int *num)
{
    const char seps[2] = {sep, '\0'};
    size_t n = strcspn(text, seps);
    if (n == 0 || n > 32 || text[n] != sep)
        return false;
    memcpy(name, text, n);
    name[n] = '\0';
    const char *p = text + n;
    for (int i = 0; i < nnum; i++) {
        if (*p != sep)
            return false;
        char *end;
        long v = strtol(p + 1, &end, 10);
        if (end == p + 1)
            return false;
        num[i] = clamp_int(v);
        p = end;
    }
    return true;
}

// An encoding the table does not hold leaves the format's encoding and
// sample size as they were.
static void warn_unknown_encoding(const char *name, const char *tag)
{
    printf("'%s' fmt warning: Unsupported encoding '%s'. Supported:", tag, name);
    for (const rtp_codec *const *c = rtp_codecs; *c; c++)
        printf("%s %s", c == rtp_codecs ? "" : ",", (*c)->name);
    printf(".\n");
}

void rtp_fmt_parse(rtp_fmt *fmt, const char *text, const char *tag)
{
    char name[33];
    int num[2];
    if (fmt_pattern(text, '/', 2, name, num) || fmt_pattern(text, '.', 2, name, num)) {
        fmt->samplerate = num[0];
        fmt->nchan = num[1];
    } else if (fmt_pattern(text, '/', 1, name, num) || fmt_pattern(text, '.', 1, name, num)) {
        fmt->samplerate = MIXD_SAMPLERATE;
        fmt->nchan = num[0];
    } else {
        *fmt = rtp_fmt{};
        return;
    }
    if (const rtp_codec *c = rtp_codec_named(name)) {
        fmt->payload_format = c->payload_format;
        if (c->bps)
            fmt->bps = c->bps;
    } else {
        warn_unknown_encoding(name, tag);
    }
    if (fmt->bps != 0 && fmt->bps != 16 && fmt->bps != 24) {
        printf("'%s' fmt warning: Only supports 16-bit and 24-bit streams. Using default 24-bit "
               "depth.\n",
               tag);
        fmt->bps = 24;
    }
    if (fmt->samplerate != 0 && fmt->samplerate != MIXD_SAMPLERATE) {
        printf("'%s' fmt warning: Only supports 48000kHz sample rate. Using default 48000kHz.\n",
               tag);
        fmt->samplerate = MIXD_SAMPLERATE;
    }
    if (static_cast<unsigned>(fmt->nchan) > MIXD_MAX_NCHAN) {
        printf("'%s' fmt warning: Only supports streams with 1-8 channels. Using 2-channel "
               "default.\n",
               tag);
        fmt->nchan = 2;
    }
}

// ---- limiter-compressor and voice-activity texts ---------------------------------

static bool is_chan_digit(char c)
{
    return c >= '0' && c <= '7';
}

void imcfg_limcom(struct limcom_params *lp, const char *text)
{
    lp->ch0 = 0;
    lp->ch1 = 1;
    const char *p = text;
    if (*p == '1') {
        lp->enable = 1;
        p++;
    }
    while (p[0] == ';' && p[1] != '\0' && p[2] == '=') {
        char key = p[1];
        const char *q = p + 3;
        if (key == 'i') {
            if (!is_chan_digit(q[0]) || !is_chan_digit(q[1]))
                return;
            // Kept as written (0 to 7): whoever applies the limiter to a stream
            // must check them against the stream's own channels.
            lp->ch0 = q[0] - '0';
            lp->ch1 = q[1] - '0';
            p = q + 2;
        } else {
            char *end;
            double v = strtod(q, &end);
            if (end == q)
                return;
            switch (key) {
            case 'a':
                lp->attack = v;
                break;
            case 'r':
                lp->release = v;
                break;
            case 'T':
                lp->threshold = v;
                break;
            case 'R':
                lp->ratio = v;
                break;
            default:
                break; // unknown key: number read and dropped
            }
            p = end;
        }
        if (*p != ';')
            return;
    }
}

void imcfg_vox(mixd_vox_cfg *vox, const char *text)
{
    double h = 1.0, t = -48.0, g = 0.0;
    int enabled = 0;
    const char *p = text;
    if (*p == '1') {
        enabled = 1;
        p++;
    }
    while (p[0] == ';' && p[1] != '\0' && p[2] == '=') {
        char *end;
        double v = strtod(p + 3, &end);
        if (end == p + 3)
            break;
        if (p[1] == 'h')
            h = v;
        else if (p[1] == 't')
            t = v;
        else if (p[1] == 'g')
            g = v;
        p = end;
    }
    vox->threshold_lin =
        enabled && t > -100.0 ? static_cast<float>(std::pow(10.0, t * 0.05)) : 0.0f;
    // Hold times are milliseconds; a negative one would keep the voice
    // switch open for ever.
    int hold = trunc_int(static_cast<float>(h * 1000.0), 1000);
    vox->holdtime = hold < 0 ? 0 : hold;
    vox->gate = trunc_int(g, 0);
}

// ---- endpoints --------------------------------------------------------------------

// Port after the first ':' of a text (after its scheme, if it has one).
static bool port_after_colon(const char *text, unsigned short *port)
{
    const char *scheme = strstr(text, "://");
    const char *c = strchr(scheme ? scheme + 3 : text, ':');
    if (!c)
        return false;
    *port = static_cast<unsigned short>(strtoul(c + 1, nullptr, 0));
    return true;
}

void rtpa2ep(const char *rtpa, const char *ifa, rtp_ep_spec *eps, int n)
{
    unsigned short dport = RTP_PORT_DEFAULT, ifport = 0;
    port_after_colon(rtpa, &dport);
    port_after_colon(ifa, &ifport);
    if (*ifa == '\0')
        ifa = "0.0.0.0";
    memset(eps, 0, sizeof *eps * static_cast<size_t>(n > 0 ? n : 1));

    unsigned long addr = SBR_NO_ADDR, ssm = 0;
    if (*rtpa != '\0') {
        addr = sbr_url2ip_port(rtpa, &dport, dport);
        for (const char *p = rtpa; *p; p++)
            if (strncmp(p, ";src=", 5) == 0)
                ssm = sbr_url2ip_port(p + 5, nullptr, 0);
    }
    unsigned short bport = ifport ? ifport : dport;
    bool have_if = ifa[0] != ',' && ifa[0] != ':';
    unsigned long ifaddr = have_if ? sbr_url2ip_port(ifa, &bport, bport) : 0;
    if (addr == SBR_NO_ADDR)
        return;

    rtp_ep_spec &ep = eps[0];
    ep.sa_dst.sin_family = AF_INET;
    ep.sa_dst.sin_addr.s_addr = static_cast<in_addr_t>(addr);
    ep.sa_dst.sin_port = htons(dport);
    ep.sa_bind = ep.sa_dst;
    if (in_addr_is_mcast(ep.sa_bind.sin_addr.s_addr))
        ep.sa_bind.sin_addr.s_addr = 0;
    if (bport != 0)
        ep.sa_bind.sin_port = htons(bport);
    if (have_if)
        ep.sa_bind.sin_addr.s_addr = static_cast<in_addr_t>(ifaddr);
    ep.ssm_src.s_addr = static_cast<in_addr_t>(ssm);
}

// ---- lines -------------------------------------------------------------------------

void imcfg_load_glb(const char *line)
{
    tag_copy(ifs, sizeof ifs, line, "ifs");
    // The announcement settings hold until a later GLB line names them again.
    if (sbr_findval(line, "sapa"))
        tag_copy(sapa, sizeof sapa, line, "sapa");
    if (sbr_findval(line, "ptp"))
        tag_copy(ptp_ref, sizeof ptp_ref, line, "ptp");
}

// The ;fmt= and ;pdly= parts of an XPT src text.
static void xpt_src_parts(mixd_xpt *x)
{
    const char *p = strchr(x->src, ';');
    while (p) {
        if (strncmp(p, ";fmt=", 5) == 0) {
            char text[64];
            size_t n = strcspn(p + 5, ";");
            if (n >= sizeof text)
                n = sizeof text - 1;
            memcpy(text, p + 5, n);
            text[n] = '\0';
            rtp_fmt_parse(&x->fmt, text, x->src);
        } else if (strncmp(p, ";pdly=", 6) == 0) {
            char *end;
            x->pdly = static_cast<int>(strtoul(p + 6, &end, 0));
            if (*end != ';' && *end != '\0')
                return;
        }
        p = strchr(p + 1, ';');
    }
}

static bool xpt_same_identity(const mixd_xpt &a, const mixd_xpt &b)
{
    // Records are zero-filled before they are filled in, so comparing the
    // bytes of vox and limcom_params compares their fields.
    return strcmp(a.src, b.src) == 0 && strcmp(a.mix, b.mix) == 0 && a.chn == b.chn &&
           a.pdly == b.pdly && a.plc == b.plc && memcmp(&a.vox, &b.vox, sizeof a.vox) == 0 &&
           strcmp(a.eaec_mix, b.eaec_mix) == 0 &&
           memcmp(&a.limcom_params, &b.limcom_params, sizeof a.limcom_params) == 0;
}

static bool xpt_same_ep_gain(const mixd_xpt &a, const mixd_xpt &b)
{
    const rtp_ep_spec &x = a.ep[0], &y = b.ep[0];
    return memcmp(&x.sa_dst, &y.sa_dst, sizeof x.sa_dst) == 0 &&
           memcmp(&x.sa_bind, &y.sa_bind, sizeof x.sa_bind) == 0 &&
           memcmp(&x.ssm_src, &y.ssm_src, sizeof x.ssm_src) == 0 && a.gain_dB == b.gain_dB;
}

int imcfg_load_xpt(const char *line)
{
    mixd_xpt x;
    memset(&x, 0, sizeof x);
    char ifa[64], text[64], gain[32];
    tag_copy(x.mix, sizeof x.mix, line, "mix");
    tag_copy(x.src, sizeof x.src, line, "src");
    if (!tag_copy(ifa, sizeof ifa, line, "ifa"))
        snprintf(ifa, sizeof ifa, "%s", ifs);
    x.chn = clamp_int(sbr_getl(line, "chn", -1));
    if (tag_copy(text, sizeof text, line, "fmt"))
        rtp_fmt_parse(&x.fmt, text, line);
    if (tag_copy(gain, sizeof gain, line, "gain"))
        x.gain_dB = gain_parse(gain, line);
    tag_copy(x.eaec_mix, sizeof x.eaec_mix, line, "ecs");
    if (tag_copy(text, sizeof text, line, "lce"))
        imcfg_limcom(&x.limcom_params, text);
    if (tag_copy(text, sizeof text, line, "vox"))
        imcfg_vox(&x.vox, text);
    x.pdly = clamp_int(sbr_getl(line, "pdly", strncmp(x.src, "alsa:", 5) == 0 ? MIXD_TICK : 0));
    x.plc = sbr_getl(line, "plc", 0) != 0;
    xpt_src_parts(&x);
    rtpa2ep(x.src, ifa, x.ep, 1);

    for (list_head *n = xpts_del.next; n != &xpts_del; n = n->next) {
        xpt *old = list_entry(n, xpt, list);
        if (!xpt_same_identity(old->cfg, x))
            continue;
        if (xpt_same_ep_gain(old->cfg, x)) {
            list_move(&old->list, &xpts);
        } else {
            old->cfg = x;
            list_move(&old->list, &xpts_new);
        }
        return 0;
    }
    xpt *rec = static_cast<xpt *>(calloc(1, sizeof(xpt)));
    if (!rec)
        return -1;
    rec->cfg = x;
    list_add(&rec->list, &xpts_new);
    return 0;
}

// The packet time of a stream: as configured when its format can carry it,
// else (with a warning) the format's default, which it also sends when the
// configuration names none.
static int ptime_samples(const src *s, const char *p)
{
    const rtp_codec *c = rtp_codec_send(s->fmt.payload_format);
    if (!sbr_findval(p, "ptime"))
        return c->ptime_default_ms * MIXD_TICK;
    long ms = sbr_getl(p, "ptime", c->ptime_default_ms);
    if (!c->ptime_ok || c->ptime_ok(ms))
        return clamp_int(static_cast<long long>(ms) * MIXD_TICK);
    printf("'%s' ptime warning: %s packets carry %s. Using %d ms.\n", p, c->label, c->ptime_rule,
           c->ptime_default_ms);
    return c->ptime_default_ms * MIXD_TICK;
}

int imcfg_load_src(const char *line)
{
    if (srcs_used >= MIXD_NUM_SRC_CFG)
        return -1;
    src *s = &srcs[srcs_used++];
    memset(s, 0, sizeof *s);
    const char *p = line + 4; // after "SRC "
    char ifa[64], text[64], gainv[200];
    tag_copy(s->mix, sizeof s->mix, p, "mix");
    tag_copy(s->rtpa, sizeof s->rtpa, p, "rtpa");
    if (!tag_copy(ifa, sizeof ifa, p, "ifa"))
        snprintf(ifa, sizeof ifa, "%s", ifs);
    if (tag_copy(text, sizeof text, p, "fmt"))
        rtp_fmt_parse(&s->fmt, text, p);
    s->rtp_pt = static_cast<uint8_t>(sbr_getl(p, "pt", RTP_PT_DEFAULT) & 0xFF);
    if (s->rtp_pt > 127 && s->rtp_pt != RTP_PT_DEFAULT) {
        // The payload type has 7 bits in the RTP header; more would set the marker bit.
        printf("'%s' pt warning: Payload type %d is above 127. Using the default.\n", p, s->rtp_pt);
        s->rtp_pt = RTP_PT_DEFAULT;
    }
    s->rtp_ptime_samples = ptime_samples(s, p);
    s->cbr = clamp_int(sbr_getl(p, "cbr", 0));
    s->bitrate = clamp_int(sbr_getl(p, "br", 0));
    if (tag_copy(gainv, sizeof gainv, p, "gainv")) {
        const char *g = gainv;
        for (int i = 0; i < MIXD_SRC_NCHAN && *g; i++) {
            char *end;
            strtof(g, &end);
            if (end == g)
                break;
            char num[sizeof gainv];
            snprintf(num, sizeof num, "%.*s", static_cast<int>(end - g), g);
            s->gainv_dB[i] = gain_parse(num, p);
            g = end;
            if (*g == ' ' || *g == ',' || *g == ';')
                g++;
        }
    }
    if (tag_copy(text, sizeof text, p, "lce"))
        imcfg_limcom(&s->limcom_params, text);
    tag_copy(s->sap_name, sizeof s->sap_name, p, "sap");
    if (strncmp(s->rtpa, "alsa:", 5) == 0) {
        s->ep[0].sa_dst.sin_family = ALSA_EP_FAMILY;
        s->ep[0].sa_dst.sin_port = htons(static_cast<uint16_t>(strtol(s->rtpa + 5, nullptr, 0)));
    } else {
        rtpa2ep(s->rtpa, ifa, s->ep, 1);
    }
    return 0;
}

void imcfg_load_line(const char *line)
{
    if (line[0] == '#')
        return;
    if (strncasecmp(line, "GLB ", 4) == 0)
        imcfg_load_glb(line + 4);
    else if (strncasecmp(line, "XPT ", 4) == 0)
        imcfg_load_xpt(line);
    else if (strncasecmp(line, "SRC ", 4) == 0)
        imcfg_load_src(line);
}

static void report_file_error(const char *fname)
{
    perror("imcfg_load");
    syslog(LOG_ERR, "imcfg_load file open error %s", fname);
}

// A crosspoint of this load with the identity of x: identical lines share
// one flow and one gain, so removing one of them must leave both to the other.
static xpt *xpt_twin(const mixd_xpt &x)
{
    for (list_head *h : {&xpts, &xpts_new})
        for (list_head *n = h->next; n != h; n = n->next) {
            xpt *t = list_entry(n, xpt, list);
            if (xpt_same_identity(t->cfg, x))
                return t;
        }
    return nullptr;
}

int imcfg_load_file(FILE *f, const char *fname)
{
    while (!list_empty(&xpts))
        list_move(xpts.next, &xpts_del);
    srcs_used = 0;
    ifs[0] = sapa[0] = ptp_ref[0] = '\0';

    if (f) {
        char line[IMCFG_LINE_BUF];
        while (fgets(line, sizeof line, f))
            imcfg_load_line(line);
        // A file that opens but cannot be read (a directory, an I/O error)
        // is reported like one that cannot be opened.
        if (ferror(f))
            report_file_error(fname);
    }

    while (!list_empty(&xpts_del)) {
        xpt *x = list_entry(xpts_del.next, xpt, list);
        xpt *twin = xpt_twin(x->cfg);
        if (twin)
            list_move(&twin->list, &xpts_new); // its gain and endpoint apply again
        else
            imcfg_ops.xpt_del(&x->cfg);
        list_del(&x->list);
        free(x);
    }
    imcfg_ops.update_rtp_sources();
    while (!list_empty(&xpts_new)) {
        xpt *x = list_entry(xpts_new.next, xpt, list);
        if (imcfg_ops.xpt_add(&x->cfg) == 0) {
            list_move(&x->list, &xpts);
            continue;
        }
        // Kept off the running list, so the next load tries it again.
        if (debug)
            printf("! xpt %s -> %s not applied, tried again at the next load\n", x->cfg.src,
                   x->cfg.mix);
        list_del(&x->list);
        free(x);
    }
    return errno;
}

int imcfg_load(const char *fname)
{
    FILE *f = fopen(fname, "r");
    if (!f)
        report_file_error(fname);
    int err = imcfg_load_file(f, fname);
    if (f)
        fclose(f);
    return err;
}

void imcfg_reset()
{
    for (list_head *h : {&xpts, &xpts_new, &xpts_del}) {
        while (!list_empty(h)) {
            xpt *x = list_entry(h->next, xpt, list);
            list_del(&x->list);
            free(x);
        }
    }
    srcs_used = 0;
    ifs[0] = sapa[0] = ptp_ref[0] = '\0';
}
