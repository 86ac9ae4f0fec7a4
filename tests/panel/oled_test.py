#!/usr/bin/python3
"""The OLED driver and the page-frame packing against the board stand-in's
model of the controller: byte-exact transfers, and the picture that results."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "board"))
sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support"))
import boardsim  # noqa: E402
import testrun  # noqa: E402

PROBE = os.path.join(boardsim.build_dir(), "tests", "panel_oled_probe")
SETUP = bytes.fromhex("ae001240817fa1a4a6a83fad8ab0c0d300d5f0d9f1da12db34af")


def probe(board, *steps):
    r = board.run([PROBE] + [str(s) for s in steps])
    testrun.check(r.returncode == 0, r.stderr)
    return r.stdout.decode()


class Driver(unittest.TestCase):
    def test_frame_is_sent_page_by_page(self):
        for disptype, cols in ((0, b"\x00\x12"), (1, b"\x0c\x11")):
            with self.subTest(disptype=disptype), boardsim.Board(disptype=disptype) as board:
                probe(board, "type", disptype, "frame")
                cmds, data = board.spi("3.0"), board.spi("3.1")
                self.assertEqual(cmds, [bytes([0xB0 + p]) + cols for p in range(8)])
                self.assertEqual(data, [bytes((96 * p + j) & 0xFF for j in range(96))
                                        for p in range(8)])

    def test_contrast_is_the_low_byte_and_survives_the_set_up(self):
        with boardsim.Board() as board:
            self.assertEqual(probe(board, "dim", 300, "init", "dim", 4), "init 0\n")
            self.assertEqual(board.spi("3.0"), [b"\x81\x2c", SETUP, b"\x81\x2c", b"\x81\x04"])

    def test_init_reports_a_missing_command_channel(self):
        with boardsim.Board(absent=["spidev3.0"]) as board:
            self.assertEqual(probe(board, "init"), "init -1\n")
        with boardsim.Board() as board:
            board.ctl("fail spidev3.0")
            self.assertEqual(probe(board, "init"), "init -1\n")


class Picture(unittest.TestCase):
    def test_pixels_show_where_they_were_drawn(self):
        # Packing, driver and the controller's addressing together: the stand-in
        # rebuilds the screen from the transfers as the panel would show it.
        points = [(0, 0), (95, 63), (95, 0), (0, 63), (10, 13), (47, 31), (48, 32), (3, 60)]
        lit_points = ",".join("%d,%d" % p for p in points)
        for disptype in (0, 1):
            with self.subTest(disptype=disptype), boardsim.Board(disptype=disptype) as board:
                probe(board, "type", disptype, "draw", lit_points, "draw", "5,5")
                oled = board.oled()
                self.assertEqual(len(oled.frames), 2)
                lit = {(x, y) for y, row in enumerate(oled.frames[0]) for x, v in enumerate(row)
                       if v}
                self.assertEqual(lit, set(points))
                lit = {(x, y) for y, row in enumerate(oled.frames[1]) for x, v in enumerate(row)
                       if v}
                self.assertEqual(lit, {(5, 5)})
                cmds = board.spi("3.0")
                self.assertEqual(cmds[0], SETUP)  # the first frame sets the controller up
                self.assertEqual(cmds.count(SETUP), 1)


if __name__ == "__main__":
    if boardsim.unavailable():
        testrun.skip(boardsim.unavailable())
    testrun.main()
