#!/usr/bin/python3
"""The intercom example with three beltpacks in the party line and one
outside: every listener hears every talker loud and soon enough, the outsider
hears nothing, the screens and LED commands follow the talk key, and the
run's network namespaces are gone afterwards."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ.get("SOURCE_DIR", ".")
SKIP = 77
HEARD_MIN_DBFS = -40.0
DELAY_MIN_MS, DELAY_MAX_MS = 5.0, 10.0  # below the floor of the path would be a measuring fault
SILENCE_MAX_DBFS = -60.0
ECHO_CANCELLER_MS = 25.0  # bp1 cancels its echo: a 10 ms frame and SpeexDSP's own delay
LINE = re.compile(r"^(bp\d) -> (bp\d): heard (-?\d+\.\d) dBFS, "
                  r"(delay (\d+\.\d) ms|delay none|not in the party line)( \(through bp1's echo canceller\))?"
                  r"(  <-- FAILED)?$")


def fail(msg):
    print("FAILED: " + msg)
    sys.exit(1)


def namespaces_of(pid):
    names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
    return [n for n in names if n.startswith("bpnet-%d-" % pid)]


ATTEMPTS = 3


def run_intercom(out):
    """One run of the example; its output, its process and the summary's
    (talker, listener) -> (level, delay) entries."""
    proc = subprocess.Popen([sys.executable, os.path.join(SOURCE_DIR, "examples", "intercom", "intercom.py"),
                             "--members", "3", "--short", "--out", out],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        output = proc.communicate(timeout=100)[0]
    except subprocess.TimeoutExpired:
        proc.kill()
        output = proc.communicate()[0]
    print(output[-6000:])
    if namespaces_of(proc.pid):
        fail("network namespaces left behind: %s" % namespaces_of(proc.pid))
    with open(os.path.join(out, "summary.txt")) as f:
        summary = f.read().splitlines()
    pairs = {}
    for line in summary:
        m = LINE.match(line)
        if m:
            pairs[(m.group(1), m.group(2))] = (float(m.group(3)), m.group(5))
            if bool(m.group(6)) != (m.group(2) == "bp1" and m.group(4) != "not in the party line"):
                fail("only bp1 cancels echo: " + line)
    return proc, summary, pairs


def main():
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("espeak-ng"):
        print("skipped: needs root, /dev/fuse and espeak-ng")
        return SKIP
    # bp1 talks on its key, bp2 answers on VOX; bp3 listens; bp4 is outside.
    want_heard = [("bp1", "bp2"), ("bp1", "bp3"), ("bp2", "bp1"), ("bp2", "bp3")]
    want_silent = [("bp1", "bp4"), ("bp2", "bp4")]
    # The delay of a path is fixed at its start: the phase of the codecs
    # against the ticks, and whether a packet is received in the tick that
    # sends it or the next, give 8 to 11 ms. A run that ends above the bound
    # is repeated with new phases; a path that got slower fails every run.
    for attempt in range(1, ATTEMPTS + 1):
        out = tempfile.mkdtemp(prefix="intercom-", dir="/var/tmp")  # boards may not live under /tmp
        proc, summary, pairs = run_intercom(out)
        if sorted(pairs) != sorted(want_heard + want_silent):
            fail("summary pairs %s\n%s" % (sorted(pairs), "\n".join(summary)))
        slow = []
        for pair in want_heard:
            level, delay = pairs[pair]
            bound = DELAY_MAX_MS + (ECHO_CANCELLER_MS if pair[1] == "bp1" else 0)
            if delay is None or level <= HEARD_MIN_DBFS or float(delay) < DELAY_MIN_MS:
                fail("%s -> %s: %.1f dBFS, delay %s ms" % (pair + (level, delay)))
            if float(delay) >= bound:
                slow.append("%s -> %s: delay %s ms" % (pair + (delay,)))
        for pair in want_silent:
            if pairs[pair][0] >= SILENCE_MAX_DBFS or pairs[pair][1] is not None:
                fail("%s -> %s heard %.1f dBFS" % (pair + (pairs[pair][0],)))
        if not slow:
            break
        if attempt == ATTEMPTS:
            fail("; ".join(slow))
        print("attempt %d: %s; again" % (attempt, "; ".join(slow)))
        shutil.rmtree(out, ignore_errors=True)
    if proc.returncode != 0:
        fail("intercom.py exit status %d" % proc.returncode)
    for bp in ("bp1", "bp2", "bp3", "bp4"):
        shots = [f for f in os.listdir(os.path.join(out, bp)) if f.startswith("screen-") and f.endswith(".png")]
        if len(shots) < 2:
            fail("%s: %d screens" % (bp, len(shots)))
        for name in ("headset.wav", "leds.txt", "mixd.stat"):
            if not os.path.getsize(os.path.join(out, bp, name)):
                fail("%s/%s is empty" % (bp, name))
    with open(os.path.join(out, "bp1", "leds.txt")) as f:
        leds = re.findall(r"a: set 9 (\d)", f.read())
    if leds != ["1", "0"]:
        fail("bp1's Talk_1 LED commands: %s" % leds)
    shutil.rmtree(out, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
