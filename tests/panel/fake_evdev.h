// A stand-in for evdev devices in unit tests: a FIFO that the driver opens by
// path and the test writes input events into, and a key-state bitmap that the
// driver's EVIOCGKEY request returns (this test program provides ioctl()).
#pragma once
#include "input_events.h"
#include "scratch_dir.h"

#include <initializer_list>
#include <linux/input.h>
#include <string>
#include <vector>

class FakeEvdev
{
  public:
    FakeEvdev();
    ~FakeEvdev();
    const char *path() const { return path_.c_str(); }
    // Opens the writing end; call after the driver opened the device.
    void connect();
    // Keys reported as down by EVIOCGKEY; failRequest makes the request fail.
    void setKeys(std::initializer_list<int> codes, bool failRequest = false);
    // Writes raw bytes in one write(), so the driver takes them in one read.
    void sendBytes(const void *data, size_t size);
    void send(const std::vector<input_event> &events);
    // Closes the writing end: the device is gone.
    void unplug();

  private:
    ScratchDir dir_;
    std::string path_;
    int writer_ = -1;
};
