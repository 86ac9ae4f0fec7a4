// How the main context changes the tables under the running mixing thread.
//
// The mixing thread takes no locks. The main context therefore
//  - publishes only fully built records, with release stores (list_add_pub,
//    store_pub), so the thread sees a record whole or not at all;
//  - unlinks with list_del_pub, which leaves the node's own `next` intact, so
//    a reader standing on the node still walks on to the list head;
//  - reuses or releases an unlinked node, socket, decoder or encoder only
//    after mix_sync(): the mixing thread advances mix_tick_count between
//    wake-ups, when it holds no reference into the tables, so once the count
//    has moved no reader can still be on anything unlinked before the call.
// See docs/mixd-reload.md.
#pragma once

#include "records.h"

#include <cstdint>

// Advanced by the mixing thread after each wake-up's work.
extern uint32_t mix_tick_count;
// Non-zero while the mixing thread runs its loop.
extern int mix_run_alive;

// Called by the mixing thread between wake-ups.
inline void mix_quiescent()
{
    __atomic_store_n(&mix_tick_count, __atomic_load_n(&mix_tick_count, __ATOMIC_RELAXED) + 1,
                     __ATOMIC_RELEASE);
}

// Waits until the mixing thread has passed a wake-up boundary. Returns at
// once when the thread is not running; returns -1 after the bounded wait
// when it makes no progress (the caller must then not release anything).
int mix_sync();

template <typename T> inline void store_pub(T *where, T value)
{
    __atomic_store_n(where, value, __ATOMIC_RELEASE);
}

template <typename T> inline T load_pub(T *where)
{
    return __atomic_load_n(where, __ATOMIC_ACQUIRE);
}

// Insert at the front; the node is complete before the thread can reach it.
inline void list_add_pub(list_head *n, list_head *h)
{
    list_head *next = h->next;
    n->next = next;
    n->prev = h;
    next->prev = n;
    store_pub(&h->next, n);
}

// Unlink; the node keeps its `next`, so a reader on it reaches the head.
inline void list_del_pub(list_head *n)
{
    n->next->prev = n->prev;
    store_pub(&n->prev->next, n->next);
    n->prev = n;
}
