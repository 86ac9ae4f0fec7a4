"""Sending at the instants a peer would: the stand-in senders and the latency
bench wait for each packet's due time with this."""
import time


def wait_until(due):
    """Returns once time.monotonic() has reached due. It sleeps until 0.2 ms
    before and spins the rest: a sleep alone wakes up to a scheduler tick
    late, which would blur the timing the sender stands for."""
    while True:
        left = due - time.monotonic()
        if left <= 0:
            return
        if left > 0.0003:
            time.sleep(left - 0.0002)
