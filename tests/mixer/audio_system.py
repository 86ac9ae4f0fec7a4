#!/usr/bin/python3
"""mixd against real GStreamer peers: the tone that arrives, its frequency and
its level against the configured gains. Usage: audio_system.py CASE."""
import os
import socket
import struct
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "rtp"))
import mixdrun as m  # noqa: E402

HDR = "GLB ifs:127.0.0.1\n"


def expect_tone(path, freq, db, tol_db, what):
    x = m.load_f32(path)
    m.check(len(x) > 24000, "%s: only %d samples arrived" % (what, len(x)))
    f = m.peak_freq(x)
    lv, share = m.level_db(x)
    print("%s: %d samples, %.2f Hz, %.3f dBFS (want %.3f), sound in %.0f%%" % (what, len(x), f, lv, db, 100 * share))
    m.check(share > 0.5, "%s: sound in only %.0f%% of the blocks" % (what, 100 * share))
    m.check(abs(f - freq) < 2.0, "%s: frequency %.2f, want %g" % (what, f, freq))
    m.check(abs(lv - db) <= tol_db, "%s: level %.3f dBFS, want %.3f +- %.2f" % (what, lv, db, tol_db))
    return x


def case_l24(tmp):
    """L24 stereo, L24 mono and L16 in, unicast; L24 out, one output per stream.
    The L16 flow takes channels and sample size from payload type 112."""
    conf = m.with_ports(HDR + (
        "XPT mix:a src:127.0.0.1:{21000} fmt:L24/48000/2 chn:0 gain:-6 pdly:960\n"
        "XPT mix:b src:127.0.0.1:{21000} fmt:L24/48000/2 chn:-1 pdly:960\n"
        "XPT mix:c src:127.0.0.1:{21010} fmt:L24/48000/1 chn:0 gain:-3 pdly:960\n"
        "XPT mix:d src:127.0.0.1:{21020} chn:1 gain:-1 pdly:960\n"
        "SRC mix:a rtpa:127.0.0.1:{21030} ifa:127.0.0.1:{21031} ptime:1\n"
        "SRC mix:b rtpa:127.0.0.1:{21032} ifa:127.0.0.1:{21031} ptime:1\n"
        "SRC mix:c rtpa:127.0.0.1:{21034} ifa:127.0.0.1:{21031} ptime:1\n"
        "SRC mix:d rtpa:127.0.0.1:{21036} ifa:127.0.0.1:{21031} ptime:5\n"))
    mixd = m.Mixd("l24", conf)
    senders = [m.send_l24(m.port(21000), 1000, 0.5), m.send_l24(m.port(21010), 1500, 0.25, channels=1),
               m.send_l16(m.port(21020), 750, 0.5)]
    out = {k: os.path.join(tmp, k + ".f32") for k in "abcd"}
    receivers = [m.receive(m.port(21030), out["a"]), m.receive(m.port(21032), out["b"]),
                 m.receive(m.port(21034), out["c"]), m.receive(m.port(21036), out["d"], ptime_ms=5)]
    m.run_until_received(mixd, senders, receivers, 20)
    half = m.lin2db(0.5)
    expect_tone(out["a"], 1000, half - 6, 0.1, "L24 stereo, left, -6 dB")
    # both channels carry the tone: (L + R) x 0.707946
    expect_tone(out["b"], 1000, m.lin2db(0.5 * 2 * 0.707946), 0.1, "L24 stereo downmixed")
    expect_tone(out["c"], 1500, m.lin2db(0.25) - 3, 0.1, "L24 mono, -3 dB")
    expect_tone(out["d"], 750, half - 1, 0.1, "L16 right, -1 dB")


def case_multicast(tmp):
    """Any-source and source-specific multicast on lo: two senders on one group,
    each source-specific flow hears only its own; mixd sends multicast too."""
    conf = m.with_ports(HDR + (
        "XPT mix:a src:239.192.0.1:{21100};src=127.0.0.2 chn:0 pdly:960\n"
        "XPT mix:b src:239.192.0.1:{21100};src=127.0.0.3 chn:0 pdly:960\n"
        "XPT mix:c src:239.192.0.2:{21102} chn:0 gain:-6 pdly:960\n"
        "SRC mix:a rtpa:239.192.0.10:{21110} ptime:1\n"
        "SRC mix:b rtpa:127.0.0.1:{21112} ifa:127.0.0.1:{21113} ptime:1\n"
        "SRC mix:c rtpa:127.0.0.1:{21114} ifa:127.0.0.1:{21113} ptime:1\n"))
    mixd = m.Mixd("multicast", conf)
    mc = "multicast-iface=lo ttl-mc=0"
    senders = [m.send_l24(m.port(21100), 1000, 0.5, host="239.192.0.1", extra="bind-address=127.0.0.2 " + mc),
               m.send_l24(m.port(21100), 2000, 0.5, host="239.192.0.1", extra="bind-address=127.0.0.3 " + mc),
               m.send_l24(m.port(21102), 1500, 0.5, host="239.192.0.2", extra="bind-address=127.0.0.4 " + mc)]
    out = {k: os.path.join(tmp, k + ".f32") for k in "abc"}
    receivers = [m.receive(m.port(21110), out["a"], group="239.192.0.10"), m.receive(m.port(21112), out["b"]),
                 m.receive(m.port(21114), out["c"])]
    m.run_until_received(mixd, senders, receivers, 25)
    half = m.lin2db(0.5)
    a = expect_tone(out["a"], 1000, half, 0.1, "source 127.0.0.2, sent multicast")
    b = expect_tone(out["b"], 2000, half, 0.1, "source 127.0.0.3")
    expect_tone(out["c"], 1500, half - 6, 0.1, "any source, -6 dB")
    for x, other, what in ((a, 2000, "a"), (b, 1000, "b")):
        leak = m.tone_db(x, other)
        print("%s: the other source at %.1f dBFS" % (what, leak))
        m.check(leak < -80, "flow %s hears the other source (%.1f dBFS)" % (what, leak))


def case_opus(tmp):
    """Opus in (stereo, downmixed and one channel), Opus and L24 out."""
    conf = m.with_ports(HDR + (
        "XPT mix:a src:127.0.0.1:{21200} fmt:opus/2 chn:0 pdly:960\n"
        "XPT mix:b src:127.0.0.1:{21200} fmt:opus/2 chn:-1 gain:-6 pdly:960\n"
        "SRC mix:a rtpa:127.0.0.1:{21210} ifa:127.0.0.1:{21211} fmt:opus/1 ptime:1\n"
        "SRC mix:b rtpa:127.0.0.1:{21212} ifa:127.0.0.1:{21211} ptime:1\n"
        "SRC mix:a rtpa:127.0.0.1:{21214} ifa:127.0.0.1:{21211} fmt:opus/1 ptime:20 br:64000\n"))
    mixd = m.Mixd("opus", conf)
    senders = [m.send_opus(m.port(21200), 1000, 0.5)]
    out = {k: os.path.join(tmp, k + ".f32") for k in "abc"}
    receivers = [m.receive(m.port(21210), out["a"], encoding="OPUS", seconds=2.0),
                 m.receive(m.port(21212), out["b"]),
                 m.receive(m.port(21214), out["c"], encoding="OPUS", seconds=2.0, ptime_ms=20)]
    m.run_until_received(mixd, senders, receivers, 30)
    half = m.lin2db(0.5)
    expect_tone(out["a"], 1000, half, 0.5, "Opus in, Opus out")
    expect_tone(out["b"], 1000, m.lin2db(0.5 * 2 * 0.707946) - 6, 0.5, "Opus downmixed, L24 out")
    expect_tone(out["c"], 1000, half, 0.5, "Opus out, 20 ms packets")


def sine(freq, amp, n=48000):
    return amp * np.sin(2 * np.pi * freq * np.arange(n) / 48000.0)


def case_local(tmp):
    """The sound card stand-in: capture channels feed transmitted streams, a
    received stream reaches the playback file through an "alsa:" stream."""
    cap = os.path.join(tmp, "capture.wav")
    m.codec.write_capture(cap, sine(1000, 10 ** (-12 / 20)), sine(2000, 0.5))
    conf = m.with_ports(HDR + (
        "XPT mix:cl src:alsa:0\n"
        "XPT mix:cr src:alsa:1 gain:-3\n"
        "XPT mix:net src:127.0.0.1:{21304} chn:0 gain:-6 pdly:960\n"
        "SRC mix:cl rtpa:127.0.0.1:{21300} ifa:127.0.0.1:{21301} ptime:1\n"
        "SRC mix:cr rtpa:127.0.0.1:{21302} ifa:127.0.0.1:{21301} ptime:1\n"
        "SRC mix:net rtpa:alsa:0 gainv:-3\n"))
    mixd = m.Mixd("local", conf, capture_wav=cap)
    senders = [m.send_l24(m.port(21304), 500, 0.5)]
    out = {k: os.path.join(tmp, k + ".f32") for k in ("cl", "cr")}
    receivers = [m.receive(m.port(21300), out["cl"]), m.receive(m.port(21302), out["cr"])]
    m.run_until_received(mixd, senders, receivers, 20)
    expect_tone(out["cl"], 1000, -12, 0.1, "capture left")
    expect_tone(out["cr"], 2000, m.lin2db(0.5) - 3, 0.1, "capture right, -3 dB")
    play = m.codec.read_playback(mixd.playback)
    for ch, name in ((0, "left"), (1, "right")):
        x = play[48000:, ch]
        np.asarray(x, dtype="<f4").tofile(os.path.join(tmp, "play%d.f32" % ch))
        expect_tone(os.path.join(tmp, "play%d.f32" % ch), 500, m.lin2db(0.5) - 9, 0.1, "playback " + name)


STORM_BASE = m.with_ports(HDR + (
    "XPT mix:keep src:alsa:0\n"
    "SRC mix:keep rtpa:127.0.0.1:{21400} ifa:127.0.0.1:{21401} ptime:1\n"))


def storm_variant(i):
    """A configuration that differs from the last in gains, crosspoints and
    streams, but never in the "keep" path."""
    lines = [STORM_BASE]
    lines.append("XPT mix:x%d src:127.0.0.1:{%d} chn:0 gain:%d pdly:480\n" % (i % 3, 21410 + i % 4, -(i % 20)))
    if i % 2:
        lines.append("XPT mix:x1 src:239.192.1.1:{21420};src=127.0.0.2 chn:0 gain:-%d\n" % (i % 7))
    if i % 3:
        lines.append("XPT mix:x2 src:239.192.1.2:{21422} chn:-1\n")
        lines.append("XPT mix:keep src:239.192.1.2:{21422} chn:1 gain:-100\n")
    if i % 4 == 1:
        lines.append("XPT mix:x3 src:alsa:1\n")
    lines.append("SRC mix:x%d rtpa:127.0.0.1:{%d} ifa:127.0.0.1:{21401} ptime:%d\n"
                 % (i % 3, 21430 + i % 5, 1 + i % 3))
    if i % 5 < 2:
        lines.append("SRC mix:x1:x0 rtpa:239.192.1.9:{21440} fmt:opus/2 ptime:1 gainv:-%d\n" % (i % 9))
    if i % 7 == 3:
        lines.append("SRC mix:x2 rtpa:alsa:0\n")
    return m.with_ports("".join(lines))


def case_storm(tmp):
    """Hundreds of reloads while streams flow: no crash, no sanitizer report,
    and the unchanged capture-to-network path keeps its sequence and its
    audio (glitches only where mixd itself skipped a late tick)."""
    cap = os.path.join(tmp, "capture.wav")
    m.codec.write_capture(cap, sine(1000, 0.25))
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    rx.bind(("127.0.0.1", m.port(21400)))
    rx.settimeout(0.05)
    mixd = m.Mixd("storm", STORM_BASE, capture_wav=cap)
    mc = "multicast-iface=lo ttl-mc=0"
    senders = [m.send_l24(m.port(21410 + k), 300 + 100 * k, 0.3) for k in range(4)]
    senders += [m.send_l24(m.port(21420), 700, 0.3, host="239.192.1.1", extra="bind-address=127.0.0.2 " + mc),
                m.send_l24(m.port(21422), 900, 0.3, host="239.192.1.2", extra="bind-address=127.0.0.3 " + mc)]
    packets = []
    try:
        end = time.time() + 0.5
        while time.time() < end:  # the stream before the storm
            try:
                packets.append(rx.recv(2000))
            except socket.timeout:
                pass
        reloads = 300
        for i in range(reloads):
            mixd.reload(storm_variant(i))
            end = time.time() + 0.015
            while time.time() < end:
                try:
                    packets.append(rx.recv(2000))
                except socket.timeout:
                    pass
        mixd.reload(STORM_BASE)
        end = time.time() + 0.5
        while time.time() < end:
            try:
                packets.append(rx.recv(2000))
            except socket.timeout:
                pass
    finally:
        m.stop_all(senders)
        out = mixd.stop()
    done = out.count("HUP received")
    print("%d reloads done, %d packets received" % (done, len(packets)))
    m.check(done >= 50, "only %d reloads happened" % done)
    m.check(len(packets) > 2000, "only %d packets" % len(packets))
    seq = np.array([struct.unpack(">H", p[2:4])[0] for p in packets])
    ts = np.array([struct.unpack(">I", p[4:8])[0] for p in packets], dtype=np.uint32)
    dseq = (np.diff(seq) % 65536)
    m.check(np.all(dseq == 1), "sequence breaks at %s" % np.nonzero(dseq != 1)[0][:10])
    dts = np.diff(ts.astype(np.int64)) % (1 << 32)
    skips = np.nonzero(dts != 48)[0]
    audio = []
    for p in packets:
        m.check(len(p) == 12 + 144, "packet of %d bytes" % len(p))
        b = np.frombuffer(p[12:], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = (b[:, 0] << 16) | (b[:, 1] << 8) | b[:, 2]
        v = np.where(v >= 1 << 23, v - (1 << 24), v)
        audio.append(v / 8388607.0)
    x = np.concatenate(audio)
    # a 1 kHz sine of 0.25 never moves more than 0.033 between samples
    jumps = np.nonzero(np.abs(np.diff(x)) > 0.035)[0] // 48
    near_skip = np.zeros(len(packets), dtype=bool)
    for k in skips:
        near_skip[max(0, k - 2):k + 4] = True
    bad = [j for j in jumps if not near_skip[j]]
    print("%d late-tick skips by mixd, %d discontinuities, %d away from a skip" % (len(skips), len(jumps), len(bad)))
    m.check(not bad, "audio discontinuities at packets %s" % bad[:10])
    m.check(len(skips) < len(packets) // 20, "too many skipped ticks: %d" % len(skips))


def process_ended(pid):
    """True once process `pid` is a zombie or gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def wait_until(cond, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def case_deadthread(tmp):
    """With the mixing thread killed, reloads release what they remove at
    once instead of waiting for a thread that will never move again."""
    conf = HDR + "".join("XPT mix:o%d src:239.192.2.%d:{21500} chn:0\n" % (i % 4, i + 1) for i in range(12))
    conf = m.with_ports(conf + "SRC mix:o0 rtpa:127.0.0.1:{21510} ifa:127.0.0.1:{21511} ptime:1\n")
    mixd = m.Mixd("deadthread", conf)
    stat = mixd.stat
    try:
        pid = None
        for _ in range(50):
            if os.path.exists(stat):
                with open(stat) as f:
                    for line in f:
                        if "(pid " in line:
                            pid = int(line.split("(pid ")[1].split(")")[0])
            if pid:
                break
            time.sleep(0.1)
        m.check(pid, "no mixing thread pid in the report")
        with open("/proc/%d/stat" % pid) as f:  # only ever the thread of this mixd
            ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        m.check(ppid == mixd.proc.pid, "pid %d is not mixd's mixing thread" % pid)
        os.kill(pid, 9)
        m.check(wait_until(lambda: process_ended(pid), 10), "the mixing thread did not die")
        for i in range(6):
            reloads = mixd.output().count("HUP received")
            mixd.reload(HDR if i % 2 == 0 else conf)
            m.check(wait_until(lambda: mixd.output().count("HUP received") > reloads, 10), "reload %d not seen" % i)
            # The main context writes its next report only once the load is done.
            mixd.await_report(time.time())
        mixd.proc.send_signal(15)
        rc = mixd.proc.wait(timeout=20)
    finally:
        if mixd.proc.poll() is None:
            mixd.proc.kill()
            mixd.proc.wait()
    out = mixd.output()
    for mark in m.SANITIZER_MARKS:
        m.check(mark not in out, out[-4000:])
    m.check(rc == 0, "exit status %d" % rc)
    m.check("DSP was terminated by signal 9" in out, out[-2000:])
    m.check("not responding" not in out, "a reload waited for the dead thread:\n" + out[-2000:])
    m.check(out.count("HUP received") >= 3, "reloads did not run")


def main():
    case = sys.argv[1]
    tmp = m.scratch_dir("audio-%s-" % case)
    globals()["case_" + case](tmp)
    print("ok")


if __name__ == "__main__":
    main()
