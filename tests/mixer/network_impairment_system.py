#!/usr/bin/python3
"""mixd at its defaults behind an impaired path (the network test bed: a
sender in a namespace of its own, a veth pair, netimp delaying, reordering,
doubling or losing packets from a fixed seed). What comes out on the
headset, from 2 s after the stream starts:

  jitter5, jitter10, jitter20  1 ms L24 packets delayed by 0 to 5, 10 or
                 20 ms each (so also reordered): no gap of silence, the
                 level within 0.1 dB
  reorder        5 % of the 1 ms packets held back 3 ms: no gap, the level
  dup            5 % of the packets doubled: no gap, the level
  opus_loss5_plc 20 ms Opus with 5 % of the packets lost, plc:1: no run of
                 exact zeros (the decoder conceals each loss)
  pcm_loss5_plc  1 ms L24 with 5 % lost, plc:1: no step to silence or back
                 (a loss fades out and in)

Usage: network_impairment_system.py CASE (needs root; skipped otherwise)."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support"))
sys.path.insert(0, os.path.join(os.environ.get("SOURCE_DIR", "."), "tests", "support", "netimp"))
import netbed  # noqa: E402
from testrun import skip  # noqa: E402

PLAYS_CLEAN = [netbed.no_gaps, netbed.right_level]
# case: (sender, impairment, plc:1, checks)
CASES = {
    "jitter5": ("even_l24", "jitter5", False, PLAYS_CLEAN),
    "jitter10": ("even_l24", "jitter10", False, PLAYS_CLEAN),
    "jitter20": ("even_l24", "jitter20", False, PLAYS_CLEAN),
    "reorder": ("even_l24", "reorder", False, PLAYS_CLEAN),
    "dup": ("even_l24", "dup", False, PLAYS_CLEAN),
    "opus_loss5_plc": ("even_opus", "loss5", True, [netbed.no_gaps]),
    "pcm_loss5_plc": ("even_l24", "loss5", True, [netbed.no_steps]),
}


def main():
    case = sys.argv[1]
    if case not in CASES:
        raise SystemExit("no case %s; cases: %s" % (case, " ".join(CASES)))
    sender, impairment, plc, checks = CASES[case]
    try:
        with netbed.Bed() as bed:
            netbed.expect(lambda: netbed.run_case(bed, sender, netbed.IMPAIRMENTS[impairment], plc=plc), checks)
    except netbed.Unavailable as e:
        skip(str(e))
    print("ok")


if __name__ == "__main__":
    main()
