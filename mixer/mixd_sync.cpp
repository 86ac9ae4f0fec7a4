#include "mixd_sync.h"
#include "imstats.h"

#include <ctime>
#include <sys/wait.h>

uint32_t mix_tick_count;
int mix_run_alive;

namespace
{

// The mixing thread has ended (exited or killed, not yet reaped): nothing
// can be reading any more. The status is left for the final reaping.
bool mix_run_ended()
{
    pid_t pid = imstats.mix_run_pid;
    if (pid <= 0)
        return false;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

} // namespace

int mix_sync()
{
    if (!__atomic_load_n(&mix_run_alive, __ATOMIC_ACQUIRE) || mix_run_ended())
        return 0;
    uint32_t start = __atomic_load_n(&mix_tick_count, __ATOMIC_ACQUIRE);
    // Once a wait has failed, later ones fail at once until the thread moves.
    static bool stuck;
    static uint32_t stuck_at;
    if (stuck && start == stuck_at)
        return -1;
    stuck = false;
    // A wake-up comes every millisecond; 200 ms without one means the thread
    // is stuck or gone, and waiting longer would stall the reload for nothing.
    for (int i = 0; i < 1000; i++) {
        timespec pause = {0, 200000};
        nanosleep(&pause, nullptr);
        if (__atomic_load_n(&mix_tick_count, __ATOMIC_ACQUIRE) != start)
            return 0;
        if (!__atomic_load_n(&mix_run_alive, __ATOMIC_ACQUIRE) || mix_run_ended())
            return 0;
    }
    stuck = true;
    stuck_at = start;
    return -1;
}
