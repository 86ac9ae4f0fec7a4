#!/usr/bin/python3
"""The intercom at work: beltpacks on a simulated network, driven by a small
example controller that does what the system's controller does.

Every beltpack runs its own mixd (system clock, sound card stand-in: a spoken
phrase as microphone, the headset recorded to a WAV file) on a network host
of its own, and its own panelui on a simulated board. The controller
(controller.py) draws each screen, turns a Talk_1 press into the microphone
joining the party line and follows mixd's voice-activity notifications.

The scenario: bp1 presses Talk_1 and speaks, the others hear it; bp2, whose
microphone is on the party line in VOX mode, answers; its headset leaks into
its microphone, and bp1's echo canceller keeps bp1's voice coming back that
way out of bp1's headset. The last beltpack is not in the party line and
must hear nothing.

Results in --out: report.html (and report.png), summary.txt, results.json,
and per beltpack bpN/headset.wav, microphone.wav, screen-NNN.png, leds.txt,
mixd.stat, mixd.log. Exit status 0 unless the intercom is broken: a listener
in the party line did not hear a talker (above -40 dBFS), the outsider heard
something (above -60 dBFS), the echo was not reduced, or a program crashed
(status 1). A talker not heard or an echo not reduced on a run in which the
machine made the mixers concerned skip ticks is named with that disturbance
(status 3: run it again). Delays are set against the budget (budget.py) and
named in the summary.

    intercom.py [--members N] [--out DIR] [--short] [--no-picture]
"""
import argparse
import os
import queue
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import beltpack as bpk  # noqa: E402
import controller  # noqa: E402
import mixdreport  # noqa: E402
import netsim  # noqa: E402
import panelrecord  # noqa: E402
import report  # noqa: E402
import results  # noqa: E402
import speech  # noqa: E402

NOT_SHOWN = 3  # exit status of a run the machine disturbed too much to show the intercom at work
SETTLE_S = 2.8  # mixd's late-stream resynchronisation (2.5 s) and a margin

PHRASES = {"long": ("Camera two, stand by for the cue.", "Copy, camera two is ready."),
           "short": ("Stand by.", "Copy that.")}

T_START = time.monotonic()


def step(text):
    print("[%5.1f s] %s" % (time.monotonic() - T_START, text), flush=True)
    progress = os.environ.get("DEMO_PROGRESS")
    if progress:
        with open(progress, "a") as f:
            f.write(text + "\n")


def wait_for(cond, timeout, what):
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.02)


def make_microphones(bps, short):
    """The talks {beltpack index: (start in s, samples, text)} and every
    beltpack's microphone signal on the scenario's time line."""
    a, b = PHRASES["short" if short else "long"]
    first = speech.phrase(a, voice="en", pitch=40)
    answer = speech.phrase(b, voice="en+f3", pitch=60)
    talk_at = 0.8  # time for the talk key before the first word
    answer_at = talk_at + len(first) / 48000 + 0.5
    length = answer_at + len(answer) / 48000 + 1
    talks = {0: (talk_at, first, a), 1: (answer_at, answer, b)}
    mics = {}
    for bp in bps:
        t = talks.get(bp.index)
        mics[bp.index] = speech.microphone(bp.microphone, length, [t[:2]] if t else [])
    return talks, mics


def role(bp, bps):
    hears = ", ".join(bps[i].name for i in bp.listen)
    if not bp.listen:
        return "outside the party line"
    what = {0: "talks on Talk_1", 1: "answers on VOX"}.get(bp.index, "listens")
    return "%s; hears %s%s" % (what, hears, "; echo canceller on" if bp.cancel_echo else "")


def led_timeline(ctl, bp, lines):
    with open(os.path.join(bp.dir, "leds.txt"), "w") as f:
        f.write("# %s: LED commands of the controller (seconds from its start)\n" % bp.name)
        f.write("\n".join(ctl.leds[bp.index]) + "\n")
        f.write("# what panelui wrote to the board's LED class\n")
        for t, name, text in bp.board.led_writes(lines):
            f.write("%7.3f s  led %s brightness %s\n" % (t - ctl.t0, name, text))


def panel_record(ctl, bp, epoch_s):
    """The beltpack's screens (saved as screen-NNN.png) and its Talk_1 key
    and LED, in seconds on the scenario's time line."""
    rel = lambda t: round(t - epoch_s, 4)  # noqa: E731
    keys, down = [], None
    for t, value in ctl.keys[bp.index]:
        if value == 1 and down is None:
            down = t
        elif value == -1 and down is not None:
            keys.append([rel(down), rel(t)])
            down = None
    if not bp.board:
        return {"key": keys, "led": [], "screens": []}
    lines = bp.board.log_lines()
    led_timeline(ctl, bp, lines)
    screens = []
    for i, (t, img) in enumerate(panelrecord.timed_screens(lines)):
        name = "screen-%03d.png" % i
        bpk.boardsim.image_png(img, os.path.join(bp.dir, name))
        screens.append([rel(t), os.path.join(bp.name, name)])
    leds = [[rel(t), g, r] for t, g, r in panelrecord.led_states(bp.board, lines)]
    return {"key": keys, "led": leds, "screens": screens}


def scenario(ctl, bps, talks, epoch_ns):
    """bp1 presses Talk_1 and speaks; bp2 answers on VOX. Returns the end
    of the scenario (monotonic ns)."""
    talk_at, first, _ = talks[0]
    answer_at, answer, _ = talks[1]
    press = epoch_ns + (talk_at - 0.6) * 1e9
    release = epoch_ns + (talk_at + len(first) / 48000 + 0.3) * 1e9
    end = epoch_ns + (answer_at + len(answer) / 48000 + 0.9) * 1e9  # the VOX hold ends
    to_mono = lambda ns: time.monotonic() + (ns - time.monotonic_ns()) / 1e9  # noqa: E731
    ctl.run_until(to_mono(epoch_ns))
    for w in ctl.watches:
        w.begin()
    ctl.run_until(to_mono(press))
    ctl.press_talk(bps[0], True)
    ctl.run_until(to_mono(press) + 5, lambda: bps[0].talking)
    if not bps[0].talking:
        raise RuntimeError("bp1's Talk_1 press did not reach the controller")
    ctl.run_until(to_mono(release))
    ctl.press_talk(bps[0], False)
    ctl.run_until(to_mono(end))
    return int(end)


def run(args):
    members = args.members
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    for old in ("report.html", "report.png", "results.json", "summary.txt"):
        if os.path.exists(os.path.join(out, old)):
            os.remove(os.path.join(out, old))
    if not speech.available():
        print("intercom: espeak-ng is missing (scripts/install-deps)")
        return 2
    events = queue.Queue()
    with netsim.Network(members + 1, namespaces=not args.loopback) as net:
        print("network: " + net.note)
        bps = [bpk.Beltpack(i, net, out, net.tag, events, args.jitter) for i in range(members + 1)]
        party = list(range(members))
        for bp in bps[:members]:
            bp.listen = [i for i in party if i != bp.index]
        bps[1].vox_mode = True
        bps[1].echo = bpk.ECHO_PATH
        bps[0].cancel_echo = True
        step("speech for the microphones (espeak-ng)")
        talks, mics = make_microphones(bps, args.short)
        ctl = controller.Controller(bps, events)
        ctl.watches = [mixdreport.Watch(bp.stat) for bp in bps]
        panels = os.geteuid() == 0 and os.path.exists("/dev/fuse")
        try:
            if panels:
                step("%d beltpacks: panelui on simulated boards" % len(bps))
                for bp in bps:
                    bp.start_panel()
                ctl.run_until(time.monotonic() + 30, lambda: all(bp.panel_ready for bp in bps))
                if not all(bp.panel_ready for bp in bps):
                    raise RuntimeError("panelui did not start on every board")
            else:
                step("no panels: the simulated boards need root and /dev/fuse; the controller presses Talk_1")
            step("mixd on each network host")
            for bp in bps:
                bp.start_relay()
                bp.start_mixd()
            wait_for(lambda: all(bp.capture_started() for bp in bps), 20, "the sound devices")
            # One time line for every microphone, from a moment after mixd's
            # start-up: a stream whose receiver skipped ticks while starting
            # arrives late for 2.5 s until mixd resynchronises its timeline.
            epoch_ns = max(bp.capture_start() for bp in bps) + int(SETTLE_S * 1e9)
            for bp in bps:
                bp.speak_from(epoch_ns)
            step("scenario: bp1 presses Talk_1 and speaks, bp2 answers on VOX")
            end_ns = scenario(ctl, bps, talks, epoch_ns)
            disturbances = {bp.name: w.disturbance() for bp, w in zip(bps, ctl.watches)}
            for bp in bps:
                bp.keep_report()
        finally:
            step("stopping")
            for bp in bps:
                bp.request_stop()
            statuses = {}
            for bp in bps:
                statuses[bp.name] = {"mixd": bp.finish()}
                if bp.panel:
                    statuses[bp.name]["panelui"] = bp.panel_status
    print("controller: %d voice-activity notifications" % ctl.vox_seen)
    for err in ctl.errors:
        print("controller: panelui answered " + err)
    step("measuring")
    epoch_s = epoch_ns / 1e9
    records = {bp.name: panel_record(ctl, bp, epoch_s) for bp in bps}
    mixd_figures = {bp.name: mixdreport.read(os.path.join(bp.dir, "mixd.stat")) for bp in bps}
    res = results.evaluate(bps, {i: t[:2] for i, t in talks.items()}, epoch_ns, statuses, disturbances,
                           mixd_figures)
    timeline = {"epoch_ns": epoch_ns, "view_s": [0.0, round((end_ns - epoch_ns) / 1e9, 3)],
                "talks": [{"talker": bps[i].name, "at_s": at, "length_s": round(len(x) / 48000, 3),
                           "text": text, "how": "Talk_1" if i == 0 else "VOX"}
                          for i, (at, x, text) in sorted(talks.items())],
                "beltpacks": [dict(records[bp.name], name=bp.name, role=role(bp, bps),
                                   hears=[bps[i].name for i in bp.listen], cancels_echo=bp.cancel_echo,
                                   echo_path=bp.echo) for bp in bps]}
    results.write(out, res, {"timeline": timeline})
    step("report")
    page = report.write(out, res, timeline, bps, mics)
    picture = report.render_png(page) if not args.no_picture else "not asked for"
    print("report: %s (picture: %s)" % (page, picture))
    print("--- summary (%s/summary.txt)" % out)
    print("\n".join(results.summary_lines(res)))
    print("intercom: " + results.verdict_line(res))
    return 1 if not res["ok"] else NOT_SHOWN if res["not_shown"] else 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--members", type=int, default=3, help="beltpacks in the party line (one more is outside)")
    p.add_argument("--out", default=os.path.join(bpk.build_dir(), "demo", "intercom"))
    p.add_argument("--short", action="store_true", help="short phrases")
    p.add_argument("--loopback", action="store_true", help="no network namespaces: loopback addresses")
    p.add_argument("--no-picture", action="store_true", help="no report.png (no browser needed)")
    # 3 ms covers most late wake-ups of a shared machine: a wake-up later than
    # -J skips ticks, which moves the echo path the cancellers follow.
    p.add_argument("--jitter", type=float, default=0.003, help="mixd -J, seconds")
    args = p.parse_args()
    if args.members < 2:
        p.error("--members must be at least 2")
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
