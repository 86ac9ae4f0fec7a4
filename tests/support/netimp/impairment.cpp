#include "impairment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

enum purpose : unsigned {
    LOSS = 1,
    DELAY_A,
    DELAY_B,
    REORDER,
    DUPLICATE,
    DUP_DELAY_A,
    DUP_DELAY_B,
};

// splitmix64's finaliser: a well-mixed 64-bit value from any 64-bit input.
uint64_t mix64(uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

double impairment_uniform(uint64_t seed, uint64_t index, unsigned purpose)
{
    uint64_t h = mix64(mix64(mix64(seed) ^ index) ^ purpose);
    return static_cast<double>(h >> 11) * 0x1.0p-53;
}

impairment_plan::impairment_plan(const impairment_settings &settings) : settings_(settings) {}

int64_t impairment_plan::draw_delay_ns(unsigned purpose_a, unsigned purpose_b) const
{
    double u = impairment_uniform(settings_.seed, index_, purpose_a);
    double spread = 0;
    if (settings_.dist == delay_dist::uniform) {
        spread = u * settings_.jitter_ms;
    } else {
        // Box-Muller; 1 - u keeps the logarithm finite.
        double v = impairment_uniform(settings_.seed, index_, purpose_b);
        double z = std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(2.0 * M_PI * v);
        const double jitter = settings_.jitter_ms;
        spread = std::clamp(jitter / 2 + z * jitter / 6, 0.0, jitter);
    }
    return std::llround((settings_.delay_ms + spread) * 1e6);
}

packet_fate impairment_plan::next()
{
    packet_fate f;
    if (settings_.loss > 0) {
        double u = impairment_uniform(settings_.seed, index_, LOSS);
        double burst = std::max(settings_.burst, 1.0);
        if (in_loss_)
            in_loss_ = u >= 1.0 / burst;
        else
            in_loss_ = u < settings_.loss / (burst * (1.0 - settings_.loss));
        f.lost = in_loss_;
    }
    f.delay_ns = draw_delay_ns(DELAY_A, DELAY_B);
    if (impairment_uniform(settings_.seed, index_, REORDER) < settings_.reorder)
        f.delay_ns += std::llround(settings_.reorder_ms * 1e6);
    if (!f.lost && impairment_uniform(settings_.seed, index_, DUPLICATE) < settings_.dup) {
        f.duplicated = true;
        f.dup_delay_ns = draw_delay_ns(DUP_DELAY_A, DUP_DELAY_B);
    }
    ++index_;
    return f;
}

bool parse_delay_dist(const char *text, delay_dist *out)
{
    if (strcmp(text, "uniform") == 0)
        *out = delay_dist::uniform;
    else if (strcmp(text, "normal") == 0)
        *out = delay_dist::normal;
    else
        return false;
    return true;
}
