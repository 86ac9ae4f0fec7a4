#!/usr/bin/python3
"""mixd as a process: options, clock selection, pid file, reload, stop,
the mixing thread's life, and bad configuration files."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testrun  # noqa: E402

MIXD = os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), "bin", "mixd"))
IS_ROOT = os.geteuid() == 0

USAGE = (
    "{argv0} options\n"
    "-D | --daemonize   Daemonize / run in background\n"
    "-f | --file=FILE   Specify the configuration file. (default: {conf})\n"
    "-p | --phc-dev=X   Programmable Hardware Clock device (e.g. /dev/ptp0)\n"
    "                   \"-\" - use the system clock\n"
    "-C | --cpu=X       CPU affinity\n"
    "-J | --sysjitter=X Max system jitter [s] (default: 0.002 i.e. 2ms)\n"
    "-d | --debug       Print debugging information\n"
    "-h | --help        Show help\n"
)


def wait_for(cond, timeout=5.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(step)
    return cond()


def ignored_signals(pid):
    """The signals that process `pid` ignores (SigIgn of /proc/PID/status)."""
    with open(f"/proc/{pid}/status") as f:
        mask = int(re.search(r"^SigIgn:\s*([0-9a-f]+)$", f.read(), re.M).group(1), 16)
    return {s for s in signal.Signals if mask >> (s - 1) & 1}


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


class Mixd:
    """A running mixd whose standard output and error are collected as they come."""

    def __init__(self, args, cwd=None):
        self.proc = subprocess.Popen([MIXD] + args, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, cwd=cwd)
        self.out, self.err = [], []
        self._readers = [threading.Thread(target=self._read, args=(s, d), daemon=True)
                         for s, d in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for t in self._readers:
            t.start()

    @staticmethod
    def _read(stream, dest):
        for line in stream:
            dest.append(line)

    def stdout(self):
        return "".join(self.out)

    def stderr(self):
        return "".join(self.err)

    def wait_out(self, text, timeout=5.0):
        return wait_for(lambda: text in self.stdout(), timeout)

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        rc = self.proc.wait(timeout)
        self._close()
        return rc

    def _close(self):
        for t in self._readers:
            t.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.proc.stdout.closed:
            self._close()


class MixdTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mixdtest")
        self.name = f"mixdtest{os.getpid()}_{self._testMethodName[5:20]}"
        self.conf = os.path.join(self.dir, self.name + ".conf")
        self.pidfile = f"/var/run/{self.name}.pid"
        self.stat = f"/tmp/{self.name}.stat"
        self.running = []
        self.write_conf("")

    def tearDown(self):
        for m in self.running:
            m.kill()
        shutil.rmtree(self.dir, ignore_errors=True)
        for p in (self.pidfile, self.stat, f"/tmp/~{self.name}.stat"):
            if os.path.lexists(p):
                os.unlink(p)

    def write_conf(self, text):
        with open(self.conf, "w") as f:
            f.write(text)

    def start(self, *args, cwd=None):
        m = Mixd(list(args), cwd=cwd)
        self.running.append(m)
        return m

    def run_mixd(self, *args):
        return subprocess.run([MIXD] + list(args), capture_output=True, text=True, timeout=20)

    def dsp_pid(self):
        """Pid of the mixing thread, as the statistics report names it."""
        def read():
            try:
                with open(self.stat) as f:
                    m = re.search(r"\(pid (\d+)\)", f.read())
                    return int(m.group(1)) if m else None
            except FileNotFoundError:
                return None
        return wait_for(read, 5)

    def report_replaced(self, before):
        """True once the statistics report is no longer the file `before` (an os.stat)."""
        try:
            now = os.stat(self.stat)
        except FileNotFoundError:
            return False
        return (now.st_ino, now.st_mtime_ns) != (before.st_ino, before.st_mtime_ns)

    # ---- command line -------------------------------------------------------

    def test_help_and_unknown_options_print_the_usage(self):
        cases = [
            (["-h"], "/etc/mixd.conf"),
            (["--help"], "/etc/mixd.conf"),
            (["-f", "/x/y.conf", "-h"], "/x/y.conf"),
            (["--bogus"], "/etc/mixd.conf"),
            (["-x"], "/etc/mixd.conf"),
            (["-h", "-J", "0"], "/etc/mixd.conf"),  # -h ends processing at once
        ]
        for args, conf in cases:
            with self.subTest(args=args):
                r = self.run_mixd(*args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, USAGE.format(argv0=MIXD, conf=conf))

    def test_values_that_cannot_work_end_with_status_1(self):
        cases = [
            (["-J", "0"], "--sysjitter"),
            (["-J", "-0.001"], "--sysjitter"),
            (["--sysjitter=abc"], "--sysjitter"),
            (["-J", "5"], "--sysjitter"),
            (["-J", "nan"], "--sysjitter"),
            (["-J", "0.0000000001"], "--sysjitter"),
            (["-C", "-1"], "--cpu"),
            (["--cpu=two"], "--cpu"),
            (["--vox-notify-port=70000"], "--vox-notify-port"),
            (["--vox-notify-port", "-5"], "--vox-notify-port"),
            (["--vox-notify-port=0"], "--vox-notify-port"),
        ]
        for args, opt in cases:
            with self.subTest(args=args):
                r = self.run_mixd("-p", "-", "-f", self.conf, *args)
                self.assertEqual(r.returncode, 1)
                self.assertIn(f"mixd: invalid {opt} value", r.stderr)
                self.assertFalse(os.path.exists(self.pidfile))

    def test_missing_phc_device_ends_before_anything_starts(self):
        for args in (["-p", os.path.join(self.dir, "ptp9")], ["--phc-dev=/nonexistent/ptp0"]):
            with self.subTest(args=args):
                r = self.run_mixd("-f", self.conf, "-d", *args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "mixd: open(PHC_CLOCK): No such file or directory\n")
                self.assertNotIn("mixd clock:", r.stdout)
                self.assertFalse(os.path.exists(self.pidfile))
                self.assertFalse(os.path.exists(self.stat))

    def test_a_character_device_as_phc_is_opened_as_its_clock(self):
        # /dev/null opens but is no clock: the thread cannot read it and
        # resynchronises, the daemon still starts and stops cleanly.
        m = self.start("-p", "/dev/null", "-d", "-f", self.conf)
        self.assertTrue(m.wait_out("Resolution of MONOTONIC clock"))
        self.assertEqual(m.stop(), 0)
        self.assertIn("mixd clock:/dev/null", m.stdout())

    def test_jitter_option_sets_tolerance_and_minimum_playout_delay(self):
        cases = [([], "jitter:2000000ns minoffs:96samples"),
                 (["-J", "0.0035"], "jitter:3500000ns minoffs:144samples"),
                 (["--sysjitter", "0.0005"], "jitter:500000ns minoffs:0samples")]
        for args, text in cases:
            with self.subTest(args=args):
                m = self.start("-p", "-", "-d", "-f", self.conf, *args)
                self.assertTrue(m.wait_out("mixd clock:"))
                self.assertEqual(m.stop(), 0)
                self.assertIn(f"mixd clock:SYSTEM {text} vector64:", m.stdout())

    # ---- a running daemon ---------------------------------------------------

    def test_runs_on_tai_reports_reloads_and_stops(self):
        m = self.start("-p", "-", "-d", "-f", self.conf)
        self.assertTrue(m.wait_out("Resolution of MONOTONIC clock: "))
        self.assertTrue(wait_for(lambda: os.path.exists(self.stat), 5), "no statistics report")
        with open(self.stat) as f:
            report = f.read()
        self.assertIn("Media clock: TAI. TAI offset [seconds from UTC]", report)
        self.assertRegex(report, r"System time re-synchronizations +: +\d+\n")
        self.assertRegex(report, r"DSP scheduling policy +\(pid \d+\) +: \d ")

        if IS_ROOT:
            self.assertTrue(wait_for(lambda: os.path.exists(self.pidfile)))
            with open(self.pidfile) as f:
                self.assertEqual(f.read(), f"{m.proc.pid}\n")

        # A reload reads the file again: its format warning shows it.
        self.write_conf("XPT mix:o src:239.192.0.1 fmt:L24/44100/2\n")
        m.proc.send_signal(signal.SIGHUP)
        self.assertTrue(m.wait_out("fmt warning: Only supports 48000kHz"), m.stdout())
        self.assertIn("HUP received. Config reloading.\n", m.stdout())

        self.assertEqual(m.stop(), 0)
        self.assertIn("DSP exited with status 0\n", m.stderr())
        self.assertRegex(m.stdout(), r"jitter max \d+ns\n$")
        self.assertFalse(os.path.exists(self.pidfile))

    def test_sigint_stops_as_sigterm_does(self):
        m = self.start("-p", "-", "-f", self.conf)
        self.assertIsNotNone(self.dsp_pid())
        self.assertEqual(m.stop(signal.SIGINT), 0)
        self.assertIn("DSP exited with status 0\n", m.stderr())

    def test_mixing_thread_is_its_own_process_and_ignores_the_signals(self):
        m = self.start("-p", "-", "-f", self.conf)
        dsp = self.dsp_pid()
        self.assertIsNotNone(dsp)
        self.assertNotEqual(dsp, m.proc.pid)
        # An ignored signal is discarded when it is sent: once the thread
        # ignores these, sending them cannot end it later.
        sigs = {signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGINT}
        self.assertEqual(ignored_signals(dsp) & sigs, sigs)
        for sig in sigs:
            os.kill(dsp, sig)
        self.assertTrue(pid_alive(dsp))
        self.assertIsNone(m.proc.poll())
        self.assertEqual(m.stop(), 0)
        self.assertIn("DSP exited with status 0\n", m.stderr())

    def test_mixing_thread_dies_with_the_main_context(self):
        m = self.start("-p", "-", "-f", self.conf)
        dsp = self.dsp_pid()
        self.assertIsNotNone(dsp)
        m.proc.kill()
        m.proc.wait()
        self.assertTrue(wait_for(lambda: not pid_alive(dsp), 5), "mixing thread outlived main")

    def test_stopped_mixing_thread_is_killed_before_its_stack_goes(self):
        m = self.start("-p", "-", "-f", self.conf)
        dsp = self.dsp_pid()
        self.assertIsNotNone(dsp)
        os.kill(dsp, signal.SIGSTOP)
        self.assertEqual(m.stop(), 0)
        self.assertIn("DSP mix_run quit with status 137F\n", m.stderr())
        self.assertIn("DSP was terminated by signal 9\n", m.stderr())
        self.assertFalse(pid_alive(dsp))

    @unittest.skipUnless(IS_ROOT, "the pid file lives in /var/run")
    def test_pid_file_is_named_after_the_configuration_and_links_are_not_followed(self):
        victim = os.path.join(self.dir, "victim")
        with open(victim, "w") as f:
            f.write("precious\n")
        os.symlink(victim, self.pidfile)
        m = self.start("-p", "-", "-f", self.conf)
        self.assertIsNotNone(self.dsp_pid())
        self.assertEqual(m.stop(), 0)
        with open(victim) as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertTrue(os.path.islink(self.pidfile), "someone else's file was removed")

    @unittest.skipUnless(IS_ROOT, "the pid file lives in /var/run")
    def test_pid_file_of_a_newer_instance_is_left_alone(self):
        m = self.start("-p", "-", "-f", self.conf)
        self.assertTrue(wait_for(lambda: os.path.exists(self.pidfile)))
        os.unlink(self.pidfile)
        with open(self.pidfile, "w") as f:
            f.write("1\n")
        self.assertEqual(m.stop(), 0)
        with open(self.pidfile) as f:
            self.assertEqual(f.read(), "1\n")

    def test_relative_configuration_path_survives_daemonizing(self):
        rel = self.name + ".conf"
        # relatime updates the access time of a file read after its last change.
        past = time.time() - 3600
        os.utime(self.conf, (past, time.time()))
        m = self.start("-D", "-p", "-", "-f", rel, cwd=self.dir)
        self.assertEqual(m.proc.wait(10), 0)  # the parent of daemon() returns
        try:
            self.assertTrue(wait_for(lambda: os.path.exists(self.stat), 5))
            if IS_ROOT:
                self.assertTrue(wait_for(lambda: os.path.exists(self.pidfile), 5))
            self.assertTrue(wait_for(lambda: os.stat(self.conf).st_atime > past + 60, 5),
                            "the configuration file was not read after daemon()")
        finally:
            if IS_ROOT and os.path.exists(self.pidfile):
                with open(self.pidfile) as f:
                    pid = int(f.read())
            else:
                pid = int(subprocess.run(["pgrep", "-n", "-f", f"-f {rel}"],
                                         capture_output=True, text=True).stdout.split()[0])
            os.kill(pid, signal.SIGTERM)
            self.assertTrue(wait_for(lambda: not pid_alive(pid), 10))
        self.assertFalse(os.path.exists(self.pidfile))

    # ---- bad configuration files ----------------------------------------------

    def test_bad_configuration_files_leave_the_daemon_running(self):
        junk = bytes((i * 7919 + 13) % 256 for i in range(30000))
        cases = {
            "garbage": junk,
            "long lines": (b"XPT mix:a src:239.192.0.1 fmt:" + b"L" * 5000 + b"\n") * 3
                          + b"SRC mix:" + b"m" * 9000 + b" rtpa:" + b"9" * 300 + b"\n",
            "bad numbers": b"XPT mix:a src:1.2.3.4 chn:99999999999999999999 gain:nan "
                           b"pdly:-1 vox:1;h=1e300;g=-1e300 lce:1;i=77;a=1e999\n"
                           b"SRC mix:a rtpa:1.2.3.4:999999 pt:999 ptime:9999999999999 "
                           b"gainv:inf;-inf br:-5\n",
            "quotes and escapes": b"XPT mix:\"a src:\\\n" + b"SRC mix:\\" * 500 + b"\n",
        }
        for what, content in cases.items():
            with self.subTest(what):
                with open(self.conf, "wb") as f:
                    f.write(content)
                m = self.start("-p", "-", "-d", "-f", self.conf)
                self.assertIsNotNone(self.dsp_pid())
                m.proc.send_signal(signal.SIGHUP)
                self.assertTrue(m.wait_out("HUP received. Config reloading.\n"), m.stdout())
                # The report is rewritten only once a second passes without a
                # signal: after the reload, by a daemon that runs on.
                report = os.stat(self.stat)
                self.assertTrue(wait_for(lambda: self.report_replaced(report)),
                                "no report after the reload")
                self.assertEqual(m.stop(), 0, m.stderr())
                self.assertIn("DSP exited with status 0\n", m.stderr())
                os.unlink(self.stat)

    def test_unreadable_configuration_is_reported_and_the_daemon_runs_on(self):
        for what, path in (("missing", os.path.join(self.dir, "none.conf")), ("directory", self.dir)):
            with self.subTest(what):
                m = self.start("-p", "-", "-f", path)
                self.assertTrue(wait_for(lambda: "imcfg_load: " in m.stderr()), m.stderr())
                self.assertEqual(m.stop(), 0)
                self.assertIn("DSP exited with status 0\n", m.stderr())


if __name__ == "__main__":
    testrun.main()
