"""The example controller: what the system's controller does for each
beltpack's panel. It draws every screen (channel names, talk state, the talk
key's LED), turns a Talk_1 press into the microphone joining the party line
(configuration rewritten, mixd reloaded with SIGHUP, the key's LED lit with
"a: set"), and follows mixd's voice-activity notifications. It keeps what
happened on a time line for the report: key presses, LED commands, and marks
in each board's log once a drawing has reached the OLED."""
import json
import time

import beltpack as bpk
import panelrecord

TALK_1 = 1  # key number of Talk_1 in OnFpKey lines
TALK_1_LED = 9  # its LED pair in "a: set"
LED_NAMES = {0: "dark", 1: "green", 2: "red", 3: "green blinking", 4: "red blinking"}
REPORT_POLL_S = 0.2  # how often mixd's reports are looked at


class Controller:
    def __init__(self, beltpacks, events):
        self.bps = beltpacks
        self.events = events
        self.t0 = time.monotonic()
        self.leds = {bp.index: [] for bp in beltpacks}  # "a: set" lines sent, with times
        self.keys = {bp.index: [] for bp in beltpacks}  # (monotonic s, 1 down / -1 up) of Talk_1
        self.on_air = {bp.index: [] for bp in beltpacks}  # talkers each listener hears now
        self.vox_seen = 0
        self.text_ok = True
        self.errors = []
        self.watches = []  # mixdreport.Watch of each beltpack, polled while waiting
        self.polled = 0.0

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
                "flush 0",
                # answered once the frame is on the OLED: see panelrecord
                "info"]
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

    def handle_panel(self, bp, line):
        if line.startswith("OnFpId("):
            bp.panel_ready = True
            panelrecord.mark_drawn(bp.board, time.monotonic())  # its start-up screen
            self.draw(bp)
        elif line.startswith("OnDisplayInfo1("):
            panelrecord.mark_drawn(bp.board, time.monotonic())
        elif line.startswith("OnFpKey("):
            key, value = [int(v) for v in line[len("OnFpKey("):-1].split(",")[:2]]
            if key == TALK_1 and value in (1, -1) and bp.panel_ready:
                self.keys[bp.index].append((time.monotonic(), value))
            if key == TALK_1 and bp.listen and not bp.vox_mode:
                self.set_talk(bp, value == 1)
        elif line.startswith("OnError(") and "not available" in line and "text" in line:
            self.text_ok = False
        elif line.startswith("OnError("):
            self.errors.append("%s: %s" % (bp.name, line))

    def handle_vox(self, bp, line):
        try:
            active = json.loads(line).get("vox", [])
        except ValueError:
            return
        self.vox_seen += 1
        owners = [self.group_owner(s) for s in active]
        self.on_air[bp.index] = sorted(o.index for o in owners if o is not None)
        self.draw(bp)
        for talker in self.bps:  # a VOX talker's screen and LED follow its listeners
            if talker.vox_mode:
                was = getattr(talker, "vox_lit", False)
                now = any(talker.index in t for t in self.on_air.values())
                if now != was:
                    talker.vox_lit = now
                    self.led(talker, TALK_1_LED, 1 if now else 0)
                    self.draw(talker)

    def handle(self, event):
        kind, index, line = event
        if kind == "panel":
            self.handle_panel(self.bps[index], line)
        elif kind == "vox":
            self.handle_vox(self.bps[index], line)

    def press_talk(self, bp, down):
        """Talk_1 pressed on the board, whose panelui reports it; without a
        board, the controller acts as if it had."""
        if bp.board:
            bp.press(bpk.TALK_KEY_CODE, down)
        else:
            self.keys[bp.index].append((time.monotonic(), 1 if down else -1))
            self.set_talk(bp, down)

    def run_until(self, deadline, done=lambda: False):
        while time.monotonic() < deadline and not done():
            event = bpk.drain(self.events, min(0.05, deadline - time.monotonic()))
            if event:
                self.handle(event)
            if time.monotonic() - self.polled >= REPORT_POLL_S:
                self.polled = time.monotonic()
                for w in self.watches:
                    w.poll()
