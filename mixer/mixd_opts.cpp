#include "mixd_opts.h"
#include "alsa.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

// Longest tolerated tick lateness: the minimum playout delay it implies
// (48 samples per millisecond) must stay well inside the 8192-frame ring.
constexpr double SYSJITTER_MAX_S = 0.1;

enum { OPT_VOX_NOTIFY_PORT = 256 };

int debug;
int daemonize;
const char *mixd_conf_file = "/etc/mixd.conf";
long opt_sysjitter_ns = 2000000;
uint16_t vox_notify_port = 5000;

void mixd_usage(const char *argv0)
{
    printf("%s options\n"
           "-D | --daemonize   Daemonize / run in background\n"
           "-f | --file=FILE   Specify the configuration file. (default: %s)\n"
           "-p | --phc-dev=X   Programmable Hardware Clock device (e.g. /dev/ptp0)\n"
           "                   \"-\" - use the system clock\n"
           "-C | --cpu=X       CPU affinity\n"
           "-J | --sysjitter=X Max system jitter [s] (default: 0.002 i.e. 2ms)\n"
           "-d | --debug       Print debugging information\n"
           "-h | --help        Show help\n",
           argv0, mixd_conf_file);
}

static bool parse_long(const char *text, long *v)
{
    char *end;
    errno = 0;
    *v = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

static int bad_value(const char *opt, const char *text, const char *what)
{
    fprintf(stderr, "mixd: invalid %s value '%s' (%s)\n", opt, text, what);
    return 1;
}

int mixd_parse_options(int argc, char **argv, mixd_opts *o)
{
    static const option long_opts[] = {
        {"daemonize", no_argument, nullptr, 'D'},
        {"file", required_argument, nullptr, 'f'},
        {"phc-dev", required_argument, nullptr, 'p'},
        {"cpu", required_argument, nullptr, 'C'},
        {"sysjitter", required_argument, nullptr, 'J'},
        {"debug", no_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {"vox-notify-port", required_argument, nullptr, OPT_VOX_NOTIFY_PORT},
        {nullptr, 0, nullptr, 0},
    };
    o->phc_dev = "/dev/ptp0";
    o->cpu = -1;
    optind = 0; // full re-initialisation, so the parser can run more than once
    int c;
    while ((c = getopt_long(argc, argv, "Df:p:C:J:dh", long_opts, nullptr)) != -1) {
        long v;
        switch (c) {
        case 'D':
            daemonize = 1;
            break;
        case 'f':
            mixd_conf_file = optarg;
            break;
        case 'p':
            o->phc_dev = optarg[0] == '-' ? nullptr : optarg;
            break;
        case 'C':
            if (!parse_long(optarg, &v) || v < 0 || v > INT_MAX)
                return bad_value("--cpu", optarg, "a CPU number, 0 or more");
            o->cpu = static_cast<int>(v);
            break;
        case 'J': {
            char *end;
            double s = strtod(optarg, &end);
            // Negated test so that NaN is refused too.
            if (end == optarg || *end != '\0' || !(s * 1e9 >= 1.0 && s <= SYSJITTER_MAX_S))
                return bad_value("--sysjitter", optarg, "seconds, above 0 and at most 0.1");
            opt_sysjitter_ns = static_cast<long>(s * 1e9);
            break;
        }
        case 'd':
            debug = 1;
            alsa_debug = 1;
            break;
        case OPT_VOX_NOTIFY_PORT:
            if (!parse_long(optarg, &v) || v < 1 || v > 65535)
                return bad_value("--vox-notify-port", optarg, "a UDP port, 1 to 65535");
            vox_notify_port = static_cast<uint16_t>(v);
            break;
        case 'h':
        default:
            // Unknown options print the usage and end with status 0, as
            // start scripts may rely on.
            mixd_usage(argv[0]);
            return 0;
        }
    }
    return -1;
}
