/*
 * Implements the /dev/mem backend of pllhw and the audio PLL arithmetic used by the tools.
 * pllhw_mem_open fills the three function pointers and maps the register blocks, after which every
 * access goes through hw->read, hw->write and hw->sleep_us. pll_read_state decodes the control,
 * numerator and denominator registers into a pll_state. pll_numerator, pll_state_usable and
 * pll_print_report then work from that copy without reading the hardware again.
 */
#include "pllhw.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// The cast back to pllhw_mem holds only because ops is its first member, so hw must be the ops of
// a pllhw_mem. Addresses at or above ENET_BASE index the ENET mapping and all others the CCM one,
// by word offset: CCM_ANALOG_PLL_AUDIO_NUM lies 0x80 bytes in, which is word 32.
static std::uint32_t mem_read(pllhw *hw, std::uint32_t addr)
{
    auto *m = reinterpret_cast<pllhw_mem *>(hw);
    if (addr >= ENET_BASE)
        return m->enet[(addr - ENET_BASE) / 4];
    return m->ccm[(addr - CCM_ANALOG_BASE) / 4];
}

static void mem_write(pllhw *hw, std::uint32_t addr, std::uint32_t value)
{
    auto *m = reinterpret_cast<pllhw_mem *>(hw);
    if (addr >= ENET_BASE)
        m->enet[(addr - ENET_BASE) / 4] = value;
    else
        m->ccm[(addr - CCM_ANALOG_BASE) / 4] = value;
}

static void mem_sleep(pllhw *, unsigned long us)
{
    usleep(static_cast<useconds_t>(us));
}

static volatile std::uint32_t *map_block(int fd, std::uint32_t base, std::size_t len,
                                         const char *prog)
{
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "%s: cannot map 0x%08X (%zu bytes) of /dev/mem: %s\n", prog,
                     static_cast<unsigned>(base), len, std::strerror(errno));
        return nullptr;
    }
    return static_cast<volatile std::uint32_t *>(p);
}

int pllhw_mem_open(pllhw_mem *hw, bool with_enet, const char *prog)
{
    // The ops and the null pointers are set before anything can fail, so after any error return
    // the struct still shows which blocks are mapped.
    hw->ops = {mem_read, mem_write, mem_sleep};
    hw->ccm = nullptr;
    hw->enet = nullptr;
    int fd = open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) {
        std::perror("Error opening /dev/mem");
        return 255;
    }
    hw->ccm = map_block(fd, CCM_ANALOG_BASE, CCM_ANALOG_LEN, prog);
    if (hw->ccm && with_enet)
        hw->enet = map_block(fd, ENET_BASE, ENET_LEN, prog);
    close(fd); // the mappings stay
    return (hw->ccm && (hw->enet || !with_enet)) ? 0 : 1;
}

void pll_read_state(pllhw *hw, pll_state *st)
{
    // POST_DIV_SELECT is bits 20..19 of the control word and is mapped through this table;
    // DIV_SELECT is the low seven bits.
    static const int post_divs[4] = {4, 2, 1, 0};
    st->ctrl = hw->read(hw, CCM_ANALOG_PLL_AUDIO);
    st->num = hw->read(hw, CCM_ANALOG_PLL_AUDIO_NUM);
    st->denom = hw->read(hw, CCM_ANALOG_PLL_AUDIO_DENOM);
    st->div_select = static_cast<int>(st->ctrl & 0x7F);
    st->post_div = post_divs[(st->ctrl >> 19) & 3];
    st->div = static_cast<float>(st->div_select);
    st->den = static_cast<float>(st->denom);
}

void pll_print_report(const pll_state *st, std::uint32_t num)
{
    // Single precision throughout, as the PLL relations are evaluated on the board.
    float fout = (st->div + static_cast<float>(num) / st->den) * 24000000.0f;
    // With DIV 32 and NUM/DENOM 0.768, Fout is 786432000 Hz; a POST_DIV of 2 and the division by
    // 16 then give 24576000 Hz, which is 0 ppm.
    float faud = fout / static_cast<float>(st->post_div) * 0.0625f;
    std::printf("CCM_ANALOG_PLL_AUDIO      : 0x%08lX DIV_SELECT=%d POST_DIV_SELECT=%d\n",
                static_cast<unsigned long>(st->ctrl), st->div_select, st->post_div);
    std::printf("CCM_ANALOG_PLL_AUDIO_NUM  : 0x%08lX %9lu\n", static_cast<unsigned long>(num),
                static_cast<unsigned long>(num));
    std::printf("CCM_ANALOG_PLL_AUDIO_DENOM: 0x%08lX %9lu\n", static_cast<unsigned long>(st->denom),
                static_cast<unsigned long>(st->denom));
    std::printf("Fout=Fref*(DIV_SELECT+NUM/DENOM)=%.0f, Fref=%.0f\n", static_cast<double>(fout),
                PLL_FREF);
    std::printf("Faud=Fout/POST_DIV_SELECT/16=%.0f, %+.1fppm from %.0f\n",
                static_cast<double>(faud),
                static_cast<double>(faud - 24576000.0f) * 1e6 / PLL_FAUD_NOMINAL, PLL_FAUD_NOMINAL);
}

int pll_numerator(const pll_state *st, float ratio, std::uint32_t *num)
{
    // x is the fractional part scaled to DENOM. With DIV_SELECT 32, DENOM 1000 and ratio 32.768, x
    // comes out near 768 and is truncated to a whole numerator.
    float x = st->den * (ratio - st->div);
    // top is the largest usable numerator. With DENOM 0 there is none, so clamping falls back to
    // 0.
    std::uint32_t top = st->denom ? st->denom - 1 : 0;
    // Compare before converting: a negative, NaN or huge float has no unsigned value.
    if (!(x >= 0.0f)) {
        *num = 0;
        return -1;
    }
    if (x >= 4294967296.0f) {
        *num = top;
        return -1;
    }
    std::uint32_t n = static_cast<std::uint32_t>(x);
    if (st->denom == 0 || n > top) {
        *num = top;
        return -1;
    }
    *num = n;
    return 0;
}

bool pll_state_usable(const pll_state *st)
{
    std::uint32_t num;
    return st->denom != 0 &&
           pll_numerator(st, static_cast<float>(PLL_FOUT_NOMINAL / PLL_FREF), &num) == 0;
}
