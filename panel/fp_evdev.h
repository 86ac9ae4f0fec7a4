#pragma once
// Helpers shared by the button and rotary-encoder drivers: one non-blocking
// read of an evdev device and the elapsed time between two event stamps.

#include <linux/input.h>
#include <sys/time.h>

#define FP_EVT_MAX 64 /* events taken by one read (1024 bytes on the target) */

// Reads what is queued on *piFd, up to iMax events, and returns the number of
// whole events (0 when nothing is there). A device that fails for good (read
// error such as ENODEV after an unplug, or end of file) is closed and *piFd set
// to -1, so the main loop leaves it out of select() instead of spinning on it.
int fpEvdevRead(int *piFd, struct input_event *pEv, int iMax, const char *sWho);

// Milliseconds from tvPrev to tvCurr: 0 when going backwards, capped at one day.
int fpElapsedMs(const struct timeval *tvPrev, const struct timeval *tvCurr);

// The kernel's time stamp of an event (its layout differs between ABIs).
struct timeval fpEventTime(const struct input_event *pEv);
