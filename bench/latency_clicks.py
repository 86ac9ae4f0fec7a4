#!/usr/bin/env python3
"""One RTP hop's latency, measured with clicks.

Sends L24 mono RTP at 48 kHz in 1 ms packets (48 samples) to a relay's input
port, a 1 ms pulse every CLICK_MS, and listens on the relay's output port.
A click's latency is the arrival time of the packet that carries its first
sample, plus that sample's place in the packet, minus the time the click was
sent. Prints one line: clicks sent, clicks heard, median/min/max latency in ms.

  latency_clicks.py SEND_PORT RECV_PORT SECONDS [CLICK_MS]
"""
import os
import socket
import statistics
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "rtp"))
from pacing import wait_until  # noqa: E402

RATE = 48000
FRAMES = 48
PT = 96
THRESHOLD = 0.25


def l24(value):
    v = int(value * 8388607) & 0xFFFFFF
    return bytes(((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF))


def first_loud_sample(payload):
    for i in range(0, len(payload) - 2, 3):
        v = (payload[i] << 16) | (payload[i + 1] << 8) | payload[i + 2]
        if v & 0x800000:
            v -= 1 << 24
        if abs(v) > THRESHOLD * 8388607:
            return i // 3
    return None


def rtp_payload(packet):
    if len(packet) < 12:
        return b""
    csrcs = packet[0] & 0x0F
    start = 12 + 4 * csrcs
    if packet[0] & 0x10 and len(packet) >= start + 4:
        start += 4 + 4 * struct.unpack("!H", packet[start + 2:start + 4])[0]
    return packet[start:]


def realtime():
    """Sender and receiver run SCHED_FIFO where allowed, so that the machine's
    load delays them as little as it delays the relay's own real-time loop."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except OSError:
        pass


def receive(sock, stop, heard):
    realtime()
    loud = False
    while not stop.is_set():
        try:
            packet = sock.recv(2048)
        except socket.timeout:
            continue
        now = time.monotonic()
        i = first_loud_sample(rtp_payload(packet))
        if i is not None and not loud:
            heard.append(now + i / RATE)
        loud = i is not None


def send(sock, port, seconds, click_ms):
    realtime()
    silence = l24(0.0) * FRAMES
    pulse = l24(0.5) * FRAMES
    sent = []
    start = time.monotonic() + 0.05
    packets = int(seconds * 1000)
    for n in range(packets):
        wait_until(start + n / 1000)
        click = n % click_ms == click_ms // 2 and n > 500
        header = struct.pack("!BBHII", 0x80, PT, n & 0xFFFF, (n * FRAMES) & 0xFFFFFFFF, 0x5EED)
        if click:
            sent.append(time.monotonic())
        sock.sendto(header + (pulse if click else silence), ("127.0.0.1", port))
    return sent


def main(argv):
    send_port, recv_port, seconds = int(argv[1]), int(argv[2]), float(argv[3])
    click_ms = int(argv[4]) if len(argv) > 4 else 100
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.bind(("127.0.0.1", recv_port))
    rx.settimeout(0.1)
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stop = threading.Event()
    heard = []
    listener = threading.Thread(target=receive, args=(rx, stop, heard))
    listener.start()
    sent = send(tx, send_port, seconds, click_ms)
    time.sleep(0.5)
    stop.set()
    listener.join()
    # Pair each click with the first one heard after it and before the next.
    latencies = []
    for k, t in enumerate(sent):
        limit = sent[k + 1] if k + 1 < len(sent) else t + 1.0
        match = [h for h in heard if t <= h < limit]
        if match:
            latencies.append((match[0] - t) * 1000)
    if latencies:
        print("clicks %d heard %d median %.2f min %.2f max %.2f ms"
              % (len(sent), len(latencies), statistics.median(latencies), min(latencies), max(latencies)))
    else:
        print("clicks %d heard 0" % len(sent))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
