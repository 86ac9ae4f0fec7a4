// The echo cancellers' worker: a real-time thread that runs the kit's frames
// outside the mixing tick.
//
// A flow's binding (echo_canceller.cpp) hands each completed 480-sample frame
// to its slot here at a frame boundary and, at the flow's next frame boundary
// (ten ticks later), picks up the cancelled frame. Neither side ever waits
// for the other: a slot has two frame jobs, each owned by one side at a time
// through an atomic state (free -> queued -> busy -> done -> free), and a
// result that is not done by the next boundary is counted as late and never
// waited for (the binding plays silence in its place).
//
// The thread runs SCHED_FIFO one step below the mixing thread, so it uses
// the time the ticks leave and never delays one; it inherits the process's
// CPU affinity. It allocates nothing and prints nothing while it runs, and
// every signal is blocked in it.
#pragma once

#include "eaec_kit.h"
#include "records.h"

// ---- main context ------------------------------------------------------------

// Starts the thread (once; later calls return 0 at once). Returns 0, or -1
// with a message when it cannot be created; the flows then get no results
// (their cancelled input is silence, counted as late frames).
int eaec_worker_start();

// Stops and joins the thread.
void eaec_worker_stop();

// Gives a flow's slot its canceller (null handles: none) and clears its jobs.
// Call only while the mixing thread hands the slot nothing (the flow's
// eaec_source is -1 and mix_sync has passed) and, for null handles, after
// eaec_worker_forget.
void eaec_worker_assign(int slot, HANDLE_EAEC_PARAMS params, HANDLE_EAEC_STATE state);

// Withdraws the slot's queued job and waits (bounded) until the thread has
// finished one it is processing. Returns 0 when the slot's canceller may be
// released, -1 when the thread is stuck inside it.
int eaec_worker_forget(int slot);

// Frames whose result was not ready at the next frame boundary, since start.
unsigned long eaec_worker_late();

// Of those, the frames the worker had not even begun: a frame takes a small
// part of its 10 ms, so the worker was not given a CPU for a whole frame (the
// machine held it off, as a late wake-up of the mixing thread would show).
unsigned long eaec_worker_unstarted();

// ---- mixing thread -----------------------------------------------------------

// Collects the result of the frame handed over at the slot's previous
// boundary into out and hands over the frame spk/mic (copied). Returns true
// when out holds a result; false when none was handed over or it is late
// (out is then silence, and a late one is counted).
bool eaec_worker_exchange(int slot, const INT_PCM *spk, const INT_PCM *mic, INT_PCM *out);

// ---- tests -------------------------------------------------------------------

// Runs every queued job in the calling thread (for tests without the thread);
// returns how many.
int eaec_worker_run_queued();
