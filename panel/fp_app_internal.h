// The steps of fp_app that its unit tests drive on their own.
#pragma once

#include <cstdint>

// Reads one number of an `a:` line at p as the target's 32-bit strtoul reads
// it in base 0 (a negative number wraps modulo 2^32) and moves p past it;
// false, p unmoved, without digits or beyond 32 bits. The same on every host.
bool readSetNumber(char *&p, uint32_t *v);
