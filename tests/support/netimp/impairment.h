// What an impaired network path does to each packet, decided from a seed and
// the packet's place in the stream alone: the same seed gives the same losses,
// delays, reorderings and duplicates on every run, whatever the timing.
#pragma once

#include <cstdint>

enum class delay_dist { uniform, normal };

struct impairment_settings {
    double delay_ms = 0;   // fixed part of the one-way delay
    double jitter_ms = 0;  // spread of the variable part: every delay lies in [delay, delay + jitter]
    delay_dist dist = delay_dist::uniform; // normal: mean jitter / 2, deviation jitter / 6, cut to the range
    double loss = 0;       // share of packets lost in the long run, 0 to 1
    double burst = 1;      // mean length of a run of lost packets; 1 = every loss stands alone
    double reorder = 0;    // share of packets held back by reorder_ms on top of their delay
    double reorder_ms = 0;
    double dup = 0;        // share of packets sent twice; the copy has a delay of its own
    uint64_t seed = 1;
};

struct packet_fate {
    bool lost = false;
    int64_t delay_ns = 0;
    bool duplicated = false;
    int64_t dup_delay_ns = 0;
};

// A uniform number in [0, 1) for (seed, packet index, purpose): each decision
// draws from its own sequence, so enabling one impairment leaves the others'
// draws as they were.
double impairment_uniform(uint64_t seed, uint64_t index, unsigned purpose);

// Losses follow a two-state (Gilbert) chain: in the loss state every packet is
// lost and the chain leaves it with probability 1 / burst, so runs of losses
// have a mean length of burst and the long-run share is loss. With burst 1 the
// losses are isolated (never two in a row).
class impairment_plan
{
  public:
    explicit impairment_plan(const impairment_settings &settings);
    // The fate of the next packet in arrival order.
    packet_fate next();
    uint64_t packets() const { return index_; }

  private:
    int64_t draw_delay_ns(unsigned purpose_a, unsigned purpose_b) const;

    impairment_settings settings_;
    uint64_t index_ = 0;
    bool in_loss_ = false;
};

// Reads "uniform" or "normal"; false for anything else.
bool parse_delay_dist(const char *text, delay_dist *out);
