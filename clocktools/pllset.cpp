// pllset: bench tool for the i.MX6 audio PLL.
#include "pllset.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/time.h>
#include <unistd.h>

// Sentinel for nperiods: with this count a run never stops, so modulate never reaches its timing
// line.
constexpr int PLLSET_FOREVER = 2147483647;

static void usage(FILE *f, const char *prog)
{
    std::fprintf(
        f,
        "%s\n"
        "  <freq>      Set PLL4 Fout frequency to value specified (default %.0f)\n"
        "  <adj ppm>   Set frequency adjustement to specified ppm value\n"
        "  <range> <period> [<nsteps>] [<nperiods>]\n"
        "              Control the frequency periodically\n"
        "              <range>    - maximum adjustement [ppm]\n"
        "              <period>   - period [seconds], can be a fractional value, e.g. 1e-3\n"
        "              <nsteps>   - (optional) number of adjustemt steps between min and max "
        "(default 1)\n"
        "              <nperiods> - (optional) number of iterations after which the program steps "
        "and prints actual timing info\n",
        prog, PLL_FOUT_NOMINAL);
}

float pllset_fout_ppm(double ppm)
{
    // Near 786 MHz, floats are spaced 64 Hz apart, so +1 ppm (786.432 Hz) becomes 786432768 Hz.
    return static_cast<float>((1 + ppm * 1e-6) * PLL_FOUT_NOMINAL);
}

float pllset_fout_for(double arg)
{
    // trunc(arg) within -999..999 is the same as -1000 < arg < 1000, tested
    // without converting a value that may not fit an integer.
    if (arg > -1000.0 && arg < 1000.0)
        return pllset_fout_ppm(arg);
    // Any other value is taken as Hz, so 786000000 stays 786000000. A value such as 12.5 instead
    // means +12.5 ppm, which is 786441830.4 Hz before float rounding.
    return static_cast<float>(arg);
}

static int numerator_for(const pll_state *st, float fout, std::uint32_t *num)
{
    // The ratio to the 24 MHz reference is taken in single precision, as pll_print_report does.
    return pll_numerator(st, fout / 24000000.0f, num);
}

// Only the numerator register is written; DIV_SELECT and DENOM stay as read. On refusal *num still
// receives the clamped value, but the hardware is left alone.
int pllset_set(pllhw *hw, const pll_state *st, float fout, std::uint32_t *num)
{
    if (numerator_for(st, fout, num) < 0)
        return -1;
    hw->write(hw, CCM_ANALOG_PLL_AUDIO_NUM, *num);
    return 0;
}

static void refuse_fout(const pll_state *st, double fout)
{
    // The PLL covers Fref x (DIV_SELECT + 0 .. DENOM-1 / DENOM).
    std::fprintf(stderr,
                 "pllset: %.0f Hz is beyond the PLL (DIV_SELECT=%d, DENOM=%lu: %.0f to %.0f Hz)\n",
                 fout, st->div_select, static_cast<unsigned long>(st->denom),
                 PLL_FREF * st->div_select, PLL_FREF * (st->div_select + 1));
}

int pllset_triangle_init(pllset_triangle *tri, const pll_state *st, double r, double p, double n,
                         double k, bool has_k)
{
    // The negated tests also reject NaN, which fails every comparison.
    if (!(p > 0.0) || !std::isfinite(p)) {
        std::fprintf(stderr, "pllset: the period must be above 0 s\n");
        return -1;
    }
    if (!(n > 0.0) || !std::isfinite(n)) {
        std::fprintf(stderr, "pllset: the number of steps must be above 0\n");
        return -1;
    }
    // Half a period holds N steps. For example, P of 1 s and N of 10 give a tick of 50000 us and a
    // step of 0.05 s.
    double tick = p * 1e6 / (2 * n);
    if (!(tick < static_cast<double>(UINT_MAX))) {
        std::fprintf(stderr, "pllset: a tick of %.0f us is too long\n", tick);
        return -1;
    }
    // K is checked on the double before the int conversion below, which has no defined result
    // outside int.
    if (has_k && !(k >= INT_MIN && k <= INT_MAX)) {
        std::fprintf(stderr, "pllset: the number of periods must lie within -2147483648..%d\n",
                     PLLSET_FOREVER);
        return -1;
    }
    std::uint32_t num;
    // Both ends of the swing must be reachable before anything is stored, so tri is unchanged on
    // failure. An infinite R would give an infinite Fout and is refused here.
    for (double ppm : {-r, r}) {
        float fout = pllset_fout_ppm(ppm);
        if (!std::isfinite(r) || numerator_for(st, fout, &num) < 0) {
            refuse_fout(st, fout);
            return -1;
        }
    }
    tri->range = r;
    tri->period = p;
    tri->nsteps = n;
    tri->nperiods = has_k ? static_cast<int>(k) : PLLSET_FOREVER;
    tri->tick_us = static_cast<unsigned long>(tick);
    tri->step = static_cast<float>(p / (2 * n));
    return 0;
}

int pllset_triangle_run(pllhw *hw, const pll_state *st, const pllset_triangle *tri)
{
    double t = 0.0;
    int count = 0;
    for (;;) {
        // w is a triangle between -1 and 1. With P of 1 s, t of 0 gives -1, 0.25 gives 0, 0.5
        // gives 1, and 0.75 gives 0 again on the way down.
        double w = t < tri->period / 2 ? 4 * t / tri->period - 1 : 3 - 4 * t / tri->period;
        t += tri->step;
        // The step is single precision: 2N of them may fall short of P by its
        // rounding (at most P x 2^-24), which must not add a step to the
        // period. The tolerance stays that small: with a fractional N the
        // last step of a period may lie anywhere up to a whole step before P.
        if (tri->period - tri->period * FLT_EPSILON <= t) {
            // Restarting at 0 drops the remainder of the last step, so every period repeats the
            // same sequence of steps.
            t = 0.0;
            count++;
        }
        std::uint32_t num;
        // The result is not checked, but the numerator is written only for steps that
        // pll_numerator accepts.
        pllset_set(hw, st, pllset_fout_ppm(w * tri->range), &num);
        hw->sleep_us(hw, tri->tick_us);
        // The count is tested after the sleep, so the last step of the final period still lasts a
        // full tick.
        if (tri->nperiods != PLLSET_FOREVER && count >= tri->nperiods)
            return count;
    }
}

// strtod over the whole argument; a typo must not quietly become 0.
static int parse_number(const char *s, double *v)
{
    char *end;
    errno = 0;
    *v = std::strtod(s, &end);
    // Empty arguments and trailing text are rejected: "1e-3" passes, while "5x" and "" do not.
    if (end == s || *end != '\0') {
        std::fprintf(stderr, "pllset: not a number: %s\n", s);
        return -1;
    }
    return 0;
}

static void print_triangle(const pllset_triangle *tri)
{
    std::printf("Frequency of the PLL is being periodically adjusted by\n");
    std::printf("a triangle wave signal with min %+0.1fppm max %+0.1fppm period T %0.1fs\n"
                "  number of steps %0.0f, tick between steps is %luus\n",
                -tri->range, tri->range, tri->period, tri->nsteps, tri->tick_us);
    std::fflush(stdout); // a modulation may run until killed: show what it does now
}

static int modulate(pllhw *hw, const pll_state *st, const pllset_triangle *tri)
{
    print_triangle(tri);
    timeval start, end;
    gettimeofday(&start, nullptr);
    // A count of 0 or less skips the run, so only the timing line is printed.
    if (tri->nperiods > 0)
        pllset_triangle_run(hw, st, tri);
    gettimeofday(&end, nullptr);
    // A second is borrowed when the microseconds go negative. For example, 3.2 s to 5.1 s gives 1
    // s and 900000 us.
    long sec = end.tv_sec - start.tv_sec;
    long usec = end.tv_usec - start.tv_usec;
    if (usec < 0) {
        sec -= 1;
        usec += 1000000;
    }
    double elapsed = static_cast<double>(sec) + usec * 1e-6;
    std::printf("Done %d periods in %ld.%06lds (actual period was %.6fs)\n", tri->nperiods, sec,
                usec, elapsed / tri->nperiods);
    return 0;
}

int pllset_main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
        usage(stdout, argv[0]);
        return 0;
    }
    // At most four numbers are accepted. a[2] defaults to one step, and a[3] counts only when it
    // is given, as has_k.
    if (argc > 5) {
        usage(stderr, argv[0]);
        return 1;
    }
    double a[4] = {0, 0, 1, 0};
    // Every argument is parsed before /dev/mem is opened, so a typo exits with status 1 without
    // touching the hardware.
    for (int i = 1; i < argc; i++)
        if (parse_number(argv[i], &a[i - 1]) < 0)
            return 1;

    pllhw_mem mem;
    // The ENET block is not mapped, because only the audio PLL registers are used.
    if (int status = pllhw_mem_open(&mem, false, "pllset"))
        return status;
    pllhw *hw = &mem.ops;
    pll_state st;
    pll_read_state(hw, &st);

    if (argc == 1) {
        pll_print_report(&st, st.num);
        std::printf("\n    for more options, run \"%s -h\"\n\n", argv[0]);
        return 0;
    }
    if (argc == 2) {
        float fout = pllset_fout_for(a[0]);
        std::uint32_t num;
        if (pllset_set(hw, &st, fout, &num) < 0) {
            refuse_fout(&st, fout);
            return 1;
        }
        // The report combines the registers as read at start with the numerator just written.
        pll_print_report(&st, num);
        return 0;
    }
    pllset_triangle tri;
    // Three to five arguments select the triangle: range, period, an optional step count and an
    // optional period count.
    if (pllset_triangle_init(&tri, &st, a[0], a[1], a[2], a[3], argc == 5) < 0)
        return 1;
    return modulate(hw, &st, &tri);
}
