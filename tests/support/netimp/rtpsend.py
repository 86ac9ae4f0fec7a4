#!/usr/bin/python3
"""Replays a sender's packet schedule (probe.write_schedule) to HOST:PORT:
each packet at its time from the start, on the monotonic clock, at real-time
priority where allowed; packets due together leave back to back, as the
sender it stands for sends them. Writes to STATS how late it was ("late_ms
N": the latest send against its due time; "late_sends N": sends more than
1 ms late) and "start_ns N", the monotonic time of the schedule's zero.

    rtpsend.py SCHEDULE HOST PORT STATS
"""
import gc
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rtp"))
from pacing import wait_until  # noqa: E402


def load(path):
    out = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        t, n = struct.unpack_from("<dH", data, at)
        at += 10
        out.append((t, data[at:at + n]))
        at += n
    return out


def main(argv):
    schedule, host, port, stats = argv[1], argv[2], int(argv[3]), argv[4]
    packets = load(schedule)
    # A collection of the schedule's thousands of objects would hold the
    # loop up for milliseconds; the loop itself makes no cycles.
    gc.disable()
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(70))
    except OSError:
        pass
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    start = time.monotonic() + 0.05
    latest, late = 0.0, 0
    for t, packet in packets:
        due = start + t
        wait_until(due)
        s.sendto(packet, (host, port))
        behind = time.monotonic() - due
        latest = max(latest, behind)
        late += behind > 0.001
    with open(stats, "w") as f:
        f.write("start_ns %d\nlate_ms %.3f\nlate_sends %d\n" % (int(start * 1e9), latest * 1000, late))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
