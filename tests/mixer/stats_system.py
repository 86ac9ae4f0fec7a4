#!/usr/bin/python3
"""The statistics report of a running mixd while GStreamer senders feed its
flows: packets counted, levels, matrix rows, the streams it sends, the ALSA
counters, and SIGUSR1 clearing the receive counters."""
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "rtp"))
import mixdrun as m  # noqa: E402

# Flows 0 and 1 are fed, flow 2 never hears a packet. 1010 Hz moves the
# phase of a 1 ms packet's first sample by 1/100 of a period from packet to
# packet, so over a second the first samples reach the tone's peak.
CONF = m.with_ports("GLB ifs:127.0.0.1\n"
                    "XPT mix:loud src:127.0.0.1:{23200} fmt:L24/48000/1 chn:0 pdly:960\n"
                    "XPT mix:soft src:127.0.0.1:{23210} fmt:L24/48000/1 chn:0 pdly:960\n"
                    "XPT mix:soft src:127.0.0.1:{23220} fmt:L24/48000/1 chn:0 pdly:960 gain:-6\n"
                    "SRC mix:loud rtpa:239.192.1.44:{23230} ptime:1\n"
                    "SRC mix:soft rtpa:127.0.0.1:{23232} ifa:127.0.0.1:{23231} ptime:1\n")
# The report names flows by their source and streams by their addresses.
LOUD, SOFT, IDLE = (m.with_ports("127.0.0.1:{%d}" % p) for p in (23200, 23210, 23220))
MULTICAST_OUT, UNICAST_OUT, UNICAST_FROM = ("%s:%05d" % (a, m.port(p)) for a, p in (
    ("239.192.001.044", 23230), ("127.000.000.001", 23232), ("127.000.000.001", 23231)))
FLOW = re.compile(r"^(\d\d) (.) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\S+) ([-+]{16})$",
                  re.M)
STREAM = re.compile(r"^(\d\d) ([-*]) +(\d+) +(\d+) +(\d+) +(\S+) +(\S+) (\S+) (\S+)$", re.M)
MIXOUT = re.compile(r"^(\d\d) (\d) (\S+)$", re.M)


def parse(text):
    flows = {f[10]: {"idx": f[0], "R": f[1], "SYNC": int(f[2]), "PKTS": int(f[3]), "SEQE": int(f[5]),
                     "DROP": int(f[6]), "GOOD": int(f[9]), "matrix": f[11]} for f in FLOW.findall(text)}
    streams = {s[8]: {"idx": s[0], "R": s[1], "PKTS": int(s[2]), "TXERR": int(s[3]), "mixs": s[5],
                      "SBCH": s[6], "from": s[7]} for s in STREAM.findall(text)}
    outs = {o[2]: {"idx": o[0], "R": o[1]} for o in MIXOUT.findall(text)}
    return flows, streams, outs


def wait_report(mixd, cond, timeout, what):
    """Waits for a report (a new one each second) that satisfies cond."""
    end = time.time() + timeout
    text = ""
    while time.time() < end:
        text = mixd.report()
        if text and cond(*parse(text)):
            return text
        time.sleep(0.1)
    raise AssertionError("%s: not within %g s; last report:\n%s" % (what, timeout, text))


def check_report(text):
    flows, streams, outs = parse(text)
    print(text)
    loud, soft, idle = flows[LOUD], flows[SOFT], flows[IDLE]
    # peaks 0.1 and 0.01 of full scale: level steps 0.079 < 0.1 <= 0.126 and 0.007 < 0.01 <= 0.015
    m.check(loud["R"] == "6", "loud flow level digit %s, want 6" % loud["R"])
    m.check(soft["R"] == "3", "soft flow level digit %s, want 3" % soft["R"])
    m.check(idle["R"] == "-" and idle["PKTS"] == 0, "idle flow: %s" % idle)
    m.check(loud["matrix"] == "+" + "-" * 15, "loud flow feeds output 0 only: %s" % loud["matrix"])
    m.check(soft["matrix"] == "-+" + "-" * 14 and idle["matrix"] == soft["matrix"],
            "soft flows feed output 1 only: %s %s" % (soft["matrix"], idle["matrix"]))
    for f in (loud, soft):
        m.check(f["DROP"] == 0 and f["SEQE"] == 0, "losses on loopback: %s" % f)
    m.check(re.search(r"^-{90} SMoooooooooooooo$", text, re.M), "modes line: one input to loud, two to soft")
    mc, uc = streams[MULTICAST_OUT], streams[UNICAST_OUT]
    m.check(mc["SBCH"] == "300" and uc["SBCH"] == "-", "SBCH columns %s %s" % (mc["SBCH"], uc["SBCH"]))
    m.check(mc["mixs"] == "00" and uc["mixs"] == "01", "output lists %s %s" % (mc["mixs"], uc["mixs"]))
    m.check(uc["from"] == UNICAST_FROM, "unicast stream from %s" % uc["from"])
    m.check(uc["PKTS"] > 0 and uc["TXERR"] == 0 and uc["R"] == "*", "unicast stream %s" % uc)
    m.check(outs["loud"]["R"] == "6" and outs["soft"]["R"] == "3", "mixer output levels %s" % outs)
    m.check(re.search(r"^# Outputs \(2\)$", text, re.M), "outputs header")
    cap = re.search(r"^ALSA Capture : samples (\d+) err \d+ underruns \d+ xruns \d+ rereads \d+$", text, re.M)
    m.check(cap and int(cap.group(1)) > 0, "ALSA capture line")
    m.check(re.search(r"^ALSA Playback: overruns \d+ rewrites \d+$", text, re.M), "ALSA playback line")
    m.check(re.search(r"^Media clock: TAI\. TAI offset \[seconds from UTC\]      : -?\d+$", text, re.M),
            "TAI line")
    m.check(re.search(r"^Real-time scheduling jitter \(1s 1min 5min 15min\) \[us\]: \d+ \d+ \d+ \d+$", text,
                      re.M), "jitter line")
    pol = re.search(r"^DSP scheduling policy +\(pid (\d+)\)     : (-?\d+) ", text, re.M)
    m.check(pol, "scheduling line")
    m.check(int(pol.group(2)) == os.sched_getscheduler(int(pol.group(1))), "scheduling policy of the thread")


def main():
    mixd = m.Mixd("stats", CONF)
    senders = [m.send_l24(m.port(23200), 1010, 0.1, channels=1), m.send_l24(m.port(23210), 1010, 0.01, channels=1)]
    try:
        # Both fed flows counted in two successive reports, still climbing.
        first = wait_report(mixd, lambda f, s, o: all(f.get(k, {}).get("GOOD", 0) > 3000 for k in (LOUD, SOFT)),
                            20, "packets counted")
        before = parse(first)[0][LOUD]["PKTS"]
        text = wait_report(mixd, lambda f, s, o: f[LOUD]["PKTS"] > before + 500, 5, "next report")
        check_report(text)
        # SIGUSR1: the receive counters start again from 0.
        high = parse(text)[0][LOUD]["PKTS"]
        mixd.proc.send_signal(signal.SIGUSR1)
        wait_report(mixd, lambda f, s, o: 0 < f[LOUD]["PKTS"] < high - 1000, 5, "counters cleared by SIGUSR1")
    finally:
        m.stop_all(senders)
        mixd.stop()
    print("ok")


if __name__ == "__main__":
    main()
