#!/usr/bin/python3
"""mixd's stream announcements against real receivers, in a network namespace
of the test's own (multicast on lo): a private PipeWire daemon that learns the
stream from the announcement alone and plays it, GStreamer's SDP demuxer that
plays it from the SDP text beltpack-streams prints, the listing tool itself
(mixd's streams, PipeWire's announced RTP sink, deletions on reload), and
hostile announcements the tool counts and survives. Usage: sap_system.py CASE."""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "rtp"))
sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "pipewire"))
import mixdrun as m  # noqa: E402
from daemon_conf import daemon_conf  # noqa: E402
from testrun import skip, skip_unless_root  # noqa: E402

TOOL = os.path.join(m.BUILD_DIR, "bin", "beltpack-streams")
HALF = m.lin2db(0.5)  # the captured tone, -6.02 dBFS


def tone_conf(extra=""):
    """mixd's capture (a 1 kHz tone at -6.02 dBFS from the sound-card
    stand-in) sent on as announced streams. The tone comes from mixd's own
    device, so any gap in it is mixd's, and mixd's report tells whether the
    machine held it back."""
    return ("GLB ifs:127.0.0.1\n"
            "XPT mix:o src:alsa:0\n"
            "SRC mix:o rtpa:239.192.0.5:5004 sap:\"Tone A\" ptime:1\n" + extra)


def start_mixd(name, conf, tmp):
    cap = os.path.join(tmp, "capture.wav")
    tone = 0.5 * np.sin(2 * np.pi * 1000 * np.arange(48000) / 48000.0)  # whole periods: loops seamlessly
    m.codec.write_capture(cap, tone)
    return m.Mixd(name, conf, capture_wav=cap)


def disturbance(mixd):
    """Why the run cannot show a clean tone, or None: mixd skipped late ticks
    (its report counts resynchronisations beyond the one at start)."""
    mixd.await_report(time.time())
    return mixd.disturbance()


class Listing:
    """beltpack-streams --follow, its lines collected as they come."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([TOOL, "-i", "127.0.0.1", "-f"] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait(self, pred, timeout, what, start=0):
        """The first line from line start on for which pred holds, waited for
        up to timeout seconds."""
        end = time.time() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    if pred(line):
                        return line
                left = end - time.time()
                m.check(left > 0 and self.proc.poll() is None,
                        "listing: %s not seen; it printed:\n%s" % (what, "\n".join(self.lines)))
                self.cond.wait(left)

    def stop(self):
        """Ends the tool; every line it printed, to its last (read to the
        end of its output, which may come after the process is gone)."""
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        with self.cond:
            return list(self.lines)


def announced(name):
    return lambda line: line.startswith("+ " + name + " ")


def deleted(name):
    return lambda line: line.startswith("- " + name + " ") and line.endswith(" deleted")


# ---- PipeWire ---------------------------------------------------------------------------

PW_CONF = daemon_conf("""    { name = libpipewire-module-rtp-sink
        args = {
            source.ip = 127.0.0.1 destination.ip = 127.0.0.1 destination.port = 7000
            sap.ip = 224.0.0.56 net.loop = true sess.name = "PipeWire sink"
            sess.min-ptime = 1 sess.max-ptime = 1
            audio.format = S24BE audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ]
            stream.props = { node.name = pw-sink }
        } }
    { name = libpipewire-module-rtp-source
        args = { sap.ip = 239.255.255.255 local.ifname = lo } }""", quantum=1024)


class PipeWire:
    """A private headless PipeWire daemon: its RTP source module learns streams
    only from SAP on 239.255.255.255; its RTP sink (announced on 224.0.0.56)
    sends what it is linked to to 127.0.0.1:7000."""

    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "pw")
        os.makedirs(self.dir)
        self.env = dict(os.environ, PIPEWIRE_RUNTIME_DIR=self.dir, XDG_RUNTIME_DIR=self.dir)
        conf = os.path.join(self.dir, "pipewire.conf")
        with open(conf, "w") as f:
            f.write(PW_CONF)
        self.log = open(os.path.join(self.dir, "pipewire.log"), "w+")
        self.proc = subprocess.Popen(["pipewire", "-c", conf], env=self.env,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def run(self, *cmd):
        return subprocess.run(list(cmd), env=self.env, capture_output=True, text=True, timeout=20)

    def nodes(self):
        """node.name -> id of the daemon's nodes."""
        nodes, last = {}, None
        for line in self.run("pw-cli", "ls", "Node").stdout.splitlines():
            words = line.split()
            if words[:1] == ["id"]:
                last = words[1].rstrip(",")
            elif words[:2] == ["node.name", "="] and last:
                nodes[line.split("=", 1)[1].strip().strip('"')] = last
        return nodes

    def wait_nodes(self, pred, timeout, what):
        end = time.time() + timeout
        while time.time() < end:
            m.check(self.proc.poll() is None, "pipewire ended:\n" + self.output())
            nodes = self.nodes()
            if pred(nodes):
                return nodes
            time.sleep(0.1)
        raise AssertionError("pipewire: %s; nodes %s\n%s" % (what, self.nodes(), self.output()[-3000:]))

    def link(self, source, sink):
        """Links a mono source node to a mono sink node, as a session manager would."""
        nodes = self.nodes()
        for name, direction in ((sink, "Input"), (source, "Output")):
            fmt = ('{ "direction": "%s", "mode": "dsp", "format": { "mediaType": "audio", '
                   '"mediaSubtype": "raw", "format": "F32P", "rate": 48000, "channels": 1, '
                   '"position": [ "MONO" ] } }' % direction)
            self.run("pw-cli", "set-param", nodes[name], "PortConfig", fmt)
        end = time.time() + 10
        while self.run("pw-link", source + ":output_MONO", sink + ":input_MONO").returncode != 0:
            m.check(time.time() < end, "pipewire: cannot link %s to %s:\n%s" % (
                source, sink, self.run("pw-link", "-io").stdout))
            time.sleep(0.1)

    def output(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


# ---- cases -------------------------------------------------------------------------------

def case_pipewire(tmp):
    """PipeWire plays mixd's tone from the announcement alone; the listing shows
    mixd's stream and PipeWire's announced sink; a reload that removes the
    stream deletes it from both."""
    if not shutil.which("pipewire") or not shutil.which("pw-link"):
        skip("pipewire is not installed (scripts/deps/sap.txt)")
    listing = Listing("-g", "239.255.255.255", "-g", "224.0.0.56")
    pw = PipeWire(tmp)
    mixd = start_mixd("sap-pipewire", tone_conf(), tmp)
    try:
        listing.wait(announced("Tone A"), 10, "mixd's stream")
        listing.wait(announced("PipeWire sink"), 10, "PipeWire's RTP sink")
        pw.wait_nodes(lambda n: "Tone A" in n and "pw-sink" in n, 10, "no stream from the announcement")
        pw.link("Tone A", "pw-sink")
        out = os.path.join(tmp, "pipewire.f32")
        receiver = m.receive(7000, out, seconds=2.5)
        receiver.wait(timeout=20)
        # PipeWire resamples the stream to its own clock (some ppm) and
        # through its converter (about 65 dB): a gap or repeat is far below.
        expect_tone(m.load_f32(out, skip=0.5), "through PipeWire", HALF, 0.1, 50, disturbance(mixd))

        mixd.reload("GLB ifs:127.0.0.1\nXPT mix:o src:alsa:0\n")
        listing.wait(deleted("Tone A"), 10, "the deletion of Tone A")
        pw.wait_nodes(lambda n: "Tone A" not in n, 5, "Tone A stayed after its deletion")
        lines = listing.stop()
        m.check(not any(line.startswith("- PipeWire sink") for line in lines), "\n".join(lines))
    finally:
        mixd.stop()
        pw.stop()
        if listing.proc.poll() is None:
            listing.stop()


def worst_purity_db(x, freq, window=2400):
    """The tone's purity, in dB above everything else, in the worst window of
    50 ms: a window with a gap, a repeat or a click falls far below the rest.
    Each window is fitted with the tone and a small change of its frequency,
    as a receiver that resamples to its own clock moves it slowly."""
    import numpy as np
    n = np.arange(window)
    w = 2 * np.pi * freq * n / 48000.0
    t = (n - window / 2) / window
    basis = np.stack([np.sin(w), np.cos(w), t * np.sin(w), t * np.cos(w), np.ones(window)], axis=1)
    worst = 300.0
    for k in range(0, len(x) - window + 1, window):
        y = x[k:k + window]
        coef, *_ = np.linalg.lstsq(basis, y, rcond=None)
        rest = y - basis @ coef
        tone = (coef[0] ** 2 + coef[1] ** 2) / 2
        worst = min(worst, 10 * np.log10(tone / (np.mean(rest ** 2) + 1e-30)))
    return worst


def expect_tone(x, what, level_db, level_tol, purity_db, disturbed, freq_tol=0.1):
    """The 1 kHz tone, its level, no gaps, and its purity in every 50 ms."""
    m.check(len(x) > 48000, "%s: only %d samples" % (what, len(x)))
    f, (lv, share) = m.peak_freq(x), m.level_db(x)
    purity = worst_purity_db(x, f)
    print("%s: %d samples, %.3f Hz, %.3f dBFS (want %.3f), sound in %.0f%%, purity %.1f dB"
          % (what, len(x), f, lv, level_db, 100 * share, purity))
    m.check(abs(f - 1000) < freq_tol, "%s: frequency %.3f Hz" % (what, f))
    m.check(abs(lv - level_db) <= level_tol, "%s: level %.3f dBFS, want %.3f" % (what, lv, level_db))
    for ok, msg in ((share == 1.0, "gaps: sound in %.1f%% of the blocks" % (100 * share)),
                    (purity > purity_db, "purity %.1f dB in the worst 50 ms, want above %g" % (purity, purity_db))):
        if not ok and disturbed:
            raise m.Disturbed("%s: %s, but %s" % (what, msg, disturbed))
        m.check(ok, "%s: %s" % (what, msg))


def sdpdemux_receive(sdp, out, chain, seconds=2.5, buffers_per_s=1000):
    return subprocess.Popen(
        [m.GST, "-q"] + ("filesrc location=%s ! sdpdemux latency=200 ! %s ! audioconvert ! "
                         "audio/x-raw,format=F32LE,channels=1 ! identity eos-after=%d ! filesink location=%s"
                         % (sdp, chain, int(seconds * buffers_per_s), out)).split(),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def case_sdpdemux(tmp):
    """GStreamer's SDP demuxer plays the L24 and the Opus stream from the SDP
    text the listing tool prints for them."""
    mixd = start_mixd("sap-sdpdemux",
                      tone_conf("SRC mix:o:o rtpa:239.192.0.6:5006 fmt:opus/2 ptime:20 sap:\"Tone B\"\n"), tmp)
    try:
        # L24 arrives bit for bit; Opus (VoIP mode, complexity 2) keeps the
        # tone some 34 dB above its coding noise.
        for name, chain, per_s, db, tol, purity in (("Tone A", "rtpL24depay", 1000, HALF, 0.1, 100),
                                                    ("Tone B", "rtpopusdepay ! opusdec", 50, HALF, 0.5, 25)):
            sdp = os.path.join(tmp, name.replace(" ", "") + ".sdp")
            with open(sdp, "w") as f:
                r = subprocess.run([TOOL, "-i", "127.0.0.1", "-s", name, "-t", "10"], stdout=f,
                                   stderr=subprocess.PIPE, text=True, timeout=20)
            m.check(r.returncode == 0, "%s: no SDP: %s" % (name, r.stderr))
            with open(sdp) as f:
                text = f.read()
            print(text)
            out = sdp + ".f32"
            rx = sdpdemux_receive(sdp, out, chain, buffers_per_s=per_s)
            try:
                rx.wait(timeout=20)
            except subprocess.TimeoutExpired:
                rx.kill()
                raise AssertionError("%s: sdpdemux played nothing: %s" % (name, rx.stderr.read()))
            expect_tone(m.load_f32(out, skip=0.5), name + " through sdpdemux", db, tol, purity,
                        disturbance(mixd))
    finally:
        mixd.stop()


def sap_packet(sdp, flags=0x20, mime=b"application/sdp\0", auth=0, hash_=0x4242):
    return struct.pack("!BBH4s", flags, auth, hash_, socket.inet_aton("127.0.0.1")) + mime + sdp


GOOD = (b"v=0\r\no=- 7 7 IN IP4 127.0.0.9\r\ns=Good\r\nc=IN IP4 239.192.9.9/32\r\nt=0 0\r\n"
        b"m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/8\r\n")

HOSTILE = [  # (what, packet, the reason the tool gives)
    ("two bytes", b"\x20\x00", "truncated"),
    ("no origin", b"\x20\x00\x12\x34\x7f", "truncated"),
    ("version 2", sap_packet(GOOD, flags=0x40), "wrong version"),
    ("compressed", sap_packet(GOOD, flags=0x21), "compressed"),
    ("encrypted", sap_packet(GOOD, flags=0x22), "encrypted"),
    ("0-length payload type", sap_packet(GOOD, mime=b"\0"), "empty payload type"),
    ("other payload type", sap_packet(GOOD, mime=b"text/plain\0"), "not SDP"),
    ("unterminated payload type", sap_packet(b"", mime=b"application/sdp"), "truncated"),
    ("authentication past the end", sap_packet(GOOD, auth=255)[:40], "truncated"),
    ("huge", sap_packet(GOOD + b"a=x:" + b"y" * 9000 + b"\r\n"), "too large"),
    ("garbage description", sap_packet(b"v=0\r\nthis is no SDP\r\n"), "bad SDP"),
    ("no media", sap_packet(GOOD.split(b"m=")[0]), "bad SDP"),
]


def case_hostile(tmp):
    """Malformed and hostile announcements: each is ignored with its reason,
    counted, and the tool goes on to list a good one."""
    listing = Listing("-g", "239.255.255.255", "-p", "9875")
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    try:
        # The tool has joined once it hears a first announcement.
        end = time.time() + 10
        while not any(line.startswith("+ Good") for line in listing.lines):
            m.check(time.time() < end and listing.proc.poll() is None, "\n".join(listing.lines))
            s.sendto(sap_packet(GOOD), ("239.255.255.255", 9875))
            time.sleep(0.1)
        for what, pkt, reason in HOSTILE:
            before = len(listing.lines)
            s.sendto(pkt, ("239.255.255.255", 9875))
            line = listing.wait(lambda line: line.startswith("! "), 5, what, start=before)
            m.check(line == "! 127.0.0.1 " + reason, "%s: %r, want reason %r" % (what, line, reason))
        s.sendto(sap_packet(GOOD, flags=0x24), ("239.255.255.255", 9875))
        listing.wait(deleted("Good"), 5, "the deletion of Good")
        lines = listing.stop()
    finally:
        s.close()
    m.check(listing.proc.returncode == 0, "exit status %d" % listing.proc.returncode)
    counts = lines[-1]
    want = "ignored: 4 truncated, 1 wrong version, 1 encrypted, 1 compressed, 1 too large, " \
           "1 empty payload type, 1 not SDP, 2 bad SDP"
    m.check(counts == want, "counts %r, want %r" % (counts, want))


def main():
    case = sys.argv[1]
    skip_unless_root("a network namespace with PipeWire and multicast on lo")
    if os.environ.get("BP_NETNS") != "1":
        skip("no network namespace: the SAP port and groups would be the host's")
    # Multicast on lo: the default route of the groups, for the receivers that
    # join without naming an interface (GStreamer's SDP demuxer).
    subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo"], check=True)
    m.repeat_while_disturbed(globals()["case_" + case], "sap-%s-" % case)


if __name__ == "__main__":
    main()
