#!/usr/bin/python3
"""The intercom at work: beltpacks on a simulated network, driven by a small
example controller that does what the system's controller does.

Every beltpack runs its own mixd (system clock, sound card stand-in: a spoken
phrase as microphone, the headset recorded to a WAV file) on a network host
of its own, and its own panelui on a simulated board. The controller draws
each screen (channel names, talk state, the talk key's LED), turns a Talk_1
press into the microphone joining the party line (configuration rewritten,
mixd reloaded with SIGHUP, the key's LED lit with "a: set"), and follows
mixd's voice-activity notifications.

The scenario: bp1 presses Talk_1 and speaks, the others hear it; bp2, whose
microphone is on the party line in VOX mode, answers; its echo canceller
keeps bp1's voice in bp2's headset out of bp2's microphone. The last
beltpack is not in the party line and must hear nothing.

Results in --out: bpN/headset.wav, bpN/microphone.wav, bpN/screen-*.png,
bpN/leds.txt, bpN/mixd.stat, summary.txt. Exit status 0 when every listener
heard every talker above -40 dBFS within 10 ms and the outsider heard
nothing (below -60 dBFS).

    intercom.py [--members N] [--out DIR] [--short]
"""
import argparse
import json
import os
import queue
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import beltpack as bpk  # noqa: E402
import measure  # noqa: E402
import netsim  # noqa: E402
import speech  # noqa: E402

HEARD_MIN_DBFS = -40.0
SILENCE_MAX_DBFS = -60.0
# Mouth to ear through two sound devices and the network, in milliseconds:
# the captured block waits 1 to 2 in the codec, is mixed in the tick that
# reads it and sent one tick later (1), is received in the sender's next
# tick or the one after (0 to 1 more), is played out two packets after the
# tick that received it (Beltpack.pdly: 1 more than that tick), is mixed
# into the headset output and written to the codec one tick later (1), and
# the codec plays it 3 to 4 later (its start threshold of 4 ms keeps that
# much queued): 7 to 10.
DELAY_MAX_MS = 10.0
# The echo canceller's binding passes a received stream through in frames of
# 10 ms, and SpeexDSP's preprocessor, which takes the residual echo and the
# noise out, answers each frame with about 12 ms of delay of its own.
ECHO_CANCELLER_MS = 25.0
SETTLE_S = 2.8  # mixd's late-stream resynchronisation (2.5 s) and a margin

TALK_1 = 1  # key number of Talk_1 in OnFpKey lines
TALK_1_LED = 9  # its LED pair in "a: set"
LED_NAMES = {0: "dark", 1: "green", 2: "red", 3: "green blinking", 4: "red blinking"}

PHRASES = {"long": ("Camera two, stand by for the cue.", "Copy, camera two is ready."),
           "short": ("Stand by.", "Copy that.")}


class Controller:
    """What the system's controller does for each panel: screens, keys, LEDs."""

    def __init__(self, beltpacks, events):
        self.bps = beltpacks
        self.events = events
        self.t0 = time.monotonic()
        self.leds = {bp.index: [] for bp in beltpacks}
        self.on_air = {bp.index: [] for bp in beltpacks}  # talkers each listener hears now
        self.vox_seen = 0
        self.text_ok = True
        self.errors = []

    def now(self):
        return time.monotonic() - self.t0

    def group_owner(self, src):
        """The beltpack whose talk stream a flow identifier names."""
        for bp in self.bps:
            if src.startswith(bpk.group(bp.index) + ":"):
                return bp
        return None

    def talk_state(self, bp):
        if bp.talking:
            return "TALK"
        if bp.vox_mode:
            heard_by = [i for i, talkers in self.on_air.items() if bp.index in talkers]
            return "VOX ON" if heard_by else "VOX"
        return ""

    def heard_now(self, bp):
        """Who this beltpack hears at the moment: talkers on a key it listens
        to, and the flows mixd's voice-activity switch reports active."""
        on_key = {o.index for o in self.bps if o.talking and o.index in bp.listen}
        return sorted(on_key | set(self.on_air[bp.index]))

    def draw(self, bp):
        line = "PL1" if bp.listen else "PL2"
        state = self.talk_state(bp)
        lit = bp.talking or state == "VOX ON"
        ink = "black" if lit else "white"
        talkers = ",".join(self.bps[i].name.upper() for i in self.heard_now(bp)) or "-"
        cmds = ["clear 0 black",
                "text 0 2 1 '%s' white" % bp.name.upper(),
                "rtext 0 0 1 '%s' white" % ("VOX" if bp.vox_mode else "KEY"),
                "line 0 0 11 96 11 white",
                # the Talk_1 key: its channel, its state, its LED
                "rect 0 0 14 80 14 white%s" % (" white" if lit else ""),
                "text 0 3 17 'T1 %s' %s" % (line, ink),
                "rtext 0 -18 17 '%s' %s" % (state or "-", ink),
                "rect 0 84 16 10 10 white%s" % (" white" if lit else ""),
                "text 0 3 34 'T2 PL2' white",
                "rect 0 84 32 10 10 white",
                "line 0 0 48 96 48 white",
                "text 0 2 52 'Hear: %s' white" % talkers,
                "flush 0"]
        for c in cmds:
            bp.send("g: " + c)

    def led(self, bp, led_id, state):
        bp.send("a: set %d %d" % (led_id, state))
        self.leds[bp.index].append("%7.3f s  a: set %d %d  (Talk_1 %s)" % (self.now(), led_id, state,
                                                                           LED_NAMES.get(state, "?")))

    def set_talk(self, bp, on):
        if bp.talking == on:
            return
        bp.talking = on
        bp.reload()  # the microphone joins or leaves the party line
        self.led(bp, TALK_1_LED, 1 if on else 0)
        for other in self.bps:
            self.draw(other)

    def handle(self, event):
        kind, index, line = event
        bp = self.bps[index]
        if kind == "panel":
            if line.startswith("OnFpId("):
                bp.panel_ready = True
                self.draw(bp)
            elif line.startswith("OnFpKey("):
                key, value = [int(v) for v in line[len("OnFpKey("):-1].split(",")[:2]]
                if key == TALK_1 and bp.listen and not bp.vox_mode:
                    self.set_talk(bp, value == 1)
            elif line.startswith("OnError(") and "not available" in line and "text" in line:
                self.text_ok = False
            elif line.startswith("OnError("):
                self.errors.append("%s: %s" % (bp.name, line))
        elif kind == "vox":
            try:
                active = json.loads(line).get("vox", [])
            except ValueError:
                return
            self.vox_seen += 1
            owners = [self.group_owner(s) for s in active]
            self.on_air[index] = sorted(o.index for o in owners if o is not None)
            self.draw(bp)
            for talker in self.bps:  # a VOX talker's screen and LED follow its listeners
                if talker.vox_mode:
                    was = getattr(talker, "vox_lit", False)
                    now = any(talker.index in t for t in self.on_air.values())
                    if now != was:
                        talker.vox_lit = now
                        self.led(talker, TALK_1_LED, 1 if now else 0)
                        self.draw(talker)

    def run_until(self, deadline, done=lambda: False):
        while time.monotonic() < deadline and not done():
            event = bpk.drain(self.events, min(0.05, deadline - time.monotonic()))
            if event:
                self.handle(event)


T_START = time.monotonic()


def step(text):
    print("[%5.1f s] %s" % (time.monotonic() - T_START, text), flush=True)


def press_talk(ctl, bp, down):
    """Talk_1 pressed on the board, whose panelui reports it; without a
    board, the controller acts as if it had."""
    if bp.board:
        bp.press(bpk.TALK_KEY_CODE, down)
    else:
        ctl.set_talk(bp, down)


def wait_for(cond, timeout, what):
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.02)


def make_microphones(bps, short):
    a, b = PHRASES["short" if short else "long"]
    first = speech.phrase(a, voice="en", pitch=40)
    answer = speech.phrase(b, voice="en+f3", pitch=60)
    talk_at = 0.8  # time for the talk key before the first word
    answer_at = talk_at + len(first) / 48000 + 0.5
    length = answer_at + len(answer) / 48000 + 1
    talks = {0: (talk_at, first), 1: (answer_at, answer)}
    for bp in bps:
        phrase = talks.get(bp.index)
        speech.microphone(bp.microphone, length, [phrase] if phrase else [])
    return talks


def screens(bp, mark):
    """PNG files of every distinct screen, and the screen as text when mark
    was set."""
    board = bpk.boardsim
    lines = bp.board.log_lines()
    for i, img in enumerate(board.distinct_frames(board.Oled.replay(lines).frames)):
        board.image_png(img, os.path.join(bp.dir, "screen-%03d.png" % i))
    cut = [i for i, l in enumerate(lines) if l == "mark " + mark]
    frames = board.Oled.replay(lines[:cut[0]] if cut else lines).frames
    return board.image_text(frames[-1]) if frames else "(no frame reached the OLED)"


def board_time(line, t0):
    """A board log line with its monotonic time stamp ("@SECONDS") moved to
    the front, in seconds from the controller's start."""
    text, at, stamp = line.rpartition(" @")
    try:
        return "%7.3f s  %s" % (float(stamp) - t0, text) if at else line
    except ValueError:
        return line


def led_timeline(ctl, bp):
    with open(os.path.join(bp.dir, "leds.txt"), "w") as f:
        f.write("# %s: LED commands of the controller (seconds from its start)\n" % bp.name)
        f.write("\n".join(ctl.leds[bp.index]) + "\n")
        board = [board_time(l, ctl.t0) for l in bp.board.log_lines() if l.startswith("led ")]
        f.write("# what panelui wrote to the board's LED class\n")
        f.write("\n".join(board) + "\n" if board else "(nothing: this build's panelui does not drive LEDs yet)\n")
    return bool(board)


def echo_line(bps, talks, epoch, rec):
    """bp1's voice coming back from bp2's microphone, which hears bp2's
    headset: what bp1 hears of itself over the phrase and over its part after
    the first second, in which bp1's echo canceller adapts to the echo path,
    against what an uncancelled echo would bring."""
    at, phrase = talks[0]
    start = epoch + int(at * 1e9)
    level, delay = measure.heard(start, phrase, rec[0], window_ms=80)
    adapt = measure.RATE  # samples: one second
    later = ""
    if len(phrase) > adapt + adapt // 2:
        late_level, _ = measure.heard(start + 1000000000, phrase[adapt:], rec[0], window_ms=80)
        later = ", %.1f dBFS after the first second" % late_level
    uncancelled = speech.SPEECH_RMS_DBFS + bpk.ECHO_PATH[0]
    note = "; cancelled by less than 3 dB" if level > uncancelled - 3 else ""
    return "echo of bp1 from bp2 in bp1's headset: %.1f dBFS%s%s (an uncancelled echo: %.1f dBFS%s)" % (
        level, ", delay %.1f ms" % delay if delay is not None else "", later, uncancelled, note)


def evaluate(bps, talks, epoch, out):
    """The summary lines, and whether the intercom did what it must."""
    rec = {bp.index: measure.Recording(bp.headset, bp.start_log) for bp in bps}
    lines, ok = [], True
    for t, (at, phrase) in sorted(talks.items()):
        talker = bps[t]
        start_ns = epoch + int(at * 1e9)
        for bp in bps:
            if bp is talker:
                continue
            level, delay = measure.heard(start_ns, phrase, rec[bp.index])
            if t in bp.listen:
                bound = DELAY_MAX_MS + (ECHO_CANCELLER_MS if bp.cancel_echo else 0)
                good = level > HEARD_MIN_DBFS and delay is not None and delay < bound
                text = "%s -> %s: heard %.1f dBFS, delay %s%s" % (
                    talker.name, bp.name, level, "%.1f ms" % delay if delay is not None else "none",
                    " (through %s's echo canceller)" % bp.name if bp.cancel_echo else "")
            else:
                good = level < SILENCE_MAX_DBFS
                text = "%s -> %s: heard %.1f dBFS, not in the party line" % (talker.name, bp.name, level)
            ok = ok and good
            lines.append(text + ("" if good else "  <-- FAILED"))
    lines.append(echo_line(bps, talks, epoch, rec))
    restarts = [bp.name for bp in bps if rec[bp.index].starts > 2]
    if restarts:
        lines.append("note: sound device restarted on %s (an xrun)" % ", ".join(restarts))
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return lines, ok


def run(args):
    members = args.members
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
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
        talks = make_microphones(bps, args.short)
        ctl = Controller(bps, events)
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
            epoch = max(bp.capture_start() for bp in bps) + int(SETTLE_S * 1e9)
            for bp in bps:
                bp.speak_from(epoch)
            talk_at, first = talks[0]
            answer_at, answer = talks[1]
            press = epoch + (talk_at - 0.6) * 1e9
            release = epoch + (talk_at + len(first) / 48000 + 0.3) * 1e9
            end = epoch + (answer_at + len(answer) / 48000 + 0.9) * 1e9  # the VOX hold ends
            to_mono = lambda ns: time.monotonic() + (ns - time.monotonic_ns()) / 1e9  # noqa: E731
            step("scenario: bp1 presses Talk_1 and speaks, bp2 answers on VOX")
            ctl.run_until(to_mono(press))
            press_talk(ctl, bps[0], True)
            ctl.run_until(to_mono(press) + 5, lambda: bps[0].talking)
            if not bps[0].talking:
                raise RuntimeError("bp1's Talk_1 press did not reach the controller")
            ctl.run_until(to_mono(epoch + (talk_at + 0.4) * 1e9))
            for bp in bps:
                if bp.board:
                    bp.board.mark("talking")
            ctl.run_until(to_mono(release))
            press_talk(ctl, bps[0], False)
            ctl.run_until(to_mono(end))
            for bp in bps:
                bp.keep_report()
        finally:
            step("stopping")
            for bp in bps:
                bp.request_stop()
            status = {bp.name: bp.finish() for bp in bps}
            step("stopped")
    bad = [n for n, rc in status.items() if rc != 0]
    if bad:
        print("mixd ended badly on %s: %s" % (", ".join(bad), status))
    print("controller: %d voice-activity notifications%s" % (
        ctl.vox_seen, "" if ctl.vox_seen else " (this build's mixd sends none: VOX shown as configured only)"))
    for err in ctl.errors:
        print("controller: panelui answered " + err)
    if not ctl.text_ok:
        print("controller: this build's panelui has no text commands; the screens show the boxes only")
    step("screens")
    for bp in bps if panels else []:
        lit = led_timeline(ctl, bp)
        shot = screens(bp, "talking")
        if bp.index in (0, len(bps) - 2):  # a talker and a listener
            print("--- %s: the screen while bp1 talks%s" % (bp.name, "" if lit else " (LEDs not driven by this build)"))
            print(shot)
    step("measuring")
    lines, ok = evaluate(bps, talks, epoch, out)
    print("--- summary (%s/summary.txt)" % out)
    print("\n".join(lines))
    print("intercom: %s" % ("every listener heard every talker above %g dBFS within %g ms (%g through an echo canceller); the beltpack "
                            "outside the party line heard nothing" % (HEARD_MIN_DBFS, DELAY_MAX_MS,
                                                                     DELAY_MAX_MS + ECHO_CANCELLER_MS)
                            if ok and not bad else "FAILED"))
    return 0 if ok and not bad else 1


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--members", type=int, default=3, help="beltpacks in the party line (one more is outside)")
    p.add_argument("--out", default=os.path.join(bpk.build_dir(), "demo", "intercom"))
    p.add_argument("--short", action="store_true", help="short phrases")
    p.add_argument("--loopback", action="store_true", help="no network namespaces: loopback addresses")
    # A late wake-up beyond -J costs every received stream its timeline
    # (README); 4 ms covers this shared machine and the sanitizer build.
    # 3 ms covers most late wake-ups of a shared machine: a wake-up later than
    # -J skips ticks, which moves the echo path the cancellers follow.
    p.add_argument("--jitter", type=float, default=0.003, help="mixd -J, seconds")
    args = p.parse_args()
    if args.members < 2:
        p.error("--members must be at least 2")
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
