// Register access shared by pllsteer and pllset: the i.MX6 audio PLL in the
// CCM analog block and the IEEE 1588 timer of the ENET block, reached through
// /dev/mem. Every access goes through the three calls of `pllhw`, so a test
// can put a model of the board behind them (the capture flag of ENET_TCSR3 is
// write-one-to-clear, which no plain memory can imitate).
#pragma once

#include <cstddef>
#include <cstdint>

// Physical addresses; all accesses are 32 bits wide.
constexpr std::uint32_t CCM_ANALOG_BASE = 0x020C8000;
constexpr std::size_t CCM_ANALOG_LEN = 512;
constexpr std::uint32_t CCM_ANALOG_PLL_AUDIO = 0x020C8070;
constexpr std::uint32_t CCM_ANALOG_PLL_AUDIO_NUM = 0x020C8080;
constexpr std::uint32_t CCM_ANALOG_PLL_AUDIO_DENOM = 0x020C8090;
constexpr std::uint32_t ENET_BASE = 0x02188000;
constexpr std::size_t ENET_LEN = 4096;
constexpr std::uint32_t ENET_ATPER = 0x0218840C;
constexpr std::uint32_t ENET_TCSR3 = 0x02188620;
constexpr std::uint32_t ENET_TCCR3 = 0x02188624;

// ENET_TCSR3: input capture on the rising edge, event flag (write one to clear).
constexpr std::uint32_t ENET_TCSR_ARM = 0x84;
constexpr std::uint32_t ENET_TCSR_TF = 0x80;

constexpr double PLL_FREF = 24000000.0;
constexpr double PLL_FOUT_NOMINAL = 786432000.0;
constexpr double PLL_FAUD_NOMINAL = 24576000.0;

struct pllhw {
    std::uint32_t (*read)(pllhw *hw, std::uint32_t addr);
    void (*write)(pllhw *hw, std::uint32_t addr, std::uint32_t value);
    void (*sleep_us)(pllhw *hw, unsigned long us);
};

// The real thing: blocks mapped from an open /dev/mem descriptor.
struct pllhw_mem {
    pllhw ops;
    volatile std::uint32_t *ccm;
    volatile std::uint32_t *enet;
};

// Opens "/dev/mem" (read-write, O_SYNC) and maps the CCM analog block and,
// with `with_enet`, the ENET block. Returns 0, or the program's exit status
// after a message: 255 when /dev/mem cannot be opened ("Error opening
// /dev/mem: ..."), 1 when a block cannot be mapped ("<prog>: cannot map ...").
int pllhw_mem_open(pllhw_mem *hw, bool with_enet, const char *prog);

// The audio PLL as read at start.
struct pll_state {
    std::uint32_t ctrl;  // CCM_ANALOG_PLL_AUDIO
    std::uint32_t num;   // CCM_ANALOG_PLL_AUDIO_NUM
    std::uint32_t denom; // CCM_ANALOG_PLL_AUDIO_DENOM
    int div_select;      // bits 6..0
    int post_div;        // divider 4, 2 or 1 for codes 0..2; code 3 shows as 0
    float div;           // DIV_SELECT as float
    float den;           // DENOM as float
};

void pll_read_state(pllhw *hw, pll_state *st);

// The five-line state report, with `num` as the numerator shown.
void pll_print_report(const pll_state *st, std::uint32_t num);

// NUM = DEN x (ratio - DIV) in single precision, truncated. Returns 0 when
// that lies within 0..DENOM-1; otherwise -1 with *num clamped into that range
// (the hardware must never see a numerator it cannot use).
int pll_numerator(const pll_state *st, float ratio, std::uint32_t *num);

// True when the registers allow the nominal 786432000 Hz (DENOM not 0 and the
// nominal numerator within 0..DENOM-1); steering around it needs that.
bool pll_state_usable(const pll_state *st);
