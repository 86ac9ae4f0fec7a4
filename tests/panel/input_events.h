// Input events as an evdev device delivers them, for the tests of the button
// and encoder drivers.
#pragma once
#include <linux/input.h>

input_event keyEvent(int code, int value, long sec, long usec = 0);
input_event relEvent(int value, long sec, long usec = 0);
input_event synEvent(int code, long sec = 0, long usec = 0);
