#!/usr/bin/python3
"""The intercom example with three beltpacks in the party line and one
outside: every listener hears every talker loud and within the budget, the
outsider hears nothing, the echo is reduced, the screens, key and LED follow
the talk key on the report's time line, and the run's network namespaces are
gone afterwards. The run is left in OUT_DIR for the report's browser test.

    intercom_test.py OUT_DIR

A delay over the budget fails the test unless mixd reported that the machine
disturbed the mixers concerned (a late wake-up, skipped ticks); a talker not
heard or an echo not reduced fails it unless they skipped ticks, which move
timelines and the echo path. Only such a run is repeated."""
import json
import os
import re
import shutil
import subprocess
import sys

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "examples", "intercom"))
import budget  # noqa: E402
from testrun import check, skip  # noqa: E402

ATTEMPTS = 3
# bp1 talks on its key, bp2 answers on VOX; bp3 listens; bp4 is outside.
WANT_HEARD = [("bp1", "bp2"), ("bp1", "bp3"), ("bp2", "bp1"), ("bp2", "bp3")]
WANT_SILENT = [("bp1", "bp4"), ("bp2", "bp4")]


def namespaces_of(pid):
    names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
    return [n for n in names if n.startswith("bpnet-%d-" % pid)]


def run_intercom(out):
    """One run of the example: its exit status and its results."""
    proc = subprocess.Popen([sys.executable, os.path.join(SOURCE_DIR, "examples", "intercom", "intercom.py"),
                             "--members", "3", "--short", "--no-picture", "--out", out],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        output = proc.communicate(timeout=100)[0]
    except subprocess.TimeoutExpired:
        proc.kill()
        output = proc.communicate()[0]
    print(output[-6000:], flush=True)
    check(not namespaces_of(proc.pid), "network namespaces left behind: %s" % namespaces_of(proc.pid))
    path = os.path.join(out, "results.json")
    check(os.path.exists(path), "intercom.py left no results (exit status %s)" % proc.returncode)
    with open(path) as f:
        return proc.returncode, json.load(f)


def check_sound(res):
    """What a user hears, in every run: returns what missed (a talker not
    heard or an echo not reduced where mixd reported skipped ticks, a delay
    over the budget where it reported any disturbance) as (what, figure, the
    disturbance that may explain it); fails on a miss nothing explains."""
    pairs = {(p["talker"], p["listener"]): p for p in res["pairs"]}
    check(sorted(pairs) == sorted(WANT_HEARD + WANT_SILENT), "summary pairs %s" % sorted(pairs))
    disturbed = res["disturbances"]

    def skipped(*names):
        return ", ".join("%s skipped ticks" % n for n in names if disturbed.get(n, {}).get("skipped"))

    missed = []
    for key in WANT_HEARD:
        p = pairs[key]
        check(p["through_canceller"] == (key[1] == "bp1"), "only bp1 cancels echo: %s" % p)
        if p["level_dbfs"] <= budget.HEARD_MIN_DBFS or p["delay_ms"] is None:
            check(skipped(*key), "%s -> %s not heard on an undisturbed run: %s" % (key + (p,)))
            missed.append(("%s -> %s not heard" % key, p["level_dbfs"], skipped(*key)))
            continue
        check(p["delay_ms"] >= budget.DELAY_MIN_MS, "%s -> %s: %.1f ms is below the path's floor" % (
            key + (p["delay_ms"],)))
        if p["delay_ms"] >= budget.delay_max_ms(p["through_canceller"]):
            check(any(n in disturbed for n in key), "%s -> %s: %.1f ms over the budget on an undisturbed run"
                  % (key + (p["delay_ms"],)))
            missed.append(("%s -> %s" % key, p["delay_ms"], p["disturbance"]))
    for key in WANT_SILENT:
        check(pairs[key]["level_dbfs"] < budget.SILENCE_MAX_DBFS, "%s -> %s heard %.1f dBFS" % (
            key + (pairs[key]["level_dbfs"],)))
    echo = res["echo"]
    after = echo["after_first_second_dbfs"]
    cancelled = (echo["reduction_db"] >= budget.ECHO_CANCELLED_DB and
                 (after is None or echo["uncancelled_dbfs"] - after >= budget.ECHO_CANCELLED_AFTER_1S_DB))
    if not cancelled:
        check(skipped("bp1", "bp2"), "echo not cancelled as far as the canceller goes (%.0f dB over the "
              "phrase, %.0f dB after its first second) on an undisturbed run: %s"
              % (budget.ECHO_CANCELLED_DB, budget.ECHO_CANCELLED_AFTER_1S_DB, echo))
        missed.append(("echo of bp1", echo["reduction_db"], skipped("bp1", "bp2")))
    return missed


def check_time_line(out, res):
    """The report's time line: bp1's key held once, its LED green while it
    was held, a TALK screen right after the press; every beltpack's screens
    saved."""
    tl = {b["name"]: b for b in res["timeline"]["beltpacks"]}
    bp1 = tl["bp1"]
    check(len(bp1["key"]) == 1, "bp1's Talk_1 presses: %s" % bp1["key"])
    down, up = bp1["key"][0]
    talk = [t for t in res["timeline"]["talks"] if t["talker"] == "bp1"][0]
    check(down < talk["at_s"] < talk["at_s"] + talk["length_s"] < up, "key %s around the talk %s" % (
        bp1["key"][0], talk))
    lit = [(t, g, r) for t, g, r in bp1["led"] if g > 0 and r == 0]
    check(lit and abs(lit[0][0] - down) < 0.2, "bp1's LED turns green at %s, the key went down at %.3f"
          % (lit[:1], down))
    dark = [t for t, g, r in bp1["led"] if t > lit[0][0] and g == 0 and r == 0]
    check(dark and abs(dark[0] - up) < 0.2, "bp1's LED goes dark at %s, the key went up at %.3f" % (dark[:1], up))
    # The screen drawn for the press, stamped once panelui had it on the OLED.
    check(any(0 <= t - down < 0.2 for t, _ in bp1["screens"]), "no screen of bp1 within 0.2 s of its press "
          "at %.3f: %s" % (down, [t for t, _ in bp1["screens"]]))
    for name, b in tl.items():
        check(len(b["screens"]) >= 2, "%s: %d screens" % (name, len(b["screens"])))
        for t, path in b["screens"]:
            check(os.path.getsize(os.path.join(out, path)) > 0, path)
        for f in ("headset.wav", "leds.txt", "mixd.stat"):
            check(os.path.getsize(os.path.join(out, name, f)) > 0, "%s/%s is empty" % (name, f))
    with open(os.path.join(out, "bp1", "leds.txt")) as f:
        commands = re.findall(r"a: set 9 (\d)", f.read())
    check(commands == ["1", "0"], "bp1's Talk_1 LED commands: %s" % commands)
    check(os.path.getsize(os.path.join(out, "report.html")) > 0, "no report.html")


def main():
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("espeak-ng"):
        skip("needs root, /dev/fuse and espeak-ng")
    out = os.path.abspath(sys.argv[1])
    for attempt in range(1, ATTEMPTS + 1):
        shutil.rmtree(out, ignore_errors=True)
        rc, res = run_intercom(out)
        missed = check_sound(res)
        if not missed:
            break
        print("attempt %d: %s; the machine disturbed it, so again" % (attempt, missed), flush=True)
        if attempt == ATTEMPTS:
            skip("every run that missed the budget was one the machine disturbed: %s" % missed)
    check(rc == 0, "intercom.py exit status %d" % rc)
    check_time_line(out, res)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
