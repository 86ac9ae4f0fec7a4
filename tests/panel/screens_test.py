#!/usr/bin/python3
"""Graphics lines on panelui's standard input, the OLED's frame on the simulated
board: each screen is compared pixel for pixel with golden/<name>.pbm (plain
PBM, one text row per pixel row). A mismatch writes the frame that was shown
to $BUILD_DIR/tests/golden-actual/<name>.pbm and prints both as text.
UPDATE_GOLDEN=1 rewrites the expected images."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support", "board"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import boardsim  # noqa: E402
import testrun  # noqa: E402
from protocol_test import Panel  # noqa: E402

FIX = os.path.join(os.path.abspath(SOURCE), "tests", "graphics", "fixtures")


def bmp(name):
    return os.path.join(FIX, "bmp", name)


BELL = os.path.join(FIX, "bell")  # bell.shp

SCREENS = {
    # Every drawing command; colours light the OLED when red, green or blue is set.
    "drawing": [
        "clear 0", "rect 0 0 0 96 64 white", "rect 0 4 4 20 10 white gray",
        "rect 0 28 4 10 10 red black", "rect 0 42 4 1 1 white", "rect 0 46 5 0 0 white",
        "rect 0 90 40 12 6 white", "line 0 4 20 91 20 white", "line 0 4 24 91 60 #001",
        "line 0 91 24 4 60 green", "line 0 48 24 48 24 white", "pixel 0 95 63 black",
        "pixel 0 60 8 white", "pixel 0 96 8 white", "color (0,0,1) faint",
        "rect 0 60 10 30 6 faint transparent", "flush 0",
    ],
    # Shapes and bitmaps of every depth and transparency mode.
    "images": [
        "clear 0", "shape 0 %s 2 2 white" % BELL, "shape 0 %s 14 2 #010" % BELL,
        "shape 0 %s 90 60 white" % BELL, "shape 0 %s -4 -3 white" % BELL,
        "bmp %s" % bmp("rgb24.bmp"), "bmpdraw 0 %s 30 4" % bmp("rgb24.bmp"),
        "bmp %s" % bmp("pal8.bmp"), "bmpdraw 0 %s 40 4" % bmp("pal8.bmp"),
        "bmp %s" % bmp("grey8.bmp"), "bmpdraw 0 %s 50 4" % bmp("grey8.bmp"),
        "bmpa %s" % bmp("argb32.bmp"), "bmpdraw 0 %s 60 4" % bmp("argb32.bmp"),
        "bmpt %s (0,255,0)" % bmp("pal8.bmp"), "bmpdraw 0 %s 40 20" % bmp("pal8.bmp"),
        "bmpdraw 0 %s 92 61" % bmp("rgb24.bmp"), "flush 0",
    ],
    # A composed screen: a title bar, a menu with icons, an off-screen display copied in.
    "menu": [
        "clear 0", "rect 0 0 0 96 12 white white", "shape 0 %s 2 2 black" % BELL,
        "rect 0 0 12 96 52 white", "line 0 1 25 95 25 white", "line 0 1 38 95 38 white",
        "shape 0 %s 4 15 white" % BELL, "shape 0 %s 4 28 white" % BELL,
        "rect 0 16 16 60 6 white", "rect 0 16 16 35 6 white white",
        "line 0 16 34 76 28 white", "vdisp 3 20 10", "clear 3 white",
        "rect 3 2 2 16 6 black black", "copy 0 3 70 44 0 0 20 10", "vdispd 3", "flush 0",
    ],
}


def pbm(img):
    return "P1\n%d %d\n" % (len(img[0]), len(img)) + "".join(
        "".join(str(v) for v in row) + "\n" for row in img)


def shown_screen(test, commands, answers=(), logged=()):
    """The last OLED frame after the graphics commands, run in the current
    directory; their output lines must be `answers`, nothing may reach
    standard error, and panelui must log a message matching each regular
    expression of `logged`."""
    with boardsim.Board() as board:
        panel = Panel(board)
        panel.start()
        test.assertEqual(panel.lines_until("".join("g: %s\n" % c for c in commands)
                                           + "g: info 4242\n"), list(answers))
        board.mark("shown")  # before shutdown clears the screen
        test.assertEqual(panel.close(), 0)
        test.assertEqual(panel.stderr, b"")
        for pattern in logged:
            board.wait_syslog(pattern, ident="panelui")
        log = board.log_lines()
        shown = board.oled(log[:log.index("mark shown")]).frames
        test.assertTrue(shown, "nothing reached the OLED")
    return shown[-1]


class Screens(unittest.TestCase):
    def check(self, name, commands):
        shown = [shown_screen(self, commands)]
        got = pbm(shown[-1])
        golden = os.path.join(HERE, "golden", name + ".pbm")
        if os.environ.get("UPDATE_GOLDEN"):
            with open(golden, "w") as f:
                f.write(got)
            return
        want = open(golden).read() if os.path.exists(golden) else ""
        if want == got:
            return
        out_dir = os.path.join(boardsim.build_dir(), "tests", "golden-actual")
        os.makedirs(out_dir, exist_ok=True)
        with open(os.path.join(out_dir, name + ".pbm"), "w") as f:
            f.write(got)
        self.fail("screen %s differs from %s\nshown (written to %s):\n%s" % (
            name, golden, out_dir, boardsim.image_text(shown[-1])))

    def test_drawing(self):
        self.check("drawing", SCREENS["drawing"])

    def test_images(self):
        self.check("images", SCREENS["images"])

    def test_menu(self):
        self.check("menu", SCREENS["menu"])


class FileNames(unittest.TestCase):
    def test_names_of_the_command_pipe_are_refused_and_its_lines_kept(self):
        # Reading /dev/stdin would take the controller's next lines away (or
        # wait for them); the loader accepts regular files only.
        with boardsim.Board() as board:
            panel = Panel(board)
            panel.start()
            self.assertEqual(
                panel.lines_until("g: bmp /dev/stdin\ng: bmpt /proc/self/fd/0 black\n"
                                  "g: shape 0 /dev/stdin 0 0 white\ng: info\ng: info 4242\n"),
                ["OnError(\"bmp, '/dev/stdin' could not be loaded\")",
                 "OnError(\"bmpt, '/proc/self/fd/0' could not be loaded\")",
                 "OnError(\"shape /dev/stdin not found\")",
                 "OnDisplayInfo1(1,96,64)"])
            self.assertEqual(panel.close(), 0)


if __name__ == "__main__":
    if boardsim.unavailable():
        testrun.skip(boardsim.unavailable())
    testrun.main()
