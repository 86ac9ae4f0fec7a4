// Voice activity switch, gate and notification.
#include "vox.h"
#include "mixd_main_ctx.h"
#include "mixd_opts.h"
#include "mixd_rtlog.h"
#include "rt_sys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{

int vox_notify_fd = -1;
bool vox_socket_failed; // reported once per run of failures, not every tick

constexpr char NOTIFY_ADDR[] = "127.0.0.1";
// Where notifications go: the address (network byte order) in bits 16 to 47,
// the port (network byte order) in bits 0 to 15, bit 48 set once resolved.
// One word, so the mixing thread always reads a whole destination.
constexpr uint64_t DEST_RESOLVED = 1ULL << 48;
uint64_t vox_notify_dest;

constexpr char TEXT_HEAD[] = "{\"vox\":[";
constexpr char TEXT_TAIL[] = "]}";
constexpr size_t HEAD_LEN = sizeof TEXT_HEAD - 1;
constexpr size_t TAIL_LEN = sizeof TEXT_TAIL - 1;

// Length of one identifier character escaped for a JSON string.
size_t escaped_len(unsigned char c)
{
    if (c == '"' || c == '\\')
        return 2;
    return c < 0x20 ? 6 : 1;
}

char *put_escaped(char *p, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    if (c == '"' || c == '\\') {
        *p++ = '\\';
        *p++ = static_cast<char>(c);
    } else if (c < 0x20) {
        memcpy(p, "\\u00", 4);
        p[4] = hex[c >> 4];
        p[5] = hex[c & 15];
        p += 6;
    } else {
        *p++ = static_cast<char>(c);
    }
    return p;
}

// The identifier as a JSON string; the main context may be rewriting a
// flow's src, so at most its 64 characters are read.
size_t quoted_len(const char *id, size_t n)
{
    size_t len = 2;
    for (size_t i = 0; i < n; i++)
        len += escaped_len(static_cast<unsigned char>(id[i]));
    return len;
}

char *put_quoted(char *p, const char *id, size_t n)
{
    *p++ = '"';
    for (size_t i = 0; i < n; i++)
        p = put_escaped(p, static_cast<unsigned char>(id[i]));
    *p++ = '"';
    return p;
}

bool vox_active(const rtp_dst *dst)
{
    return vox_takes_part(dst) && dst->vox_activeto != 0;
}

void mute_tick(int idst, uint32_t rtp_ts)
{
    for (int i = 0; i < MIXD_TICK; i++)
        mix_inp_frame(rtp_ts + static_cast<uint32_t>(i))[idst] = 0.0f;
}

} // namespace

bool vox_takes_part(const rtp_dst *dst)
{
    return dst->src[0] != 0 && dst->vox.threshold_lin != 0.0f;
}

int vox_step(const mixd_vox_cfg &cfg, int *activeto, float x)
{
    if (!(x >= cfg.threshold_lin)) {
        if (*activeto <= 0)
            return 0;
        return --*activeto == 0;
    }
    // A hold time of 0 would leave the flow inactive while it is loud and
    // notify in every tick: the switch holds for the tick itself at least.
    int was = *activeto;
    *activeto = cfg.holdtime > 0 ? cfg.holdtime : 1;
    return was == 0;
}

size_t vox_notify_text(char *buf, size_t cap)
{
    memcpy(buf, TEXT_HEAD, HEAD_LEN);
    char *p = buf + HEAD_LEN;
    const char *limit = buf + cap - TAIL_LEN;
    bool first = true;
    for (const rtp_dst &d : rtp_dsts) {
        if (!vox_active(&d))
            continue;
        size_t n = strnlen(d.src, MIXD_ID_LEN - 1);
        size_t need = quoted_len(d.src, n) + (first ? 0 : 1);
        if (need > static_cast<size_t>(limit - p))
            continue;
        if (!first)
            *p++ = ',';
        p = put_quoted(p, d.src, n);
        first = false;
    }
    memcpy(p, TEXT_TAIL, TAIL_LEN);
    return static_cast<size_t>(p - buf) + TAIL_LEN;
}

void vox_notify_resolve()
{
    in_addr a{};
    inet_pton(AF_INET, NOTIFY_ADDR, &a);
    uint64_t dest = DEST_RESOLVED | static_cast<uint64_t>(a.s_addr) << 16 | htons(vox_notify_port);
    __atomic_store_n(&vox_notify_dest, dest, __ATOMIC_RELEASE);
}

int vox_notify()
{
    const uint64_t dest = __atomic_load_n(&vox_notify_dest, __ATOMIC_ACQUIRE);
    if (!dest)
        return -1;
    if (vox_notify_fd < 0) {
        long fd = rt_sys_socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (!vox_socket_failed)
                rt_perror("mixd: vox_notify", static_cast<int>(-fd));
            vox_socket_failed = true;
            return -1;
        }
        vox_notify_fd = static_cast<int>(fd);
        vox_socket_failed = false;
    }
    char text[VOX_NOTIFY_TEXT_MAX];
    size_t len = vox_notify_text(text, sizeof text);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = static_cast<in_port_t>(dest);
    to.sin_addr.s_addr = static_cast<in_addr_t>(dest >> 16);
    // A full receive queue loses the datagram rather than stall the tick; the
    // next change or reload sends the whole list again.
    rt_sys_sendto(vox_notify_fd, text, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&to),
                  sizeof to);
    return 0;
}

void vox_frame(uint32_t rtp_ts)
{
    int change = 0;
    for (int idst = 0; idst < MIXD_NUM_DST; idst++) {
        rtp_dst &d = rtp_dsts[idst];
        if (!vox_takes_part(&d))
            continue;
        change |= vox_step(d.vox, &d.vox_activeto, d.vox_sample);
        d.vox_sample = 0.0f;
        if (d.vox.gate && d.vox_activeto == 0)
            mute_tick(idst, rtp_ts);
    }
    // The flag is read and cleared in one step, so a reload's request that
    // the main context makes meanwhile is never lost.
    int due = __atomic_exchange_n(&vox_notify_pending, 0, __ATOMIC_RELAXED) | change;
    if (due && vox_notify() < 0)
        __atomic_store_n(&vox_notify_pending, 1, __ATOMIC_RELAXED);
}
