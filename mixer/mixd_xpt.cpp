// Crosspoints, flows and transmit streams, changed while the mixer runs.
#include "mixd_xpt.h"
#include "codec.h"
#include "echo_canceller.h"
#include "imcfg.h"
#include "limcom.h"
#include "mixd_opts.h"
#include "mixd_sync.h"
#include "rtp_sk.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr const char *alsa_prefix = "alsa:";

void copy_text(char *to, size_t size, const char *from)
{
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = 0;
}

bool is_capture_src(const char *s)
{
    return strncmp(s, alsa_prefix, strlen(alsa_prefix)) == 0;
}

// Settings compare by their bits, as the bytes of the records the loader
// compares: a NaN setting stays the same setting, so the crosspoint that
// gave it finds its flow again (to share it or to delete it).
template <typename T> bool same_bits(const T &a, const T &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

bool limcom_equal(const limcom_params &a, const limcom_params &b)
{
    return a.enable == b.enable && a.ch0 == b.ch0 && a.ch1 == b.ch1 &&
           same_bits(a.attack, b.attack) && same_bits(a.release, b.release) &&
           same_bits(a.threshold, b.threshold) && same_bits(a.ratio, b.ratio);
}

bool vox_equal(const mixd_vox_cfg &a, const mixd_vox_cfg &b)
{
    return same_bits(a.threshold_lin, b.threshold_lin) && a.holdtime == b.holdtime &&
           a.gate == b.gate;
}

// Output index of an identifier without creating it; -1 when not named.
int mix_find(const char *id)
{
    if (!id[0])
        return -1;
    for (int i = 0; i < MIXD_NUM_MIXOUT; i++)
        if (strncmp(mixouts[i].id, id, MIXD_ID_LEN - 1) == 0)
            return i;
    return -1;
}

void store_gain(int o, int i, float g)
{
    __atomic_store(&mix_gain[o][i], &g, __ATOMIC_RELEASE);
}

// Clears the flow's ring column, so a reused input never plays what its
// previous flow left ahead of the read position. The column has no writer
// now and its gains are 0.
void clear_column(int idst)
{
    for (uint32_t t = 0; t < MIX_INP_FRAMES; t++)
        mix_inp_frame(t)[idst] = 0.0f;
}

char channel_letter(const rtp_dst *dst)
{
    int m = dst->channel_mode;
    if (m < 0)
        return 'D';
    if (dst->fmt.nchan <= 2 && m <= 1)
        return "LR"[m];
    return m < 8 ? "12345678"[m] : '?';
}

void flow_info(const rtp_dst *dst, char *buf, size_t len)
{
    buf[0] = 0;
    size_t n = 0;
    if (dst->eaec_source >= 0)
        n += static_cast<size_t>(
            snprintf(buf, len, " ec %d (frame %d)", dst->eaec_source, dst->eaec_frame_length));
    if (dst->vox.threshold_lin != 0.0f && n < len)
        snprintf(buf + n, len - n, " vox(t:%f h:%d gate:%s)",
                 static_cast<double>(dst->vox.threshold_lin), dst->vox.holdtime,
                 dst->vox.gate ? "on" : "off");
}

void print_addr(const sockaddr_in &a)
{
    uint32_t h = ntohl(a.sin_addr.s_addr);
    printf("%u.%u.%u.%u", h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
}

// The codecs of a flow and a stream: their format's, for as long as they run.
const rtp_codec *flow_codec(const rtp_dst *dst)
{
    return rtp_codec_recv(dst->fmt.payload_format, dst->fmt.bps);
}

const rtp_codec *stream_codec(const rtp_src *s)
{
    return rtp_codec_send(s->fmt.payload_format);
}

void stream_free(rtp_src *s)
{
    const rtp_codec *codec = stream_codec(s);
    if (codec->stream_close)
        codec->stream_close(codec, s);
    free(s);
}

// A free flow whose endpoint the mixing thread may still stand on (its stop
// found the thread stalled) is not reused until a wait for the thread
// succeeds: setting it up again would relink the node and rewrite the
// record under the thread.
bool dst_settled(rtp_dst *dst)
{
    if (!rtp_ep_unsettled(&dst->ep[0]))
        return true;
    return mix_sync() == 0;
}

// Unlinks a stream from rtp_srcs; its own `next` stays, so the mixing
// thread standing on it walks on.
void stream_unlink(rtp_src *s)
{
    rtp_src **pp = &rtp_srcs;
    while (*pp && *pp != s)
        pp = &(*pp)->next;
    if (*pp)
        store_pub(pp, s->next);
}

void stream_append(rtp_src *s)
{
    rtp_src **pp = &rtp_srcs;
    while (*pp)
        pp = &(*pp)->next;
    store_pub(pp, s);
}

// Resolves up to two output identifiers of a stream's mix text; -1 when an
// output cannot be named.
int stream_channels(rtp_src *s, const src *p)
{
    const char *t = s->in_mix;
    for (int k = 0; k < MIXD_SRC_NCHAN; k++) {
        const char *sep = strpbrk(t, ":,; ");
        size_t len = sep ? static_cast<size_t>(sep - t) : strlen(t);
        char id[MIXD_ID_LEN];
        if (len > MIXD_ID_LEN - 1)
            len = MIXD_ID_LEN - 1;
        memcpy(id, t, len);
        id[len] = 0;
        s->mix[k] = mix_ref(id);
        s->gainv[k] = dB2lin(p->gainv_dB[k]);
        if (s->mix[k] < 0)
            return -1;
        s->nchn = k + 1;
        if (!sep)
            break;
        t = sep + 1;
    }
    return 0;
}

rtp_src *stream_create(const src *p)
{
    auto *s = static_cast<rtp_src *>(calloc(1, sizeof(rtp_src)));
    if (!s)
        return nullptr;
    INIT_LIST_HEAD(&s->ep[0].rtp_sk_ep_list);
    s->fmt = p->fmt;
    copy_text(s->in_mix, sizeof s->in_mix, p->mix);
    if (stream_channels(s, p) < 0) {
        printf("+ src  %s out of output channels\n", s->in_mix);
        free(s);
        return reinterpret_cast<rtp_src *>(-1);
    }
    s->rtp_pt = p->rtp_pt;
    s->rtp_ptime_samples = p->rtp_ptime_samples;
    s->bitrate = p->bitrate;
    s->cbr = p->cbr;
    copy_text(s->sap_name, sizeof s->sap_name, p->sap_name);
    CG_limcom_init_instance(&s->limcom, &p->limcom_params, s->nchn == 1 ? 1 : 2);
    if (CG_limcom_is_enabled(&s->limcom) && !limcom_src_channels_ok(s))
        fprintf(
            stderr,
            "mixd: src %s: lce channels %d,%d not in the stream, sent without limiter-compressor\n",
            s->in_mix, p->limcom_params.ch0, p->limcom_params.ch1);
    const rtp_codec *codec = stream_codec(s);
    if (codec->stream_open)
        codec->stream_open(codec, s);
    // The endpoint is opened last: from here on the receive path may touch it.
    rtp_ep_open(&s->ep[0], &p->ep[0], nullptr);
    return s;
}

} // namespace

int mix_ref(const char *id)
{
    if (!id || !id[0])
        return -1;
    int i = mix_find(id);
    if (i >= 0)
        return i;
    for (i = 0; i < MIXD_NUM_MIXOUT; i++) {
        if (!mixouts[i].id[0]) {
            snprintf(mixouts[i].id, sizeof mixouts[i].id, "%.64s", id);
            if (debug)
                printf("+ mix  %s\n", mixouts[i].id);
            return i;
        }
    }
    return -1;
}

void calc_mix_mode(int imix)
{
    int mode = MIXOUT_MODE_NONE;
    for (int i = 0; i < MIXD_NUM_DST; i++) {
        if (mix_gain[imix][i] != 0.0f) {
            mode = mode == MIXOUT_MODE_NONE ? i : MIXOUT_MODE_SUM;
            if (mode == MIXOUT_MODE_SUM)
                break;
        }
    }
    __atomic_store_n(&mixouts[imix].mode, mode, __ATOMIC_RELEASE);
}

void mix_gain_set(int imix_out, int imix_inp, float g)
{
    store_gain(imix_out, imix_inp, g);
    calc_mix_mode(imix_out);
}

void mixs_prune()
{
    for (int o = 0; o < MIXD_NUM_MIXOUT; o++) {
        if (!mixouts[o].id[0])
            continue;
        bool used = false;
        for (int i = 0; i < MIXD_NUM_DST && !used; i++)
            used = mix_gain[o][i] != 0.0f;
        for (const rtp_src *s = rtp_srcs; s && !used; s = s->next)
            for (int k = 0; k < s->nchn && !used; k++)
                used = s->mix[k] == o;
        // An echo reference stays the same output while its flow runs.
        for (int i = 0; i < MIXD_NUM_DST && !used; i++)
            used = dst_in_use(&rtp_dsts[i]) && rtp_dsts[i].eaec_ref == o;
        if (!used) {
            if (debug)
                printf("- mix  %s\n", mixouts[o].id);
            mixouts[o].id[0] = 0;
        }
    }
}

void dst_init(rtp_dst *dst, int idst)
{
    memset(dst, 0, sizeof *dst);
    dst->index = idst;
    dst->eaec_source = -1;
    dst->eaec_ref = -1;
    INIT_LIST_HEAD(&dst->ep[0].rtp_sk_ep_list);
}

int dst_in_use(const rtp_dst *dst)
{
    return dst->src[0] != 0;
}

// Only running flows are matched: a free flow must never take a crosspoint's
// gain. Capture flows get no echo canceller or limiter-compressor, so those
// settings do not tell capture flows apart.
int match_xpt_dst(const mixd_xpt *xpt, const rtp_dst *dst)
{
    if (!dst_in_use(dst) || strcmp(dst->src, xpt->src) != 0)
        return 0;
    if (!vox_equal(dst->vox, xpt->vox) || dst->channel_mode != xpt->chn ||
        dst->pdly != static_cast<uint32_t>(xpt->pdly) || dst->plc != xpt->plc)
        return 0;
    if (is_capture_src(xpt->src))
        return 1;
    int ec = xpt->eaec_mix[0] ? mix_find(xpt->eaec_mix) : -1;
    return limcom_equal(dst->limcom.current_params, xpt->limcom_params) && dst->eaec_ref == ec;
}

int rtp_src_cmp(const rtp_src *s, const src *p)
{
    return limcom_equal(s->limcom.current_params, p->limcom_params) && s->bitrate == p->bitrate &&
           s->cbr == p->cbr && s->rtp_pt == p->rtp_pt &&
           memcmp(&s->ep[0].sa_dst, &p->ep[0].sa_dst, sizeof(sockaddr_in)) == 0 &&
           strcmp(s->in_mix, p->mix) == 0 && memcmp(&s->fmt, &p->fmt, sizeof(rtp_fmt)) == 0 &&
           s->rtp_ptime_samples == p->rtp_ptime_samples && strcmp(s->sap_name, p->sap_name) == 0;
}

void dst_flow_start(rtp_dst *dst, const mixd_xpt *xpt)
{
    copy_text(dst->src, sizeof dst->src, xpt->src);
    dst->channel_mode = xpt->chn;
    dst->fmt = xpt->fmt;
    dst->pdly = static_cast<uint32_t>(xpt->pdly);
    dst->plc = xpt->plc;
    if (is_capture_src(xpt->src)) {
        long ch = strtol(xpt->src + strlen(alsa_prefix), nullptr, 0);
        dst->ep[0].sa_dst.sin_port = htons(static_cast<uint16_t>(ch));
        store_pub(&dst->ep[0].sa_dst.sin_family, ALSA_EP_FAMILY);
        if (debug)
            debug_print_flow('+', dst);
        return;
    }
    dst->eaec_ref = xpt->eaec_mix[0] ? mix_ref(xpt->eaec_mix) : -1;
    dst_eaec_setup(dst, dst->eaec_ref);
    CG_limcom_init_instance(&dst->limcom, &xpt->limcom_params, 1);
    const rtp_codec *codec = flow_codec(dst);
    if (codec && codec->flow_open)
        codec->flow_open(codec, dst);
    rtp_ep_open(&dst->ep[0], &xpt->ep[0], dst);
    if (debug)
        debug_print_flow('+', dst);
}

void dst_flow_stop(rtp_dst *dst)
{
    if (debug)
        debug_print_flow('-', dst);
    bool capture = dst->ep[0].sa_dst.sin_family == ALSA_EP_FAMILY;
    rtp_ep_close(&dst->ep[0]);
    dst->src[0] = 0;
    bool limiter = CG_limcom_is_enabled(&dst->limcom);
    CG_limcom_disable(&dst->limcom);
    dst_eaec_setup(dst, -1);
    dst->eaec_ref = -1;
    // The decoder and the concealment are released, and the limiter
    // cleared, only once the mixing thread cannot be in them.
    const rtp_codec *codec = flow_codec(dst);
    bool decoder = codec && codec->flow_close && (dst->opus_dec || dst->codec_state || dst->conceal);
    if (capture || decoder || limiter) {
        if (mix_sync() < 0) {
            if (decoder)
                fprintf(stderr, "mixd: mixing thread not responding, decoder left\n");
            return;
        }
    }
    CG_limcom_init_instance(&dst->limcom, nullptr, 1);
    if (decoder)
        codec->flow_close(codec, dst);
}

int mixd_xpt_add(mixd_xpt *xpt)
{
    if (!xpt->src[0])
        return -1; // a crosspoint without a stream feeds nothing
    int imix_out = mix_ref(xpt->mix);
    if (imix_out < 0) {
        puts("update_flows no mixer output available");
        return -1;
    }
    for (int idst = 0; idst < MIXD_NUM_DST; idst++) {
        rtp_dst *dst = &rtp_dsts[idst];
        if (!match_xpt_dst(xpt, dst))
            continue;
        rtp_ep *ep = &dst->ep[0];
        if (!is_capture_src(xpt->src) &&
            (memcmp(&ep->sa_bind, &xpt->ep[0].sa_bind, sizeof(sockaddr_in)) != 0 ||
             memcmp(&ep->sa_dst, &xpt->ep[0].sa_dst, sizeof(sockaddr_in)) != 0)) {
            if (debug)
                debug_print_flow('-', dst);
            rtp_ep_close(ep);
            rtp_ep_open(ep, &xpt->ep[0], dst);
            if (debug)
                debug_print_flow('+', dst);
        }
        mix_gain_set(imix_out, idst, dB2lin(xpt->gain_dB));
        return 0;
    }
    for (int idst = 0; idst < MIXD_NUM_DST; idst++) {
        rtp_dst *dst = &rtp_dsts[idst];
        if (dst_in_use(dst) || !dst_settled(dst))
            continue;
        dst_init(dst, idst);
        clear_column(idst);
        dst->channel_mode = xpt->chn;
        dst->pdly = static_cast<uint32_t>(xpt->pdly);
        dst->plc = xpt->plc;
        dst->vox = xpt->vox;
        dst_flow_start(dst, xpt);
        mix_gain_set(imix_out, idst, dB2lin(xpt->gain_dB));
        return 0;
    }
    puts("update_flows no mixer input available");
    return -1;
}

// An output that is not named has nothing to delete; looking it up must not
// name it.
int mixd_xpt_del(mixd_xpt *xpt)
{
    int imix_out = mix_find(xpt->mix);
    if (imix_out < 0)
        return -1;
    for (int idst = 0; idst < MIXD_NUM_DST; idst++) {
        rtp_dst *dst = &rtp_dsts[idst];
        if (!match_xpt_dst(xpt, dst))
            continue;
        mix_gain_set(imix_out, idst, 0.0f);
        bool used = false;
        for (int o = 0; o < MIXD_NUM_MIXOUT && !used; o++)
            used = mix_gain[o][idst] != 0.0f;
        if (!used)
            dst_flow_stop(dst);
        mixs_prune();
        return 0;
    }
    return -1;
}

void mixd_update_rtp_sources()
{
    bool removed = false;
    rtp_src *s = rtp_srcs;
    while (s) {
        rtp_src *next = s->next;
        const src *p = nullptr;
        for (int i = 0; i < srcs_used && !p; i++)
            if (rtp_src_cmp(s, &srcs[i]))
                p = &srcs[i];
        if (p) {
            if (memcmp(&s->ep[0].sa_bind, &p->ep[0].sa_bind, sizeof(sockaddr_in)) != 0) {
                rtp_ep_close(&s->ep[0]);
                rtp_ep_open(&s->ep[0], &p->ep[0], nullptr);
            }
        } else {
            if (debug)
                debug_print_src('-', s, nullptr);
            rtp_ep_close(&s->ep[0]);
            stream_unlink(s);
            if (mix_sync() == 0)
                stream_free(s);
            else
                fprintf(stderr, "mixd: mixing thread not responding, stream left\n");
            removed = true;
        }
        s = next;
    }
    if (removed)
        mixs_prune();
    for (int i = 0; i < srcs_used; i++) {
        const src *p = &srcs[i];
        rtp_src *run = nullptr;
        for (rtp_src *q = rtp_srcs; q && !run; q = q->next)
            if (rtp_src_cmp(q, p))
                run = q;
        if (run) {
            for (int k = 0; k < run->nchn; k++) {
                float g = dB2lin(p->gainv_dB[k]);
                __atomic_store(&run->gainv[k], &g, __ATOMIC_RELEASE);
            }
            continue;
        }
        rtp_src *n = stream_create(p);
        if (!n) {
            printf("mixd_update_rtp_sources ENOMEM");
            return;
        }
        if (n == reinterpret_cast<rtp_src *>(-1))
            continue;
        stream_append(n);
        if (debug)
            debug_print_src('+', n, p);
    }
}

void debug_print_flow(char mark, const rtp_dst *dst)
{
    char info[160];
    flow_info(dst, info, sizeof info);
    const rtp_ep &ep = dst->ep[0];
    if (ep.sa_dst.sin_family == ALSA_EP_FAMILY) {
        printf("%c flow alsa:%d %c -> %d%s\n", mark, ntohs(ep.sa_dst.sin_port), channel_letter(dst),
               dst->index, info);
        return;
    }
    if (ep.sa_dst.sin_family != AF_INET || ep.sa_bind.sin_addr.s_addr == 0xFFFFFFFFu)
        return;
    printf("%c flow ", mark);
    print_addr(ep.sa_dst);
    printf(":%d #%u on ", ntohs(ep.sa_dst.sin_port), ntohl(ep.sa_dst.sin_addr.s_addr) & 0xFFFF);
    print_addr(ep.sa_bind);
    printf(" pdly %d %c -> %d%s\n", static_cast<int>(dst->pdly), channel_letter(dst), dst->index,
           info);
}

void debug_print_src(char mark, const rtp_src *s, const src *p)
{
    const rtp_ep &ep = s->ep[0];
    if (ep.sa_bind.sin_family != AF_INET)
        return;
    char enc[128] = "";
    const rtp_codec *codec = stream_codec(s);
    if (codec->stream_info)
        codec->stream_info(codec, s, enc, sizeof enc);
    printf("%c src  ", mark);
    print_addr(ep.sa_dst);
    printf(":%d #%u on ", ntohs(ep.sa_dst.sin_port), ntohl(ep.sa_dst.sin_addr.s_addr) & 0xFFFF);
    print_addr(ep.sa_bind);
    printf(" %s%s <- %s (%d,%d)\n", p ? payload_format_str(p->fmt.payload_format) : "", enc,
           p ? p->mix : "", s->mix[0], s->mix[1]);
    if (s->limcom.current_params.enable)
        printf("  : limiter compressor for channels %d,%d\n", s->limcom.current_params.ch0,
               s->limcom.current_params.ch1);
}
