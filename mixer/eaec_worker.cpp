// The echo cancellers' worker thread; see eaec_worker.h.
#include "eaec_worker.h"
#include "mix_thread.h"
#include "rt_sys.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// Who owns a job: the mixing thread while free or done, the worker while busy;
// a queued job is the worker's to take or the mixing thread's to withdraw.
enum job_state : int { JOB_FREE, JOB_QUEUED, JOB_BUSY, JOB_DONE };

struct job {
    int state;
    INT_PCM spk[EAEC_FRAME], mic[EAEC_FRAME], out[EAEC_FRAME];
};

struct slot {
    // Set by the main context while the slot is idle.
    HANDLE_EAEC_PARAMS params;
    HANDLE_EAEC_STATE state;
    job jobs[2];
    int pending; // mixing thread: the job handed over at the last boundary, -1 none
};

slot slots[MIXD_NUM_DST];
int wake_seq;        // advanced by the mixing thread per frame handed over
int worker_sleeping; // the worker waits on wake_seq
int worker_stop;
unsigned long late_frames;
unsigned long unstarted_frames; // of the late ones, those the worker never began
pthread_t worker;
bool worker_running;

int load(int *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

void store(int *p, int v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

bool claim(int *p, int from, int to)
{
    return __atomic_compare_exchange_n(p, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void wake_worker()
{
    __atomic_add_fetch(&wake_seq, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&worker_sleeping, __ATOMIC_SEQ_CST))
        rt_sys_futex_wake(&wake_seq, 1);
}

void *worker_main(void *)
{
    fpu_flush_denormals();
    while (!load(&worker_stop)) {
        int seen = __atomic_load_n(&wake_seq, __ATOMIC_SEQ_CST);
        if (eaec_worker_run_queued() > 0)
            continue;
        __atomic_store_n(&worker_sleeping, 1, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&wake_seq, __ATOMIC_SEQ_CST) == seen && !load(&worker_stop))
            syscall(SYS_futex, &wake_seq, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        __atomic_store_n(&worker_sleeping, 0, __ATOMIC_SEQ_CST);
    }
    return nullptr;
}

// The process's memory is locked (mlockall), so the stack is resident: a
// frame of the module needs a few tens of KiB of it.
constexpr size_t WORKER_STACK = 512 * 1024;

// SCHED_FIFO one below the mixing thread (which takes the highest priority).
bool worker_attr_realtime(pthread_attr_t *attr)
{
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    return pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
           pthread_attr_setschedpolicy(attr, SCHED_FIFO) == 0 &&
           pthread_attr_setschedparam(attr, &sp) == 0;
}

} // namespace

int eaec_worker_start()
{
    if (worker_running)
        return 0;
    store(&worker_stop, 0);
    // Signals meant for the process go to the main context, never here.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK);
    int err =
        worker_attr_realtime(&attr) ? pthread_create(&worker, &attr, worker_main, nullptr) : EPERM;
    if (err == EPERM) { // not allowed real-time scheduling: the same at normal priority
        fprintf(stderr, "mixd: echo canceller worker runs without real-time priority\n");
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        err = pthread_create(&worker, &attr, worker_main, nullptr);
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err) {
        fprintf(stderr, "mixd: echo canceller worker: %s\n", strerror(err));
        return -1;
    }
    worker_running = true;
    return 0;
}

void eaec_worker_stop()
{
    if (!worker_running)
        return;
    store(&worker_stop, 1);
    __atomic_add_fetch(&wake_seq, 1, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &wake_seq, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    pthread_join(worker, nullptr);
    worker_running = false;
}

void eaec_worker_assign(int slot_index, HANDLE_EAEC_PARAMS params, HANDLE_EAEC_STATE state)
{
    slot &s = slots[slot_index];
    s.params = params;
    s.state = state;
    for (job &j : s.jobs)
        store(&j.state, JOB_FREE);
    s.pending = -1;
}

int eaec_worker_forget(int slot_index)
{
    slot &s = slots[slot_index];
    for (job &j : s.jobs)
        claim(&j.state, JOB_QUEUED, JOB_FREE);
    // A frame takes well under a millisecond; 2 s means the worker is stuck.
    for (int i = 0; i < 20000; i++) {
        if (load(&s.jobs[0].state) != JOB_BUSY && load(&s.jobs[1].state) != JOB_BUSY)
            return 0;
        timespec pause = {0, 100000};
        nanosleep(&pause, nullptr);
    }
    return -1;
}

unsigned long eaec_worker_late()
{
    return __atomic_load_n(&late_frames, __ATOMIC_RELAXED);
}

unsigned long eaec_worker_unstarted()
{
    return __atomic_load_n(&unstarted_frames, __ATOMIC_RELAXED);
}

bool eaec_worker_exchange(int slot_index, const INT_PCM *spk, const INT_PCM *mic, INT_PCM *out)
{
    slot &s = slots[slot_index];
    bool got = false;
    if (s.pending >= 0) {
        job &j = s.jobs[s.pending];
        if (load(&j.state) == JOB_DONE) {
            memcpy(out, j.out, sizeof j.out);
            store(&j.state, JOB_FREE);
            got = true;
        } else {
            // Not started: withdrawn. Busy: the worker finishes it, and its
            // result, too late to be heard, is dropped below later.
            if (claim(&j.state, JOB_QUEUED, JOB_FREE))
                __atomic_add_fetch(&unstarted_frames, 1, __ATOMIC_RELAXED);
            __atomic_add_fetch(&late_frames, 1, __ATOMIC_RELAXED);
        }
        s.pending = -1;
    }
    if (!got)
        memset(out, 0, sizeof(INT_PCM) * EAEC_FRAME);
    for (int k = 0; k < 2; k++) {
        job &j = s.jobs[k];
        claim(&j.state, JOB_DONE, JOB_FREE); // a late result
        if (load(&j.state) != JOB_FREE)
            continue;
        memcpy(j.spk, spk, sizeof j.spk);
        memcpy(j.mic, mic, sizeof j.mic);
        store(&j.state, JOB_QUEUED);
        s.pending = k;
        wake_worker();
        break;
    }
    return got;
}

int eaec_worker_run_queued()
{
    int n = 0;
    for (slot &s : slots)
        for (job &j : s.jobs) {
            if (!claim(&j.state, JOB_QUEUED, JOB_BUSY))
                continue;
            eaec_processframe(s.params, s.state, j.spk, j.mic, j.out);
            store(&j.state, JOB_DONE);
            n++;
        }
    return n;
}
