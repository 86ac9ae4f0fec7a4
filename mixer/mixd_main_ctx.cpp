// mixd main context: options, media clock, tables, the mixing thread on its
// own stack, the pid file, the one-second supervision loop, reload and stop.
#include "mixd_main_ctx.h"
#include "CG_LimCom/CG_LimCom_interface.h"
#include "alsa.h"
#include "eaec_worker.h"
#include "echo_canceller.h"
#include "imcfg.h"
#include "imstats.h"
#include "mix_thread.h"
#include "mixd_opts.h"
#include "mixd_paths.h"
#include "mixd_xpt.h"
#include "records.h"
#include "rtp_sk.h"
#include "vox.h"
#include "sap_announce.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <opus.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

clockid_t clk_id = CLOCK_TAI;
long pdly_samples_min;
int load_level = LOAD_LEVEL_RELOAD;
volatile sig_atomic_t signal_stop;
volatile sig_atomic_t signal_hup;
volatile sig_atomic_t signal_statsreset;
int vox_notify_pending;
char pid_file[4096];

constexpr size_t MIX_RUN_STACK = 4194304;
constexpr size_t ALT_STACK = 8192;

#if defined(__ARM_NEON)
static const char VECTOR64_IMPL[] = "NEON";
#else
static const char VECTOR64_IMPL[] = "generic";
#endif

static pidfile_id pid_file_id;
static char conf_abs[4096];

static void stop_handler(int)
{
    signal_stop = 1;
}
static void hup_handler(int)
{
    signal_hup = 1;
}
static void sigusr1_handler(int)
{
    signal_statsreset = 1;
}

static void signal_handler(int signum, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK; // no SA_RESTART: select() must return on a signal
    sigaction(signum, &sa, nullptr);
}

static void set_cpu(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu < 1024)
        CPU_SET(cpu, &set);
    if (sched_setaffinity(getpid(), 128, &set) < 0)
        perror("mixd: sched_setaffinity");
}

uint32_t rtp_ssrc_from_timespec(const timespec &ts)
{
    const uint32_t words[2] = {static_cast<uint32_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 8; i++)
        sum += ((words[i / 4] >> (8 * (i % 4))) & 0xFF) * i;
    return sum;
}

uint32_t rtp_generate_ssrc()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return rtp_ssrc_from_timespec(ts);
}

static void print_resolution(clockid_t id, const char *name)
{
    timespec res{};
    if (clock_getres(id, &res) < 0)
        perror("mixd: clock_getres()");
    else
        printf("Resolution of %s clock: %ldns\n", name, static_cast<long>(res.tv_nsec));
}

static void print_running_info(const char *phc_dev)
{
    const char *clock_name = phc_dev ? phc_dev : "SYSTEM";
    syslog(LOG_NOTICE, "running clock:%s jitter:%ld vector64:%s", clock_name, opt_sysjitter_ns,
           VECTOR64_IMPL);
    if (!debug)
        return;
    printf("mixd clock:%s jitter:%ldns minoffs:%ldsamples vector64:%s\n", clock_name,
           opt_sysjitter_ns, pdly_samples_min, VECTOR64_IMPL);
    print_resolution(CLOCK_MONOTONIC, "MONOTONIC");
    if (phc_dev)
        print_resolution(clk_id, phc_dev);
    printf("%s\n", opus_get_version_string());
}

static void pidfile_create()
{
    mixd_conf_path(pid_file, sizeof pid_file, "/var/run/", mixd_conf_file, ".pid");
    pidfile_write(pid_file, getpid(), &pid_file_id);
}

static void do_stats()
{
    mixd_stats_period(static_cast<unsigned long>(jitter_max_statperiod));
    jitter_max_statperiod = 0;
    mixd_stats_print(rtp_dsts, rtp_srcs, time_resync, mix_gain, mixouts);
}

int mixd_child_exit_wait(pid_t pid, const char *name)
{
    for (;;) {
        int status;
        pid_t r = waitpid(pid, &status, WUNTRACED);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (WIFEXITED(status)) {
            fprintf(stderr, "%s exited with status %d\n", name, WEXITSTATUS(status));
            return 0;
        }
        if (WIFSIGNALED(status)) {
            fprintf(stderr, "%s was terminated by signal %d\n", name, WTERMSIG(status));
            return 0;
        }
        fprintf(stderr, "%s mix_run quit with status %X\n", name, static_cast<unsigned>(status));
        // Stopped, not gone: it would run on again on a freed stack.
        kill(pid, SIGKILL);
    }
}

static void tables_init()
{
    INIT_LIST_HEAD(&rtp_sk_all);
    for (int i = 0; i < MIXD_NUM_DST; i++) {
        memset(&rtp_dsts[i], 0, sizeof rtp_dsts[i]);
        dst_init(&rtp_dsts[i], i);
    }
    memset(mix_gain, 0, sizeof mix_gain);
    for (mixout &o : mixouts) {
        memset(&o, 0, sizeof o);
        o.mode = MIXOUT_MODE_NONE;
    }
}

// daemon() changes to "/", so a relative configuration path is made absolute first.
static int conf_path_absolute()
{
    if (mixd_conf_file[0] == '/')
        return 0;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return -1;
    int n = snprintf(conf_abs, sizeof conf_abs, "%s/%s", cwd, mixd_conf_file);
    if (n < 0 || static_cast<size_t>(n) >= sizeof conf_abs)
        return -1;
    mixd_conf_file = conf_abs;
    return 0;
}

// Starts mix_run with every signal blocked, so the thread cannot run a
// handler of the main context before it has set its own dispositions.
static pid_t mix_run_start(char *stack)
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    // Memory is locked for the mixing thread here: it shares this address
    // space, and the call's error number stays with the main context.
    mlockall(MCL_CURRENT | MCL_FUTURE);
    mix_run_parent = getpid();
    pid_t pid = clone(mix_run, stack + MIX_RUN_STACK, CLONE_VM | CLONE_FILES | SIGCHLD, nullptr);
    int err = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return pid;
}

// A configuration load, and what depends on it: the transmit backoff's
// length and where voice-activity notifications go.
static void config_load()
{
    vox_notify_resolve();
    imcfg_load(mixd_conf_file);
    load_level = calculate_load();
    sap_announce_sync();
}

static void supervise()
{
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    while (!signal_stop) {
        timeval tv = {1, 0};
        if (select(0, nullptr, nullptr, nullptr, &tv) == 0)
            do_stats();
        sigprocmask(SIG_BLOCK, &hup, nullptr);
        if (signal_hup) {
            if (debug)
                puts("HUP received. Config reloading.");
            load_level = LOAD_LEVEL_RELOAD;
            signal_hup = 0;
            config_load();
            __atomic_store_n(&vox_notify_pending, 1, __ATOMIC_RELAXED);
        }
        sigprocmask(SIG_UNBLOCK, &hup, nullptr);
        sap_announce_tick();
    }
}

int mixd_main(int argc, char **argv)
{
    mix_inp_place();
    mixd_ssrc = rtp_generate_ssrc();

    mixd_opts opts;
    int status = mixd_parse_options(argc, argv, &opts);
    if (status >= 0)
        return status;
    if (debug)
        setvbuf(stdout, nullptr, _IOLBF, 0); // debug lines show up as they happen
    if (daemonize && conf_path_absolute() < 0) {
        fprintf(stderr, "mixd: cannot make the configuration path '%s' absolute\n", mixd_conf_file);
        return 1;
    }
    // A write to a pipe whose reader has gone fails with EPIPE and reports
    // it; it must not kill the process, or the mixing thread, which copies
    // this disposition when it is started.
    signal(SIGPIPE, SIG_IGN);
    if (geteuid() != 0)
        puts("\t* run as root to enable real-time scheduling");
    if (opts.cpu >= 0)
        set_cpu(opts.cpu);

    int phc_fd = -1;
    if (opts.phc_dev) {
        phc_fd = open(opts.phc_dev, O_RDWR | O_CLOEXEC);
        if (phc_fd < 0) {
            perror("mixd: open(PHC_CLOCK)");
            return 1;
        }
        // The dynamic clock id of a descriptor.
        clk_id = static_cast<clockid_t>((~static_cast<unsigned>(phc_fd) << 3) | 3u);
    }

    mixd_stats_init(mixd_conf_file);
    eaec_lib_init();
    CG_limcom_init();
    tables_init();
    alsa_open();

    if (daemonize && daemon(0, 0) < 0)
        exit(1);
    void *stack = mmap(nullptr, MIX_RUN_STACK, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        perror("mixd: mmap");
        exit(1);
    }
    pid_t mix_run_pid = mix_run_start(static_cast<char *>(stack));
    if (mix_run_pid < 0) {
        perror("mixd: clone(mix_run)");
        exit(1);
    }
    imstats.mix_run_pid = mix_run_pid;
    imstats.clk_id = clk_id;
    eaec_worker_start();

    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = malloc(ALT_STACK);
    if (!ss.ss_sp) {
        perror("mixd: malloc");
        exit(1);
    }
    ss.ss_size = ALT_STACK;
    if (sigaltstack(&ss, nullptr) < 0) {
        perror("mixd: sigaltstack");
        exit(1);
    }
    signal_handler(SIGINT, stop_handler);
    signal_handler(SIGTERM, stop_handler);
    signal_handler(SIGHUP, hup_handler);
    signal_handler(SIGUSR1, sigusr1_handler);

    pdly_samples_min = (opt_sysjitter_ns / 1000000) * MIXD_TICK;
    print_running_info(opts.phc_dev);
    config_load();
    pidfile_create();
    fflush(stdout);

    supervise();

    sap_announce_stop();
    pidfile_remove(pid_file, &pid_file_id);
    if (mixd_child_exit_wait(mix_run_pid, "DSP") == 0) {
#if defined(__SANITIZE_ADDRESS__)
        // The thread's frames left their poisoning in the shadow of this stack.
        ASAN_UNPOISON_MEMORY_REGION(stack, MIX_RUN_STACK);
#endif
        munmap(stack, MIX_RUN_STACK);
    }
    eaec_worker_stop();
    if (phc_fd >= 0)
        close(phc_fd);
    stack_t off;
    memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) == 0)
        free(ss.ss_sp);
    printf("jitter max %ldns\n", jitter_max);
    return 0;
}
