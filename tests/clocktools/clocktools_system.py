"""pllsteer and pllset as processes against the register stand-in.

Runs as root in a private mount and IPC namespace (see devmem_standin), so
"/dev/mem", "/var/run/pllsteer" and the monitor's System V segment are the
test's own.
"""
import ctypes
import os
import re
import select
import subprocess
import sys
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import devmem_standin as dm  # noqa: E402
import testrun  # noqa: E402

BIN = os.path.join(os.environ.get("BUILD_DIR", "build"), "bin")
PLLSTEER = os.path.join(BIN, "pllsteer")
PLLSET = os.path.join(BIN, "pllset")
MON_FILE = "/var/run/pllsteer"
MON_SIZE = 24584
LINE = re.compile(r"^[ \d]\d\.\d{6},[+-]\d\.\d{9},[+-]\d\.\d{9}, ( *)(\*+)$")

f32 = np.float32


def numerator_for(fout):
    """NUM = DENOM x (Fout / 24000000 - DIV_SELECT), single precision, truncated."""
    return int(f32(1000000) * (f32(fout) / f32(24000000) - f32(32)))


def fout_ppm(ppm):
    return f32((1 + ppm * 1e-6) * 786432000.0)


def run(*args, timeout=20):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


class Lines:
    """Reads a child's stdout line by line with a deadline."""

    def __init__(self, proc):
        self.proc, self.buf, self.ready = proc, b"", []

    def _read_some(self, left):
        """Takes in what arrives within `left` seconds; False on timeout or end of output."""
        fd = self.proc.stdout.fileno()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return False
        chunk = os.read(fd, 65536)
        if not chunk:
            return False
        *done, self.buf = (self.buf + chunk).split(b"\n")
        self.ready.extend(x.decode() for x in done)
        return True

    def _take(self):
        out, self.ready = self.ready, []
        return out

    def read(self, seconds):
        """Complete lines that arrive within `seconds` (to show that none come)."""
        end = time.monotonic() + seconds
        while self._read_some(end - time.monotonic()):
            pass
        return self._take()

    def until(self, done, timeout=20):
        """Lines read until done(lines) holds (a read may bring a few more);
        what came by the deadline (or the end of output) when it never does."""
        end = time.monotonic() + timeout
        while not done(self.ready) and self._read_some(end - time.monotonic()):
            pass
        return self._take()


def steps(lines):
    """The phase errors of the measurement lines among `lines`."""
    return [float(x.split(",")[1]) for x in lines if LINE.match(x)]


def wait_until(cond, what, timeout=20):
    """Polls cond() until it holds; fails after `timeout` seconds."""
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting until " + what)
        time.sleep(0.002)


def start(*args):
    return subprocess.Popen(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def stop(proc):
    proc.kill()
    proc.wait()
    proc.stdout.close()
    proc.stderr.close()


libc = ctypes.CDLL(None, use_errno=True)
libc.ftok.argtypes = [ctypes.c_char_p, ctypes.c_int]
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]


def precreate_segment(size, mode, wp=None):
    """A monitor segment made beforehand by someone else (owned by nobody)."""
    key = libc.ftok(MON_FILE.encode(), ord("R"))
    shmid = libc.shmget(key, size, 0o1000 | mode)  # IPC_CREAT
    if shmid < 0:
        raise AssertionError("shmget: " + os.strerror(ctypes.get_errno()))
    if wp is not None:
        addr = libc.shmat(shmid, None, 0)
        ctypes.c_int32.from_address(addr).value = wp
        libc.shmdt(ctypes.c_void_p(addr))
    # struct shmid_ds starts with struct ipc_perm {key, uid, gid, ...}; IPC_STAT=2, IPC_SET=1
    ds = ctypes.create_string_buffer(512)
    if libc.shmctl(shmid, 2, ds) != 0:
        raise AssertionError("IPC_STAT: " + os.strerror(ctypes.get_errno()))
    ctypes.c_uint32.from_buffer(ds, 4).value = 65534
    ctypes.c_uint32.from_buffer(ds, 8).value = 65534
    if libc.shmctl(shmid, 1, ds) != 0:
        raise AssertionError("IPC_SET: " + os.strerror(ctypes.get_errno()))


def pids_running(path):
    """Processes whose program is `path` (the daemon detaches from its parent)."""
    pids, want = [], os.path.realpath(path)
    for d in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % d) == want:
                pids.append(int(d))
        except OSError:
            pass
    return pids


# What pllsteer -d prints for a raised flag over a capture of 0.
SAMPLE_OF_UNANSWERED_ARM = " 0.000000,+0.000000000,+0.000000000,           *"


class ClockToolsTest(unittest.TestCase):
    def setUp(self):
        self.procs = []
        # A fresh file gives a fresh ftok key, so every test has its own segment.
        if os.path.exists(MON_FILE):
            os.unlink(MON_FILE)

    def tearDown(self):
        for p in self.procs:
            stop(p)
        for t in getattr(self, "timers", []):
            t.stop.set()
            t.join()
        if hasattr(self, "regs"):
            self.regs.close()

    def board(self, **values):
        self.regs = dm.RegisterFile({getattr(dm, k): v for k, v in values.items()})
        self.regs.mount()
        return self.regs

    def spawn(self, *args):
        p = start(*args)
        self.procs.append(p)
        return p

    def enet(self, **kw):
        t = dm.EnetTimer(self.regs, **kw)
        self.timers = getattr(self, "timers", []) + [t]
        t.start()
        return t

    # --- pllset ---------------------------------------------------------

    def test_pllset_report(self):
        self.board()
        r = run(PLLSET)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(
            r.stdout,
            "CCM_ANALOG_PLL_AUDIO      : 0x00082020 DIV_SELECT=32 POST_DIV_SELECT=2\n"
            "CCM_ANALOG_PLL_AUDIO_NUM  : 0x000BB800    768000\n"
            "CCM_ANALOG_PLL_AUDIO_DENOM: 0x000F4240   1000000\n"
            "Fout=Fref*(DIV_SELECT+NUM/DENOM)=786432064, Fref=24000000\n"
            "Faud=Fout/POST_DIV_SELECT/16=24576002, +0.1ppm from 24576000\n"
            "\n    for more options, run \"%s -h\"\n\n" % PLLSET)
        self.assertEqual(self.regs.read(dm.PLL_AUDIO_NUM), 768000)

    def test_pllset_sets_frequency_or_ppm(self):
        regs = self.board()
        for arg, num in [("786432000", 768001), ("10", numerator_for(786439872.0)),
                         ("-999.5", numerator_for(fout_ppm(-999.5))), ("0", 768001),
                         ("770000000", numerator_for(770000000.0))]:
            regs.write(dm.PLL_AUDIO_NUM, 1)
            r = run(PLLSET, arg)
            self.assertEqual(r.returncode, 0, arg + r.stderr)
            self.assertEqual(regs.read(dm.PLL_AUDIO_NUM), num, arg)
            self.assertIn("CCM_ANALOG_PLL_AUDIO_NUM  : 0x%08X %9d\n" % (num, num), r.stdout)
        self.assertEqual(numerator_for(786439872.0), 768329)

    def test_pllset_refuses_what_it_cannot_honour(self):
        regs = self.board()
        for args, msg in [(["1000"], "beyond the PLL"), (["abc"], "not a number: abc"),
                          (["12x"], "not a number: 12x"), (["50", "0"], "period"),
                          (["50", "1", "0"], "number of steps"), (["30000", "1"], "beyond"),
                          (["1", "2", "3", "4", "5"], "<range> <period>"),
                          (["-x"], "not a number")]:
            r = run(PLLSET, *args)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn(msg, r.stderr, args)
            self.assertEqual(r.stdout, "", args)
            self.assertEqual(regs.read(dm.PLL_AUDIO_NUM), 768000, args)
        r = run(PLLSET, "-h")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(PLLSET + "\n  <freq>      Set PLL4 Fout frequency "
                                            "to value specified (default 786432000)\n"))

    def test_pllset_triangle_runs_and_reports_its_timing(self):
        regs = self.board()
        r = run(PLLSET, "50", "0.01", "4", "3")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[:3], [
            "Frequency of the PLL is being periodically adjusted by",
            "a triangle wave signal with min -50.0ppm max +50.0ppm period T 0.0s",
            "  number of steps 4, tick between steps is 1250us"])
        m = re.fullmatch(r"Done 3 periods in (\d+)\.(\d{6})s \(actual period was (\d\.\d{6})s\)",
                         lines[3])
        self.assertIsNotNone(m, lines[3])
        elapsed = int(m.group(1)) + int(m.group(2)) * 1e-6
        self.assertGreaterEqual(elapsed, 24 * 1250e-6)  # 3 periods of 8 ticks
        self.assertAlmostEqual(float(m.group(3)), elapsed / 3, places=5)
        # The last step of a period sits a quarter of the range below the middle.
        self.assertEqual(regs.read(dm.PLL_AUDIO_NUM), numerator_for(fout_ppm(-25.0)))

    def test_pllset_modulates_forever_until_stopped(self):
        regs = self.board()
        p = self.spawn(PLLSET, "50", "0.1", "5")
        out = Lines(p).until(lambda lines: len(lines) >= 3)
        self.assertEqual(out[2:3], ["  number of steps 5, tick between steps is 10000us"])
        wait_until(lambda: regs.read(dm.PLL_AUDIO_NUM) != 768000, "the first step is set")
        seen = set()

        def three_steps():
            seen.add(regs.read(dm.PLL_AUDIO_NUM))
            return len(seen) >= 3

        wait_until(three_steps, "three steps of the wave are seen")
        allowed = {numerator_for(fout_ppm(p)) for p in (-50, -30, -10, 10, 30, 50)}
        self.assertTrue(seen <= allowed, seen - allowed)
        self.assertIsNone(p.poll())

    # --- both -----------------------------------------------------------

    def test_devmem_missing_or_unmappable(self):
        for prog in (PLLSET, PLLSTEER):
            r = run(prog)
            self.assertEqual(r.returncode, 255, prog)
            self.assertIn("Error opening /dev/mem: No such file or directory", r.stderr)
        # A FIFO opens read-write but cannot be mapped.
        fifo = "/run/not-memory"
        os.mkfifo(fifo)
        open("/dev/mem", "w").close()
        subprocess.check_call(["mount", "--bind", fifo, "/dev/mem"])
        try:
            for prog, name in ((PLLSET, "pllset"), (PLLSTEER, "pllsteer")):
                r = run(prog)
                self.assertEqual(r.returncode, 1, prog)
                self.assertIn(name + ": cannot map 0x020C8000 (512 bytes) of /dev/mem: ",
                              r.stderr)
                self.assertEqual(r.stdout, "")
        finally:
            subprocess.check_call(["umount", "/dev/mem"])
            os.unlink("/dev/mem")
            os.unlink(fifo)

    # --- pllsteer -------------------------------------------------------

    def test_pllsteer_options(self):
        r = run(PLLSTEER, "-h")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "%s options\n-D | --daemonize  Daemonize\n"
                         "-d | --debug      Print to stdout\n"
                         "-r | --dryrun     Dry run (don't change frequency)\n"
                         "-m | --monitor    Monitor for pllsteer process\n"
                         "-h | --help       Show help\n" % PLLSTEER)
        self.assertEqual(run(PLLSTEER, "--help").returncode, 0)
        for bad in ("-x", "--bogus"):
            r = run(PLLSTEER, bad)
            self.assertEqual(r.returncode, 1, bad)
            self.assertIn("-h | --help", r.stderr)

    def test_pllsteer_debug_start_then_waits_quietly(self):
        # The register file's timer model answers the program's write of 0x84
        # (arm, clear the flag) from a polling thread. When a loaded machine
        # holds that thread past the program's next 1 ms poll, the program
        # reads its own 0x84 back as a raised flag over a capture of 0, which
        # the hardware never shows: such a run is repeated on a fresh board.
        for attempt in range(3):
            regs, p, lines, extra = self.debug_start_run()
            if not extra or any(line != SAMPLE_OF_UNANSWERED_ARM for line in extra) or attempt == 2:
                break
            self.tearDown()
            self.timers = []
            self.setUp()
        self.assertEqual(extra, [])
        self.assertIsNone(p.poll())
        wait_until(lambda: regs.read(dm.ENET_TCSR3) == 0x04, "capture armed, flag cleared")
        self.assertEqual(regs.read(dm.PLL_AUDIO_NUM), 768000)  # nothing captured, nothing written

    def debug_start_run(self):
        regs = self.board()
        self.enet(interval=3600)  # clears the flag when written, captures nothing
        p = self.spawn(PLLSTEER, "-d")
        lines = Lines(p)
        out = lines.until(lambda lines: len(lines) >= 8)
        self.assertEqual(out, [
            "CCM_ANALOG_PLL_AUDIO      : 0x00082020 DIV_SELECT=32 POST_DIV_SELECT=2",
            "CCM_ANALOG_PLL_AUDIO_NUM  : 0x000BB800    768000",
            "CCM_ANALOG_PLL_AUDIO_DENOM: 0x000F4240   1000000",
            "Fout=Fref*(DIV_SELECT+NUM/DENOM)=786432064, Fref=24000000",
            "Faud=Fout/POST_DIV_SELECT/16=24576002, +0.1ppm from 24576000",
            "pllsteer: sample_time 0.000020833, tick_time 0.000000001, "
            "ticks_per_sample 20833.333, period 1000000000ns",
            "Timestamp    Error      Freq adjust --      Graph      --",
            "--------- ------------ ------------ ---------------------"])
        return regs, p, lines, lines.read(0.3)

    def test_stuck_capture_flag_polls_instead_of_spinning(self):
        # A plain file keeps the 0x84 written to ENET_TCSR3: the flag reads set forever.
        regs = self.board()
        began = time.monotonic()
        p = self.spawn(PLLSTEER, "-d")
        out = Lines(p).until(lambda lines: len(steps(lines)) >= 300)
        elapsed = time.monotonic() - began
        self.assertGreaterEqual(len(steps(out)), 300)
        with open("/proc/%d/stat" % p.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu_s = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        # One measurement per 1 ms poll at most, sleeping in between, not spinning.
        self.assertGreaterEqual(elapsed, 0.3)
        self.assertLess(cpu_s, 0.5 * elapsed)
        self.assertEqual(regs.read(dm.PLL_AUDIO_NUM), 768001)  # the same capture: e = 0

    def test_pllsteer_refuses_unusable_registers(self):
        for values, msg in (({"PLL_AUDIO_DENOM": 0}, "audio PLL cannot reach 786432000 Hz"),
                            ({"PLL_AUDIO": 0x00082021}, "audio PLL cannot reach 786432000 Hz"),
                            ({"ENET_ATPER": 0}, "ENET_ATPER is 0")):
            regs = self.board(**values)
            r = run(PLLSTEER, timeout=10)
            self.assertEqual(r.returncode, 1, values)
            self.assertIn("pllsteer: " + msg, r.stderr)
            self.assertEqual(regs.read(dm.PLL_AUDIO_NUM), 768000)
            self.assertEqual(regs.read(dm.ENET_TCSR3), 0)
            regs.close()
            del self.regs

    def test_steering_and_monitor(self):
        open(MON_FILE, "w").close()
        regs = self.board()
        mon = self.spawn(PLLSTEER, "--monitor")
        mon_out = Lines(mon)
        self.assertEqual(mon_out.read(0.5), [])  # no steering process yet: quiet
        self.assertIsNone(mon.poll())

        # 300 ns late per 10 ms event: the loop sees a growing phase error.
        self.enet(ticks=10000300)
        steer = self.spawn(PLLSTEER, "-d")
        lines = mon_out.until(lambda lines: len(lines) >= 20)
        self.assertGreaterEqual(len(lines), 20, lines)
        for line in lines:
            self.assertRegex(line, LINE)
        errors = [float(x.split(",")[1]) for x in lines]
        self.assertTrue(any(e != 0 for e in errors))
        for line in lines:  # the bar: E microseconds from column 10
            m = LINE.match(line)
            e_us = int(float(line.split(",")[1]) * 1e6)
            pad, stars = len(m.group(1)), len(m.group(2))
            if 0 <= e_us <= 10:
                self.assertEqual((pad, stars), (10, e_us + 1), line)
            elif -10 <= e_us < 0:
                self.assertEqual((pad, stars), (e_us + 10, 1 - e_us), line)
        self.assertNotIn(regs.read(dm.PLL_AUDIO_NUM), (768000, 768001))  # it steers
        own = Lines(steer).until(steps)
        self.assertTrue(steps(own), own)

    def test_steering_locks_the_audio_clock(self):
        # The board's crystal runs 30 ppm fast; the captures follow the audio
        # clock the PLL registers make. The loop must pull the PLL 30 ppm down
        # and hold the events on the sample grid.
        regs = self.board()
        self.enet(crystal_ppm=30)
        steer = self.spawn(PLLSTEER, "-d")

        def locked(lines):
            e = steps(lines)
            return len(e) >= 50 and max(abs(x) for x in e[-50:]) < 20e-9

        errors = steps(Lines(steer).until(locked))
        self.assertTrue(len(errors) >= 50 and max(map(abs, errors[-50:])) < 20e-9, errors[-50:])
        # At the lock the correction is the crystal's error, about 32.8 counts per ppm.
        want = numerator_for(786432000.0 / (1 + 30e-6))
        self.assertLess(abs(regs.read(dm.PLL_AUDIO_NUM) - want), 10)

    def test_dryrun_does_not_steer(self):
        regs = self.board()
        self.enet(crystal_ppm=30)
        steer = self.spawn(PLLSTEER, "--dryrun", "--debug")
        errors = steps(Lines(steer).until(lambda lines: len(steps(lines)) >= 50))
        self.assertGreaterEqual(len(errors), 50)
        self.assertEqual(regs.read(dm.PLL_AUDIO_NUM), 768001)
        # The events drift 300 ns a step across the sample grid, unlocked.
        self.assertGreater(max(errors) - min(errors), 10e-6)

    def test_daemonize_detaches_and_keeps_steering(self):
        regs = self.board()
        self.enet(ticks=10000500)
        r = run(PLLSTEER, "-D", timeout=5)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("pllsteer: sample_time", r.stdout)
        pids = [pid for pid in pids_running(PLLSTEER) if pid not in [p.pid for p in self.procs]]
        self.assertEqual(len(pids), 1, pids)
        try:
            wait_until(lambda: regs.read(dm.PLL_AUDIO_NUM) not in (768000, 768001),
                       "the daemon steers")
        finally:
            os.kill(pids[0], 9)

    def test_dryrun_writes_only_the_nominal_numerator(self):
        open(MON_FILE, "w").close()
        regs = self.board()
        self.enet(ticks=10002000)
        steer = self.spawn(PLLSTEER, "--dryrun", "--debug")
        out = Lines(steer).until(lambda lines: len(steps(lines)) >= 10)
        self.assertGreaterEqual(len(steps(out)), 10)
        self.assertEqual(regs.read(dm.PLL_AUDIO_NUM), 768001)

    def test_monitor_without_its_file(self):
        r = run(PLLSTEER, "-m")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "Cannot connect to data at /var/run/pllsteer\n")

    def test_foreign_segments(self):
        open(MON_FILE, "w").close()
        # Too small: neither side uses it.
        precreate_segment(64, 0o666)
        r = run(PLLSTEER, "-m")
        self.assertEqual((r.returncode, r.stdout),
                         (0, "Cannot connect to data at /var/run/pllsteer\n"))
        self.assertIn("shmget: Invalid argument", r.stderr)
        regs = self.board()
        self.enet(ticks=10000500)
        steer = self.spawn(PLLSTEER)
        wait_until(lambda: regs.read(dm.PLL_AUDIO_NUM) not in (768000, 768001),
                   "it steers without recording")
        self.assertIsNone(steer.poll())
        stop(steer)
        self.procs.remove(steer)

        # Right size, but its index was scribbled: the monitor waits, the
        # steering process keeps its own index, and lines appear.
        os.unlink(MON_FILE)
        open(MON_FILE, "w").close()
        precreate_segment(MON_SIZE, 0o666, wp=0x7FFFFFF0)
        mon = self.spawn(PLLSTEER, "-m")
        mon_out = Lines(mon)
        self.assertEqual(mon_out.read(0.3), [])
        self.spawn(PLLSTEER)
        lines = mon_out.until(lambda lines: len(lines) >= 5)
        self.assertGreaterEqual(len(lines), 5)
        for line in lines:
            self.assertRegex(line, LINE)
        self.assertIsNone(mon.poll())


if __name__ == "__main__":
    testrun.skip_unless_root("a private mount and IPC namespace")
    dm.enter_namespace()
    dm.private_dev_and_run()
    testrun.main()
