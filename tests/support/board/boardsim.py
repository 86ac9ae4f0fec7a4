"""The simulated panel board for tests and demos.

    with Board(disptype=0, keys_down=[105]) as board:
        proc = board.spawn([panelui])          # runs on the board, stdin/stdout are pipes
        board.ctl("key 103 1")                 # press Talk_1
        frames = board.oled().frames           # what the OLED showed, frame by frame

A Board starts boardfs (the FUSE file system with the panel's devices) in a
fresh folder and runs programs through board-ns in a private mount namespace,
so they open /dev/spidev3.0, /dev/input/event4, /sys/class/leds/... as on the
board. Everything the program does to the devices is in board.log_lines().
Needs root (the mount namespace) and /dev/fuse.

The FUSE files are regular files to stat(); the board's watchdog,
/dev/watchdog, is a real character device (the null device's numbers), whose
opens board.chardev_opens() reports.
"""

import ctypes
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

WIDTH, HEIGHT = 96, 64


def unavailable():
    """Why no board can be set up here, or None when it can."""
    if os.geteuid() != 0:
        return "the board's mount namespace needs root"
    if not os.path.exists("/dev/fuse"):
        return "the board's file system needs /dev/fuse"
    return None


def build_dir():
    return os.environ.get("BUILD_DIR") or os.path.join(HERE, "..", "..", "..", "build")


class Board:
    def __init__(self, disptype=0, keys_down=(), absent=(), env_extra=None, keep=None):
        self.disptype = disptype
        self.keys_down = list(keys_down)
        self.absent = list(absent)
        self.env_extra = env_extra
        self.keep = keep
        self.dir = None
        self.fs_proc = None
        self.procs = []
        self.syslog_sock = None
        self.syslog_msgs = []
        self.syslog_cond = threading.Condition()
        self.inotify_fd = -1
        self.opens = []

    # -- set-up and tear-down -------------------------------------------------
    def __enter__(self):
        if self.keep:
            self.dir = os.path.abspath(self.keep)
            shutil.rmtree(self.dir, ignore_errors=True)
            os.makedirs(self.dir)
        else:
            # Not under /tmp: board-ns puts the board's own tmp/ there.
            self.dir = tempfile.mkdtemp(prefix="board-", dir="/var/tmp")
        os.makedirs(os.path.join(self.dir, "fs"))
        os.makedirs(os.path.join(self.dir, "bin"))
        os.makedirs(os.path.join(self.dir, "tmp"))
        os.chmod(os.path.join(self.dir, "tmp"), 0o1777)
        shutil.copy(os.path.join(HERE, "fw_printenv"), os.path.join(self.dir, "bin"))
        with open(os.path.join(self.dir, "fw_env"), "w") as f:
            if self.disptype is not None:
                f.write("disptype=%s\n" % self.disptype)
            for k, v in (self.env_extra or {}).items():
                f.write("%s=%s\n" % (k, v))
        self.log_path = os.path.join(self.dir, "log")
        open(self.log_path, "w").close()
        self._start_syslog()
        self._make_watchdog()
        boardfs = os.path.join(build_dir(), "bin", "boardfs")
        self.fs_proc = subprocess.Popen(
            [boardfs, os.path.join(self.dir, "fs"), self.log_path],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(self.dir, "fs", "ctl")):
            if self.fs_proc.poll() is not None or time.monotonic() > deadline:
                err = self.fs_proc.stderr.read().decode(errors="replace")
                raise RuntimeError("boardfs did not come up: " + err)
            time.sleep(0.02)
        script = ["keystate %d 1" % k for k in self.keys_down]
        script += ["unplug %s" % n for n in self.absent]
        if script:
            self.ctl("\n".join(script))
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
            for f in (p.stdin, p.stdout, p.stderr):
                if f:
                    f.close()
        subprocess.run(["fusermount3", "-u", os.path.join(self.dir, "fs")],
                       stderr=subprocess.DEVNULL)
        if self.fs_proc:
            try:
                self.fs_proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.fs_proc.kill()
                self.fs_proc.wait()
            self.fs_proc.stderr.close()
        if self.inotify_fd >= 0:
            os.close(self.inotify_fd)
        if self.syslog_sock:
            self.syslog_stop = True
            self.syslog_thread.join(5)
            self.syslog_sock.close()
        if not self.keep:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    # -- syslog ----------------------------------------------------------------
    # board-ns binds DIR/syslog.sock onto /dev/log: what the board's programs
    # log is collected here as (identity, message).
    SYSLOG_LINE = re.compile(r"<\d+>\w{3} [ \d]\d \d\d:\d\d:\d\d ([^:\[]+)(?:\[\d+\])?: (.*)$", re.S)

    def _start_syslog(self):
        path = os.path.join(self.dir, "syslog.sock")
        self.syslog_sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.syslog_sock.bind(path)
        self.syslog_sock.settimeout(0.05)  # so the collector sees the stop flag
        self.syslog_stop = False
        os.chmod(path, 0o666)
        self.syslog_thread = threading.Thread(target=self._collect_syslog, daemon=True)
        self.syslog_thread.start()

    def _collect_syslog(self):
        while not self.syslog_stop:
            try:
                data = self.syslog_sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            m = self.SYSLOG_LINE.match(data.decode(errors="replace").rstrip("\0"))
            with self.syslog_cond:
                self.syslog_msgs.append((m.group(1), m.group(2)) if m else ("", data.decode(errors="replace")))
                self.syslog_cond.notify_all()

    def syslog(self, ident=None):
        """The messages logged so far (of one identity, or all)."""
        with self.syslog_cond:
            return [m for i, m in self.syslog_msgs if ident is None or i == ident]

    def wait_syslog(self, pattern, timeout=10, ident=None):
        """The first message matching the regular expression, waiting for it."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.syslog_cond:
            while True:
                for i, m in self.syslog_msgs:
                    if (ident is None or i == ident) and rx.search(m):
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no syslog message like %r; got %r" % (pattern, self.syslog_msgs))
                self.syslog_cond.wait(left)

    # -- the watchdog: a character device whose opens are recorded ----------
    # On the board, opening the watchdog starts it. DIR/watchdog is a node
    # with the null device's numbers (harmless to open); board-ns binds it
    # onto /dev/watchdog, and an inotify watch on it records every open.
    IN_OPEN = 0x20

    def _make_watchdog(self):
        path = os.path.join(self.dir, "watchdog")
        try:
            os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        except OSError:
            return  # no character devices here: the board has no watchdog
        libc = ctypes.CDLL(None, use_errno=True)
        fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if fd >= 0 and libc.inotify_add_watch(fd, path.encode(), self.IN_OPEN) >= 0:
            self.inotify_fd = fd
        elif fd >= 0:
            os.close(fd)

    def has_watchdog(self):
        return self.inotify_fd >= 0

    def chardev_opens(self):
        """The opens of the board's character devices so far, by name. Each
        open is queued by the kernel before the open returns; opens that follow
        one another without a call here in between may count once."""
        while self.inotify_fd >= 0:
            try:
                data = os.read(self.inotify_fd, 4096)
            except BlockingIOError:
                break
            while data:
                _, mask, _, length = struct.unpack_from("iIII", data)
                if mask & self.IN_OPEN:
                    self.opens.append("watchdog")
                data = data[16 + length:]
        return list(self.opens)

    # -- running programs on the board -------------------------------------
    def command(self, argv):
        """The command line that runs argv on the board."""
        return ["unshare", "-m", "--propagation", "private", "--",
                os.path.join(HERE, "board-ns"), self.dir] + list(argv)

    def spawn(self, argv, **kw):
        kw.setdefault("stdin", subprocess.PIPE)
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        p = subprocess.Popen(self.command(argv), **kw)
        self.procs.append(p)
        return p

    def run(self, argv, input=b"", timeout=30, **kw):
        return subprocess.run(self.command(argv), input=input, capture_output=True,
                              timeout=timeout, **kw)

    # -- scripting and recording ---------------------------------------------
    def ctl(self, text):
        """Script commands for boardfs (one write = one batch of events)."""
        fd = os.open(os.path.join(self.dir, "fs", "ctl"), os.O_WRONLY)
        try:
            os.write(fd, text.encode())
        finally:
            os.close(fd)

    def mark(self, text):
        self.ctl("mark " + text)

    def tmp_path(self, name):
        """Where the file /tmp/NAME of the board's programs is, seen from outside."""
        return os.path.join(self.dir, "tmp", name)

    def log_lines(self):
        """The log's complete lines: the board may be writing the last one
        while it is read, and a reader must not take half a line for one."""
        with open(self.log_path) as f:
            text = f.read()
        return text[:text.rfind("\n") + 1].splitlines()

    def led_writes(self, lines=None):
        """Every brightness write as (monotonic time, LED name, text written)."""
        out = []
        for line in self.log_lines() if lines is None else lines:
            if line.startswith("led ") and " brightness " in line:
                head, when = line.rsplit(" @", 1)
                _, name, _, text = head.split(" ", 3)
                out.append((float(when), name, text))
        return out

    def spi(self, dev):
        """The transmitted bytes of every transfer on spidevX.Y, in order."""
        return [bytes.fromhex(l.split()[3]) for l in self.log_lines()
                if l.startswith("spi %s tx " % dev)]

    def oled(self, lines=None):
        return Oled.replay(self.log_lines() if lines is None else lines, self.disptype)


class Oled:
    """The OLED controller as the board's panel sees it: 8 pages of 132 columns
    of display RAM, written through the command chip select (spidev3.0) and the
    data chip select (spidev3.1). A frame is taken whenever page 7 has been
    written, which is where every full-screen write of the panel ends."""

    TWO_BYTE = {0x81, 0xA8, 0xAD, 0xD3, 0xD5, 0xD9, 0xDA, 0xDB}

    def __init__(self, disptype=0):
        # Panel variant 1 shows segments 4..99 of the controller, variant 0 segments 0..95.
        self.seg_offset = 4 if str(disptype) == "1" else 0
        self.ram = [bytearray(132) for _ in range(8)]
        self.page = 0
        self.col = 0
        self.on = False
        self.contrast = 0x80
        self.remap = False
        self.inverted = False
        self.com_flip = False
        self.start_line = 0
        self.pending = None
        self.frames = []
        self.contrasts = []
        self.in_reset = False

    # The controller's active-low reset line on the board's GPIO.
    RESET_GPIO = "255"

    @classmethod
    def replay(cls, lines, disptype=0):
        o = cls(disptype)
        for line in lines:
            o.replay_line(line)
        return o

    def replay_line(self, line):
        """One line of the board's log: SPI transfers and the reset line."""
        parts = line.split()
        if len(parts) >= 4 and parts[0] == "spi" and parts[2] == "tx":
            if self.in_reset:
                return
            data = bytes.fromhex(parts[3])
            if parts[1] == "3.0":
                self.command(data)
            elif parts[1] == "3.1":
                self.data(data)
        elif parts[:2] == ["gpio", self.RESET_GPIO] and len(parts) == 4:
            if parts[2] == "value" and parts[3] in ("0", "1"):
                self.reset_line(parts[3] == "1")
            elif parts[2] == "direction" and parts[3] in ("low", "high"):
                self.reset_line(parts[3] == "high")

    def reset_line(self, high):
        """Low holds the controller in reset: it ignores its chip selects and
        comes out with its registers at their defaults and its RAM cleared."""
        if not high and not self.in_reset:
            frames, contrasts = self.frames, self.contrasts
            self.__init__(self.seg_offset and 1)
            self.frames, self.contrasts = frames, contrasts
            self.frames.append(self.image())
        self.in_reset = not high

    def command(self, data):
        for b in data:
            if self.pending is not None:
                if self.pending == 0x81:
                    self.contrast = b
                    self.contrasts.append(b)
                self.pending = None
            elif b in self.TWO_BYTE:
                self.pending = b
            elif b <= 0x0F:
                self.col = (self.col & 0xF0) | b
            elif b <= 0x1F:
                self.col = ((b & 0x0F) << 4) | (self.col & 0x0F)
            elif 0x40 <= b <= 0x7F:
                self.start_line = b - 0x40
            elif b in (0xA0, 0xA1):
                self.remap = b == 0xA1
            elif b in (0xA6, 0xA7):
                self.inverted = b == 0xA7
            elif b in (0xAE, 0xAF):
                self.on = b == 0xAF
            elif 0xB0 <= b <= 0xB7:
                self.page = b - 0xB0
            elif b in (0xC0, 0xC8):
                self.com_flip = b == 0xC8

    def data(self, data):
        for b in data:
            if self.col < 132:
                self.ram[self.page][self.col] = b
            self.col += 1
        if self.page == 7:
            self.frames.append(self.image())

    def lit(self, x, y):
        seg = x + self.seg_offset
        col = 127 - seg if self.remap else seg
        row = (63 - y if self.com_flip else y)
        row = (row + self.start_line) % 64
        bit = (self.ram[row // 8][col] >> (row % 8)) & 1 if 0 <= col < 132 else 0
        return bool(bit) != self.inverted

    def image(self):
        """Rows of 0/1, top row first, as the panel shows them (dark when off)."""
        if not self.on:
            return [[0] * WIDTH for _ in range(HEIGHT)]
        return [[1 if self.lit(x, y) else 0 for x in range(WIDTH)] for y in range(HEIGHT)]


def distinct_frames(frames):
    """The frames without consecutive repeats: one per change of the screen."""
    distinct = []
    for fr in frames:
        if not distinct or distinct[-1] != fr:
            distinct.append(fr)
    return distinct


def image_text(img):
    """Two pixel rows per character line, with half blocks."""
    out = []
    for y in range(0, len(img), 2):
        row = ""
        for x in range(len(img[0])):
            top, bottom = img[y][x], img[y + 1][x] if y + 1 < len(img) else 0
            row += " ▀▄█"[top | bottom << 1]
        out.append("|" + row + "|")
    border = "+" + "-" * len(img[0]) + "+"
    return "\n".join([border] + out + [border])


def image_png(img, path, scale=4):
    """A PNG of the image, scale x scale screen pixels per pixel, lit pixels in
    the OLED's light blue-white on black."""
    h, w = len(img), len(img[0])
    rows = []
    for y in range(h * scale):
        src = img[y // scale]
        rows.append(b"".join(b"\xd8\xf0\xff" if src[x // scale] else b"\x10\x10\x10"
                             for x in range(w * scale)))
    rgb_png(rows, path)


def rgb_png(rows, path):
    """A PNG of rows of RGB bytes (3 bytes per pixel, all rows alike long)."""
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(tag, body):
        c = struct.pack(">I", len(body)) + tag + body
        return c + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]) // 3, len(rows), 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
