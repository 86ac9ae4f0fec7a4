// The panel's buttons and encoders as panelui reads them, against a recording
// table of device operations: which devices are opened, and the OnFpKey lines
// that queued evdev events turn into.
#include "fp_input.h"
#include "fp_keys.h"
#include "recording_devops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

namespace
{

const std::string BUTTONS = "/dev/input/event4";
const std::string LEFT = "/dev/input/event1", RIGHT = "/dev/input/event2",
                  REAR = "/dev/input/event3";
constexpr long OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
constexpr long kT0 = 1700000000; // a kernel time stamp of these days

class InputDecoding : public ::testing::Test
{
  protected:
    void open(std::initializer_list<int> keysDown = {})
    {
        dev.setKeys(BUTTONS, keysDown);
        rencInit();
        btnInit();
        fpInputsOpen();
    }
    void TearDown() override
    {
        fpInputsClose();
        EXPECT_EQ(dev.openDevices(), std::set<std::string>{});
    }
    // What panelui writes to standard output while f runs.
    static std::string output(const std::function<void()> &f)
    {
        fflush(stdout);
        testing::internal::CaptureStdout();
        f();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    // One pass of the main loop over whatever devices are readable.
    std::string service()
    {
        fd_set set;
        FD_ZERO(&set);
        int maxFd = -1;
        fpInputsAddToReadSet(&set, &maxFd);
        return output([&] { fpInputsService(&set); });
    }

    RecordingDevops dev;
};

TEST_F(InputDecoding, OpensTheFourDevicesAndReadsTheButtonState)
{
    open();
    EXPECT_EQ(dev.calls(), (std::vector<DevCall>{{"open", LEFT, {}, OPEN_FLAGS},
                                                 {"open", RIGHT, {}, OPEN_FLAGS},
                                                 {"open", REAR, {}, OPEN_FLAGS},
                                                 {"open", BUTTONS, {}, OPEN_FLAGS},
                                                 {"keys", BUTTONS, {}, 96}}));
}

TEST_F(InputDecoding, InitialStateLinesInSlotOrder)
{
    open({103, 105});                                            // Talk_1 held, headphones in
    EXPECT_EQ(output(sendInitialFpState), "OnFpKey(4,-1,-1)\n"   // Call_2
                                          "OnFpKey(3,-1,-1)\n"   // Talk_2
                                          "OnFpKey(5,-1,-1)\n"   // Menu
                                          "OnFpKey(1,1,-1)\n"    // Talk_1
                                          "OnFpKey(2,-1,-1)\n"   // Call_1
                                          "OnFpKey(99,1,-1)\n"); // Hp_Detect
}

TEST_F(InputDecoding, FailedKeyStateRequestReportsEveryButtonUp)
{
    dev.failNext("keys", BUTTONS);
    open({103});
    EXPECT_EQ(output(sendInitialFpState),
              "OnFpKey(4,-1,-1)\nOnFpKey(3,-1,-1)\nOnFpKey(5,-1,-1)\n"
              "OnFpKey(1,-1,-1)\nOnFpKey(2,-1,-1)\nOnFpKey(99,-1,-1)\n");
}

TEST_F(InputDecoding, KeyPressAndReleaseLines)
{
    struct Case {
        const char *what;
        std::vector<std::vector<input_event>> reads;
        const char *lines;
    } cases[] = {
        {"press, then release 1.5 s later",
         {{keyEvent(104, 1, kT0, 200000), synEvent(SYN_REPORT, kT0, 200000)},
          {keyEvent(104, 0, kT0 + 1, 700000), synEvent(SYN_REPORT, kT0 + 1, 700000)}},
         "OnFpKey(2,1,86400200)\nOnFpKey(2,-1,1500)\n"},
        {"a quick tap in one read: two lines",
         {{keyEvent(102, 1, kT0), synEvent(SYN_REPORT, kT0), keyEvent(102, 0, kT0, 80000),
           synEvent(SYN_REPORT, kT0, 80000)}},
         "OnFpKey(5,1,86400000)\nOnFpKey(5,-1,80)\n"},
        {"two buttons together: slot order",
         {{keyEvent(103, 1, kT0, 5000), keyEvent(100, 1, kT0), synEvent(SYN_REPORT, kT0)}},
         "OnFpKey(4,1,86400000)\nOnFpKey(1,1,86400005)\n"},
        {"auto-repeat adds nothing",
         {{keyEvent(101, 1, kT0)}, {keyEvent(101, 2, kT0, 500000)}},
         "OnFpKey(3,1,86400000)\n"},
        {"a key of no button", {{keyEvent(106, 1, kT0), keyEvent(30, 1, kT0)}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        std::string lines;
        for (const auto &events : c.reads) {
            dev.queueEvents(BUTTONS, events);
            lines += service();
        }
        EXPECT_EQ(lines, c.lines);
        fpInputsClose();
    }
}

TEST_F(InputDecoding, EncoderTurns)
{
    open();
    dev.queueEvents(LEFT, {relEvent(1, kT0, 100000), synEvent(SYN_REPORT, kT0, 100000)});
    dev.queueEvents(RIGHT, {relEvent(-1, kT0), relEvent(-1, kT0, 30000)});
    dev.queueEvents(REAR, {relEvent(1, kT0), relEvent(-1, kT0, 1000)}); // nets to nothing
    EXPECT_EQ(service(), "OnFpKey(7,2,86400100)\n"                      // Left, clockwise
                         "OnFpKey(8,-2,86400030)\n");                   // Right, counter-clockwise
    dev.queueEvents(LEFT, {relEvent(3, kT0 + 2, 350000)});
    EXPECT_EQ(service(), "OnFpKey(7,2,2250)\n"); // the step count is not reported
}

TEST_F(InputDecoding, MissingDeviceIsLeftOut)
{
    dev.setAbsent(RIGHT);
    open();
    fd_set set;
    FD_ZERO(&set);
    int maxFd = -1;
    fpInputsAddToReadSet(&set, &maxFd);
    int count = 0;
    for (int fd = 0; fd <= maxFd; ++fd)
        count += FD_ISSET(fd, &set) ? 1 : 0;
    EXPECT_EQ(count, 3);
    dev.queueEvents(LEFT, {relEvent(1, kT0)});
    EXPECT_EQ(service(), "OnFpKey(7,2,86400000)\n");
}

} // namespace
