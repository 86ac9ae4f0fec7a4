#!/usr/bin/python3
"""mixd's limiter-compressors against the reference model, sample for sample:
a receive flow with a one-channel limiter fed DC steps, a two-channel stream
limiter on the network and on the local playback (channels swapped), and a
stream whose limiter names channels it does not have (sent unprocessed)."""
import os
import socket
import struct
import sys
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "rtp"))
sys.path.insert(0, HERE)
import mixdrun as m  # noqa: E402
import limcom_reference as ref  # noqa: E402

FLOW_LCE = (10.0, 250.0, 0.7, 1.0)
STREAM_LCE = (2.0, 0.02, 0.5, 2.0)  # slow detector: 5 ms attack, 10 ms release
STREAM_LCE_TEXT = "a=2;r=0.02;T=0.5;R=2"
CONF = m.with_ports(
    "GLB ifs:127.0.0.1\n"
    "XPT mix:f src:127.0.0.1:{21700} fmt:L24/48000/1 chn:0 pdly:4800 lce:1;a=10;r=250;T=0.7;R=1\n"
    "XPT mix:l src:127.0.0.1:{21702} fmt:L24/48000/2 chn:0 pdly:4800\n"
    "XPT mix:r src:127.0.0.1:{21702} fmt:L24/48000/2 chn:1 pdly:4800\n"
    "SRC mix:f rtpa:127.0.0.1:{21710} ifa:127.0.0.1:{21711} ptime:1\n"
    "SRC mix:l:r rtpa:127.0.0.1:{21712} ifa:127.0.0.1:{21711} ptime:1 lce:1;i=01;%s\n"
    "SRC mix:l:r rtpa:127.0.0.1:{21714} ifa:127.0.0.1:{21711} ptime:1 lce:1;i=27;%s\n"
    "SRC mix:l:r rtpa:alsa:0 lce:1;i=10;%s\n") % ((STREAM_LCE_TEXT,) * 3)
FLOW_PORT, FLOW_PORT_2CH = m.port(21700), m.port(21702)
OUT_FLOW, OUT_STREAM, OUT_UNPROCESSED = OUT_PORTS = (m.port(21710), m.port(21712), m.port(21714))
# The fast detector of a two-channel limiter releases over 500 ms: after 8 s
# of silence both detectors rest at -4, where the model starts.
SILENCE_S = 8.0
LEAD_MS = 100
MIXD_JITTER_S = 0.02
SEND_BEHIND_S = 0.01
TAIL_MS = 300
# A wake-up of mixd later than this disturbs what the test measures: the
# sound device keeps 4 ms of playback queued (the sender's margin,
# SEND_BEHIND_S, is wider).
MIXD_LATE_S = 0.004


def steps(parts):
    """Concatenated constant pieces: (value, milliseconds)."""
    return np.concatenate([np.full(ms * 48, v) for v, ms in parts])


def square(amp, half, ms, offset=0.0):
    n = np.arange(ms * 48)
    return offset + amp * np.where((n // half) % 2 == 0, 1.0, -1.0)


def to_l24(x):
    return np.clip(np.round(np.asarray(x) * 8388607.0), -8388607, 8388607).astype(np.int64)


def ring_values(ints):
    """What the receive path writes into the ring: int x (1/8388607) in float."""
    return np.asarray(ints, dtype=np.float32) * np.float32(1.0 / 8388607.0)


def l24_bytes(frames):
    """Interleaved ints (n, channels) as big-endian 24-bit samples."""
    flat = frames.reshape(-1)
    return b"".join(struct.pack(">i", int(v))[1:] for v in flat)


def sender(signals, stop):
    """Sends each flow's samples as 1 ms L24 packets. mixd plays a flow's
    first packet not at all and sets the flow's timeline by the second; a
    packet that comes earlier than that timeline later moves it, and a late
    wake-up of mixd (up to its -J tolerance) makes packets look early. So the
    first two go at once and every later one SEND_BEHIND_S behind that pace:
    more than mixd's wake-ups are ever late here, less than its tolerance
    for late packets (-J plus a tick), and a late wake-up of this thread only
    makes its packets later: at real-time priority where allowed, so the
    machine's load does not make them later than that tolerance."""
    try:
        os.sched_setscheduler(threading.get_native_id(), os.SCHED_FIFO, os.sched_param(10))
    except OSError:
        pass
    sk = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    n = min(len(s) for _, s in signals) // 48
    t0 = time.monotonic()
    for k in range(n):
        if stop.is_set():
            break
        delay = t0 + (k - 1) * 0.001 + SEND_BEHIND_S - time.monotonic()
        if k >= 2 and delay > 0:
            time.sleep(delay)
        for port, frames in signals:
            hdr = struct.pack(">BBHII", 0x80, 96, k & 0xFFFF, (k * 48) & 0xFFFFFFFF, 0x1234 + port)
            sk.sendto(hdr + l24_bytes(frames[k * 48:(k + 1) * 48]), ("127.0.0.1", port))
    sk.close()


class Receiver:
    """Collects the packets of mixd's network streams."""

    def __init__(self, ports):
        self.sockets = {}
        for p in ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
            s.bind(("127.0.0.1", p))
            s.settimeout(0.05)
            self.sockets[p] = s
        self.packets = {p: [] for p in ports}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        import select
        while not self.stop.is_set():
            ready, _, _ = select.select(list(self.sockets.values()), [], [], 0.05)
            for s in ready:
                port = s.getsockname()[1]
                self.packets[port].append(s.recv(2000))

    def count(self, port):
        return len(self.packets[port])

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.sockets.values():
            s.close()

    def audio(self, port, channels):
        """Samples (n, channels) placed by RTP timestamp from the first packet;
        fails on a gap (a tick mixd skipped or a lost packet)."""
        pk = self.packets[port]
        m.check(len(pk) > 1000, "port %d: only %d packets" % (port, len(pk)))
        ts = np.array([struct.unpack(">I", p[4:8])[0] for p in pk], dtype=np.int64)
        dts = np.diff(ts) % (1 << 32)
        gaps = np.nonzero(dts != 48)[0]
        m.check(not len(gaps), "port %d: timestamps jump at packets %s (%s)" % (port, gaps[:5], dts[gaps[:5]]))
        raw = b"".join(p[12:] for p in pk)
        b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(np.int64)
        v = (b[:, 0] << 16) | (b[:, 1] << 8) | b[:, 2]
        v = np.where(v >= 1 << 23, v - (1 << 24), v)
        return (v / 8388607.0).reshape(-1, channels)


def onset(x, level):
    hits = np.nonzero(np.max(np.abs(x.reshape(len(x), -1)), axis=1) > level)[0]
    m.check(len(hits) > 0, "no sound arrived")
    return int(hits[0])


def compare(what, got, want, tol=1e-4, device_glitches=False):
    """got from its onset against want from its onset, sample for sample.
    With device_glitches, the sound device's stand-in may have repeated or
    dropped a few blocks around a late wake-up of mixd: those 1 ms blocks are
    counted, and at most 2% of them may differ, each run of them short."""
    g0, w0 = onset(got, 1e-3), onset(want, 1e-3)
    n = (len(want) - w0) // 48 * 48
    m.check(len(got) - g0 >= n, "%s: %d samples after the onset, want %d" % (what, len(got) - g0, n))
    d = np.abs(got[g0:g0 + n] - want[w0:w0 + n]).reshape(n // 48, -1).max(axis=1)
    bad = np.nonzero(d > tol)[0]
    good = np.delete(d, bad)
    print("%s: %d samples compared, largest difference %.2e; %d of %d blocks differ"
          % (what, n, float(np.max(good)) if len(good) else -1.0, len(bad), len(d)))
    if device_glitches:
        runs = np.split(bad, np.nonzero(np.diff(bad) != 1)[0] + 1) if len(bad) else []
        longest = max((len(r) for r in runs), default=0)
        if len(bad) <= len(d) // 50 and longest <= 10:
            return
    if len(bad):
        keep = os.path.join(TMP, what.split(" ")[0] + "-" + what.split(" ")[1] + ".npz")
        np.savez(keep, got=got[g0:g0 + n], want=want[w0:w0 + n])
        m.check(False, "%s: differs by %.3g in block %d after the onset (both kept in %s)"
                % (what, float(d[bad[0]]), int(bad[0]), keep))


TMP = m.scratch_dir("limcom-")


def run_once(started):
    """One run; the mixd it starts is appended to started."""
    mono = to_l24(steps([(0.2, 200), (1.0, 200), (0.2, 400), (-0.9, 150), (0.0, 50)]))
    left = to_l24(np.concatenate([square(0.8, 40, 300), square(0.05, 40, 300), square(0.9, 24, 200),
                                  np.zeros(200 * 48)]))
    right = to_l24(square(0.02, 30, 1000, offset=0.3))
    stereo = np.stack([left, right], axis=1)
    # silence first: the timeline is set while the limiters rest
    lead = np.zeros(LEAD_MS * 48, dtype=np.int64)
    tail = np.zeros(TAIL_MS * 48, dtype=np.int64)
    signals = [(FLOW_PORT, np.concatenate([lead, mono, tail])),
               (FLOW_PORT_2CH, np.concatenate([np.stack([lead, lead], axis=1), stereo,
                                               np.stack([tail, tail], axis=1)]))]

    rx = Receiver(OUT_PORTS)
    mixd = m.Mixd("limcom", CONF, jitter=str(MIXD_JITTER_S))
    started.append(mixd)
    stop = threading.Event()
    try:
        deadline = time.time() + 20
        while rx.count(OUT_STREAM) == 0:
            m.check(time.time() < deadline, "mixd sends nothing:\n" + mixd.output()[-2000:])
            time.sleep(0.01)
        first = time.time()
        while time.time() < first + SILENCE_S:
            time.sleep(0.05)
        # the silence before the signal is on the wire: forget it
        marks = {p: rx.count(p) for p in OUT_PORTS}
        tx = threading.Thread(target=sender, args=(signals, stop))
        tx.start()
        tx.join(timeout=30)
        m.check(not tx.is_alive(), "the sender did not finish")
        end_marks = {p: marks[p] + (len(lead) + len(mono) + len(tail)) // 48 + 200 for p in OUT_PORTS}
        deadline = time.time() + 10
        while any(rx.count(p) < end_marks[p] for p in OUT_PORTS):
            m.check(time.time() < deadline, "mixd's streams stopped")
            time.sleep(0.05)
        # a report written after the last sample: it counts every resynchronisation
        mixd.await_report(time.time())
    finally:
        stop.set()
        rx.close()
        out = mixd.stop()
    for p in OUT_PORTS:
        rx.packets[p] = rx.packets[p][marks[p]:]

    x_mono = ring_values(mono)
    compare("flow limiter (lce:1;a=10;r=250;T=0.7;R=1)", rx.audio(OUT_FLOW, 1)[:, 0],
            ref.one_channel(x_mono, *FLOW_LCE)[0].astype(np.float64))

    x_l, x_r = ring_values(left), ring_values(right)
    out0, out1 = ref.two_channel(x_l, x_r, *STREAM_LCE, detector_state=-4.0)
    compare("stream limiter i=01", rx.audio(OUT_STREAM, 2), np.stack([out0, out1], axis=1).astype(np.float64))

    compare("stream with channels 2 and 7 named: unprocessed", rx.audio(OUT_UNPROCESSED, 2),
            np.stack([x_l, x_r], axis=1).astype(np.float64), tol=2e-7)
    m.check("lce channels 2,7 not in the stream" in out, "no word about the limiter's channels:\n" + out[-2000:])

    swapped0, swapped1 = ref.two_channel(x_r, x_l, *STREAM_LCE, detector_state=-4.0)
    play = m.codec.read_playback(mixd.playback)
    compare("local playback limiter i=10", play, np.stack([swapped0, swapped1], axis=1).astype(np.float64),
            device_glitches=True)
    print("ok")


def main():
    # The models are exact, so a fault of theirs shows in every run. A run
    # may be repeated only when mixd reports that the machine disturbed it:
    # it skipped ticks (its cycle resynchronised), or a wake-up came later
    # than MIXD_LATE_S. Any other mismatch fails at once.
    attempts = 3
    for attempt in range(1, attempts + 1):
        started = []
        try:
            return run_once(started)
        except AssertionError as e:
            why = started[0].disturbance(late_ns=MIXD_LATE_S * 1e9) if started else None
            if why is None or attempt == attempts:
                if why:
                    print("every run was disturbed; the last: %s" % why, flush=True)
                raise
            print("run %d did not match (%s), but %s; again" % (attempt, e, why), flush=True)


if __name__ == "__main__":
    main()
