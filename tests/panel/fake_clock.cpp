#include "fake_clock.h"

namespace
{
timeval mNow;
bool mBroken = false;
} // namespace

FakeClock::FakeClock(long sec, long usec) : previous_(laut_setClock(read))
{
    set(sec, usec);
    mBroken = false;
}

FakeClock::~FakeClock()
{
    laut_setClock(previous_);
}

void FakeClock::advanceMs(long ms)
{
    laut_addMs(&mNow, static_cast<uint32_t>(ms), &mNow);
}

void FakeClock::set(long sec, long usec)
{
    mNow.tv_sec = sec;
    mNow.tv_usec = usec;
}

void FakeClock::setBroken(bool broken)
{
    mBroken = broken;
}

int FakeClock::read(timeval *now)
{
    if (mBroken)
        return -1;
    *now = mNow;
    return 0;
}
