#!/usr/bin/python3
"""panelui's pipe protocol, run as the real program on the simulated board:
the controller's side of the pipes, and what reaches the OLED over SPI."""

import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "board"))
sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support"))
import boardsim  # noqa: E402
import testrun  # noqa: E402

PANELUI = os.path.join(boardsim.build_dir(), "bin", "panelui")

SETUP = bytes.fromhex("ae001240817fa1a4a6a83fad8ab0c0d300d5f0d9f1da12db34af")
BUTTON_KEYS = [4, 3, 5, 1, 2, 99]


class Panel:
    """panelui on a board, with the controller's ends of its pipes."""

    def __init__(self, board, args=(), prefix=(), **spawn):
        self.board = board
        self.proc = board.spawn(list(prefix) + [PANELUI] + list(args), bufsize=0, **spawn)
        self.pending = b""

    def send(self, data):
        self.proc.stdin.write(data.encode() if isinstance(data, str) else data)

    def send_read(self, data, timeout=10):
        """Sends data and waits until panelui has read all of it from the pipe,
        so what is sent next arrives in a read of its own."""
        self.send(data)
        deadline = time.monotonic() + timeout
        while struct.unpack("i", fcntl.ioctl(self.proc.stdin, termios.FIONREAD, b"\0" * 4))[0]:
            if time.monotonic() > deadline:
                raise AssertionError("panelui did not read %r" % data)
            time.sleep(0.001)

    def line(self, timeout=10):
        """The next output line, or None when none comes within the timeout."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def lines_until(self, probe="g: info 4242\n", timeout=10):
        """Every line up to the answer to a probe command (which is dropped)."""
        self.send(probe)
        out = []
        while True:
            line = self.line(timeout)
            if line is None:
                raise AssertionError("no answer to the probe; got %r" % out)
            if line == "OnDisplayInfo2(4242,0,0)":
                return out
            out.append(line)

    def start(self):
        """The start-up lines, up to and including the initial key states."""
        out = []
        while len(out) < 1 or not out[-1].startswith("OnFpKey(99,"):
            line = self.line()
            if line is None:
                raise AssertionError("start-up incomplete: %r" % out)
            out.append(line)
        return out

    def close(self, timeout=10):
        """Closes standard input (end of input) and returns the exit status."""
        self.proc.stdin.close()
        self.pending += self.proc.stdout.read()
        self.stderr = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.wait(timeout)


def frames(board):
    """Each full-screen write as (command transfers, data transfers) per page."""
    out, page = [], []
    cmds = []
    for line in board.log_lines():
        p = line.split()
        if p[:1] != ["spi"] or p[2] != "tx":
            continue
        data = bytes.fromhex(p[3])
        if p[1] == "3.0" and len(data) == 3 and 0xB0 <= data[0] <= 0xB7:
            cmds.append(data)
        elif p[1] == "3.1":
            page.append(data)
            if len(page) == 8:
                out.append((cmds[-8:], page))
                page = []
    return out


def distinct(screens):
    """The screens without immediate repeats."""
    return [s for i, s in enumerate(screens) if i == 0 or s != screens[i - 1]]


def blank_frame_ok(test, frame, column_bytes=(0x00, 0x12)):
    cmds, pages = frame
    test.assertEqual(cmds, [bytes([0xB0 + p, *column_bytes]) for p in range(8)])
    test.assertEqual(pages, [bytes(96)] * 8)


class StartUpAndShutdown(unittest.TestCase):
    def test_start_lines_then_end_of_input_clears_and_exits_0(self):
        with boardsim.Board() as board:
            panel = Panel(board)
            start = panel.start()
            self.assertIn('OnFpId("beltpack",1,96,64)', start)
            first = start.index('OnFpId("beltpack",1,96,64)')
            self.assertEqual(start[first + 1:],
                             ["OnFpKey(%d,-1,-1)" % k for k in BUTTON_KEYS])
            board.mark("running")
            self.assertEqual(panel.close(), 0)
            # The file system hears of a descriptor closed at exit only after
            # the process is reaped: wait for the last close.
            deadline = time.monotonic() + 10
            while "spi 3.0 close" not in board.log_lines() and time.monotonic() < deadline:
                time.sleep(0.01)
            log = board.log_lines()
            after = log[log.index("mark running"):]
            # Shutdown: the boot environment is read again and the default
            # contrast (82) set; the channels are closed at exit.
            self.assertTrue(any(l.startswith("fw_printenv -n disptype") for l in after))
            self.assertIn("spi 3.0 tx 8152", after)
            self.assertEqual([l for l in after if " tx " in l][-1], "spi 3.0 tx 8152")
            self.assertIn("spi 3.0 close", after)
            self.assertTrue(all(f == [[0] * 96 for _ in range(64)] for f in board.oled().frames))

    def test_first_frame_sets_up_the_controller_then_contrast(self):
        with boardsim.Board() as board:
            panel = Panel(board)
            panel.start()
            panel.lines_until("g: flush 0 1\ng: info 4242\n")
            self.assertEqual(panel.close(), 0)
            log = board.log_lines()
            # Every channel is configured as SPI mode 0, 8 bits, 2.5 MHz.
            for dev in ("3.0", "3.1"):
                i = log.index("spi %s open" % dev)
                self.assertEqual(log[i + 1:i + 4], ["spi %s mode 0" % dev, "spi %s bits 8" % dev,
                                                    "spi %s speed 2500000" % dev])
            cmds = board.spi("3.0")
            self.assertIn(SETUP, cmds)
            # The contrast of start-up (step 5 = 82) holds over the set-up
            # sequence's own 0x7F: it follows the sequence.
            self.assertEqual([c for c in cmds[cmds.index(SETUP) + 1:] if c[0] == 0x81][0],
                             b"\x81\x52")
            fr = frames(board)
            self.assertGreaterEqual(len(fr), 1)
            for f in fr:
                blank_frame_ok(self, f)
            self.assertEqual(board.oled().frames[-1], [[0] * 96 for _ in range(64)])

    def test_panel_variant_from_the_boot_environment(self):
        cases = [("1", (0x0C, 0x11)), ("0", (0x00, 0x12)), ("2", (0x00, 0x12)),
                 ("1x", (0x00, 0x12)), (None, (0x00, 0x12))]
        for disptype, cols in cases:
            with self.subTest(disptype=disptype), boardsim.Board(disptype=disptype) as board:
                panel = Panel(board)
                panel.start()
                panel.lines_until("g: flush 0 1\ng: info 4242\n")
                self.assertEqual(panel.close(), 0)
                blank_frame_ok(self, frames(board)[0], cols)
                calls = [l for l in board.log_lines() if l.startswith("fw_printenv")]
                self.assertTrue(calls)
                for call in calls:
                    self.assertTrue(call.startswith("fw_printenv -n disptype fds=["), call)
                    # No device descriptor reaches the tool.
                    self.assertNotRegex(call, r"spidev|/dev/input|/sys/", call)

    def test_closed_standard_descriptors_are_not_taken_by_devices(self):
        with boardsim.Board() as board:
            r = board.run(["sh", "-c", 'exec "$0" 0<&- 2>&-', PANELUI], timeout=30)
            self.assertEqual(r.returncode, 0)
            self.assertIn(b'OnFpId("beltpack",1,96,64)', r.stdout)


class Lines(unittest.TestCase):
    def setUp(self):
        self.board = boardsim.Board().__enter__()
        self.panel = Panel(self.board)
        self.panel.start()

    def tearDown(self):
        self.panel.close()
        self.board.__exit__(None, None, None)

    def test_answers_of_graphics_lines(self):
        cases = [
            ("g: info", ["OnDisplayInfo1(1,96,64)"]),
            ("g:info 0", ["OnDisplayInfo2(0,96,64)"]),
            ("g:\tinfo 5", ["OnDisplayInfo2(5,0,0)"]),
            ("g: Clear 0", ["OnError(\"command 'Clear' was not recognized, ignored\")"]),
            ("g: vdisp 1 0 10", ['OnError("display 1, bad size")']),
            ("g: copy 0 9", ['OnError("display not found")']),
            ("g: quit", []),
            ("g:", []),
            ("", []),
            ("x: info", []),
            ("g:  info", ["OnDisplayInfo1(1,96,64)"]),
            ("a: set 999 1", []),
            ("a:SET 9 1", []),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(self.panel.lines_until(line + "\ng: info 4242\n"), want)

    def test_drawing_reaches_the_oled_byte_exact(self):
        self.assertEqual(self.panel.lines_until("g: clear 0 white\ng: info 4242\n"), [])
        cases = [
            ("g: flush 0", {p: b"\xff" * 96 for p in range(8)}),
            ("g: clear 0\ng: pixel 0 0 0 white\ng: pixel 0 95 63 white\n"
             "g: pixel 0 10 13 #000001\ng: flush 0",
             {0: bytes(95) + b"\x01", 1: bytes(85) + b"\x20" + bytes(10),
              7: b"\x80" + bytes(95)}),
        ]
        for lines, pages in cases:
            with self.subTest(lines=lines):
                before = len(frames(self.board))
                self.assertEqual(self.panel.lines_until(lines + "\ng: info 4242\n"), [])
                fr = frames(self.board)
                self.assertEqual(len(fr), before + 1)
                cmds, data = fr[-1]
                self.assertEqual(cmds, [bytes([0xB0 + p, 0x00, 0x12]) for p in range(8)])
                self.assertEqual(data, [pages.get(p, bytes(96)) for p in range(8)])

    def test_lines_split_across_reads_and_many_in_one(self):
        self.panel.send_read("g: in")
        self.panel.send_read("fo 0\ng: info\ng: in")
        self.panel.send("fo 7\n")
        self.assertEqual(self.panel.lines_until(),
                         ["OnDisplayInfo2(0,96,64)", "OnDisplayInfo1(1,96,64)",
                          "OnDisplayInfo2(7,0,0)"])

    def test_overlong_line_is_dropped_with_its_tail(self):
        # 1536 bytes and a line feed: kept.
        line = "g: info 7".ljust(1536) + "\n"
        self.assertEqual(self.panel.lines_until(line + "g: info 4242\n"),
                         ["OnDisplayInfo2(7,0,0)"])
        # A line that fills the buffer without its end: dropped, and what
        # arrives of it later must not run as a command.
        long_head = "g: " + "x" * (2048 - 3)
        self.panel.send_read(long_head + "g: info 5")
        self.panel.send(" and more\n")
        self.assertEqual(self.panel.lines_until("g: info 6\ng: info 4242\n"),
                         ["OnDisplayInfo2(6,0,0)"])

    def test_application_lines_reach_the_display_contrast(self):
        # a: lines are read with strtoul base 0; only "set " right after the
        # prefix (and one optional blank) is a command.
        cases = [("a: set 201 0", b"\x81\x04"), ("a:set 201 0x0a", b"\x81\xfe"),
                 ("a: set 201 010", b"\x81\xaf"), ("a:\tset 201 11", b"\x81\x52"),
                 ("a:  set 201 0", None), ("a:SET 201 0", None), ("a: set 201", None),
                 ("a: set x 1", None),
                 # Numbers are 32 bits wide, as on the target: beyond is a range
                 # error, not a value cut to its low bits (4294967497 is no 201).
                 ("a: set 4294967497 1", None), ("a: set 201 4294967299", None),
                 ("a: set 201 -1", b"\x81\x52")]
        for line, want in cases:
            with self.subTest(line=line):
                before = len(self.board.spi("3.0"))
                self.panel.lines_until(line + "\ng: info 4242\n")
                sent = self.board.spi("3.0")[before:]
                self.assertEqual(sent, [want] if want else [])


class CopyFile(unittest.TestCase):
    SESSION = ["g: vdisp 1 200 100", "g: copy 0 1", "g: flush 0 1", "g: quit",
               "g: Clear 0", "g: info", "a: set 201 3", "g: flush 0"]

    def test_copy_file_replays_to_the_same_screen(self):
        with boardsim.Board() as board:
            panel = Panel(board, ["-g"])
            panel.start()
            panel.lines_until("\n".join(self.SESSION) + "\ng: info 4242\n")
            self.assertEqual(panel.close(), 0)
            copy = open(board.tmp_path("beltpack_GfxCommands.txt")).read()
            st = os.stat(board.tmp_path("beltpack_GfxCommands.txt"))
            self.assertEqual(st.st_mode & 0o777, 0o644)
            first_screens = board.oled().frames
        lines = copy.splitlines()
        # Accepted commands in order, panelui's own included; quit is not copied,
        # commands answered with OnError are.
        self.assertEqual(lines[:2], ["g:clear 0", "g:flush 0"])
        self.assertIn("g:Clear 0", lines)
        self.assertNotIn("g:quit", lines)
        self.assertEqual([l for l in lines if "vdisp" in l or "copy" in l],
                         ["g:vdisp 1 200 100", "g:copy 0 1"])
        self.assertTrue(all(l.startswith("g:") for l in lines))
        with boardsim.Board() as board:
            r = board.run([PANELUI], input=copy.encode())
            self.assertEqual(r.returncode, 0)
            self.assertEqual(board.oled().frames[-1], first_screens[-1])
            # The replay runs panelui's own start-up and shutdown commands once
            # more, so screens may repeat; the same screens follow each other.
            self.assertEqual(distinct(board.oled().frames), distinct(first_screens))

    def test_planted_link_is_not_followed(self):
        with boardsim.Board() as board:
            victim = board.tmp_path("victim")
            with open(victim, "w") as f:
                f.write("keep\n")
            os.symlink(victim, board.tmp_path("beltpack_GfxCommands.txt"))
            panel = Panel(board, ["-g"])
            panel.start()
            self.assertEqual(panel.lines_until("g: info\ng: info 4242\n"),
                             ["OnDisplayInfo1(1,96,64)"])
            self.assertEqual(panel.close(), 0)
            self.assertEqual(open(victim).read(), "keep\n")
            self.assertTrue(os.path.islink(board.tmp_path("beltpack_GfxCommands.txt")))


class ControllerFileNames(unittest.TestCase):
    """File names in graphics lines come from the controller: whatever they
    name, panelui opens regular files only and keeps answering."""

    def test_names_of_devices_open_no_device(self):
        # The board's watchdog is a character device (opening it on the board
        # starts it); the board records its opens.
        up = "../" * 20  # from any working directory to /
        cases = [
            ("ufont %sdev/watchdog" % up, []),  # ten sizes, none loaded, nothing said
            ("bmp /dev/watchdog", ["OnError(\"bmp, '/dev/watchdog' could not be loaded\")"]),
            ("bmpa %sdev/watchdog" % up,
             ["OnError(\"bmpa, '%sdev/watchdog' could not be loaded\")" % up]),
            ("bmpt /dev/watchdog black",
             ["OnError(\"bmpt, '/dev/watchdog' could not be loaded\")"]),
            # A NUL would cut the suffix off: the names are refused.
            ("font 0 '%sdev/watchdog\\x00'" % up, ['OnError("expected string fname!")']),
            ("shape 0 '/dev/watchdog\\x00'", ['OnError("expected string name!")']),
        ]
        with boardsim.Board() as board:
            if not board.has_watchdog():
                self.skipTest("no character devices can be made here")
            work = os.path.join(board.dir, "work")
            os.makedirs(os.path.join(work, "font"))  # TrueType names start in font/
            panel = Panel(board, cwd=work)
            panel.start()
            for line, want in cases:
                with self.subTest(line=line):
                    self.assertEqual(panel.lines_until("g: " + line + "\ng: info 4242\n"), want)
                    self.assertEqual(board.chardev_opens(), [])
            self.assertEqual(panel.close(), 0)

    def test_failed_ufont_lines_never_block_on_standard_error(self):
        # Standard error is a pipe nobody reads (as a controller may leave
        # it): 400 failed ufont lines, ten failed sizes each, must not fill it.
        with boardsim.Board() as board:
            panel = Panel(board)
            panel.start()
            self.assertEqual(panel.lines_until("g: ufont Missing\n" * 400 + "g: info 4242\n"),
                             [])
            board.wait_syslog(r"^Fnt_LoadFont img: unable to load font font/Missing error: 1$",
                              ident="panelui")
            self.assertEqual(panel.close(), 0)
            self.assertEqual(panel.stderr, b"")


class LateDisplay(unittest.TestCase):
    def test_display_that_appears_late_is_still_set_up(self):
        with boardsim.Board(absent=["spidev3.0"]) as board:
            panel = Panel(board)
            panel.start()
            panel.lines_until("g: flush 0 1\ng: info 4242\n")
            self.assertEqual(board.spi("3.0"), [])
            board.ctl("plug spidev3.0")
            panel.lines_until("g: flush 0 1\ng: info 4242\n")
            cmds = board.spi("3.0")
            self.assertEqual(cmds[:2], [SETUP, b"\x81\x52"])
            self.assertEqual(len(frames(board)), 1)
            self.assertEqual(panel.close(), 0)

    def test_missing_data_channel_is_tried_on_every_frame(self):
        with boardsim.Board(absent=["spidev3.1"]) as board:
            panel = Panel(board)
            panel.start()
            panel.lines_until("g: flush 0 1\ng: flush 0 1\ng: info 4242\n")
            self.assertEqual(board.spi("3.1"), [])
            self.assertEqual(board.spi("3.0").count(SETUP), 1)
            board.ctl("plug spidev3.1")
            panel.lines_until("g: flush 0 1\ng: info 4242\n")
            self.assertEqual(len(frames(board)), 1)
            self.assertEqual(board.spi("3.0").count(SETUP), 1)
            self.assertEqual(panel.close(), 0)

    def test_failed_transfer_ends_the_frame_and_reopens(self):
        with boardsim.Board() as board:
            panel = Panel(board)
            panel.start()
            panel.lines_until("g: flush 0 1\ng: info 4242\n")
            good = len(frames(board))
            board.ctl("fail spidev3.1")
            board.mark("failing")
            panel.lines_until("g: flush 0 1\ng: info 4242\n")
            board.ctl("ok spidev3.1")
            panel.lines_until("g: flush 0 1\ng: info 4242\n")
            self.assertEqual(len(frames(board)), good + 1)
            self.assertEqual(panel.close(), 0)
            log = board.log_lines()
            after = log[log.index("mark failing"):]
            # The failing frame stops after its first page address; the data
            # channel is closed and opened again for the next frame.
            self.assertEqual([l for l in after if l.startswith("spi 3.")][:3],
                             ["spi 3.0 tx b00012", "spi 3.1 close", "spi 3.1 open"])


class Options(unittest.TestCase):
    USAGE = re.compile(
        r"Intercom Kestrel Beltpack UI Interface Application\.\n"
        r"Build: [A-Z][a-z]{2} [ 0-9]\d \d{4}\n\n"
        r"Compiled for IMX6 I/O devices\.\n"
        r"Interface to OLED display, discrete LEDs, buttons, rotary encoders\.\n"
        r"STDIN sent to output device \(display, discrete LEDs, GPOs\)\.\n"
        r"Input device activity \(button, rotary encoder, GPIs\) sent to STDOUT\.\n"
        r"Front panel OLED screen size: 96W x 64H pixels\.\n\n"
        r"Usage: (\S+) \[options\]\n\n"
        r"  options:\n"
        r"  -h       View this help text\.\n"
        r"  -t       Front Panel Test mode\. Show button \+ rotary encoder \+ LED\n"
        r"           activity on OLED display\.\n"
        r"  -s ms    Test Mode scan rate interval in msec \(default=25\)\n"
        r"  -p       Print debug info to syslog, appname = \"panelui\"\.\n"
        r"  -g       Copy graphics commands to a file in /tmp\.\n\n\Z")

    def test_usage_and_its_exit_status(self):
        cases = [(["-h"], 1), (["-s", "12a"], 1), (["-s"], 1), (["-p", "-s", "-5"], 1),
                 (["-s", "99999999999"], 1), (["-s", "40", "-h"], 1)]
        for args, status in cases:
            with self.subTest(args=args):
                r = subprocess.run([PANELUI] + args, capture_output=True, timeout=10,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stdout, b"")
                m = self.USAGE.match(r.stderr.decode())
                self.assertIsNotNone(m, r.stderr.decode())
                self.assertEqual(m.group(1), PANELUI)

    def test_accepted_options_run_the_protocol(self):
        for args in (["-s", "40"], ["-s", ""], ["-x", "-p"]):
            with self.subTest(args=args), boardsim.Board() as board:
                r = board.run([PANELUI] + args, input=b"g: info\n")
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, b"")
                self.assertIn(b"OnDisplayInfo1(1,96,64)\n", r.stdout)


if __name__ == "__main__":
    if boardsim.unavailable():
        testrun.skip(boardsim.unavailable())
    testrun.main()
