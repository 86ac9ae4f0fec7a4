#!/usr/bin/python3
"""mixd against peers that behave in ways the plain GStreamer cases do not:
identical crosspoint lines across a reload, 16-bit PCM named in the
configuration, Opus packets longer than 10 ms, senders that cut PCM into
packets of varying size and senders that mark every Opus packet. Each case
measures the tone that arrives: its level, its purity and that no 10 ms block
falls silent. Usage: engine_peers_system.py CASE."""
import os
import socket
import struct
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "rtp"))
import mixdrun as m  # noqa: E402
from rtp_packets import Opus, rtp_packet  # noqa: E402

HDR = "GLB ifs:127.0.0.1\n"
BLOCK = 480  # 10 ms
# The machine is shared: mixd's ticks and the senders may be several
# milliseconds late. The tolerance (-J, which also sets the smallest playout
# delay, 960 samples) and the playout delay cover that, so a gap in the
# output is the flow's doing, not a skipped tick.
JITTER = "0.020"
PDLY = 2880


def purity(x, freq):
    """Share of the signal's power within 25 Hz of the tone (1.0 = a pure
    sine): garbled samples, noise and gaps every few packets spread it."""
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    f = np.arange(len(spectrum)) * 48000.0 / len(x)
    return np.sum(spectrum[np.abs(f - freq) <= 25]) / max(np.sum(spectrum), 1e-30)


def jumps(x, freq, step):
    """Places where the tone does not repeat itself one period later (a
    timeline that moved, a lost or doubled stretch): the number of runs of
    samples that differ from the sample a period before by more than step."""
    period = int(round(48000 / freq))
    bad = np.abs(x[period:] - x[:-period]) > step
    return int(np.sum(bad[1:] & ~bad[:-1]) + (1 if len(bad) and bad[0] else 0))


def gaps(x, amp):
    """Indices of the 10 ms blocks whose peak is below half the tone's amplitude."""
    lv = m.block_levels(x, BLOCK)
    return np.nonzero(lv < amp / 2)[0]


def start_mixd(name, conf):
    return m.Mixd(name, m.with_ports(conf), jitter=JITTER)


def run_until_received(mixd, name, senders, receivers, timeout):
    """Waits for the receivers and for the report that covers them, then
    stops every peer and mixd; returns mixd's output."""
    try:
        m.wait_all(receivers, timeout)
        mixd.await_report(time.time())
    finally:
        m.stop_all(receivers + senders)
        out = mixd.stop()
    return out


def disturbance(mixd, sender=None):
    """Why the run cannot show continuity, or None: mixd skipped late ticks
    (its report counts resynchronisations beyond the one at start), or our
    own sender was late by more than the playout delay's margin."""
    why = mixd.disturbance()
    if why:
        return why
    if sender and sender.latest > 0.005:
        return "the sender was %.1f ms late" % (1000 * sender.latest)
    return None


def expect_clean_tone(x, freq, amp, what, tol_db=0.1, min_purity=0.99, step=0.01, disturbed=None, max_jumps=3):
    """The tone at its level, pure, without a silent 10 ms block, and its
    timeline continuous. A wake-up of mixd that comes late (within -J) makes
    the packets that arrived meanwhile look early, and the flow then
    resynchronises, as designed; on this shared machine that happens now and
    then, so a few such moves are allowed (a sender that is misread moves it
    hundreds of times)."""
    m.check(len(x) >= 24000, "%s: only %d samples" % (what, len(x)))
    lv, share = m.level_db(x)
    p = purity(x, freq)
    g = gaps(x, amp)
    j = jumps(x, freq, step)
    print("%s: %d samples, %.3f dBFS (want %.3f), purity %.5f, %d of %d blocks below half level, "
          "%d jumps" % (what, len(x), lv, m.lin2db(amp), p, len(g), len(x) // BLOCK, j))
    m.check(abs(lv - m.lin2db(amp)) <= tol_db, "%s: level %.3f dBFS, want %.3f" % (what, lv, m.lin2db(amp)))
    for ok, msg in ((p >= min_purity, "purity %.5f" % p), (len(g) == 0, "blocks below half level at %s" % g[:10]),
                    (j <= max_jumps, "the tone jumps %d times" % j)):
        if not ok and disturbed:
            raise m.Disturbed("%s: %s, but %s" % (what, msg, disturbed))
        m.check(ok, "%s: %s" % (what, msg))


def wait_output(mixd, cond, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if cond(mixd.output()):
            return
        time.sleep(0.02)
    raise AssertionError("%s did not happen:\n%s" % (what, mixd.output()[-3000:]))


def reload_and_wait(mixd, conf):
    """Reloads and returns once the load has finished: the socket summary that
    closes every load (debug output) follows the reload's announcement."""
    before = mixd.output().count("HUP received")
    mixd.reload(conf)

    def done(out):
        if out.count("HUP received") <= before:
            return False
        return "\nSK " in out[out.rindex("HUP received"):]
    wait_output(mixd, done, 10, "the reload")


def receive_file(path, skip=0.8):
    """The received tone after the stream has settled: a sender that starts
    late on a loaded machine moves the timeline once while it catches up."""
    return m.load_f32(path, skip)


# ---- a small RTP sender of our own ----------------------------------------------

class Sender(threading.Thread):
    """Sends a tone as RTP to 127.0.0.1:port, one burst of packets per block,
    each burst when its block is complete, paced by the monotonic clock.
    make_packets(block_index, samples) gives the block's payloads with their
    sample counts; pause=(after_seconds, seconds) stops for a while and goes on
    with the timestamp advanced by the pause (a restart after silence)."""

    def __init__(self, port, freq, amp, block, make_payloads, pt, marker=lambda first: first, pause=None,
                 seconds=30.0):
        super().__init__(daemon=True)
        self.port, self.freq, self.amp, self.block = port, freq, amp, block
        self.make_payloads, self.pt, self.marker, self.pause = make_payloads, pt, marker, pause
        self.seconds = seconds
        self.stop_flag = threading.Event()
        self.error = None
        self.latest = 0.0

    def run(self):
        try:
            # Paced like a real sender: real-time priority where allowed, so
            # the machine's load does not make it late.
            os.sched_setscheduler(threading.get_native_id(), os.SCHED_FIFO, os.sched_param(10))
        except OSError:
            pass
        try:
            self.send()
        except Exception as e:  # reported by the test through self.error
            self.error = e

    def send(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        seq, ts, pos, first = 1000, 123456, 0, True
        dur = self.block / 48000.0
        t0 = time.monotonic()
        k = 0
        paused = False
        while not self.stop_flag.is_set() and k * dur < self.seconds:
            due = t0 + (k + 1) * dur
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            self.latest = max(self.latest, time.monotonic() - due)
            if self.pause and not paused and k * dur >= self.pause[0]:
                paused = True
                skip = int(round(self.pause[1] / dur))
                k += skip
                ts += skip * self.block
                pos += skip * self.block
                first = True
                continue
            n = np.arange(pos, pos + self.block)
            x = self.amp * np.sin(2 * np.pi * self.freq * n / 48000.0)
            for payload, count in self.make_payloads(x):
                s.sendto(rtp_packet(self.pt, seq, ts, payload, self.marker(first)), ("127.0.0.1", self.port))
                seq += 1
                ts += count
                first = False
            pos += self.block
            k += 1
        s.close()


def l24_payloads(sizes):
    """Cuts a mono block into 24-bit packets of the given sample counts."""
    def cut(x):
        v = np.round(x * 8388607).astype(np.int64) & 0xFFFFFF
        raw = np.stack([(v >> 16) & 255, (v >> 8) & 255, v & 255], axis=1).astype(np.uint8).tobytes()
        out, at = [], 0
        for n in sizes:
            out.append((raw[3 * at:3 * (at + n)], n))
            at += n
        return out
    return cut


# ---- cases ---------------------------------------------------------------------------

def case_identical(tmp):
    """Two identical crosspoint lines share one flow; a reload that removes one
    of them leaves the flow to the other."""
    line = m.with_ports("XPT mix:a src:127.0.0.1:{22000} fmt:L24/48000/2 chn:0 pdly:%d\n" % PDLY)
    out_line = m.with_ports("SRC mix:a rtpa:127.0.0.1:{22010} ifa:127.0.0.1:{22011} ptime:1\n")
    mixd = start_mixd("identical", HDR + line + line + out_line)
    senders = [m.send_l24(m.port(22000), 1000, 0.5)]
    path = os.path.join(tmp, "a.f32")
    try:
        reload_and_wait(mixd, HDR + line + out_line)
        receivers = [m.receive(m.port(22010), path, seconds=2.3)]
    except BaseException:
        m.stop_all(senders)
        mixd.stop()
        raise
    run_until_received(mixd, "identical", senders, receivers, 20)
    expect_clean_tone(receive_file(path), 1000, 0.5, "after removing one of two identical lines", min_purity=0.999,
                      disturbed=disturbance(mixd))


def case_l16(tmp):
    """16-bit PCM named in the configuration ("L16") is read as 16-bit,
    whatever the payload type says."""
    conf = HDR + ("XPT mix:a src:127.0.0.1:{22100} fmt:L16/48000/1 chn:0 pdly:%d\n"
                  "SRC mix:a rtpa:127.0.0.1:{22110} ifa:127.0.0.1:{22111} ptime:1\n" % PDLY)
    mixd = start_mixd("l16", conf)
    senders = [m.send_l16(m.port(22100), 1000, 0.5, channels=1, pt=96)]
    path = os.path.join(tmp, "a.f32")
    receivers = [m.receive(m.port(22110), path, seconds=2.3)]
    run_until_received(mixd, "l16", senders, receivers, 20)
    # 16-bit full scale is 32767: a tone of 0.5 arrives 0.5 within a step of 16 bits
    expect_clean_tone(receive_file(path), 1000, 0.5, "L16 mono", tol_db=0.01, min_purity=0.999,
                      disturbed=disturbance(mixd))


def case_opus_ptime(tmp):
    """Opus streams with packets of 30, 80 and 120 ms (10 ms frames joined)
    and of 5 and 25 ms (5 ms frames): each packet holds that much, the
    timestamps advance by it, the packets stay within 1500 bytes, and
    GStreamer decodes the tone; a packet time Opus cannot carry (7 ms) gets
    10 ms. Two runs, as one tick starts at most one stream's frame: ten ticks
    have room for ten streams of 10 ms frames, and a stream of 5 ms frames
    takes two. 5 ms frames are coded by CELT alone, whose error at the default
    bit rate moves the tone's peaks by about 0.5 dB: those streams are heard
    at 128 kbit/s."""
    for ptimes, rate in (((30, 80, 120, 7), ""), ((5, 25), " br:128000")):
        opus_ptimes(tmp, ptimes, rate)


def opus_ptimes(tmp, ptimes, rate):
    sent = [pt if pt % 5 == 0 else 10 for pt in ptimes]
    conf = HDR + "XPT mix:a src:127.0.0.1:{22200} chn:0 pdly:%d\n" % PDLY
    for i, pt in enumerate(ptimes):
        conf += "SRC mix:a rtpa:127.0.0.1:{%d} ifa:127.0.0.1:{22201} fmt:opus/1 ptime:%d br:510000\n" % (22210 + 2 * i, pt)
        conf += "SRC mix:a rtpa:127.0.0.1:{%d} ifa:127.0.0.1:{22201} fmt:opus/1 ptime:%d%s\n" % (22230 + 2 * i, pt, rate)
    socks = []
    for i in range(len(ptimes)):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        s.bind(("127.0.0.1", m.port(22210 + 2 * i)))
        socks.append(s)
    mixd = start_mixd("opusptime", conf)
    senders = [m.send_l24(m.port(22200), 1000, 0.5)]
    paths = [os.path.join(tmp, "p%d.f32" % pt) for pt in ptimes]
    receivers = [m.receive(m.port(22230 + 2 * i), paths[i], encoding="OPUS", seconds=2.3, ptime_ms=sent[i])
                 for i in range(len(ptimes))]
    try:
        m.wait_all(receivers, 20)
        mixd.await_report(time.time())
        packets = []
        for s in socks:
            s.setblocking(False)
            got = []
            while True:
                try:
                    got.append(s.recv(4096))
                except BlockingIOError:
                    break
            packets.append(got)
    finally:
        m.stop_all(receivers + senders)
        out = mixd.stop()
    disturbed = disturbance(mixd)  # a skipped tick moves the timestamps too
    opus = Opus()
    for pt, want_ms, got, path in zip(ptimes, sent, packets, paths):
        want = want_ms * 48
        m.check(len(got) * want_ms >= 2000, "ptime %d: only %d packets" % (pt, len(got)))
        sizes = [len(p) for p in got]
        durations = {opus.nb_samples(p[12:]) for p in got}
        ts = np.array([struct.unpack(">I", p[4:8])[0] for p in got], dtype=np.int64)
        seq = np.array([struct.unpack(">H", p[2:4])[0] for p in got])
        steps = set(((np.diff(ts) % (1 << 32)) // np.maximum(np.diff(seq) % 65536, 1)).tolist())
        print("ptime %d: %d packets of %d..%d bytes, durations %s, timestamp steps %s"
              % (pt, len(got), min(sizes), max(sizes), sorted(durations), sorted(steps)))
        m.check(durations == {want}, "ptime %d: packets hold %s samples, want %d" % (pt, sorted(durations), want))
        if steps != {want} and disturbed:
            raise m.Disturbed("ptime %d: timestamps step by %s, but %s" % (pt, sorted(steps), disturbed))
        m.check(steps == {want}, "ptime %d: timestamps step by %s, want %d" % (pt, sorted(steps), want))
        m.check(max(sizes) <= 1500, "ptime %d: a packet of %d bytes" % (pt, max(sizes)))
        if pt != want_ms:
            m.check("ptime warning: Opus packets carry 5 to 120 ms in steps of 5 ms. Using 10 ms." in out,
                    "no warning for ptime %d" % pt)
        x = receive_file(path)
        expect_clean_tone(x, 1000, 0.5, "Opus out, ptime %d" % pt, tol_db=0.5, min_purity=0.99, step=0.1,
                          disturbed=disturbed)


def run_own_sender(name, sender, xpt, tmp, out_port, seconds=2.3):
    """mixd with one flow from our own sender, its output received by GStreamer
    on out_port (its sending socket on out_port + 1)."""
    port = sender.port
    xpt = xpt % ((port, PDLY) if xpt.count("%d") == 2 else port)
    conf = HDR + xpt + "SRC mix:a rtpa:127.0.0.1:{%d} ifa:127.0.0.1:{%d} ptime:1\n" % (out_port, out_port + 1)
    mixd = start_mixd(name, conf)
    sender.start()
    path = os.path.join(tmp, "a.f32")
    receivers = [m.receive(m.port(out_port), path, seconds=seconds)]
    try:
        m.wait_all(receivers, 20 + seconds)
        mixd.await_report(time.time())
    finally:
        sender.stop_flag.set()
        m.stop_all(receivers)
        sender.join(5)
        mixd.stop()
    if sender.error:
        raise sender.error
    return receive_file(path), disturbance(mixd, sender)


def case_varsize(tmp):
    """PCM cut into 482, 482 and 60 samples per 1024-sample block (legal RTP):
    the timestamps continue, so the tone plays without gaps, with the
    automatic playout delay a new user gets."""
    sender = Sender(m.port(22300), 1000, 0.5, 1024, l24_payloads((482, 482, 60)), pt=101)
    x, disturbed = run_own_sender("varsize", sender, "XPT mix:a src:127.0.0.1:%d fmt:L24/48000/1 chn:0\n", tmp,
                                  22310)
    # Bursts every 21 ms meet mixd's late wake-ups less often than a 1 ms
    # stream, so the flow finds its earliest timeline later: more moves are
    # allowed here, and the count, not the purity, tells the fault (hundreds).
    expect_clean_tone(x, 1000, 0.5, "PCM in packets of 482, 482 and 60 samples", disturbed=disturbed,
                      min_purity=0.95, max_jumps=10)


def case_marker(tmp):
    """An Opus sender that sets the marker bit on every packet is played; a
    restart after a pause (timestamp jump) resynchronises and plays on."""
    opus = Opus()
    enc = opus.encoder()

    def frames(x):
        return [(opus.encode(enc, x[i:i + 960]), 960) for i in range(0, len(x), 960)]
    sender = Sender(m.port(22400), 1000, 0.5, 960, frames, pt=96, marker=lambda first: True, pause=(1.8, 0.3))
    x, disturbed = run_own_sender("marker", sender, "XPT mix:a src:127.0.0.1:%d fmt:opus/1 chn:0 pdly:%d\n", tmp,
                                  22410, seconds=3.2)
    # one run of silence, the pause; clean tone on both sides of it
    lv = m.block_levels(x, BLOCK)
    quiet = np.nonzero(lv < 0.25)[0]
    m.check(len(quiet) > 0, "the pause of the sender left no silence")
    first, last = quiet[0], quiet[-1]
    print("silence in blocks %d..%d (%d blocks)" % (first, last, len(quiet)))
    if last - first + 1 != len(quiet) and disturbed:
        raise m.Disturbed("silence outside the pause, but %s" % disturbed)
    m.check(last - first + 1 == len(quiet), "silence outside the pause: blocks %s" % quiet[:20])
    m.check(20 <= len(quiet) <= 40, "the pause of 0.3 s left %d silent blocks" % len(quiet))
    edge = 3  # the decoder's ramp at the ends of the pause
    before = x[:max(0, first - edge) * BLOCK]
    after = x[(last + 1 + edge) * BLOCK:]
    expect_clean_tone(before, 1000, 0.5, "marker on every packet", tol_db=0.5, step=0.1, disturbed=disturbed)
    expect_clean_tone(after, 1000, 0.5, "after the restart", tol_db=0.5, step=0.1, disturbed=disturbed)
    opus.destroy(enc)


def main():
    case = sys.argv[1]
    m.repeat_while_disturbed(globals()["case_" + case], "peers-%s-" % case)


if __name__ == "__main__":
    main()
