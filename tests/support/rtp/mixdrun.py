"""Runs mixd and its GStreamer peers for system tests, and measures audio.

The scripts run in a network namespace of their own (bp_system_test(...
NETNS)), so their UDP ports and multicast groups meet nobody else's: a script
names its ports as it likes and passes them through `port` (or writes them as
{N} in text given to `with_ports`), which only matters where no namespace
could be made. Everything else mixd names after its configuration file (the
report /tmp/NAME.stat, the pid file /var/run/NAME.pid) is unique to each Mixd.
"""
import atexit
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np

BUILD_DIR = os.environ.get("BUILD_DIR", "build")
SOURCE_DIR = os.environ.get("SOURCE_DIR", ".")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support", "alsa"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
import codec  # noqa: E402
from testrun import check  # noqa: E402,F401  (the audio tests' checks)

GST = "gst-launch-1.0"
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")

_scratch = []  # private folders, removed when the script ends without a failure
_failed = []


def _note_failure(kind, value, tb, report=sys.excepthook):
    _failed.append(kind)
    report(kind, value, tb)


def _remove_scratch():
    if not _failed:
        for d in _scratch:
            shutil.rmtree(d, ignore_errors=True)


sys.excepthook = _note_failure
atexit.register(_remove_scratch)


def scratch_dir(prefix):
    """A private folder under /tmp, kept for a look when the script fails."""
    d = tempfile.mkdtemp(prefix=prefix)
    _scratch.append(d)
    return d


class Disturbed(Exception):
    """The machine held mixd or a peer back during a measurement, as their own
    figures tell (mixd's report, a sender's lateness): the case runs again."""


def repeat_while_disturbed(case, prefix, attempts=3):
    """Runs case(folder) in a fresh scratch folder until it passes; only a run
    that raised Disturbed is repeated, at most `attempts` in all."""
    for _ in range(attempts):
        try:
            case(scratch_dir(prefix))
            print("ok")
            return
        except Disturbed as e:
            print("not a measurement: %s" % e, flush=True)
    raise AssertionError("every attempt was disturbed by the machine")


# Set by tests/support/netns-run: "1" inside a network namespace of the test's
# own, "0" where none could be made; unset when a script is run by hand.
OWN_NETWORK = os.environ.get("BP_NETNS") == "1"
_ports = {}


def _free_port():
    """A UDP port nothing on this host is bound to now, below the range the
    kernel hands out to unbound senders (so no peer of ours takes it first)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            top = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        top = 32768
    pick = random.SystemRandom()
    for _ in range(1000):
        p = pick.randrange(10000, max(top, 10001))
        if p in _ports.values():
            continue
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(("0.0.0.0", p))
            return p
        except OSError:
            continue
        finally:
            s.close()
    raise AssertionError("no free UDP port found")


def port(n):
    """The UDP port a script calls n: n itself in the script's own network
    namespace. On the host's stack, shared with other tests and other runs,
    a port free now instead, the same one for every call with n."""
    if OWN_NETWORK:
        return n
    if n not in _ports:
        if not _ports:
            print("no network namespace of our own: UDP ports are chosen free at run time", flush=True)
        _ports[n] = _free_port()
    return _ports[n]


def with_ports(text):
    """text with every {N} replaced by port(N)."""
    return re.sub(r"\{(\d+)\}", lambda mo: str(port(int(mo.group(1)))), text)


class Mixd:
    """mixd with a configuration in a private folder and the codec stand-in.
    The configuration is named after that folder, so the report and the pid
    file that mixd names after it are this instance's alone."""

    def __init__(self, name, conf, capture_wav=None, ppm=0, jitter="0.004", args=(), stderr=subprocess.STDOUT):
        self.dir = scratch_dir("mixd-%s-" % name)
        self.name = os.path.basename(self.dir)  # no dot: mixd takes the name up to the last one
        self.conf = os.path.join(self.dir, self.name + ".conf")
        self.playback = os.path.join(self.dir, "playback.wav")
        self.write_conf(conf)
        env = dict(os.environ)
        env.update(codec.write_conf(self.dir, BUILD_DIR, playback=self.playback, capture=capture_wav, ppm=ppm))
        self.log = open(os.path.join(self.dir, "mixd.log"), "w+")
        self.stat = "/tmp/%s.stat" % self.name
        started = time.time()
        self.proc = subprocess.Popen([os.path.join(BUILD_DIR, "bin", "mixd"), "-f", self.conf, "-p", "-", "-d",
                                      "-J", jitter] + list(args),
                                     stdout=self.log, stderr=stderr, env=env)
        atexit.register(self._remove_files)
        # The first report comes from the supervision loop, so the
        # configuration is loaded and the mixing thread runs by then.
        self.await_report(started)

    def _remove_files(self):
        """What mixd leaves outside the private folder: the report (and its
        temporary name), and the pid file of a mixd that did not stop."""
        if self.proc.poll() is None:
            return
        for path in (self.stat, "/tmp/~%s.stat" % self.name, "/var/run/%s.pid" % self.name):
            if os.path.lexists(path):
                os.unlink(path)

    def await_report(self, since, timeout=10):
        """Waits until mixd has written its statistics report after `since`
        (a time.time()); fails at once if mixd ended."""
        end = time.time() + timeout
        while time.time() < end:
            check(self.proc.poll() is None, "mixd ended:\n" + self.output()[-3000:])
            try:
                if os.path.getmtime(self.stat) > since:
                    return
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise AssertionError("mixd did not write its report %s\n%s" % (self.stat, self.output()[-3000:]))

    def write_conf(self, text):
        tmp = self.conf + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.conf)

    def reload(self, text):
        self.write_conf(text)
        self.proc.send_signal(signal.SIGHUP)

    def output(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def report(self):
        """The statistics report as mixd last wrote it ("" before the first);
        it stays after mixd stopped, until the script ends."""
        try:
            with open(self.stat) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def disturbance(self, late_ns=None):
        """Why this run cannot count as a measurement, as mixd itself reports
        it, or None: it resynchronised its cycle (skipping ticks) other than
        once at its start, or, with late_ns, a wake-up came later than that
        (the largest lateness is printed at the stop)."""
        found = re.search(r"^System time re-synchronizations +: +(\d+)$", self.report(), re.M)
        if found and int(found.group(1)) > 1:
            return "mixd resynchronised its cycle %d times" % (int(found.group(1)) - 1)
        found = re.search(r"^jitter max (\d+)ns$", self.output(), re.M)
        if late_ns is not None and found and int(found.group(1)) > late_ns:
            return "a wake-up of mixd came %.1f ms late" % (int(found.group(1)) / 1e6)
        return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("mixd did not stop:\n" + self.output()[-3000:])
        out = self.output()
        for mark in SANITIZER_MARKS:
            check(mark not in out, out[-6000:])
        check(rc == 0, "mixd exit status %d\n%s" % (rc, out[-3000:]))
        check("DSP exited with status 0" in out, out[-3000:])
        return out


def gst(pipeline):
    return subprocess.Popen([GST, "-q"] + pipeline.split(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def tone(freq, volume, channels=2, fmt="S24BE"):
    return ("audiotestsrc is-live=true freq=%g volume=%g samplesperbuffer=48 ! "
            "audio/x-raw,rate=48000,channels=%d,format=%s" % (freq, volume, channels, fmt))


def send_l24(port, freq, volume, channels=2, host="127.0.0.1", extra=""):
    return gst("%s ! rtpL24pay min-ptime=1000000 max-ptime=1000000 ! udpsink host=%s port=%d %s"
               % (tone(freq, volume, channels), host, port, extra))


def send_l16(port, freq, volume, channels=2, pt=112):
    return gst("%s ! rtpL16pay pt=%d min-ptime=1000000 max-ptime=1000000 ! udpsink host=127.0.0.1 port=%d"
               % (tone(freq, volume, channels, "S16BE"), pt, port))


def send_opus(port, freq, volume, channels=2):
    return gst("audiotestsrc is-live=true freq=%g volume=%g ! audio/x-raw,rate=48000,channels=%d ! "
               "opusenc frame-size=10 bitrate=128000 ! rtpopuspay ! udpsink host=127.0.0.1 port=%d"
               % (freq, volume, channels, port))


def receive(port, path, encoding="L24", channels=1, seconds=2.0, group=None, ptime_ms=None):
    """Receives one of mixd's streams into a float file (mono)."""
    src = "udpsrc port=%d" % port
    if group:
        src += " address=%s multicast-iface=lo auto-multicast=true" % group
    if encoding == "L24":
        caps = ("application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=%d,payload=%d"
                % (channels, 101 if channels == 1 else 96))
        chain = "rtpL24depay"
    else:
        caps = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=96"
        chain = "rtpopusdepay ! opusdec"
    if ptime_ms is None:
        ptime_ms = 1 if encoding == "L24" else 10
    buffers = int(seconds * 1000 / ptime_ms)
    return gst('%s caps="%s" ! %s ! audioconvert ! audio/x-raw,format=F32LE,channels=1 ! '
               "identity eos-after=%d ! filesink location=%s" % (src, caps, chain, buffers, path))


def stop_all(procs):
    for p in procs:
        if p.poll() is None:
            p.send_signal(signal.SIGINT)
    for p in procs:
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()


def wait_all(procs, timeout):
    end = time.time() + timeout
    for p in procs:
        p.wait(timeout=max(0.1, end - time.time()))


def run_until_received(mixd, senders, receivers, timeout):
    """Waits for the receivers to finish, then stops every peer and mixd."""
    try:
        wait_all(receivers, timeout)
    finally:
        stop_all(receivers + senders)
        mixd.stop()


def load_f32(path, skip=0.3):
    x = np.fromfile(path, dtype="<f4").astype(np.float64)
    return x[int(skip * 48000):]


def peak_freq(x):
    w = x * np.hanning(len(x))
    f = np.abs(np.fft.rfft(w))
    k = int(np.argmax(f))
    if 0 < k < len(f) - 1:  # parabolic interpolation of the peak
        a, b, c = np.log(f[k - 1] + 1e-30), np.log(f[k]), np.log(f[k + 1] + 1e-30)
        k = k + 0.5 * (a - c) / (a - 2 * b + c)
    return k * 48000.0 / len(x)


def block_levels(x, block=960):
    """Sine amplitude per block of 20 ms: its largest sample. The test tones
    have a whole number of samples per quarter period and start at phase 0,
    so their peaks are sampled exactly, and a short gap in a block (a sender
    late on a loaded machine) does not lower it."""
    b = x[:len(x) // block * block].reshape(-1, block)
    return np.max(np.abs(b), axis=1)


def level_db(x):
    """Amplitude of a sine in dBFS: the median over the blocks that carry
    sound, so that a gap left by a late sender on a loaded machine does not
    bias it. Returns (level, share of blocks with sound)."""
    lv = block_levels(x)
    sound = lv[lv > 1e-4]
    if len(sound) == 0:
        return -200.0, 0.0
    return 20 * np.log10(np.median(sound)), len(sound) / len(lv)


def tone_db(x, freq):
    """Amplitude in dBFS of the component at freq (single-bin DFT)."""
    n = np.arange(len(x))
    c = np.abs(np.sum(x * np.exp(-2j * np.pi * freq * n / 48000.0))) * 2 / len(x)
    return 20 * np.log10(c + 1e-30)


def lin2db(g):
    return 20 * np.log10(g)
