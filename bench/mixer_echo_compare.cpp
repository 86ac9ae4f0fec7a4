// The echo cancellers side by side on the scenarios of
// tests/mixer/eaec_scenario.h: a Markdown table of ERLE over time, after the
// echo path's jumps, and of the near-end talker during double talk
// (docs/echo-canceller.md holds its output).
//   mixer_echo_compare [--short]   --short: one delay, gain and tail
#include "../tests/mixer/eaec_scenario.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

void row(const eaec_contender &c, const eaec_scenario &s, int latency)
{
    eaec_result r = eaec_run_scenario(c, s, latency);
    if (r.out.empty()) {
        printf("| %s | %s | (no canceller) |\n", s.name().c_str(), c.name);
        return;
    }
    double end = s.double_talk ? DT_START : EAEC_RUN_S;
    printf("| %s | %s | %.1f | %.1f | %.1f | %.1f | %.1f |", s.name().c_str(), c.name,
           r.erle(0, 0.5), r.erle(0.5, 1), r.erle(1, 2), r.erle(2, 4), r.erle_mean(1, end));
    if (s.jumps)
        printf(" %.1f |", r.erle_min(2, end));
    else
        printf(" |");
    if (s.double_talk)
        printf(" %+.1f |\n", r.near_db(DT_START + 0.2, EAEC_RUN_S));
    else
        printf(" |\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    bool brief = argc > 1 && strcmp(argv[1], "--short") == 0;
    const eaec_contender *contenders[] = {&eaec_kit_contender, &eaec_speexdsp_contender};
    if (far_speech().empty())
        fprintf(stderr, "espeak-ng missing: speech scenarios give silence\n");
    int latency[2];
    for (int i = 0; i < 2; i++) {
        latency[i] = eaec_latency(*contenders[i]);
        printf("%s: output %d samples (%.1f ms) behind its input\n", contenders[i]->name,
               latency[i], latency[i] / 48.0);
    }
    printf("\n| scenario | canceller | ERLE 0-0.5 s | 0.5-1 s | 1-2 s | 2-4 s | mean 1 s on "
           "| lowest after a jump | near end in double talk |\n|---|---|---|---|---|---|---|---|"
           "---|\n");
    std::vector<eaec_scenario> all;
    for (bool speech : {true, false})
        for (double delay : {8.0, 20.0, 40.0})
            for (double gain : {-6.0, -20.0})
                for (double tail : {4.0, 30.0}) {
                    if (brief && (delay != 20.0 || gain != -6.0 || tail != 4.0))
                        continue;
                    all.push_back({delay, gain, tail, speech, false, false});
                    if (speech && gain == -6.0) {
                        all.push_back({delay, gain, tail, speech, false, true});
                        all.push_back({delay, gain, tail, speech, true, false});
                    }
                }
    for (const eaec_scenario &s : all)
        for (int i = 0; i < 2; i++)
            row(*contenders[i], s, latency[i]);
    return 0;
}
