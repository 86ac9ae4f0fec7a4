#!/usr/bin/python3
"""mixd's voice-activity notifications and echo cancelling against real peers.
Usage: voice_echo_system.py CASE."""
import json
import os
import select
import socket
import struct
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "rtp"))
import mixdrun as m  # noqa: E402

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

FAR_AMP = 0.25       # far-end noise, uniform
ECHO_GAIN = 0.316    # the echo's first tap, -10 dB
TAIL_TAU = 96        # samples (2 ms); the tail lasts five time constants
NEAR_FREQ, NEAR_AMP, NEAR_START = 700.0, 0.1, 3.2
RUN = 4.0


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


_N = np.arange(int(RUN + 10) * 48000)
NEAR = np.where(_N >= NEAR_START * 48000, NEAR_AMP * np.sin(2 * np.pi * NEAR_FREQ * _N / 48000.0), 0.0)


class EchoingDevice:
    """A remote device that plays what it receives and sends back, at once,
    the echo of it through its path, plus its own talker from NEAR_START."""

    def __init__(self, delay_ms, to_port):
        self.h = echo_response(int(delay_ms * 48))
        self.hist = np.zeros(len(self.h) - 1)
        self.to_port = to_port
        self.seq = 0
        self.n = 0
        self.echo = []

    def packet(self, sock, ts, far):
        x = np.concatenate([self.hist, far])
        echo = np.convolve(x, self.h, mode="valid")
        self.hist = x[len(far):]
        near = NEAR[self.n:self.n + len(far)]
        self.n += len(far)
        self.echo.append(echo)
        hdr = struct.pack(">BBHII", 0x80, 101, self.seq & 0xFFFF, ts, 0x5EC0)
        self.seq += 1
        sock.sendto(hdr + l24_payload(echo + near), ("127.0.0.1", self.to_port))


def realtime():
    """Runs this process at the lowest real-time priority, below mixd's
    thread: a remote device answers in time, as a real one does, also on a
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


def case_echo(tmp):
    """Two remote devices send back what this device sent on output "far",
    8 and 30 ms later, 10 dB down and with a decaying tail; their flows name
    "far" as echo reference. From 2.5 s after the start the echo is at least
    20 dB down (ERLE); a near-end talker that starts at 3.2 s passes within
    6 dB while the far end goes on."""
    rng = np.random.default_rng(1)
    cap = os.path.join(tmp, "far.wav")
    m.codec.write_capture(cap, rng.uniform(-FAR_AMP, FAR_AMP, 48000 * 2))
    delays = (8, 30)
    # 5 ms packets and 20 ms of playout delay keep the Python device in time
    # on a busy machine.
    far_in = udp(0)
    backs = [udp(0) for _ in delays]
    mixd_tx, *flow_ports = free_ports(1 + len(delays))
    conf = HDR + "XPT mix:far src:alsa:0\nSRC mix:far rtpa:127.0.0.1:%d ifa:127.0.0.1:%d ptime:5\n" % (
        far_in.getsockname()[1], mixd_tx)
    for i, d in enumerate(delays):
        conf += ("XPT mix:back%d src:127.0.0.1:%d fmt:L24/48000/1 chn:0 pdly:960 ecs:far\n" % (i, flow_ports[i]) +
                 "SRC mix:back%d rtpa:127.0.0.1:%d ifa:127.0.0.1:%d ptime:5\n" % (
                     i, backs[i].getsockname()[1], mixd_tx))
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    devices = [EchoingDevice(d, flow_ports[i]) for i, d in enumerate(delays)]
    heard = [[] for _ in delays]  # (arrival, samples) of the cancelled flows
    # A late wake-up of mixd's thread moves the echo against its reference;
    # the tolerance keeps such a machine-made change of the path out.
    mixd = m.Mixd("echo", conf, capture_wav=cap, jitter="0.02")
    try:
        far_in.setblocking(False)
        try:
            while far_in.recv(2000):  # what mixd sent before the device listened
                pass
        except BlockingIOError:
            far_in.setblocking(True)
        start = None
        before = realtime()
        while start is None or time.monotonic() - start < RUN:
            r, _, _ = select.select([far_in] + backs, [], [], 2.0)
            m.check(r, "mixd sends nothing")
            now = time.monotonic()
            for s in r:
                p = s.recv(2000)
                if s is far_in:
                    start = start or now
                    ts = struct.unpack(">I", p[4:8])[0]
                    for dev in devices:
                        dev.packet(tx, ts, l24_samples(p[12:]))
                elif start is not None:
                    heard[backs.index(s)].append((now - start, p[12:]))
        restore(before)
    finally:
        out = mixd.stop()
    m.check("(frame 480)" in out, "no echo canceller set up:\n" + out[-2000:])
    for i, (dev, d) in enumerate(zip(devices, delays)):
        echo = np.concatenate(dev.echo)
        got = [(a, l24_samples(p)) for a, p in heard[i]]
        t = np.concatenate([np.full(len(x), a) for a, x in got])
        y = np.concatenate([x for _, x in got])
        trace = []
        for a in np.arange(0, RUN, 0.25):
            w = y[(t >= a) & (t < a + 0.25)]
            trace.append("%.1f" % (10 * np.log10(np.mean(w ** 2) + 1e-20)))
        print("delay %d ms: level heard per 0.25 s [dBFS]: %s" % (d, " ".join(trace)))
        sent = echo[int(2.5 * 48000):int(3.0 * 48000)]
        left = y[(t >= 2.5) & (t < 3.0)]
        m.check(len(left) > 20000, "delay %d ms: only %d samples heard in the window" % (d, len(left)))
        erle = 10 * np.log10(np.mean(sent ** 2) / max(np.mean(left ** 2), 1e-20))
        # The first half second of the near-end talk: a tone that went on
        # for long would be taken for noise and suppressed.
        near = y[(t >= NEAR_START + 0.1) & (t < NEAR_START + 0.6)]
        near_db = tone_level_db(near, NEAR_FREQ) - m.lin2db(NEAR_AMP)
        echo_db = 10 * np.log10(np.mean(sent ** 2))
        print("delay %d ms: echo %.1f dBFS, ERLE %.1f dB at 2.5 s; near end %+.2f dB during double talk"
              % (d, echo_db, erle, near_db))
        m.check(erle >= 20, "delay %d ms: ERLE %.1f dB" % (d, erle))
        m.check(abs(near_db) <= 6, "delay %d ms: near end changed by %.2f dB" % (d, near_db))


def main():
    case = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="voice-%s-" % case)
    globals()["case_" + case](tmp)
    print("ok")


if __name__ == "__main__":
    main()
