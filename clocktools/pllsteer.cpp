// pllsteer: steers the fractional audio PLL so that an audio-clock event,
// timestamped by ENET timer channel 3, keeps a fixed phase against PTP time.
#include "pllsteer.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

static_assert(sizeof(mon_data) == 24584, "monitor segment layout");
static_assert(offsetof(mon_data, samples) == 8, "monitor segment layout");

const char *const mon_data_fname = "/var/run/pllsteer";

static int debug, dryrun, daemonize, monitor;

static void usage(FILE *f, const char *prog)
{
    std::fprintf(f,
                 "%s options\n"
                 "-D | --daemonize  Daemonize\n"
                 "-d | --debug      Print to stdout\n"
                 "-r | --dryrun     Dry run (don't change frequency)\n"
                 "-m | --monitor    Monitor for pllsteer process\n"
                 "-h | --help       Show help\n",
                 prog);
}

static void process_cmdl(int argc, char **argv)
{
    static const option longopts[] = {
        {"daemonize", no_argument, nullptr, 'D'}, {"debug", no_argument, nullptr, 'd'},
        {"dryrun", no_argument, nullptr, 'r'},    {"monitor", no_argument, nullptr, 'm'},
        {"help", no_argument, nullptr, 'h'},      {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "Ddhrm", longopts, nullptr)) != -1) {
        switch (c) {
        case 'D':
            daemonize = 1;
            break;
        case 'd':
            debug = 1;
            break;
        case 'r':
            dryrun = 1;
            break;
        case 'm':
            monitor = 1;
            break;
        case 'h':
            usage(stdout, argv[0]);
            std::exit(0);
        default:
            // A mistyped option must not look like a successful start to an init script.
            usage(stderr, argv[0]);
            std::exit(1);
        }
    }
}

mon_data *mon_data_open()
{
    key_t key = ftok(mon_data_fname, 'R');
    if (key == -1)
        return nullptr;
    int id = shmget(key, sizeof(mon_data), IPC_CREAT | 0644);
    if (id == -1) {
        std::perror("shmget");
        return nullptr;
    }
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        std::perror("shmat");
        return nullptr;
    }
    return static_cast<mon_data *>(p);
}

static std::int32_t load_wp(mon_data *seg)
{
    return std::atomic_ref<std::int32_t>(seg->wp).load(std::memory_order_acquire);
}

void mon_writer_init(mon_writer *w, mon_data *seg)
{
    w->seg = seg;
    w->wp = 0;
    if (seg) {
        // Carry on where a previous steering process stopped, so a running
        // monitor does not replay old slots.
        std::int32_t wp = load_wp(seg);
        w->wp = (wp >= 0 && wp < MON_DATA_SLOTS) ? wp : 0;
    }
}

void mon_writer_put(mon_writer *w, double t, double e, double u)
{
    if (!w->seg)
        return;
    mon_data_sample &s = w->seg->samples[w->wp];
    std::atomic_ref<double>(s.t).store(t, std::memory_order_relaxed);
    std::atomic_ref<double>(s.e).store(e, std::memory_order_relaxed);
    std::atomic_ref<double>(s.u).store(u, std::memory_order_relaxed);
    w->wp = w->wp + 1 == MON_DATA_SLOTS ? 0 : w->wp + 1;
    std::atomic_ref<std::int32_t>(w->seg->wp).store(w->wp, std::memory_order_release);
}

std::int32_t mon_data_start(mon_data *seg)
{
    std::int32_t wp = load_wp(seg);
    return (wp >= 0 && wp < MON_DATA_SLOTS) ? wp : -1;
}

int mon_data_drain(mon_data *seg, std::int32_t *rd)
{
    std::int32_t wp = load_wp(seg);
    if (wp < 0 || wp >= MON_DATA_SLOTS)
        return 0;
    if (*rd < 0 || *rd >= MON_DATA_SLOTS)
        *rd = wp;
    int n = 0;
    while (*rd != wp) {
        mon_data_sample &s = seg->samples[*rd];
        print_error(std::atomic_ref<double>(s.t).load(std::memory_order_relaxed),
                    std::atomic_ref<double>(s.e).load(std::memory_order_relaxed),
                    std::atomic_ref<double>(s.u).load(std::memory_order_relaxed));
        *rd = *rd == MON_DATA_SLOTS - 1 ? 0 : *rd + 1;
        n++;
    }
    if (n)
        std::fflush(stdout);
    return n;
}

void run_monitor(mon_data *seg)
{
    if (!seg) {
        std::printf("Cannot connect to data at %s\n", mon_data_fname);
        return;
    }
    std::int32_t rd = mon_data_start(seg);
    for (;;) {
        usleep(10000);
        mon_data_drain(seg, &rd);
    }
}

void print_error(double t, double e, double u)
{
    static const char stars[] = "***********";
    // Decide the bar on the double before any conversion: e may come from a
    // segment anyone can write, and NaN or a huge value has no int.
    double us = e * 1e6;
    int pad, n;
    if (us <= -11.0) {
        pad = 0;
        n = 11;
    } else if (!(us < 11.0)) { // above 10, or NaN
        pad = 10;
        n = 11;
    } else {
        int E = static_cast<int>(us); // toward zero
        if (E < 0) {
            pad = E + 10;
            n = -E + 1;
        } else {
            pad = 10;
            n = E + 1;
        }
    }
    std::printf("%9.6f,%+1.09f,%+1.09f, %*s%s\n", t, e, u, pad, "", stars + (11 - n));
}

void steer_init(steer_state *st, const pll_state *pll, std::uint32_t period, bool dry)
{
    st->integ = 0.0;
    st->acc = 0;
    st->prev = 0;
    st->first = true;
    st->period = period;
    st->dryrun = dry;
    st->pll = *pll;
}

std::uint32_t steer_wait_capture(pllhw *hw)
{
    do
        hw->sleep_us(hw, 1000);
    while (!(hw->read(hw, ENET_TCSR3) & ENET_TCSR_TF));
    // Read again while a newer event arrived meanwhile. Events come at most
    // every millisecond, so a flag still set after a few tries is stuck (a
    // timer that ignores the write of one): go back to the 1 ms polling then
    // rather than spin.
    std::uint32_t c;
    for (int tries = 1;; tries++) {
        c = hw->read(hw, ENET_TCCR3);
        hw->write(hw, ENET_TCSR3, ENET_TCSR_ARM);
        if (!(hw->read(hw, ENET_TCSR3) & ENET_TCSR_TF) || tries == STEER_CAPTURE_TRIES)
            return c;
    }
}

double steer_phase_error(double t)
{
    double e = t - std::floor(t / STEER_T) * STEER_T;
    if (e > STEER_HALF_T)
        e = e - STEER_T;
    return e;
}

bool steer_phase(steer_state *st, std::uint32_t c, double *t, double *e)
{
    std::uint32_t d = st->prev < c ? c - st->prev : st->period - st->prev + c;
    if (st->first) {
        st->prev = c;
        st->first = false;
        return false;
    }
    st->acc = (st->acc + d) % 1000000000u;
    st->prev = c;
    *t = st->acc * 1e-9;
    *e = steer_phase_error(*t);
    return true;
}

double steer_pi(steer_state *st, double e)
{
    st->integ = st->integ + STEER_KI * e;
    return st->integ + STEER_KP * e;
}

std::uint32_t steer_numerator(const steer_state *st, double u)
{
    float ratio = STEER_NOMINAL_RATIO;
    if (!st->dryrun)
        ratio = static_cast<float>((1.0 + u) * PLL_FOUT_NOMINAL) / 24000000.0f;
    std::uint32_t num;
    pll_numerator(&st->pll, ratio, &num); // clamped when out of range
    return num;
}

bool steer_event(pllhw *hw, steer_state *st, mon_writer *mon, bool dbg)
{
    std::uint32_t c = steer_wait_capture(hw);
    double t, e;
    if (!steer_phase(st, c, &t, &e))
        return false;
    double u = steer_pi(st, e);
    hw->write(hw, CCM_ANALOG_PLL_AUDIO_NUM, steer_numerator(st, u));
    if (dbg)
        print_error(t, e, u);
    mon_writer_put(mon, t, e, u);
    return true;
}

int pllsteer_main(int argc, char **argv)
{
    // Lines reach a pipe or a log as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    process_cmdl(argc, argv);
    mon_data *seg = mon_data_open();
    if (monitor) {
        run_monitor(seg);
        return 0;
    }
    pllhw_mem mem;
    if (int status = pllhw_mem_open(&mem, true, "pllsteer"))
        return status;
    pllhw *hw = &mem.ops;

    pll_state pll;
    pll_read_state(hw, &pll);
    if (debug)
        pll_print_report(&pll, pll.num);
    if (!pll_state_usable(&pll)) {
        std::fprintf(stderr,
                     "pllsteer: audio PLL cannot reach %.0f Hz with DIV_SELECT=%d DENOM=%lu\n",
                     PLL_FOUT_NOMINAL, pll.div_select, static_cast<unsigned long>(pll.denom));
        return 1;
    }

    // The timer wraps at ENET_ATPER; with 0 every wrap would count as a
    // bogus interval and kick the loop off its lock.
    std::uint32_t period = hw->read(hw, ENET_ATPER);
    if (period == 0) {
        std::fprintf(stderr, "pllsteer: ENET_ATPER is 0, the timer has no period to wrap at\n");
        return 1;
    }
    hw->write(hw, ENET_TCSR3, ENET_TCSR_ARM);
    std::printf("pllsteer: sample_time %.9f, tick_time %.9f, ticks_per_sample %.3f, period %uns\n",
                STEER_T, STEER_TICK, STEER_TICKS_PER_SAMPLE, static_cast<unsigned>(period));
    if (daemonize && daemon(0, 0) < 0) {
        std::perror("daemon");
        return 1;
    }
    if (debug) {
        std::printf("Timestamp    Error      Freq adjust --      Graph      --\n");
        std::printf("--------- ------------ ------------ ---------------------\n");
    }
    steer_state st;
    steer_init(&st, &pll, period, dryrun);
    mon_writer mon;
    mon_writer_init(&mon, seg);
    for (;;)
        steer_event(hw, &st, &mon, debug);
}
