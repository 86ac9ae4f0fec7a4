#!/usr/bin/python3
"""LEDs, GPIO lines, microphone gain and the "set" commands of the real panelui
on the simulated board: the brightness writes with the board's time stamps,
the GPIO and spidev4.0 traffic, and the log lines of rejected commands."""

import os
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", "..")),
                                "tests", "support", "board"))
sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", "..")),
                                "tests", "support"))
sys.path.insert(0, HERE)
import boardsim  # noqa: E402
import testrun  # noqa: E402
from protocol_test import Panel  # noqa: E402

LEDS = ["pca963x:grn:c2", "pca963x:red:c2", "pca963x:grn:t2", "pca963x:red:t2",
        "pca963x:grn:t1", "pca963x:red:t1", "pca963x:grn:c1", "pca963x:red:c1"]
GPIOS = [("254", "low"), ("9", "low"), ("105", "high"), ("255", "high")]


def wait_until(what, fn, timeout=10):
    """fn()'s first true value, waiting for it."""
    deadline = time.monotonic() + timeout
    while True:
        v = fn()
        if v:
            return v
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


def after_mark(board, mark):
    log = board.log_lines()
    return log[log.index("mark " + mark):]


class Running(unittest.TestCase):
    """One panelui on a board per test; `send` runs lines and waits until they
    have been processed (the answer to an info probe)."""

    ARGS = ()
    # Timing tests run panelui and the board's file system SCHED_FIFO, so a
    # busy machine does not stretch the phases they measure.
    REALTIME = False

    def setUp(self):
        self.board = boardsim.Board().__enter__()
        if self.REALTIME:
            os.sched_setscheduler(self.board.fs_proc.pid, os.SCHED_FIFO, os.sched_param(10))
        self.panel = Panel(self.board, self.ARGS, prefix=["chrt", "-f", "10"] if self.REALTIME else [])
        self.panel.start()

    def tearDown(self):
        self.assertEqual(self.panel.close(), 0)
        self.board.__exit__(None, None, None)

    def send(self, *lines, mark=None):
        if mark:
            self.board.mark(mark)
        self.assertEqual(self.panel.lines_until("".join(l + "\n" for l in lines)
                                                + "g: info 4242\n"), [])

    def writes(self, mark, led=None):
        return [(t, n, v) for t, n, v in self.board.led_writes(after_mark(self.board, mark))
                if led is None or n == led]


class Leds(Running):
    REALTIME = True

    def test_start_up_switches_every_led_off(self):
        log = self.board.log_lines()
        self.assertEqual(sorted((n, v) for _, n, v in self.board.led_writes(log)),
                         sorted((n, "0") for n in LEDS))

    def test_steady_states_of_the_button_pairs(self):
        cases = [("a: set 9 1", [("pca963x:grn:t1", "82"), ("pca963x:red:t1", "0")]),
                 ("a: set 10 2", [("pca963x:grn:c1", "0"), ("pca963x:red:c1", "82")]),
                 ("a:set 11 1", [("pca963x:grn:t2", "82"), ("pca963x:red:t2", "0")]),
                 ("a: set 9 7", [("pca963x:grn:t1", "0"), ("pca963x:red:t1", "0")]),
                 ("a: set 010 1", []),
                 ("a: set 20 2", [(n, "82" if "red" in n else "0") for n in LEDS])]
        for i, (line, want) in enumerate(cases):
            with self.subTest(line=line):
                self.send(line, mark="c%d" % i)
                self.assertEqual([(n, v) for _, n, v in self.writes("c%d" % i)], want)

    def test_blinking_call_2_red_at_500_500_ms(self):
        self.send("a: set 0x0c 4", mark="blink")
        red = lambda: self.writes("blink", "pca963x:red:c2")  # noqa: E731
        writes = wait_until("six phases of the red LED", lambda: len(red()) >= 7 and red(), 10)
        self.send("a: set 12 0", mark="stop")
        values = [v for _, _, v in writes[:7]]
        self.assertEqual(values, ["0", "82", "0", "82", "0", "82", "0"])  # starts dark
        phases = [b[0] - a[0] for a, b in zip(writes, writes[1:7])]
        for p in phases:
            self.assertLess(abs(p - 0.5), 0.020, phases)
        # Only the red LED of Call_2 blinks; off stops it for good.
        self.assertEqual({n for _, n, _ in self.writes("blink")}, {"pca963x:red:c2", "pca963x:grn:c2"})
        time.sleep(0.6)  # a phase that must not come
        self.assertEqual([v for _, _, v in self.writes("stop")], ["0", "0"])

    def test_blink_times_and_every_blinking_led_in_step(self):
        self.send("a: set 202 200", "a: set 203 700", "a: set 203 99", "a: set 202 10001",
                  "a: set 20 3", mark="blink")
        green = [n for n in LEDS if "grn" in n]
        lit = lambda: [w for w in self.writes("blink") if w[1] in green]  # noqa: E731
        writes = wait_until("three phases", lambda: len(lit()) >= 16 and lit(), 10)
        self.send("a: set 20 0")
        # Each phase change writes the four green LEDs together, dark first.
        groups = [writes[i:i + 4] for i in range(0, 16, 4)]
        for g, value in zip(groups, ["0", "82", "0", "82"]):
            self.assertEqual(sorted(n for _, n, _ in g), sorted(green))
            self.assertEqual({v for _, _, v in g}, {value})
            self.assertLess(g[-1][0] - g[0][0], 0.010)
        phases = [b[0][0] - a[0][0] for a, b in zip(groups, groups[1:])]
        for p, want in zip(phases, [0.7, 0.2, 0.7]):
            self.assertLess(abs(p - want), 0.020, phases)

    def test_brightness_steps_and_levels(self):
        self.send("a: set 11 1", mark="steps")
        self.send("a: set 511 0", "a: set 511 10", "a: set 511 11", "a: set 561 200",
                  "a: set 561 255", "a: set 11 2", "a: set 520 1", "a: set 570 17",
                  "a: set 11 1")
        self.assertEqual([(n, v) for _, n, v in self.writes("steps")],
                         [("pca963x:grn:t2", "82"), ("pca963x:red:t2", "0"),
                          ("pca963x:grn:t2", "4"), ("pca963x:grn:t2", "254"),
                          ("pca963x:grn:t2", "200"),
                          ("pca963x:grn:t2", "0"), ("pca963x:red:t2", "200"),
                          ("pca963x:red:t2", "9"), ("pca963x:red:t2", "17"),
                          ("pca963x:grn:t2", "17"), ("pca963x:red:t2", "0")])


class GpioAndGain(Running):
    def test_gpio_lines_are_exported_driven_and_released(self):
        log = self.board.log_lines()
        want = []
        for n, d in GPIOS:
            want += ["gpio export %s" % n, "gpio %s direction %s" % (n, d)]
        self.assertEqual([l for l in log if l.startswith("gpio")], want)
        self.send("a: set 400 1", "a: set 401 5", "a: set 402 0", "a: set 404 1", mark="set")
        self.assertEqual([l for l in after_mark(self.board, "set") if l.startswith("gpio")],
                         ["gpio 254 value 1", "gpio 9 value 1", "gpio 105 value 0"])
        self.board.mark("end")
        self.assertEqual(self.panel.close(), 0)
        self.assertEqual([l for l in after_mark(self.board, "end") if l.startswith("gpio")],
                         ["gpio unexport %s" % n for n, _ in GPIOS])
        self.panel.close = lambda: 0

    def test_gain_words_on_spidev4_0(self):
        log = self.board.log_lines()
        i = log.index("spi 4.0 open")
        self.assertEqual(log[i + 1:i + 4], ["spi 4.0 mode 0", "spi 4.0 bits 16",
                                            "spi 4.0 speed 4000000"])
        self.send("a: set 204 15", "a: set 204 40", "a: set 204 99")
        words = [struct.unpack("=H", w)[0] for w in self.board.spi("4.0")]
        self.assertEqual(words, [0, 8, 18])

    def test_oled_out_of_reset_is_set_up_again(self):
        self.send("g: rect 0 10 10 20 20 white white", "g: flush 0")
        shown = self.board.oled().frames[-1]
        self.send("a: set 403 0", mark="reset")
        self.assertFalse(self.board.oled().on)
        self.send("a: set 403 1")
        oled = self.board.oled()
        self.assertTrue(oled.on)
        self.assertEqual(oled.frames[-1], shown)
        self.assertIn(0x52, oled.contrasts[-1:])  # the contrast in force, 82


class GpioLeftExported(unittest.TestCase):
    def test_line_left_exported_by_an_earlier_run_is_taken_over(self):
        with boardsim.Board() as board:
            board.run(["sh", "-c", "echo 9 > /sys/class/gpio/export"])
            board.mark("start")
            panel = Panel(board)
            panel.start()
            panel.lines_until("a: set 401 1\ng: info 4242\n")
            self.assertEqual(panel.close(), 0)
            gpio9 = [l for l in after_mark(board, "start") if l.startswith("gpio") and " 9" in l]
            self.assertEqual(gpio9, ["gpio export 9", "gpio unexport 9", "gpio export 9",
                                     "gpio 9 direction low", "gpio 9 value 1", "gpio unexport 9"])


class LogLines(Running):
    ARGS = ("-p",)

    def test_rejections_are_logged(self):
        cases = [
            ("a: set 404 1", r'^processSetCommand command "set" bad ID=404$'),
            ("a: set 010 1", r'^processSetCommand command "set" bad ID=8$'),
            ("a: set 9 7", r'^processSetCommand command "set" bad State=7$'),
            ("a: set 20 -1", r'^processSetCommand command "set" bad State=-1$'),
            ("a: set 201 11", r"^displaySetContrastStep Bad display contrast step 11, use 5\n?$"),
            ("a: set 299 4", r"^processSetCommand ID=299, bad value=4$"),
            ("a: set x 1", r'^processInput Bad ID, Cmd="a: set x 1"\n?$'),
            ("a: set 9", r'^processInput Bad State, Cmd="a: set 9"\n?$'),
            ("a: get 9 1", r'^processInput SubSyst=a:, UNKNOWN CMD="a: get 9 1"\n?$'),
        ]
        for line, pattern in cases:
            with self.subTest(line=line):
                self.send(line)
                self.board.wait_syslog(pattern, ident="panelui")

    def test_debug_level_3_logs_every_pair_at_once(self):
        self.send("a: set 299 3\na: set 9 1")
        self.board.wait_syslog(r"^processSetCommand Id=9,State=1\n?$", ident="panelui")
        self.send("a: set 299 0\na: set 404 1\na: set 9 0")
        msgs = self.board.syslog("panelui")
        self.assertNotIn('processSetCommand command "set" bad ID=404', msgs)
        self.assertFalse([m for m in msgs if m.startswith("processSetCommand Id=9,State=0")])


if __name__ == "__main__":
    if boardsim.unavailable():
        testrun.skip(boardsim.unavailable())
    testrun.main()
