#!/usr/bin/python3
"""The front-panel test mode of the real panelui on the simulated board: the
screens it shows (compared with golden/testmode_*.png; the activity bar in the
top-left corner is checked on its own), the LED patterns on the sysfs LEDs,
the exit gesture, the graphics commands it issues, and its entry by "set" 200.
A mismatch writes the frame shown to $BUILD_DIR/tests/golden-actual/<name>.png;
UPDATE_GOLDEN=1 rewrites the expected images. Durations are counted in the
frames of the test screen, one per pass of at least 100 ms (-s 100); their
exact timing is pinned by testmode_passes_test."""

import os
import sys
import threading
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
from leds_test import LEDS, wait_until  # noqa: E402
from protocol_test import PANELUI, Panel  # noqa: E402
from text_test import from_png, to_png  # noqa: E402

LIT = [[1] * 96 for _ in range(64)]
BAR = (10, 5)  # the activity bar's largest size
STEPS = [4, 9, 20, 36, 57, 82, 109, 140, 175, 213, 254]
# Key codes of the board.
CALL_2, TALK_2, TALK_1 = 100, 101, 103


class Screens:
    """The OLED frames of a board's log, each with the LED levels in force when
    it was sent, as (frame, {LED name: level text}); fed the log as it grows,
    so waiting on a long run does not replay it again and again."""

    def __init__(self):
        self.oled = boardsim.Oled()
        self.levels = {n: "0" for n in LEDS}
        self.fed = 0
        self.shots = []  # (line index, frame, levels)

    def feed(self, lines):
        for i in range(self.fed, len(lines)):
            line = lines[i]
            if line.startswith("led ") and " brightness " in line:
                _, name, _, text = line.rsplit(" @", 1)[0].split(" ", 3)
                self.levels[name] = text
                continue
            before = len(self.oled.frames)
            self.oled.replay_line(line)
            if len(self.oled.frames) > before:
                self.shots.append((i, self.oled.frames[-1], dict(self.levels)))
        self.fed = len(lines)
        return self

    def since(self, index):
        return [(f, lv) for i, f, lv in self.shots if i >= index]


def screens(lines, since=0):
    """Each OLED frame sent from line `since` on, with its LED levels."""
    return Screens().feed(lines).since(since)


def lit_leds(levels):
    return {n for n, v in levels.items() if v != "0"}


def box_filled(img, box):
    """Whether a button box (x, y) of the test screen is drawn filled: its
    inside corner is lit."""
    x, y = box
    return img[y + 1][x + 1] == 1


T2_BOX, C2_BOX = (70, 10), (70, 30)


def masked(img):
    """The frame without the activity bar's corner."""
    return [[0 if (y < BAR[1] and x < BAR[0]) else v for x, v in enumerate(row)]
            for y, row in enumerate(img)]


def bar_width(img):
    """Width of the activity bar: a filled block of 5 rows in the corner."""
    w = sum(img[0][:BAR[0]])
    ok = all(img[y][:BAR[0]] == [1] * w + [0] * (BAR[0] - w) for y in range(BAR[1]))
    return w if ok else None


def golden_path(name):
    return os.path.join(HERE, "golden", name + ".png")


def golden(name, img):
    """Writes the golden image under UPDATE_GOLDEN; returns the expected image."""
    path = golden_path(name)
    if os.environ.get("UPDATE_GOLDEN"):
        to_png(img, path)
    return from_png(path)


class TestMode(unittest.TestCase):
    def check_golden(self, name, img):
        want = golden(name, img)
        if want != img:
            out = os.path.join(boardsim.build_dir(), "tests", "golden-actual")
            os.makedirs(out, exist_ok=True)
            to_png(img, os.path.join(out, name + ".png"))
            self.fail("screen %s differs from its golden image; shown:\n%s\nexpected:\n%s" % (
                name, boardsim.image_text(img), boardsim.image_text(want)))

    def frames_since(self, board, mark):
        if getattr(self, "screens_of", (None,))[0] is not board:
            self.screens_of = (board, Screens())
        log = board.log_lines()
        return self.screens_of[1].feed(log).since(log.index("mark " + mark))

    def wait_frame(self, board, mark, what, pred, timeout=15):
        """The first frame since the mark for which pred(frame, levels) holds."""
        def found():
            for f, lv in self.frames_since(board, mark):
                if pred(f, lv):
                    return f, lv
            return None
        return wait_until(what, found, timeout)

    def hold_for(self, board, mark, what, pred, passes):
        """Waits for the first frame since the mark for which pred(frame) holds,
        then for `passes` frames more (as many passes of the test screen)."""
        def enough():
            shots = [f for f, _ in self.frames_since(board, mark)]
            first = next((i for i, f in enumerate(shots) if pred(f)), None)
            return first is not None and len(shots) - first > passes
        wait_until(what, enough, 15)

    def attract(self, board, name):
        """Waits for lit, instructions, lit: the attract screen alternating
        (after the cleared screen of start-up)."""
        def phases():
            shots = [f for f, _ in self.frames_since(board, "start")]
            if LIT not in shots:
                return None
            seq = boardsim.distinct_frames(shots[shots.index(LIT):])
            return seq if len(seq) >= 3 else None
        seq = wait_until("three attract phases", phases, 15)
        self.assertEqual(seq[2], LIT)
        self.assertNotEqual(seq[1], LIT)
        self.check_golden(name, seq[1])
        return seq

    def test_with_t_attract_test_screen_patterns_and_exit(self):
        with boardsim.Board() as board:
            board.mark("start")
            proc = board.spawn([PANELUI, "-t", "-s", "100", "-g"], bufsize=0)
            seq = self.attract(board, "testmode_attract")
            self.check_golden("testmode_attract_lit", seq[0])
            # Nothing but the switch-off of start-up reaches the LEDs before activity.
            self.assertEqual({v for _, _, v in board.led_writes()}, {"0"})

            # Any activity: the test screen. Left turned 12 steps shows 2, Rear
            # one step back shows 9; Talk_1 held down is drawn filled.
            board.mark("keys")
            board.ctl("rel 1 12")
            board.ctl("rel 3 -1")
            board.ctl("key %d 1" % TALK_1)
            f, lv = self.wait_frame(board, "keys", "Talk_1 green lit by pattern 0",
                                    lambda f, lv: lit_leds(lv) == {"pca963x:grn:t1"}
                                    and masked(f) != masked(LIT))
            self.assertIsNotNone(bar_width(f))
            self.check_golden("testmode_screen", masked(f))

            # Pattern 0: one LED at a time, in index order, a step every 500 ms.
            lit_order = []
            for w in board.led_writes(board.log_lines()):
                if w[2] == "82" and (not lit_order or lit_order[-1] != w[1]):
                    lit_order.append(w[1])
            self.assertEqual(lit_order[:5], LEDS[:5])

            # Call_2 steps through the patterns: red ramp, green ramp, red
            # blinking, green blinking, one at a time again.
            names = ["red_ramp", "green_ramp", "red_blink", "green_blink", "one_at_a_time"]
            for name in names:
                board.mark(name)
                board.ctl("key %d 1" % CALL_2)
                board.ctl("key %d 0" % CALL_2)
                enough = 3 if name == "one_at_a_time" else 8
                wait_until(name + " under way", lambda: len(
                    [w for w in board.led_writes(self.log_since(board, name)) if w[2] != "0"])
                    >= enough, 15)
            self.check_patterns(board, names)
            # Call_2 released again: its box is an outline (inside dark).
            f, _ = self.wait_frame(board, "red_ramp", "the reds lit, Call_2 up",
                                   lambda f, lv: lit_leds(lv) == set(LEDS[1::2])
                                   and f[31][71] == 0)
            self.check_golden("testmode_red_ramp", masked(f))

            # Holding Talk_2 and Call_2: releasing after 1.5 s cancels, 3 s ends.
            board.ctl("key %d 0" % TALK_1)
            board.mark("both")
            board.ctl("key %d 1" % TALK_2)
            board.ctl("key %d 1" % CALL_2)
            self.hold_for(board, "both", "both held for 15 passes",
                          lambda f: box_filled(f, T2_BOX) and box_filled(f, C2_BOX), 15)
            board.mark("cancel")
            board.ctl("key %d 0" % TALK_2)
            self.hold_for(board, "cancel", "Talk_2 up for 15 passes",
                          lambda f: not box_filled(f, T2_BOX) and box_filled(f, C2_BOX), 15)
            self.assertIsNone(proc.poll(), "the test ended though the gesture was cancelled")
            board.mark("exit")
            board.ctl("key %d 1" % TALK_2)
            pressed = time.monotonic()
            self.assertEqual(proc.wait(10), 0)
            held = time.monotonic() - pressed
            self.assertGreaterEqual(held, 2.9)
            self.assertLess(held, 4.0)
            self.assertEqual(proc.stdout.read(), b"")  # nothing written while testing
            after = self.frames_since(board, "exit")
            self.check_golden("testmode_exit", after[-1][0])
            self.assertEqual(lit_leds(after[-1][1]), set())
            # Call_2's box, outlined and filled: the outline and its label
            # name an empty background.
            copied = open(board.tmp_path("beltpack_GfxCommands.txt")).read().splitlines()
            box = {l for l in copied if l.startswith(("g:rect 0 70 30 ", "g:text 0 72 32 "))}
            self.assertEqual(box, {"g:rect 0 70 30 15 11 white ", "g:text 0 72 32 'C2' white ",
                                   "g:rect 0 70 30 15 11 white white",
                                   "g:text 0 72 32 'C2' black white"})

    def log_since(self, board, mark):
        log = board.log_lines()
        return log[log.index("mark " + mark):]

    def check_patterns(self, board, names):
        """What each pattern wrote, from its first own write on (a step of the
        pattern before may still come after the key press was scripted)."""
        log = board.log_lines()
        marks = [log.index("mark " + n) for n in names] + [len(log)]
        for name, a, b in zip(names, marks, marks[1:]):
            with self.subTest(pattern=name):
                on = [(n, v) for _, n, v in board.led_writes(log[a:b]) if v != "0"]
                if name == "one_at_a_time":
                    idx = [LEDS.index(n) for n, _ in on[-3:]]
                    self.assertEqual(idx, [(idx[0] + k) % 8 for k in range(3)], on)
                    continue
                colour = "red" if name.startswith("red") else "grn"
                first = next(i for i, (n, _) in enumerate(on) if colour in n)
                on = on[first:]
                self.assertTrue(all(colour in n for n, _ in on), on)
                one = [int(v) for n, v in on if n == on[0][0]]
                if name.endswith("_ramp"):
                    self.assertEqual(one, STEPS[5:5 + len(one)])  # 82, 109, 140, ...
                    # The display contrast ramps with the LEDs.
                    contrast = boardsim.Oled.replay(log[a:b]).contrasts
                    self.assertTrue(set(one[1:]) <= set(contrast), (one, contrast))
                else:
                    self.assertEqual(set(one), {82})  # blinking at the on level
                    writes = [v for _, n, v in board.led_writes(log[a:b]) if n == on[0][0]]
                    self.assertIn("0", writes[writes.index("82"):])  # dark again after lit

    def test_entered_by_set_200_has_no_exit_and_drains_input(self):
        with boardsim.Board() as board:
            panel = Panel(board, ["-s", "100"])
            panel.start()
            board.mark("start")
            # Lines after the switch in the same read are still processed.
            panel.send("a: set 200 0\ng: info 5\n")
            self.assertEqual(panel.line(), "OnDisplayInfo2(5,0,0)")
            self.attract(board, "testmode_attract_noexit")
            # The controller may go on writing: the input is read and dropped.
            done = threading.Event()

            def flood():
                panel.send(b"g: info\n" * 200000)  # 1.6 MB, far beyond a pipe's buffer
                done.set()
            threading.Thread(target=flood, daemon=True).start()
            self.assertTrue(done.wait(20), "the controller blocked on a full pipe")
            self.assertEqual(panel.line(timeout=0.5), None)  # and nothing answered
            # The gesture does nothing here.
            board.mark("both")
            board.ctl("key %d 1" % TALK_2)
            board.ctl("key %d 1" % CALL_2)
            self.hold_for(board, "both", "both held for 35 passes",
                          lambda f: box_filled(f, T2_BOX) and box_filled(f, C2_BOX), 35)
            self.assertIsNone(panel.proc.poll())
            panel.proc.kill()
            panel.proc.wait()

    def test_zero_interval_keeps_running(self):
        with boardsim.Board() as board:
            board.mark("start")
            proc = board.spawn([PANELUI, "-t", "-s", "0"], bufsize=0)
            wait_until("the attract screen", lambda: self.frames_since(board, "start"), 10)
            board.mark("keys")
            board.ctl("key %d 1" % TALK_1)
            self.wait_frame(board, "keys", "the test screen",
                            lambda f, lv: bar_width(f) is not None and f != LIT)
            board.ctl("key %d 1\nkey %d 1" % (TALK_2, CALL_2))
            self.assertEqual(proc.wait(15), 0)


if __name__ == "__main__":
    if boardsim.unavailable():
        testrun.skip(boardsim.unavailable())
    testrun.main()
