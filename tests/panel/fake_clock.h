// A monotonic clock the test moves by hand, in force for the fixture's life.
#pragma once
#include "la_utility.h"

class FakeClock
{
  public:
    FakeClock(long sec = 1000, long usec = 0);
    ~FakeClock();
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    void advanceMs(long ms);
    void set(long sec, long usec);
    // The clock cannot be read while broken.
    void setBroken(bool broken);

  private:
    static int read(timeval *now);
    laut_clockFn previous_;
};
