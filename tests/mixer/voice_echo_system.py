#!/usr/bin/python3
"""mixd's voice-activity notifications and echo cancelling against real peers.
Usage: voice_echo_system.py CASE."""
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "rtp"))
import mixdrun as m  # noqa: E402
import testrun  # noqa: E402

HDR = "GLB ifs:127.0.0.1\n"
VOX = "vox:1;t=-30;h=0.3;g=1"  # threshold 0.0316, hold 300 ms, gated
HOLD = 0.3


def free_ports(n):
    """n UDP ports of 127.0.0.1 that nothing uses now: the machine may run
    other tests' peers at the same time."""
    socks = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        socks.append(s)
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


def udp(port, group=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind((group or "127.0.0.1", port))
    if group:
        mreq = socket.inet_aton(group) + socket.inet_aton("127.0.0.1")
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    return s


class Notifications:
    """The datagrams mixd sends to its voice-activity port, with arrival times."""

    def __init__(self):
        self.sock = udp(0)
        self.port = self.sock.getsockname()[1]
        self.got = []

    def poll(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        while r:
            data = self.sock.recv(2000)
            text = data.decode("ascii")
            self.got.append((time.monotonic(), text, json.loads(text)["vox"]))
            r, _, _ = select.select([self.sock], [], [], 0)

    def wait_for(self, want, after, timeout):
        """The first notification listing `want` that arrived after `after`."""
        end = time.monotonic() + timeout
        while True:
            for t, text, ids in self.got:
                if t > after and ids == want:
                    return t, text
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r after %.3f; got %r" % (want, after, self.got))
            self.poll(min(left, 0.05))


class PacketTimes:
    """Arrival times of a stream's packets, seen as a member of its group."""

    def __init__(self, group, port):
        self.sock = udp(port, group)
        self.times = []

    def poll(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        while r:
            self.sock.recv(2000)
            self.times.append(time.monotonic())
            r, _, _ = select.select([self.sock], [], [], 0)


def talk(group, port, seconds, freq=440, volume=0.5):
    """A GStreamer talker: a tone for `seconds`, then it stops sending. 440 Hz
    moves the phase from packet to packet, so the packets' first samples (the
    level samples) cover the whole wave."""
    return m.gst("audiotestsrc is-live=true num-buffers=%d freq=%g volume=%g samplesperbuffer=48 ! "
                 "audio/x-raw,rate=48000,channels=1,format=S24BE ! "
                 "rtpL24pay min-ptime=1000000 max-ptime=1000000 ! "
                 "udpsink host=%s port=%d bind-address=127.0.0.1 multicast-iface=lo ttl-mc=0 auto-multicast=true"
                 % (int(seconds * 1000), freq, volume, group, port))


def tone_level_db(x, freq):
    """Amplitude in dBFS of a tone at freq, 440 Hz or 700 Hz: the median over
    the 25 ms blocks (a whole number of periods of either) that carry sound,
    so that a gap left by a late sender does not bias it."""
    block = 1200
    b = x[:len(x) // block * block].reshape(-1, block)
    lv = np.array([m.tone_db(r, freq) for r in b])
    sound = lv[lv > -100]
    m.check(len(sound) > len(lv) // 2, "sound in only %d of %d blocks" % (len(sound), len(lv)))
    return float(np.median(sound))


def case_vox(tmp):
    """A talker above the threshold is announced within 0.5 s, the empty list
    follows the hold time after the talk stops, a reload sends the list again,
    and a gated flow below the threshold gives exactly 0.0 while the same
    stream without a gate passes."""
    port, quiet_port, rx_quiet, rx_open, tx = free_ports(5)
    group = "239.192.3.1"
    ident = "%s:%d" % (group, port)
    conf = HDR + (
        "XPT mix:talk src:%s fmt:L24/48000/1 chn:0 pdly:480 %s\n" % (ident, VOX) +
        "XPT mix:quiet src:127.0.0.1:%d fmt:L24/48000/1 chn:0 pdly:480 %s\n" % (quiet_port, VOX) +
        "XPT mix:open src:127.0.0.1:%d fmt:L24/48000/1 chn:0 pdly:480\n" % quiet_port +
        "SRC mix:quiet rtpa:127.0.0.1:%d ifa:127.0.0.1:%d ptime:1\n" % (rx_quiet, tx) +
        "SRC mix:open rtpa:127.0.0.1:%d ifa:127.0.0.1:%d ptime:1\n" % (rx_open, tx))
    notes = Notifications()
    packets = PacketTimes(group, port)
    mixd = m.Mixd("vox", conf, args=["--vox-notify-port", str(notes.port)])
    quiet_tone = m.send_l24(quiet_port, 440, 0.01, channels=1)  # -40 dBFS, below the threshold
    out = {k: os.path.join(tmp, k + ".f32") for k in ("quiet", "open")}
    receivers = [m.receive(rx_quiet, out["quiet"], seconds=1.5), m.receive(rx_open, out["open"], seconds=1.5)]
    talker = None
    try:
        talker = talk(group, port, 1.5)
        while not packets.times:  # the talk starts with its first packet
            packets.poll(5.0)
            m.check(packets.times or talker.poll() is None, "the talker ended without sending")
        t_first = packets.times[0]
        t_on, text = notes.wait_for([ident], 0, 3.0)
        print("talk: first packet, then %r after %.3f s" % (text, t_on - t_first))
        m.check(text == '{"vox":["%s"]}' % ident, "text %r" % text)
        m.check(t_on - t_first < 0.5, "announced %.3f s after the talk started" % (t_on - t_first))

        mixd.proc.send_signal(1)  # a reload while the talk goes on: the list again
        t_hup = time.monotonic()
        t_again, text = notes.wait_for([ident], t_on + 1e-6, 2.0)
        print("reload: %r after %.3f s" % (text, t_again - t_hup))
        m.check(t_again - t_hup < 0.5, "reload re-sent the list only after %.3f s" % (t_again - t_hup))

        while talker.poll() is None:
            packets.poll(0.05)
        packets.poll(0.1)
        t_last = packets.times[-1]
        t_off, text = notes.wait_for([], t_last, 3.0)
        print("talk stopped: %r %.3f s after the last packet (hold %.3f s)" % (text, t_off - t_last, HOLD))
        m.check(text == '{"vox":[]}', "text %r" % text)
        m.check(HOLD - 0.05 <= t_off - t_last <= HOLD + 0.15,
                "inactive %.3f s after the talk, hold time %.3f s" % (t_off - t_last, HOLD))
        notes.poll(0.3)
        changes = [ids for t, _, ids in notes.got if t > t_first]
        m.check(changes == [[ident], [ident], []], "notifications %r" % changes)
        m.wait_all(receivers, 20)
    finally:
        m.stop_all(receivers + [quiet_tone] + ([talker] if talker else []))
        mixd.stop()
    open_ = m.load_f32(out["open"])
    m.check(len(open_) > 24000, "ungated: only %d samples" % len(open_))
    level = tone_level_db(open_, 440)
    print("ungated quiet stream: %.2f dBFS" % level)
    m.check(abs(level - m.lin2db(0.01)) < 0.1, "ungated quiet stream at %.2f dBFS" % level)
    quiet = m.load_f32(out["quiet"])
    m.check(len(quiet) > 24000, "gated: only %d samples" % len(quiet))
    loudest = float(np.max(np.abs(quiet)))
    print("gated quiet stream: %d samples, largest %g" % (len(quiet), loudest))
    m.check(loudest == 0.0, "the gated, inactive flow contributes %g" % loudest)


def case_vox_capture(tmp):
    """A gated capture flow with a loud microphone is active and passes its
    sound: capture flows leave a level sample as network flows do."""
    cap = os.path.join(tmp, "capture.wav")
    m.codec.write_capture(cap, 0.5 * np.sin(2 * np.pi * 440 * np.arange(48000) / 48000.0))
    rx, tx = free_ports(2)
    conf = HDR + ("XPT mix:cap src:alsa:0 %s\n" % VOX +
                  "SRC mix:cap rtpa:127.0.0.1:%d ifa:127.0.0.1:%d ptime:1\n" % (rx, tx))
    notes = Notifications()
    mixd = m.Mixd("voxcap", conf, capture_wav=cap, args=["--vox-notify-port", str(notes.port)])
    path = os.path.join(tmp, "cap.f32")
    receivers = [m.receive(rx, path, seconds=1.0)]
    try:
        notes.wait_for(["alsa:0"], 0, 3.0)
    finally:
        m.run_until_received(mixd, [], receivers, 20)
    x = m.load_f32(path)
    m.check(len(x) > 24000, "only %d samples" % len(x))
    level = tone_level_db(x, 440)
    print("gated capture flow: %.2f dBFS" % level)
    m.check(abs(level - m.lin2db(0.5)) < 0.1, "gated capture flow at %.2f dBFS" % level)


# ---- echo cancelling ---------------------------------------------------------

ECHO_GAIN = 0.316    # the echo's first tap, -10 dB
TAIL_TAU = 96        # samples (2 ms); the tail lasts five time constants
DELAYS = (8, 30)     # ms, the two remote devices' echo paths
STEADY = (1.0, 6.0)  # s: the echo path holds still
JUMPS = (6.0, 12.0)  # s: the path moves 1 ms later, back, later, ... every 2 s
DOUBLE_TALK = (12.0, 15.0)  # s: the remote talker answers while ours goes on
RUN = 15.0
# mixd's default -J: a wider one would hide late ticks, which move the echo
# path as a real network does.
MIXD_DEFAULT_J = "0.002"
FAR_PHRASES = ("Camera two, stand by for the cue.", "Lights, fade the stage to blue on my count.",
               "Sound, bring up the band in the house.", "Follow spot one, pick up the singer at the left door.")
NEAR_PHRASES = ("Copy, camera two is ready.", "Standing by, waiting for your go.")


def speech(phrases, seconds, pitch):
    """espeak-ng's phrases at 48 kHz, back to back with a breath between
    them, repeated to `seconds`, at -20 dBFS RMS."""
    if not shutil.which("espeak-ng"):
        testrun.skip("espeak-ng missing (scripts/install-deps)")
    parts = []
    while sum(len(p) for p in parts) < seconds * 48000:
        for text in phrases:
            wav = subprocess.run(["espeak-ng", "-v", "en", "-s", "170", "-p", str(pitch), "--stdout", text],
                                 check=True, capture_output=True).stdout
            rate = struct.unpack("<I", wav[24:28])[0]
            x = np.frombuffer(wav[44:len(wav) // 2 * 2], dtype="<i2") / 32768.0
            y = np.interp(np.arange(int(len(x) * 48000 / rate)) / 48000.0, np.arange(len(x)) / rate, x)
            loud = np.nonzero(np.abs(y) > 0.01)[0]
            parts += [y[loud[0]:loud[-1] + 1], np.zeros(7200)]
    y = np.concatenate(parts)[:int(seconds * 48000)]
    return y * (0.1 / np.sqrt(np.mean(y ** 2)))


def echo_response(delay):
    """Impulse response of the echo path: a tap of ECHO_GAIN after `delay`
    samples, then alternating decaying reflections."""
    rng = np.random.default_rng(7)
    k = np.arange(5 * TAIL_TAU + 1)
    tail = 0.2 * np.where(rng.random(len(k)) < 0.5, -1.0, 1.0) * ECHO_GAIN * np.exp(-k / TAIL_TAU)
    tail[0] = ECHO_GAIN
    return np.concatenate([np.zeros(delay), tail])


def l24_payload(x):
    v = np.clip(np.round(x * 8388607.0), -8388608, 8388607).astype(np.int64) & 0xFFFFFF
    b = np.stack([(v >> 16) & 255, (v >> 8) & 255, v & 255], axis=1).astype(np.uint8)
    return b.tobytes()


def l24_samples(payload):
    b = np.frombuffer(payload, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
    v = (b[:, 0] << 16) | (b[:, 1] << 8) | b[:, 2]
    return np.where(v >= 1 << 23, v - (1 << 24), v) / 8388607.0


class EchoingDevice:
    """A remote device that plays what it receives and sends back, at once,
    the echo of it through its path (1 ms longer in every other 2 s of
    JUMPS), plus its own talker during DOUBLE_TALK; from `silent_at` on it
    sends nothing more."""

    def __init__(self, delay_ms, to_port, near, silent_at=None):
        self.paths = [echo_response(int(delay_ms * 48)), echo_response(int(delay_ms * 48) + 48)]
        self.hist = np.zeros(len(self.paths[1]) - 1)
        self.to_port = to_port
        self.near = near
        self.silent_at = silent_at
        self.seq = 0
        self.n = 0
        self.echo = []

    def packet(self, sock, ts, far):
        t = self.n / 48000.0
        self.n += len(far)
        x = np.concatenate([self.hist, far])
        self.hist = x[len(far):]
        moved = JUMPS[0] <= t < JUMPS[1] and int((t - JUMPS[0]) / 2) % 2 == 0
        h = self.paths[1 if moved else 0]
        echo = np.convolve(x[len(x) - len(far) - len(h) + 1:], h, mode="valid")
        near = np.zeros(len(far))
        i = self.n - len(far) - int(DOUBLE_TALK[0] * 48000)
        if 0 <= i < len(self.near):
            seg = self.near[i:i + len(far)]
            near[:len(seg)] = seg
        self.echo.append(echo)
        if self.silent_at is not None and t >= self.silent_at:
            return
        hdr = struct.pack(">BBHII", 0x80, 101, self.seq & 0xFFFF, ts, 0x5EC0)
        self.seq += 1
        sock.sendto(hdr + l24_payload(echo + near), ("127.0.0.1", self.to_port))


def realtime():
    """Runs this process at the lowest real-time priority, below mixd's
    threads: a remote device answers in time, as a real one does, also on a
    busy machine. Returns the previous policy for restore()."""
    before = (os.sched_getscheduler(0), os.sched_getparam(0))
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
    except OSError:
        pass  # not allowed here: the device answers as the machine lets it
    return before


def restore(before):
    try:
        os.sched_setscheduler(0, before[0], before[1])
    except OSError:
        pass


class EchoRun:
    """mixd playing our talker on output "far" to remote devices whose flows
    name "far" as echo reference; mixd sends each cancelled flow back to us.
    mixd's standard error goes to a file of its own, so that it can be
    checked to stay empty."""

    def __init__(self, name, tmp, delays, near, silent_at=None):
        self.tmp = tmp
        cap = os.path.join(tmp, "far.wav")
        m.codec.write_capture(cap, speech(FAR_PHRASES, RUN + 2, 50))
        self.far_in = udp(0)
        self.backs = [udp(0) for _ in delays]
        mixd_tx, *flow_ports = free_ports(1 + len(delays))
        conf = HDR + "XPT mix:far src:alsa:0\nSRC mix:far rtpa:127.0.0.1:%d ifa:127.0.0.1:%d ptime:5\n" % (
            self.far_in.getsockname()[1], mixd_tx)
        for i, _ in enumerate(delays):
            conf += ("XPT mix:back%d src:127.0.0.1:%d fmt:L24/48000/1 chn:0 pdly:960 ecs:far\n" % (i, flow_ports[i]) +
                     "SRC mix:back%d rtpa:127.0.0.1:%d ifa:127.0.0.1:%d ptime:5\n" % (
                         i, self.backs[i].getsockname()[1], mixd_tx))
        self.devices = [EchoingDevice(d, flow_ports[i], near, silent_at) for i, d in enumerate(delays)]
        self.delays = delays
        self.heard = [[] for _ in delays]  # (arrival, samples) of the cancelled flows
        self.far_times = []
        self.stderr_path = os.path.join(tmp, "mixd.stderr")
        with open(self.stderr_path, "w") as err:
            self.mixd = m.Mixd(name, conf, capture_wav=cap, jitter=MIXD_DEFAULT_J, stderr=err)

    def run(self, seconds, during=None):
        """Plays for `seconds` from mixd's first far-end packet, answering as
        the devices; during(t) is called once a second."""
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.far_in.setblocking(False)
        try:
            while self.far_in.recv(2000):  # what mixd sent before the device listened
                pass
        except BlockingIOError:
            self.far_in.setblocking(True)
        start = None
        next_call = 1.0
        before = realtime()
        try:
            while start is None or time.monotonic() - start < seconds:
                r, _, _ = select.select([self.far_in] + self.backs, [], [], 2.0)
                m.check(r, "mixd sends nothing")
                now = time.monotonic()
                for s in r:
                    p = s.recv(2000)
                    if s is self.far_in:
                        start = start or now
                        self.far_times.append(now - start)
                        ts = struct.unpack(">I", p[4:8])[0]
                        for dev in self.devices:
                            dev.packet(tx, ts, l24_samples(p[12:]))
                    elif start is not None:
                        self.heard[self.backs.index(s)].append((now - start, p[12:]))
                if during and start is not None and now - start >= next_call:
                    during(now - start)
                    next_call += 1.0
        finally:
            restore(before)

    def stderr_text(self):
        with open(self.stderr_path) as f:
            return f.read()

    def stop(self):
        """Stops mixd; returns its standard output. Its standard error must
        then hold the mixing thread's exit report and nothing else than what
        it held before."""
        before = self.stderr_text()
        p = self.mixd.proc
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        rc = p.wait(timeout=20)
        out, err = self.mixd.output(), self.stderr_text()
        for mark in m.SANITIZER_MARKS:
            m.check(mark not in out + err, (out + err)[-6000:])
        m.check(rc == 0, "mixd exit status %d\n%s" % (rc, err[-3000:]))
        m.check(err == before + "DSP exited with status 0\n", "standard error:\n" + err[-3000:])
        return out

    def signal(self, i):
        """What flow i gave back: arrival times and samples."""
        got = [(a, l24_samples(p)) for a, p in self.heard[i]]
        t = np.concatenate([np.full(len(x), a) for a, x in got])
        y = np.concatenate([x for _, x in got])
        return t, y


def erle_db(echo, t, y, a, b):
    """The echo's reduction over [a, b) s: the echo the device sent against
    what mixd gave back of it in the same span."""
    sent = echo[int(a * 48000):int(b * 48000)]
    left = y[(t >= a) & (t < b)]
    m.check(len(left) > (b - a) * 40000, "only %d samples heard in %.1f-%.1f s" % (len(left), a, b))
    return 10 * np.log10(np.mean(sent ** 2) / max(np.mean(left ** 2), 1e-20))


def report_line(mixd, prefix):
    with open(mixd.stat) as f:
        lines = [x for x in f.read().splitlines() if x.startswith(prefix)]
    return lines[-1] if lines else ""


def late_frames(line):
    """(late, never begun) from the "Echo cancellers:" report line."""
    m.check(line.startswith("Echo cancellers:"), "no echo cancellers line in the report")
    late, begun = line.split("frames late ")[1].split(" (never begun ")
    return int(late), int(begun.rstrip(")"))


def tick_resyncs(mixd):
    """The mixing thread's resynchronisations so far, from its report."""
    line = report_line(mixd, "System time re-synchronizations")
    return int(line.split(":")[1]) if line else 0


def echo_attempt(tmp, near):
    """One run of case_echo. Returns (failure or None, disturbed): disturbed
    when mixd reported a late tick it skipped while the devices answered,
    which moves the echo path as a network would, outside the scenario, or
    late canceller frames that its worker never began (the machine gave the
    worker no CPU for a whole frame)."""
    e = EchoRun("echo", tmp, DELAYS, near)
    try:
        resyncs = tick_resyncs(e.mixd)
        e.run(RUN)
        resyncs = tick_resyncs(e.mixd) - resyncs
        late = report_line(e.mixd, "Echo cancellers:")
        m.check(e.stderr_text() == "", "mixd wrote to standard error:\n" + e.stderr_text()[-2000:])
    finally:
        out = e.stop()
    m.check("(frame 480)" in out, "no echo canceller set up:\n" + out[-2000:])
    print("mixd: %s; %s; %d late ticks skipped while the devices answered"
          % (out.strip().splitlines()[-1], late, resyncs))
    failures = []
    for i, (dev, d) in enumerate(zip(e.devices, DELAYS)):
        echo = np.concatenate(dev.echo)
        t, y = e.signal(i)
        trace = []
        for a in np.arange(0, RUN, 0.5):
            w = y[(t >= a) & (t < a + 0.5)]
            trace.append("%.0f" % (10 * np.log10(np.mean(w ** 2) + 1e-20)))
        print("delay %d ms: level heard per 0.5 s [dBFS]: %s" % (d, " ".join(trace)))
        steady = erle_db(echo, t, y, *STEADY)
        jumps = [erle_db(echo, t, y, a, a + 0.5) for a in np.arange(JUMPS[0], JUMPS[1], 0.5)]
        near_sent = near[:int((DOUBLE_TALK[1] - 0.2 - DOUBLE_TALK[0]) * 48000)]
        near_heard = y[(t >= DOUBLE_TALK[0] + 0.05) & (t < DOUBLE_TALK[1] - 0.15)]
        near_db = 10 * np.log10(np.mean(near_heard ** 2) / np.mean(near_sent ** 2))
        print("delay %d ms: ERLE %.1f dB over %.0f-%.0f s; while the path jumps %.1f dB on average "
              "(lowest 0.5 s: %.1f dB); remote talker %+.1f dB during double talk"
              % (d, steady, STEADY[0], STEADY[1], np.mean(jumps), min(jumps), near_db))
        if steady < 30:
            failures.append("delay %d ms: ERLE %.1f dB from 1 s on" % (d, steady))
        if np.mean(jumps) < 25:
            failures.append("delay %d ms: ERLE %.1f dB while the path jumps" % (d, np.mean(jumps)))
        if abs(near_db) > 4:
            failures.append("delay %d ms: remote talker changed by %.1f dB" % (d, near_db))
    late_count, never_begun = late_frames(late)
    if late_count:
        failures.append("late frames: %r" % late)
    return "; ".join(failures) or None, resyncs > 0 or 0 < late_count == never_begun


def case_echo(tmp):
    """Two remote devices send back what this device's talker (espeak-ng
    speech) said on output "far", 8 and 30 ms later, 10 dB down and with a
    decaying tail; their flows name "far" as echo reference. mixd runs at its
    default -J. From 1 s on the echo is at least 30 dB down (ERLE); while the
    echo path jumps 1 ms every 2 s, at least 25 dB on average; a remote
    talker who answers while ours goes on passes within 4 dB. No frame of
    the cancellers comes late. A run that fails while mixd reports late ticks
    it skipped or late frames its canceller worker never began (a busy
    machine) is repeated, up to three runs."""
    near = speech(NEAR_PHRASES, DOUBLE_TALK[1] - DOUBLE_TALK[0], 85)
    for attempt in range(1, 4):
        failure, disturbed = echo_attempt(tmp, near)
        if failure is None:
            return
        m.check(disturbed and attempt < 3, failure)
        print("attempt %d: %s; mixd reported the machine busy: again" % (attempt, failure))


def sigpipe_ignored(pid):
    with open("/proc/%d/status" % pid) as f:
        ign = [int(x.split()[1], 16) for x in f if x.startswith("SigIgn:")][0]
    return bool(ign & (1 << (signal.SIGPIPE - 1)))


def mixing_thread_pid(pid):
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                return int(name)
    raise AssertionError("mixd %d has no mixing thread" % pid)


def case_echo_silent(tmp):
    """The remote device falls silent while our talker goes on playing the
    reference: nothing of mixd writes to standard error, the mixing goes on
    (mixd keeps sending our talker, 200 packets a second), and SIGPIPE sent
    to mixd and to its mixing thread is ignored."""
    silent_at = 2.0
    e = EchoRun("echo_silent", tmp, (8,), np.zeros(1), silent_at=silent_at)
    pid = e.mixd.proc.pid
    thread = mixing_thread_pid(pid)
    signalled = []

    def pipe_signals(t):
        if t >= silent_at + 2 and not signalled:
            for p in (pid, thread):
                m.check(sigpipe_ignored(p), "SIGPIPE not ignored by %d" % p)
                os.kill(p, signal.SIGPIPE)
            signalled.append(t)

    try:
        e.run(silent_at + 5, during=pipe_signals)
        m.check(e.mixd.proc.poll() is None, "mixd ended")
        os.kill(thread, 0)  # the mixing thread is still there
        late = report_line(e.mixd, "Echo cancellers:")
        err = e.stderr_text()
    finally:
        e.stop()
    m.check(signalled, "SIGPIPE never sent")
    after = [a for a in e.far_times if a >= signalled[0] + 0.5]
    span = e.far_times[-1] - signalled[0] - 0.5
    print("after SIGPIPE: %d packets of our talker in %.2f s; %s" % (len(after), span, late))
    m.check(len(after) >= 190 * span, "mixing stopped: %d packets in %.2f s" % (len(after), span))
    t, _ = e.signal(0)
    m.check(len(t) > 0 and t[0] < silent_at, "nothing came back before the device fell silent")
    m.check(err == "", "mixd wrote to standard error:\n" + err[-2000:])


def main():
    case = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="voice-%s-" % case)
    globals()["case_" + case](tmp)
    print("ok")


if __name__ == "__main__":
    main()
