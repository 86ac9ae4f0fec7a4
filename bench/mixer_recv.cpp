// Reception throughput: datagrams per second through rtp_sk_recvm into the
// ring, 48 L24 stereo 1 ms streams on one socket, told apart by destination
// address (127.0.0.1 .. 127.0.0.48); and the steps of one datagram without
// the socket (rtp_ep_recv_packet), with and without concealment.
#include "conceal.h"
#include "mixd_main_ctx.h"
#include "mixd_xpt.h"
#include "records.h"
#include "rtp_recv.h"
#include "rtp_recv_internal.h"
#include "rtp_sk.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

struct Rig {
    rtp_sk *sk = nullptr;
    int tx = -1;
    uint16_t port = 0;
    int next = 0; // the stream that sends next: each gets its share, batch after batch
    uint16_t seq[MIXD_NUM_DST] = {};
    uint32_t ts[MIXD_NUM_DST] = {};
    uint8_t pkt[12 + 288] = {};

    Rig()
    {
        mix_inp_place();
        pdly_samples_min = 96;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        sk = rtp_sk_open(&any, 0); // kernel-chosen port on 0.0.0.0
        int big = 8 << 20;
        setsockopt(sk->fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        socklen_t len = sizeof any;
        getsockname(sk->fd, reinterpret_cast<sockaddr *>(&any), &len);
        port = ntohs(any.sin_port);
        sk->sa_bind.sin_port = any.sin_port; // the endpoints below find this socket
        for (int i = 0; i < MIXD_NUM_DST; i++) {
            rtp_dst *d = &rtp_dsts[i];
            dst_init(d, i);
            strcpy(d->src, "bench");
            d->fmt = {PAYLOAD_FORMAT_L24, 24, 48000, 2};
            d->channel_mode = -1;
            rtp_ep_spec epcfg{};
            epcfg.sa_dst.sin_family = AF_INET;
            epcfg.sa_dst.sin_addr.s_addr = htonl(0x7F000001u + static_cast<uint32_t>(i));
            epcfg.sa_dst.sin_port = htons(port);
            epcfg.sa_bind = any;
            rtp_ep_open(&d->ep[0], &epcfg, d);
        }
        tx = socket(AF_INET, SOCK_DGRAM, 0);
        pkt[0] = 0x80;
        pkt[1] = 96;
        for (size_t i = 12; i < sizeof pkt; i++)
            pkt[i] = static_cast<uint8_t>(i * 7);
    }
    void send(int n)
    {
        for (int k = 0; k < n; k++) {
            int i = next;
            next = (next + 1) % MIXD_NUM_DST;
            seq[i]++;
            ts[i] += 48;
            pkt[2] = static_cast<uint8_t>(seq[i] >> 8);
            pkt[3] = static_cast<uint8_t>(seq[i]);
            uint32_t t = htonl(ts[i]);
            memcpy(pkt + 4, &t, 4);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(0x7F000001u + static_cast<uint32_t>(i));
            to.sin_port = htons(port);
            sendto(tx, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
    }
};

void BM_rtp_sk_recvm(benchmark::State &state)
{
    static Rig rig;
    uint32_t now = 0;
    int64_t datagrams = 0;
    long long handed0 = 0;
    for (const rtp_dst &d : rtp_dsts)
        handed0 += d.ep[0].rx_count;
    for (auto _ : state) {
        state.PauseTiming();
        rig.send(RTP_RECV_BATCH);
        state.ResumeTiming();
        rtp_sk_recvm(rig.sk, now);
        now += 48 * RTP_RECV_BATCH / MIXD_NUM_DST;
        datagrams += RTP_RECV_BATCH;
    }
    long long handed = -handed0;
    for (const rtp_dst &d : rtp_dsts)
        handed += d.ep[0].rx_count;
    // Every datagram sent must have been taken by rtp_sk_recvm.
    state.counters["received_%"] =
        100.0 * static_cast<double>(handed) / static_cast<double>(datagrams);
    state.SetItemsProcessed(datagrams);
    state.counters["x_48_streams"] =
        benchmark::Counter(static_cast<double>(datagrams) / 48000.0, benchmark::Counter::kIsRate);
}
// CPU time of the receiving thread: the machine may be shared.
BENCHMARK(BM_rtp_sk_recvm);

// The sequence, placement and writing steps of one 1 ms L24 stereo datagram,
// 48 flows in turn; each round of 48 is one tick, which for flows with
// plc:1 (argument 1) also runs the tick's concealment step over them.
void BM_rtp_ep_recv_packet(benchmark::State &state)
{
    const bool plc = state.range(0) != 0;
    mix_inp_place();
    pdly_samples_min = 96;
    for (int i = 0; i < MIXD_NUM_DST; i++) {
        rtp_dst *d = &rtp_dsts[i];
        conceal_close(d);
        dst_init(d, i);
        strcpy(d->src, "bench");
        d->fmt = {PAYLOAD_FORMAT_L24, 24, 48000, 2};
        d->channel_mode = -1;
        d->ep[0].dst = d;
        d->ep[0].sa_dst.sin_family = AF_INET;
        d->plc = plc;
        if (plc)
            conceal_open(d);
    }
    uint8_t pkt[12 + 288] = {0x80, 96};
    for (size_t i = 12; i < sizeof pkt; i++)
        pkt[i] = static_cast<uint8_t>(i * 7);
    uint32_t now = 0, ts = 0;
    uint16_t seq = 0;
    int64_t datagrams = 0;
    for (auto _ : state) {
        seq++;
        ts += 48;
        pkt[2] = static_cast<uint8_t>(seq >> 8);
        pkt[3] = static_cast<uint8_t>(seq);
        uint32_t t = htonl(ts);
        memcpy(pkt + 4, &t, 4);
        for (int i = 0; i < MIXD_NUM_DST; i++)
            rtp_ep_recv_packet(&rtp_dsts[i].ep[0], pkt, sizeof pkt, now);
        if (plc)
            conceal_run(now);
        now += 48;
        datagrams += MIXD_NUM_DST;
    }
    state.SetItemsProcessed(datagrams);
    for (rtp_dst &d : rtp_dsts) {
        conceal_close(&d);
        d.ep[0].sa_dst.sin_family = 0;
    }
}
BENCHMARK(BM_rtp_ep_recv_packet)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
