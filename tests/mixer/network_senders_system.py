#!/usr/bin/python3
"""mixd at its defaults against the senders a new user meets, each through the
network test bed (a sender in a namespace of its own, a veth pair, netimp
forwarding unimpaired): the probe tone must play on the headset with no gap
of silence and at its level within 0.1 dB from 2 s after it starts.

  even_l24     1 ms L24 packets, evenly paced (a beltpack)
  burst_l24    L24 blocks of 1024 samples cut into 482, 482 and 60, sent at
               once every 21.3 ms (a common media tool)
  wander_opus  20 ms Opus frames that leave with 1024-sample blocks, their
               send times wandering by up to 20 ms (the same tool's Opus)
  gst_live     GStreamer's live test source through rtpL24pay, defaults
  gst_file     GStreamer playing a file (non-live) through rtpL24pay

Usage: network_senders_system.py CASE (needs root; skipped otherwise)."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support"))
sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "netimp"))
import netbed  # noqa: E402
from testrun import skip  # noqa: E402

CASES = ("even_l24", "burst_l24", "wander_opus", "gst_live", "gst_file")


def main():
    case = sys.argv[1]
    if case not in CASES:
        raise SystemExit("no case %s; cases: %s" % (case, " ".join(CASES)))
    try:
        with netbed.Bed() as bed:
            netbed.expect(lambda: netbed.run_case(bed, case, netbed.IMPAIRMENTS["clean"]),
                          [netbed.no_gaps, netbed.right_level])
    except netbed.Unavailable as e:
        skip(str(e))
    print("ok")


if __name__ == "__main__":
    main()
