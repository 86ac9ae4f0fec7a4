/*
 * Implements the board model's register map and its simulated clock. The three static adapters
 * cast the pllhw pointer back to the board_model, which relies on ops being the first member. Time
 * moves only in model_sleep, which logs each request and advances by it plus sleep_extra_us, and
 * in a TCSR3 write while events_at_clear is positive. advance lands every audio-clock event on the
 * way, and each event that lands while channel 3 is armed records a capture, fills TCCR3 and
 * raises the flag that read reports and write clears.
 */
#include "board_model.h"

#include <cmath>

static std::uint32_t model_read(pllhw *hw, std::uint32_t addr)
{
    return reinterpret_cast<board_model *>(hw)->read(addr);
}
static void model_write(pllhw *hw, std::uint32_t addr, std::uint32_t v)
{
    reinterpret_cast<board_model *>(hw)->write(addr, v);
}
static void model_sleep(pllhw *hw, unsigned long us)
{
    auto *b = reinterpret_cast<board_model *>(hw);
    b->sleeps.push_back(us);
    b->advance((static_cast<double>(us) + b->cfg.sleep_extra_us) * 1000.0);
}

// CTRL gets bit 13, the post-divider code from bit 19 and DIV_SELECT in the low bits; the defaults
// give 0x00082020.
board_model::board_model(const board_config &c)
    : ops{model_read, model_write, model_sleep}, cfg(c), now_ns(c.start_ns), phase(0.0),
      next_event(c.samples_per_event), num(c.num), denom(c.denom),
      ctrl((1u << 13) | (c.post_div_code << 19) | c.div_select), rng(c.seed)
{
}

double board_model::sample_rate() const
{
    // Indexed by the post-divider code: 0 divides by 4, 1 by 2, and 2 and 3 by 1. Defaults: 24 MHz
    // x 32.768 = 786432000 Hz, then /2 /16 /512 gives 48000 Hz.
    static const double post_divs[4] = {4, 2, 1, 1};
    double fref = 24e6 * (1.0 + cfg.crystal_ppm * 1e-6);
    double fout = fref * (cfg.div_select + static_cast<double>(num) / denom);
    return fout / post_divs[(ctrl >> 19) & 3] / 16.0 / 512.0;
}

void board_model::land_next_event()
{
    // Moves time by the remaining samples at the current rate; with the defaults, 480 samples at
    // 48 kHz is 10 ms.
    now_ns += (next_event - phase) / sample_rate() * 1e9;
    phase = next_event;
    next_event += cfg.samples_per_event;
    if ((tcsr3 & 0x3C) == 0x04) { // armed for a rising-edge capture
        double captured = now_ns + cfg.jitter_ns * noise(rng);
        captures.push_back({now_ns, captured});
        // The unwrapped value stays in captures; TCCR3 holds it rounded and reduced modulo ATPER,
        // and any later armed event overwrites it.
        tccr3 = static_cast<std::uint32_t>(std::fmod(std::round(captured), cfg.atper));
        latched = static_cast<long>(captures.size()) - 1;
        flag = true;
    }
}

void board_model::advance(double ns)
{
    double end = now_ns + ns;
    double fs = sample_rate(); // constant until the next register write
    while (now_ns + (next_event - phase) / fs * 1e9 <= end)
        land_next_event();
    phase += (end - now_ns) * 1e-9 * fs;
    now_ns = end;
}

std::uint32_t board_model::read(std::uint32_t addr)
{
    switch (addr) {
    case CCM_ANALOG_PLL_AUDIO:
        return ctrl;
    case CCM_ANALOG_PLL_AUDIO_NUM:
        return num;
    case CCM_ANALOG_PLL_AUDIO_DENOM:
        return denom;
    case ENET_ATPER:
        return cfg.atper;
    case ENET_TCSR3:
        return tcsr3 | (flag ? 0x80u : 0u);
    case ENET_TCCR3:
        last_read_capture = latched;
        return tccr3;
    default:
        return 0;
    }
}

void board_model::write(std::uint32_t addr, std::uint32_t value)
{
    switch (addr) {
    case CCM_ANALOG_PLL_AUDIO_NUM:
        num = value;
        num_writes.push_back(value);
        break;
    case ENET_TCSR3:
        if ((value & 0x80) && !cfg.flag_sticks) // write one to clear
            flag = false;
        tcsr3 = value & ~0x80u;
        if (events_at_clear > 0) {
            events_at_clear--;
            land_next_event();
        }
        break;
    default:
        break;
    }
}
