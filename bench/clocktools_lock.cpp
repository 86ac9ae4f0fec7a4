// Lock figures of pllsteer against the board model: time to lock from large
// frequency offsets and the residual phase error after it, with and without
// capture jitter, side by side with a textbook PI servo using the constants
// phc2sys would choose for the same 10 ms update interval.
//   clocktools_lock                 the tables (Markdown) on stdout
//   clocktools_lock --trace DIR     also DIR/<servo>_<ppm>_<jitter>.dat traces
#include "lock_sim.h"

#include <cstdio>
#include <cstring>
#include <string>

static const char *servo_name(lock_servo s)
{
    return s == lock_servo::pllsteer ? "pllsteer" : "textbook";
}

static void trace(const std::string &dir, const lock_config &c, const lock_result &r)
{
    char name[256];
    std::snprintf(name, sizeof name, "%s/%s_%+.0f_%.0f.dat", dir.c_str(), servo_name(c.servo),
                  c.offset_ppm, c.jitter_ns);
    FILE *f = std::fopen(name, "w");
    if (!f) {
        std::perror(name);
        return;
    }
    std::fprintf(f, "# time_s e_us u_ppm true_e_us\n");
    for (const lock_point &p : r.points) {
        if (p.time_s > 6.0)
            break;
        std::fprintf(f, "%.4f %.4f %.4f %.4f\n", p.time_s, p.e * 1e6, p.u * 1e6, p.true_e * 1e6);
    }
    std::fclose(f);
}

static std::string lock_text(double s)
{
    char b[32];
    if (s < 0)
        return "no lock";
    std::snprintf(b, sizeof b, "%.2f", s);
    return b;
}

int main(int argc, char **argv)
{
    std::string dir;
    if (argc == 3 && std::strcmp(argv[1], "--trace") == 0)
        dir = argv[2];
    else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--trace DIR]\n", argv[0]);
        return 1;
    }
    const double offsets[] = {50, -50, 200, -200};
    const double jitters[] = {0, 100};
    const double seconds = 120;
    lock_result res[2][4][2];

    for (int s = 0; s < 2; s++)
        for (int o = 0; o < 4; o++)
            for (int j = 0; j < 2; j++) {
                lock_config c;
                c.servo = s == 0 ? lock_servo::pllsteer : lock_servo::textbook_pi;
                c.offset_ppm = offsets[o];
                c.jitter_ns = jitters[j];
                c.seconds = seconds;
                res[s][o][j] = lock_run(c);
                if (!dir.empty())
                    trace(dir, c, res[s][o][j]);
            }

    textbook_pi_gains g = textbook_pi_for(0.01);
    std::printf("Simulated %.0f s per run; an event every 480 samples (10 ms); lock = from then "
                "on |e| <= 1 us;\nresiduals from 10 s after lock to the end. pllsteer: Kp 40, "
                "Ki 1.2; textbook PI: kp %.3f, ki %.4f.\n\n",
                seconds, g.kp, g.ki);
    std::printf("| servo | offset ppm | jitter ns RMS | lock s | e RMS ns | e peak ns | "
                "clock RMS ns | clock peak ns |\n|---|---|---|---|---|---|---|---|\n");
    for (int s = 0; s < 2; s++)
        for (int o = 0; o < 4; o++)
            for (int j = 0; j < 2; j++) {
                const lock_result &r = res[s][o][j];
                if (r.lock_s < 0) {
                    std::printf("| %s | %+.0f | %.0f | no lock | - | - | - | - |\n",
                                servo_name(s ? lock_servo::textbook_pi : lock_servo::pllsteer),
                                offsets[o], jitters[j]);
                    continue;
                }
                std::printf("| %s | %+.0f | %.0f | %.2f | %.1f | %.1f | %.1f | %.1f |\n",
                            servo_name(s ? lock_servo::textbook_pi : lock_servo::pllsteer),
                            offsets[o], jitters[j], r.lock_s, r.rms_e * 1e9, r.peak_e * 1e9,
                            r.rms_true * 1e9, r.peak_true * 1e9);
            }
    std::printf("\n| offset ppm | jitter ns RMS | lock s pllsteer | lock s textbook | "
                "textbook / pllsteer | clock RMS ns textbook / pllsteer |\n"
                "|---|---|---|---|---|---|\n");
    for (int o = 0; o < 4; o++)
        for (int j = 0; j < 2; j++) {
            const lock_result &a = res[0][o][j], &b = res[1][o][j];
            std::string ratio = "-", noise = "-";
            char buf[32];
            if (a.lock_s > 0 && b.lock_s > 0) {
                std::snprintf(buf, sizeof buf, "%.1f", b.lock_s / a.lock_s);
                ratio = buf;
                if (a.rms_true > 0) {
                    std::snprintf(buf, sizeof buf, "%.2f", b.rms_true / a.rms_true);
                    noise = buf;
                }
            } else if (a.lock_s > 0) {
                std::snprintf(buf, sizeof buf, "> %.0f", seconds / a.lock_s);
                ratio = buf;
            }
            std::printf("| %+.0f | %.0f | %s | %s | %s | %s |\n", offsets[o], jitters[j],
                        lock_text(a.lock_s).c_str(), lock_text(b.lock_s).c_str(), ratio.c_str(),
                        noise.c_str());
        }
    return 0;
}
