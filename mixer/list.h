// list_head: a circular doubly linked list threaded through its elements, so
// that linking and unlinking allocate nothing.
#pragma once

#include <cstddef>

struct list_head {
    list_head *next;
    list_head *prev;
};

// An unlinked node points at these, so a use after unlinking faults at once.
#define LIST_POISON1 (reinterpret_cast<list_head *>(0x00100100))
#define LIST_POISON2 (reinterpret_cast<list_head *>(0x00200200))

inline void INIT_LIST_HEAD(list_head *h)
{
    h->next = h;
    h->prev = h;
}

inline bool list_empty(const list_head *h)
{
    return h->next == h;
}

inline void list_link_between(list_head *n, list_head *prev, list_head *next)
{
    next->prev = n;
    n->next = next;
    n->prev = prev;
    prev->next = n;
}

// Insert at the front.
inline void list_add(list_head *n, list_head *h)
{
    list_link_between(n, h, h->next);
}

inline void list_add_tail(list_head *n, list_head *h)
{
    list_link_between(n, h->prev, h);
}

inline void list_del(list_head *n)
{
    n->next->prev = n->prev;
    n->prev->next = n->next;
    n->next = LIST_POISON1;
    n->prev = LIST_POISON2;
}

// Unlink and insert at the front of another list.
inline void list_move(list_head *n, list_head *h)
{
    n->next->prev = n->prev;
    n->prev->next = n->next;
    list_add(n, h);
}

#define list_entry(ptr, type, member)                                                              \
    (reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member)))
