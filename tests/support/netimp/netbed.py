"""The network test bed: a sender in a network namespace of its own, joined by
a veth pair to the namespace the test runs in (tests/support/netns-run gives
it one), where netimp, the impaired path, forwards every packet to the
receiver under test. Real kernel sockets carry every packet: sender -> veth
-> netimp (loss, delay, reordering, duplication from a seed) -> receiver.

    sender ns "bpimp-PID-TAG"           the test's own ns
    10.79.0.1 (eth0)  ---- veth ----  10.79.0.2 (imp0):5004  netimp
                                       -> 127.0.0.1:6000  receiver (mixd or a peer)
                                       -> the receiver's output: mixd's
                                          headset (the codec stand-in's WAV)
                                          or RTP to 127.0.0.1:6010

run_case() runs one sender through one impairment into one receiver and
returns its figures (see Figures). The system tests (tests/mixer/network_*)
and bench/network-impairment.sh share it.

One case by hand (as root, after building mixd, netimp and the codec plugin):

    BUILD_DIR=$PWD/build SOURCE_DIR=$PWD tests/support/netns-run \
        /usr/bin/python3 tests/mixer/network_impairment_system.py jitter20

prints each run's figures; a failing run keeps its files: output.f32 (what
came out, float32 at 48 kHz), output_ns.f64 (when each sample did, monotonic
ns), netimp.log and netimp.stats, the sender's schedule and figures, and
mixd's folder (its configuration, mixd.log, the headset's playback.wav)."""
import dataclasses
import os
import re
import secrets
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "rtp"))
import mixdrun as m  # noqa: E402
import probe  # noqa: E402
import testrun  # noqa: E402  (on the path through mixdrun)

BUILD_DIR = m.BUILD_DIR
NETIMP = os.path.join(BUILD_DIR, "tests", "support", "netimp")
PREFIX = "bpimp"
SENDER_ADDR, BED_ADDR = "10.79.0.1", "10.79.0.2"
RELAY_PORT = 5004   # netimp, on the bed's end of the veth
RX_PORT = 6000      # the receiver under test, on 127.0.0.1
OUT_PORT = 6010     # the receiver's RTP output, on 127.0.0.1
SETTLE_S = 2.0      # the "after at most 2 s"


class Unavailable(Exception):
    """The bed cannot be built here (not root, no namespace of our own)."""


# ---- impairments ----------------------------------------------------------------------

@dataclasses.dataclass
class Impairment:
    name: str
    jitter: float = 0      # ms, delays spread uniformly over [0, jitter]
    loss: float = 0        # %
    burst: float = 1       # mean length of a run of losses (1: isolated losses)
    reorder: float = 0     # % of packets held back by reorder_gap ms
    reorder_gap: float = 0
    dup: float = 0         # %
    seed: int = 1

    def args(self):
        return ["--seed", str(self.seed), "--jitter", str(self.jitter), "--loss", str(self.loss),
                "--burst", str(self.burst), "--reorder", str(self.reorder),
                "--reorder-gap", str(self.reorder_gap), "--dup", str(self.dup)]

    def describe(self):
        parts = []
        if self.jitter:
            parts.append("jitter 0-%g ms" % self.jitter)
        if self.loss:
            parts.append("loss %g %%%s" % (self.loss, " in runs of %g" % self.burst if self.burst > 1 else ""))
        if self.reorder:
            parts.append("%g %% held back %g ms" % (self.reorder, self.reorder_gap))
        if self.dup:
            parts.append("%g %% doubled" % self.dup)
        return ", ".join(parts) or "none"


IMPAIRMENTS = {i.name: i for i in [
    Impairment("clean"),
    Impairment("jitter5", jitter=5),
    Impairment("jitter10", jitter=10),
    Impairment("jitter20", jitter=20),
    Impairment("loss1", loss=1),
    Impairment("loss5", loss=5),
    Impairment("burst5", loss=5, burst=3),
    Impairment("reorder", reorder=5, reorder_gap=3),
    Impairment("dup", dup=5),
]}


# ---- the namespaces ---------------------------------------------------------------------

def _ip(args, check=True):
    return subprocess.run(["ip"] + args, capture_output=True, text=True, check=check)


def _remove_orphans():
    for name in _ip(["netns", "list"], check=False).stdout.split():
        parts = name.split("-")
        if len(parts) == 3 and parts[0] == PREFIX and parts[1].isdigit() and not os.path.exists(
                "/proc/" + parts[1]):
            _ip(["netns", "del", name], check=False)


class Bed:
    """The sender's namespace and the veth pair; the rest runs here."""

    def __init__(self):
        self.ns = "%s-%d-%s" % (PREFIX, os.getpid(), secrets.token_hex(3))

    def __enter__(self):
        if os.geteuid() != 0 or os.environ.get("BP_NETNS") != "1":
            raise Unavailable("needs root and a network namespace of its own (tests/support/netns-run)")
        if not os.path.exists(NETIMP):
            raise Unavailable("%s is not built" % NETIMP)
        _remove_orphans()
        try:
            _ip(["netns", "add", self.ns])
            _ip(["link", "add", "imp0", "type", "veth", "peer", "name", "eth0", "netns", self.ns])
            _ip(["addr", "add", BED_ADDR + "/24", "dev", "imp0"])
            _ip(["link", "set", "imp0", "up"])
            for cmd in (["addr", "add", SENDER_ADDR + "/24", "dev", "eth0"], ["link", "set", "eth0", "up"],
                        ["link", "set", "lo", "up"]):
                _ip(["-n", self.ns] + cmd)
        except subprocess.CalledProcessError as e:
            self.__exit__()
            raise Unavailable("cannot build the namespaces: %s" % e.stderr.strip())
        return self

    def __exit__(self, *exc):
        _ip(["netns", "del", self.ns], check=False)
        _ip(["link", "del", "imp0"], check=False)
        return False

    def in_sender_ns(self, argv):
        return ["ip", "netns", "exec", self.ns] + argv


# ---- the impaired path -------------------------------------------------------------------

class Relay:
    """netimp between the veth and the receiver."""

    def __init__(self, impairment, workdir):
        self.log_path = os.path.join(workdir, "netimp.log")
        self.stats_path = os.path.join(workdir, "netimp.stats")
        self.proc = subprocess.Popen(
            [NETIMP, "--listen", "%s:%d" % (BED_ADDR, RELAY_PORT), "--to", "127.0.0.1:%d" % RX_PORT,
             "--log", self.log_path, "--stats", self.stats_path] + impairment.args(),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if "ready" not in line:
            raise AssertionError("netimp did not start: " + line + self.proc.stdout.read())

    def stop(self):
        """Ends the relay; returns (its figures, its packet log: one row per
        packet received, columns index seq ts arrival due sent dup_due dup_sent)."""
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)
        stats = {}
        with open(self.stats_path) as f:
            for line in f:
                k, v = line.split()
                stats[k] = int(v)
        log = np.loadtxt(self.log_path, dtype=np.int64, ndmin=2)
        return stats, log


def input_times(log, positions):
    """When the packets that carry the given sample positions of the sent
    signal reached the relay (monotonic ns): from the relay's log, by RTP
    timestamp counted from the stream's first packet."""
    if len(log) == 0:
        return [None] * len(positions)
    ts, _ = stream_timestamps(log)
    order = np.argsort(ts, kind="stable")
    ts, arrival = ts[order], log[order, 3]
    out = []
    for p in positions:
        k = int(np.searchsorted(ts, p, side="right")) - 1
        out.append(int(arrival[k]) if k >= 0 else None)
    return out


def stream_timestamps(log):
    """The logged packets' RTP timestamps counted from the stream's first
    packet (the lowest sequence number), and that packet's row."""
    seq = np.unwrap(log[:, 1].astype(np.float64), period=65536)
    first = int(np.argmin(seq))
    return (log[:, 2] - log[first, 2]) % (1 << 32), first


def arrival_lag_ms(log, from_sample):
    """How far the latest packet reached netimp behind the earliest, against
    their RTP timestamps, for the packets from the given sample on."""
    ts, first = stream_timestamps(log)
    lag = (log[:, 3] - log[first, 3]) / 1e6 - ts * 1000.0 / probe.RATE
    lag = lag[ts >= from_sample]
    return float(lag.max() - lag.min()) if len(lag) else 0.0


# ---- senders ------------------------------------------------------------------------------

SENDERS = {
    "even_l24": "1 ms L24 packets, evenly paced (a beltpack)",
    "burst_l24": "L24 blocks of 1024 cut 482+482+60, one burst per 21.3 ms (media tool)",
    "wander_opus": "20 ms Opus leaving with 1024-sample blocks: 0-20 ms wander (media tool)",
    "even_opus": "20 ms Opus, each frame sent when complete",
    "gst_live": "GStreamer audiotestsrc is-live=true ! rtpL24pay (defaults)",
    "gst_file": "GStreamer filesrc ! wavparse ! rtpL24pay (non-live, defaults)",
}
OWN_SENDERS = {"even_l24": probe.even_l24, "burst_l24": probe.burst_l24, "wander_opus": probe.wander_opus,
               "even_opus": probe.even_opus}


def sender_format(kind):
    """The XPT's fmt for what the sender sends."""
    return "fmt:opus/1" if kind.endswith("_opus") else "fmt:L24/48000/1"


class Sender:
    """One sender in the sender's namespace, sending the probe (the GStreamer
    test source sends the bare tone) to netimp for `seconds`. A sender of
    another kind is a command: argv with "{wav}" for a WAV file of the probe,
    "{src}", "{host}" and "{port}" for the addresses; where its first
    timestamp lies in the probe is not known, so it gives no latency."""

    def __init__(self, bed, kind, seconds, workdir, command=None):
        self.kind, self.workdir, self.stats = kind, workdir, {}
        self.knows_positions = kind in OWN_SENDERS or kind == "gst_file"
        self.signal = probe.signal(seconds)
        self.stats_path = os.path.join(workdir, "sender.stats")
        argv = self.command(kind, seconds) if command is None else self.external(command)
        self.proc = subprocess.Popen(bed.in_sender_ns(argv), stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(workdir, "sender.err"), "w"))

    def probe_wav(self):
        path = os.path.join(self.workdir, "probe.wav")
        probe.write_wav(path, self.signal)
        return path

    def external(self, command):
        names = {"wav": self.probe_wav() if any("{wav}" in a for a in command) else "", "src": SENDER_ADDR,
                 "host": BED_ADDR, "port": RELAY_PORT}
        return [a.format(**names) for a in command]

    def command(self, kind, seconds):
        dst = "host=%s port=%d" % (BED_ADDR, RELAY_PORT)
        if kind in OWN_SENDERS:
            path = os.path.join(self.workdir, "schedule.bin")
            probe.write_schedule(path, OWN_SENDERS[kind](self.signal))
            return ["/usr/bin/python3", os.path.join(HERE, "rtpsend.py"), path, BED_ADDR, str(RELAY_PORT),
                    self.stats_path]
        # Real-time like our own senders, so that the machine's load moves
        # their packets as little as it can.
        gst = ["chrt", "-f", "60", "gst-launch-1.0", "-q"]
        if kind == "gst_live":
            return gst + (
                "audiotestsrc is-live=true freq=%d volume=%g num-buffers=%d ! audioconvert ! "
                "audio/x-raw,rate=48000,channels=1 ! rtpL24pay ! udpsink %s"
                % (probe.TONE_HZ, probe.TONE, int(seconds * probe.RATE / 1024), dst)).split()
        if kind == "gst_file":
            return gst + (
                "filesrc location=%s ! wavparse ! audioconvert ! rtpL24pay ! udpsink %s"
                % (self.probe_wav(), dst)).split()
        raise ValueError("no sender " + kind)

    def wait(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        finally:
            m.stop_all([self.proc])
        if os.path.exists(self.stats_path):
            with open(self.stats_path) as f:
                self.stats = {k: float(v) for k, v in (line.split() for line in f)}

    def disturbance(self, log):
        """Why the sender's timing was not its own: ours report their
        lateness; a GStreamer pipeline paces each packet by its timestamp, so
        packets reaching netimp more than 5 ms behind the others (from
        0.5 s on) mean the machine held it up."""
        if self.stats.get("late_sends", 0) > 0:
            return "the sender was %.1f ms late" % self.stats["late_ms"]
        if self.kind.startswith("gst_") and len(log):
            behind = arrival_lag_ms(log, probe.RATE // 2)
            if behind > 5:
                return "the GStreamer sender fell %.1f ms behind its timestamps" % behind
        return None


# ---- receivers under test -------------------------------------------------------------------

class RtpRecorder(threading.Thread):
    """Records the receiver's RTP output (L24 mono) with arrival times."""

    def __init__(self, port=OUT_PORT):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.sock.bind(("127.0.0.1", port))
        self.sock.settimeout(0.1)
        self.packets = []
        self.stop_flag = threading.Event()
        self.start()

    def run(self):
        try:
            os.sched_setscheduler(threading.get_native_id(), os.SCHED_FIFO, os.sched_param(70))
        except OSError:
            pass
        while not self.stop_flag.is_set():
            try:
                p = self.sock.recv(4096)
            except socket.timeout:
                continue
            self.packets.append((time.monotonic_ns(), p))

    def finish(self):
        """The recorded samples in timestamp order (zeros where a packet is
        missing) and the monotonic ns at which each one left the receiver."""
        self.stop_flag.set()
        self.join()
        self.sock.close()
        if not self.packets:
            return np.zeros(0), np.zeros(0)
        first_ts = struct.unpack(">I", self.packets[0][1][4:8])[0]
        rows = []
        for t, p in self.packets:
            if len(p) < 12 or p[1] & 0x7F != self.packets[0][1][1] & 0x7F:
                continue
            off = 12 + 4 * (p[0] & 0x0F)
            rel = (struct.unpack(">I", p[4:8])[0] - first_ts + (1 << 31)) % (1 << 32) - (1 << 31)
            rows.append((rel, t, p[off:]))
        lo = min(r[0] for r in rows)
        n = max(r[0] + len(r[2]) // 3 for r in rows) - lo
        x = np.zeros(n)
        when = np.zeros(n)
        for rel, t, payload in rows:
            k = len(payload) // 3
            raw = np.frombuffer(payload[:3 * k], dtype=np.uint8).reshape(k, 3).astype(np.int64)
            v = (raw[:, 0] << 16) | (raw[:, 1] << 8) | raw[:, 2]
            v = np.where(v & 0x800000, v - (1 << 24), v)
            at = rel - lo
            x[at:at + k] = v / 8388607.0
            when[at:at + k] = t + np.arange(k) * 1e9 / probe.RATE
        return x, when


def read_start_log(path):
    """The codec stand-in's playback starts: [(start_ns, frames before)]."""
    starts = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "playback":
                starts.append((int(parts[1]), int(parts[2])))
    return starts


def playback_times(n, starts):
    """Monotonic ns at which each of n frames of the headset file played."""
    when = np.zeros(n)
    for k, (ns, before) in enumerate(starts):
        end = starts[k + 1][1] if k + 1 < len(starts) else n
        idx = np.arange(before, min(end, n))
        when[idx] = ns + (idx - before) * 1e9 / probe.RATE
    return when


class MixdUnderTest:
    """mixd at its defaults (-J 0.002, automatic pdly) with one crosspoint
    from netimp, played on the headset (the codec stand-in) and sent as 1 ms
    L24 RTP to OUT_PORT."""

    def __init__(self, workdir, fmt, plc=False, output="headset"):
        conf = ("GLB ifs:127.0.0.1\n"
                "XPT mix:hp src:127.0.0.1:%d %s chn:0%s\n"
                "SRC mix:hp rtpa:alsa:0\n"
                "SRC mix:hp rtpa:127.0.0.1:%d ifa:127.0.0.1:%d fmt:L24/48000/1 ptime:1\n"
                % (RX_PORT, fmt, " plc:1" if plc else "", OUT_PORT, OUT_PORT + 1))
        self.recorder = RtpRecorder() if output == "rtp" else None
        self.mixd = start_mixd_with_start_log("netbed", conf)

    def finish(self):
        self.mixd.await_report(time.time())
        self.mixd.stop()
        if self.recorder:
            return self.recorder.finish()
        x = m.codec.read_playback(self.mixd.playback)[:, 0]
        return x, playback_times(len(x), read_start_log(self.start_log()))

    def start_log(self):
        return os.path.join(self.mixd.dir, "starts.log")

    def counters(self):
        return mixd_counters(self.mixd.report())

    def disturbance(self):
        return self.mixd.disturbance()


def start_mixd_with_start_log(name, conf):
    """mixdrun.Mixd at the default -J, with the codec stand-in also logging
    when playback starts (start_log), which places the headset file on the
    monotonic clock."""
    write_conf = m.codec.write_conf

    def with_start_log(directory, *args, **kwargs):
        return write_conf(directory, *args, start_log=os.path.join(directory, "starts.log"), **kwargs)
    m.codec.write_conf = with_start_log
    try:
        return m.Mixd(name, conf, jitter="0.002")
    finally:
        m.codec.write_conf = write_conf


FLOW_LINE = re.compile(r"^(\d\d) [-*0-9] +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) ")


def mixd_counters(report):
    """The first flow's counters from mixd's report, and the figures of a
    section "playout" if the report has one. That section is read by its
    column names: a line "# Playout" (any case), a header line "## NAME ..."
    and a line per flow "NN value ...", values under the header's names;
    columns whose names start with REORD, CONC and PDLY give the reordered
    and concealed packets and the current playout delay."""
    out = {}
    for line in report.splitlines():
        f = FLOW_LINE.match(line)
        if f:
            names = ("sync", "packets", "srst", "seqe", "lost", "dupl", "late", "good")
            out.update({k: int(v) for k, v in zip(names, f.groups()[1:])})
            out["flow"] = f.group(1)
            break
    section, header = False, None
    for line in report.splitlines():
        if re.match(r"^#+\s*playout\b", line, re.I):
            section = True
        elif section and line.startswith("##"):
            header = line.split()[1:]
        elif section and header and re.match(r"^\d\d ", line) and line.split()[0] == out.get("flow"):
            for name, value in zip(header, line.split()[1:]):
                for prefix, key in (("REORD", "reordered"), ("CONC", "concealed"), ("PDLY", "pdly")):
                    if name.upper().startswith(prefix):
                        out[key] = value
        elif section and line.startswith("#") and not line.startswith("##"):
            section = False
    return out


# ---- one case --------------------------------------------------------------------------------

@dataclasses.dataclass
class Figures:
    sender: str
    impairment: str
    receiver: str
    plc: bool
    gaps: int = 0              # runs of >= 16 exact zeros after settling
    silent_ms: float = 0       # their total length
    steps: int = 0             # jumps the tone cannot make, after settling
    level_db: float = -200     # the tone's level after settling (sent: -12.04)
    latency_ms: float = None   # median over the markers after settling
    markers: str = "-"         # markers heard / sent after settling
    counters: dict = dataclasses.field(default_factory=dict)  # the receiver's own (mixd's report)
    link: dict = dataclasses.field(default_factory=dict)      # netimp's
    disturbed: str = None      # why the machine, not the receiver, may have made a fault
    first_gap_s: float = None  # where the first gap lies, from the first sound
    workdir: str = None        # the run's files: output.f32, netimp.log, the sender's files
    receiver_dir: str = None   # the receiver's own files (mixd's configuration, log and headset file)

    def counter(self, key):
        v = self.counters.get(key)
        return "-" if v is None else str(v)

    def summary(self):
        lat = "%.2f" % self.latency_ms if self.latency_ms is not None else "-"
        return ("%s via %s into %s%s: gaps %d (%.1f ms), steps %d, level %.3f dBFS, latency %s ms (markers %s), "
                "late %s, reordered %s, concealed %s, lost %s, pdly %s; link lost %s reordered %s doubled %s%s" % (
                    self.sender, self.impairment, self.receiver, " plc:1" if self.plc else "", self.gaps,
                    self.silent_ms, self.steps, self.level_db, lat, self.markers, self.counter("late"),
                    self.counter("reordered"), self.counter("concealed"), self.counter("lost"),
                    self.counter("pdly"), self.link.get("lost", "-"), self.link.get("reordered", "-"),
                    self.link.get("duplicated", "-"), "; disturbed: " + self.disturbed if self.disturbed else ""))


def analyse(fig, x, when, sender, log, settle_s):
    """Fills fig from the receiver's output x (sample times `when`, ns)."""
    start, end = probe.settled(x, settle_s)
    part = x[start:end]
    runs = probe.zero_runs(part)
    fig.gaps = len(runs)
    fig.silent_ms = sum(n for _, n in runs) * 1000.0 / probe.RATE
    if runs:
        fig.first_gap_s = settle_s + runs[0][0] / probe.RATE
    fig.steps = probe.steps(part)
    fig.level_db = probe.tone_level_db(part)
    if not sender.knows_positions:
        return
    sent = probe.marker_starts(len(sender.signal))
    t_in = input_times(log, sent)
    offset_ns = probe.detect_offset() * 1e9 / probe.RATE
    latencies = []
    for j in probe.markers_heard(part):
        t_out = when[start + j] - offset_ns
        before = [t for t in t_in if t is not None and t <= t_out]
        if before:
            latencies.append((t_out - max(before)) / 1e6)
    if latencies:
        fig.latency_ms = float(np.median(latencies))
    lag = (fig.latency_ms or 0) * 1e6
    expected = sum(1 for t in t_in if t is not None and when[start] <= t + lag <= when[max(end - 1, start)])
    fig.markers = "%d/%d" % (len(latencies), expected)


def run_case(bed, sender_kind, impairment, receiver="mixd", plc=False, seconds=8.0, settle_s=SETTLE_S,
             workdir=None, receiver_factory=None, sender_command=None):
    """One sender through one impairment into one receiver; returns Figures.
    receiver "mixd" plays on the headset; a receiver_factory(workdir) gives
    any other receiver (an object with finish() -> (samples, times ns),
    counters() and disturbance()); sender_command: see Sender."""
    workdir = workdir or m.scratch_dir("netbed-%s-%s-" % (sender_kind, impairment.name))
    if receiver_factory:
        rx = receiver_factory(workdir)
    else:
        rx = MixdUnderTest(workdir, sender_format(sender_kind), plc=plc)
    relay = sender = None
    try:
        relay = Relay(impairment, workdir)
        sender = Sender(bed, sender_kind, seconds, workdir, sender_command)
        sender.wait(seconds + 20)
        time.sleep(0.5)  # the last packets through the path and the receiver's buffer
    finally:
        link, log = relay.stop() if relay else ({}, np.zeros((0, 8), dtype=np.int64))
        x, when = rx.finish()
    # kept for a look by hand: the output as float32, its times in ns as float64
    x.astype("<f4").tofile(os.path.join(workdir, "output.f32"))
    when.astype("<f8").tofile(os.path.join(workdir, "output_ns.f64"))
    fig = Figures(sender_kind, impairment.name, receiver, plc, link=link, counters=rx.counters())
    fig.workdir = workdir
    fig.receiver_dir = getattr(getattr(rx, "mixd", None), "dir", None)
    analyse(fig, x, when, sender, log, settle_s)
    reasons = [r for r in (rx.disturbance(), sender.disturbance(log),
                           "netimp sent %d packets over 1 ms late" % link["late_sends"]
                           if link.get("late_sends") else None) if r]
    fig.disturbed = "; ".join(reasons) or None
    return fig


# ---- checks of the system tests ------------------------------------------------------------

def no_gaps(fig):
    if fig.gaps:
        return "%d gaps of silence (%.1f ms) after settling, the first %.2f s after the first sound" % (
            fig.gaps, fig.silent_ms, fig.first_gap_s)
    return None


def right_level(fig, tol_db=0.1):
    want = 20 * np.log10(probe.TONE)
    if abs(fig.level_db - want) > tol_db:
        return "level %.3f dBFS, want %.3f within %.1f dB" % (fig.level_db, want, tol_db)
    return None


def no_steps(fig):
    return "%d steps (a cut to silence or back)" % fig.steps if fig.steps else None


def expect(run, checks, attempts=3):
    """Runs a case (run() -> Figures) and applies the checks (each
    fig -> None or what is wrong). A run that fails a check is repeated only
    when the machine disturbed it (mixd's report counts resynchronisations of
    its clock, or the sender or netimp report being late). The runs' files
    stay for a look when the script fails (mixdrun's scratch folders).
    When the machine disturbed every attempt, nothing was measured: the
    case ends as skipped, saying so."""
    for _ in range(attempts):
        fig = run()
        print(fig.summary(), flush=True)
        problems = "; ".join(p for p in (c(fig) for c in checks) if p)
        if not problems:
            return fig
        if not fig.disturbed:
            raise AssertionError("%s\n(files in %s and %s)" % (problems, fig.workdir, fig.receiver_dir))
        print("not a measurement: %s, but %s" % (problems, fig.disturbed), flush=True)
    testrun.skip("the machine disturbed all %d attempts, so nothing was measured (last: %s; %s)"
                 % (attempts, problems, fig.disturbed))
