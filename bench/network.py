#!/usr/bin/python3
"""The intercom network at scale: N beltpacks in one party line, every one
talking, on the simulated network of examples/intercom (no panels). Prints
one line of figures: per-mixd CPU, packets lost and late, mouth-to-ear delay,
tick resynchronisations. With --duplicate, two beltpacks send to the same
group and the figures show the duplicate-sender backoff instead.

    network.py N [--duplicate] [--out DIR]
"""
import argparse
import os
import queue
import re
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "examples", "intercom"))
import beltpack as bpk  # noqa: E402
import measure  # noqa: E402
import netsim  # noqa: E402
import speech  # noqa: E402

WORDS = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
         "twelve", "thirteen", "fourteen", "fifteen", "sixteen"]
RUN_S = 4.0


def flow_counters(stat):
    """(packets, lost, late, stream resyncs) summed over the report's flows."""
    pkts = lost = late = sync = 0
    for line in open(stat):
        m = re.match(r"^\d\d [-*0-9] +(\d+) +(\d+) +\d+ +\d+ +(\d+) +\d+ +(\d+) +\d+ ", line)
        if m:
            sync += int(m.group(1))
            pkts += int(m.group(2))
            lost += int(m.group(3))
            late += int(m.group(4))
    return pkts, lost, late, sync


def report_value(stat, label):
    for line in open(stat):
        if line.startswith(label):
            return line.split(":")[-1].split()
    return []


def backoffs(stat):
    return [int(l.split()[4]) for l in open(stat) if re.match(r"^\d\d [-*0-9] +\d+ +\d+ +\d+ +\d\d ", l)]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("n", type=int)
    p.add_argument("--duplicate", action="store_true")
    p.add_argument("--out", default=None)
    a = p.parse_args()
    out = a.out or tempfile.mkdtemp(prefix="netbench-", dir="/var/tmp")
    n = a.n
    with netsim.Network(n) as net:
        bps = [bpk.Beltpack(i, net, out, net.tag, queue.Queue(), 0.002) for i in range(n)]
        for bp in bps:
            bp.listen = [i for i in range(n) if i != bp.index]
            bp.vox_mode = True
        if a.duplicate:  # bp2 sends to bp1's group: one of the two must back off
            bps[1].talk_group = bpk.group(0)
            for bp in bps:
                bp.listen = [i for i in bp.listen if i != 1]
        phrases = {bp.index: speech.phrase("beltpack " + WORDS[bp.index % 16], speed=220) for bp in bps}
        start = 0.3
        for bp in bps:
            speech.microphone(bp.microphone, start + RUN_S, [(start, phrases[bp.index])])
        try:
            for bp in bps:
                bp.start_mixd()
            deadline = time.monotonic() + 30
            while not all(bp.capture_started() for bp in bps):
                if time.monotonic() > deadline:
                    raise RuntimeError("sound devices did not start")
                time.sleep(0.05)
            epoch = max(bp.capture_start() for bp in bps) + int(2.8e9)
            for bp in bps:
                bp.speak_from(epoch)
            cpu0, t0 = {bp.index: bp.cpu_seconds() for bp in bps}, time.monotonic()
            time.sleep((epoch - time.monotonic_ns()) / 1e9 + start + RUN_S + 0.3)
            cpu = {bp.index: bp.cpu_seconds() - cpu0[bp.index] for bp in bps}
            span = time.monotonic() - t0
            for bp in bps:
                bp.keep_report()
        finally:
            for bp in bps:
                bp.request_stop()
            for bp in bps:
                bp.finish()
    stats = [os.path.join(bp.dir, "mixd.stat") for bp in bps]
    counters = [flow_counters(s) for s in stats]
    resync = sum(int(report_value(s, "System time re-synchronizations")[0]) for s in stats)
    if a.duplicate:
        b = [backoffs(s) for s in stats]
        print("bp2 (%s) withheld %d packets while bp1 (%s, the lower address) sent to the same group; "
              "bp1 withheld %d (the arming of a new multicast stream)" % (
                  net.address(1), sum(b[1]), net.address(0), sum(b[0])))
        return 0
    rec = {bp.index: measure.Recording(bp.headset, bp.start_log) for bp in bps}
    delays = []
    for t in bps:
        for l in bps:
            if l is not t:
                _, d = measure.heard(epoch + int(start * 1e9), phrases[t.index], rec[l.index])
                if d is not None:
                    delays.append(d)
    delays.sort()
    pkts = sum(c[0] for c in counters)
    print("N %d cpu_per_mixd_pct %.2f packets %d lost %d late %d stream_resyncs %d tick_resyncs %d "
          "delay_median_ms %.1f delay_max_ms %.1f heard %d/%d" % (
              n, 100 * sum(cpu.values()) / n / span, pkts, sum(c[1] for c in counters),
              sum(c[2] for c in counters), sum(c[3] for c in counters), resync,
              delays[len(delays) // 2] if delays else -1, delays[-1] if delays else -1, len(delays), n * (n - 1)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
