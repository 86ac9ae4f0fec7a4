#!/usr/bin/python3
"""Buttons and rotary encoders through the simulated board: scripted evdev
events in, OnFpKey lines out of the real panelui.

Key codes of the board: Call_2 100, Talk_2 101, Menu 102, Talk_1 103, Call_1 104,
Hp_Detect 105 (key numbers 4, 3, 5, 1, 2, 99); encoders Left event1 (7),
Right event2 (8), Rear event3 (6)."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", "..")),
                                "tests", "support", "board"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import boardsim  # noqa: E402
import testrun  # noqa: E402
from protocol_test import Panel, BUTTON_KEYS  # noqa: E402

T0 = 1700000000  # kernel time stamps of the scripted events
DAY_MS = 86400000


def open_devices(pid):
    """The device paths a process holds open."""
    fd_dir = "/proc/%d/fd" % pid
    out = []
    for fd in os.listdir(fd_dir):
        try:
            out.append(os.readlink(os.path.join(fd_dir, fd)))
        except OSError:
            pass
    return out


def cpu_seconds(pid):
    """User and system time of a process, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Keys(unittest.TestCase):
    def setUp(self):
        self.board = boardsim.Board().__enter__()
        self.panel = Panel(self.board)
        self.panel.start()

    def tearDown(self):
        self.assertEqual(self.panel.close(), 0)
        self.board.__exit__(None, None, None)

    def events(self, script):
        """The OnFpKey lines that one batch of scripted events produces."""
        self.board.ctl(script)
        return self.panel.lines_until()

    def test_press_and_release(self):
        self.assertEqual(self.events("key 103 1 %d 200000" % T0), ["OnFpKey(1,1,%d)" % (DAY_MS + 200)])
        self.assertEqual(self.events("key 103 0 %d 700000" % (T0 + 1)), ["OnFpKey(1,-1,1500)"])

    def test_press_and_release_in_one_read_are_both_reported(self):
        self.assertEqual(self.events("key 101 1 %d 0\nkey 101 0 %d 120000" % (T0, T0)),
                         ["OnFpKey(3,1,%d)" % DAY_MS, "OnFpKey(3,-1,120)"])

    def test_auto_repeat_keeps_a_held_key_down(self):
        self.events("key 100 1 %d 0" % T0)
        self.assertEqual(self.events("key 100 2 %d 500000\nkey 100 2 %d 533000" % (T0, T0)), [])
        self.assertEqual(self.events("key 100 0 %d 250000" % (T0 + 2)), ["OnFpKey(4,-1,2250)"])

    def test_several_buttons_in_one_read_in_slot_order(self):
        self.assertEqual(self.events("key 105 1 %d 0\nkey 100 1 %d 0" % (T0, T0)),
                         ["OnFpKey(4,1,%d)" % DAY_MS, "OnFpKey(99,1,%d)" % DAY_MS])

    def test_elapsed_times(self):
        self.events("key 102 1 %d 600000" % T0)
        cases = [  # (time of the next change, elapsed ms)
            ((T0, 900000), 300),
            ((T0 + 2 * 86400, 900000), DAY_MS),  # two days: capped at one day
            ((T0 + 2 * 86400 + 1, 0), 100),
            ((T0, 0), 0),  # time stamps going backwards
        ]
        value = 1
        for (sec, usec), ms in cases:
            value = 1 - value
            line = "OnFpKey(5,%d,%d)" % (1 if value else -1, ms)
            self.assertEqual(self.events("key 102 %d %d %d" % (value, sec, usec)), [line])

    def test_encoder_steps_and_directions(self):
        self.assertEqual(self.events("rel 1 1 %d 0\nrel 1 1 %d 40000" % (T0, T0)),
                         ["OnFpKey(7,2,%d)" % (DAY_MS + 40)])
        # Forward and back in one read: no net movement, no line.
        self.assertEqual(self.events("rel 2 1 %d 0\nrel 2 -1 %d 30000" % (T0, T0)), [])
        self.assertEqual(self.events("rel 2 -1 %d 530000" % T0), ["OnFpKey(8,-2,500)"])
        self.assertEqual(self.events("rel 3 -2 %d 0\nrel 3 5 %d 1000" % (T0, T0)),
                         ["OnFpKey(6,2,%d)" % (DAY_MS + 1)])

    def test_lost_events_are_recovered_from_the_key_state(self):
        # The kernel's queue overflowed while Call_1 went down: only the state knows.
        self.board.ctl("keystate 104 1")
        lines = self.events("ev 4 0 3 0")  # SYN_DROPPED (the batch ends with SYN_REPORT)
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("OnFpKey(2,1,"), lines)

    def test_unplugged_button_device_is_dropped_and_the_rest_goes_on(self):
        self.events("key 103 1 %d 0" % T0)
        pid = self.panel.proc.pid
        self.assertTrue(any(p.endswith("/event4") for p in open_devices(pid)))
        self.board.ctl("unplug event4")
        self.assertEqual(self.panel.lines_until(), [])
        self.assertFalse(any(p.endswith("/event4") for p in open_devices(pid)))
        before = cpu_seconds(pid)
        time.sleep(1.0)
        # A device that stays readable while every read fails would keep the
        # loop spinning at full speed.
        self.assertLess(cpu_seconds(pid) - before, 0.1)
        self.assertEqual(self.events("rel 1 -1 %d 0" % T0), ["OnFpKey(7,-2,%d)" % DAY_MS])


class StartUp(unittest.TestCase):
    def test_button_held_at_start_up(self):
        with boardsim.Board(keys_down=[103, 105]) as board:
            panel = Panel(board)
            start = panel.start()
            want = ["OnFpKey(%d,%d,-1)" % (k, 1 if k in (1, 99) else -1) for k in BUTTON_KEYS]
            self.assertEqual(start[-6:], want)
            # Its press was seen at start-up; the release is the next change.
            board.ctl("key 103 0 %d 0" % T0)
            self.assertEqual(panel.lines_until(), ["OnFpKey(1,-1,%d)" % DAY_MS])
            self.assertEqual(panel.close(), 0)

    def test_missing_devices_leave_the_others_working(self):
        with boardsim.Board(absent=["event1", "event4"]) as board:
            panel = Panel(board)
            start = panel.start()
            self.assertEqual(start[-6:], ["OnFpKey(%d,-1,-1)" % k for k in BUTTON_KEYS])
            board.ctl("rel 2 1 %d 0" % T0)
            self.assertEqual(panel.lines_until(), ["OnFpKey(8,2,%d)" % DAY_MS])
            self.assertEqual(panel.close(), 0)


if __name__ == "__main__":
    if boardsim.unavailable():
        testrun.skip(boardsim.unavailable())
    testrun.main()
