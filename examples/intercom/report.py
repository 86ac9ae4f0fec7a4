"""The intercom run as one page to look at: report.html, self-contained (one
SVG time line, the screens as embedded PNGs, tables below), and report.png,
the same page rendered by headless Chromium.

The time line has one block per beltpack: the screens its panel showed, placed
where they appeared; its Talk_1 key and LED; its microphone and its headset
as waveforms on a level scale, each stretch coloured by whose voice it is
(striped: an echo of that voice). Below it: the summary table against the
budget, the echo figures and mixd's key statistics per beltpack."""
import base64
import html
import os

import numpy as np

import browser
import measure
import mixdreport
import results

PAGE_W = 1500
SVG_W = 1460
LABEL_W = 120
PLOT_X0 = LABEL_W + 10
PLOT_W = SVG_W - PLOT_X0 - 10
WAVE_H = 54
FLOOR_DBFS = -60.0  # the bottom of the waveform's level scale
SCREEN_SCALE = 1.5
SCREEN_W, SCREEN_H = int(96 * SCREEN_SCALE), int(64 * SCREEN_SCALE)
SCREEN_ROWS = 3  # at most, for screens that change faster than one fits
COLOURS = ["#1f6fc5", "#e07b00", "#2a9d3a", "#8e44ad", "#c0392b", "#16a085", "#7f8c8d", "#d35400"]
UNKNOWN = "#9aa0a6"
LED_COLOURS = {(False, False): "#3a3f44", (True, False): "#2ecc40", (False, True): "#ff4136", (True, True): "#ffb000"}


def colour(name):
    return COLOURS[(int(name[2:]) - 1) % len(COLOURS)]


def esc(text):
    return html.escape(str(text), quote=True)


class Axis:
    def __init__(self, t0, t1):
        self.t0, self.t1 = t0, t1

    def x(self, t):
        return PLOT_X0 + (min(max(t, self.t0), self.t1) - self.t0) / (self.t1 - self.t0) * PLOT_W

    def columns(self):
        """The start time of every pixel column, and the column width in s."""
        dt = (self.t1 - self.t0) / PLOT_W
        return self.t0 + dt * np.arange(PLOT_W), dt


# -- waveforms ----------------------------------------------------------------
def peaks(x, starts, dt):
    """The peak magnitude of x (sample 0 at time 0) in each column that
    starts at one of starts and lasts dt."""
    edges = np.round(np.append(starts, starts[-1] + dt) * measure.RATE).astype(np.int64)
    edges = np.clip(edges, 0, len(x))
    a = np.abs(x)
    out = np.zeros(len(starts))
    for c in range(len(starts)):
        if edges[c + 1] > edges[c]:
            out[c] = a[edges[c]:edges[c + 1]].max()
    return out


def heights(pk):
    """Peaks as fractions of the lane's half height, on a dB scale down to
    FLOOR_DBFS."""
    with np.errstate(divide="ignore"):
        db = 20 * np.log10(np.maximum(pk, 1e-12))
    return np.clip((db - FLOOR_DBFS) / -FLOOR_DBFS, 0, 1)


def runs(keys):
    """(start, end, key) of each run of equal keys."""
    out, start = [], 0
    for i in range(1, len(keys) + 1):
        if i == len(keys) or keys[i] != keys[start]:
            out.append((start, i, keys[start]))
            start = i
    return out


def wave_paths(h, keys, mid):
    """SVG paths of a symmetric envelope, one per stretch of one source."""
    out = []
    for a, b, key in runs(keys):
        top = " ".join("%.1f,%.1f" % (PLOT_X0 + c + 0.5, mid - h[c] * WAVE_H / 2) for c in range(a, b))
        bottom = " ".join("%.1f,%.1f" % (PLOT_X0 + c + 0.5, mid + max(h[c] * WAVE_H / 2, 0.5))
                          for c in reversed(range(a, b)))
        if key is None:
            fill = UNKNOWN
        elif key[0] == "echo":
            fill = "url(#echo-%s)" % key[1]
        else:
            fill = colour(key[1])
        out.append('<path d="M%s L%s Z" fill="%s"/>' % (top, bottom, fill))
    return out


class Voices:
    """Whose voice each moment of a microphone or headset carries: the
    talks, moved by the delay of each path."""

    def __init__(self, timeline, res):
        self.talks = timeline["talks"]
        self.bps = {b["name"]: b for b in timeline["beltpacks"]}
        self.delay = {(p["talker"], p["listener"]): (p["delay_ms"] or 0) / 1000 for p in res["pairs"]}
        self.echo_delay = (res["echo"]["delay_ms"] or 0) / 1000

    def in_headset(self, listener, t):
        for talk in self.talks:
            who = talk["talker"]
            if who == listener:
                d, kind = self.echo_delay, "echo"
            elif who in self.bps[listener]["hears"]:
                d, kind = self.delay.get((who, listener), 0), "voice"
            else:
                continue
            if talk["at_s"] + d - 0.02 <= t <= talk["at_s"] + talk["length_s"] + d + 0.05:
                return (kind, who)
        return None

    def in_microphone(self, name, t):
        for talk in self.talks:
            if talk["talker"] == name and talk["at_s"] - 0.02 <= t <= talk["at_s"] + talk["length_s"] + 0.02:
                return ("voice", name)
        path = self.bps[name]["echo_path"]
        if path:
            heard = self.in_headset(name, t - path[1] / 1000)
            if heard:
                return ("echo", heard[1])
        return None


def from_start(rec, epoch_ns, n, later_ms=0.0):
    """n samples of a headset recording from the scenario's start (monotonic
    epoch_ns), moved later_ms later; silence where it has none."""
    first = rec.frame_at(epoch_ns) - int(round(later_ms * measure.RATE / 1000))
    idx = np.arange(n) + first
    ok = (idx >= 0) & (idx < len(rec.x))
    out = np.zeros(n)
    out[ok] = rec.x[idx[ok]]
    return out


def captured(bp, mic, rec, epoch_ns):
    """What the microphone captured: the phrase file, plus the headset's
    sound over the echo path as the sound-card stand-in adds it."""
    if not bp.echo:
        return mic
    return mic + 10 ** (bp.echo[0] / 20) * from_start(rec, epoch_ns, len(mic), bp.echo[1])


def uncancelled_echo(listener, bps, recs, res, epoch_ns, n):
    """The echo as it reaches a listener with an echo canceller, before the
    canceller takes it out: what every echo path that carries the listener's
    voice sends, after the delay of that path (through the canceller, so
    that it lines up with what is left of it). None when nothing comes back."""
    if not listener.cancel_echo:
        return None
    delay = {(p["talker"], p["listener"]): p["delay_ms"] for p in res["pairs"] if p["heard"]}
    paths = [(bp, delay.get((bp.name, listener.name))) for bp in bps if bp.echo and listener.index in bp.listen]
    paths = [(bp, d) for bp, d in paths if d is not None]
    if not paths:
        return None
    return sum(10 ** (bp.echo[0] / 20) * from_start(recs[bp.index], epoch_ns, n, bp.echo[1] + d) for bp, d in paths)


# -- the time line ------------------------------------------------------------
class Timeline:
    def __init__(self, out, res, timeline, bps, mics):
        self.out, self.res, self.tl, self.bps, self.mics = out, res, timeline, bps, mics
        self.axis = Axis(*timeline["view_s"])
        self.voices = Voices(timeline, res)
        self.epoch_ns = timeline["epoch_ns"]
        self.recs = {bp.index: measure.Recording(bp.headset, bp.start_log) for bp in bps}
        self.svg = []
        self.y = 0

    def text(self, x, y, s, cls="", anchor="start", extra=""):
        self.svg.append('<text x="%.1f" y="%.1f" class="%s" text-anchor="%s"%s>%s</text>'
                        % (x, y, cls, anchor, extra, esc(s)))

    def time_axis(self):
        y = self.y + 14
        t = np.ceil(self.axis.t0 * 2) / 2
        while t <= self.axis.t1 + 1e-9:
            x = self.axis.x(t)
            self.text(x, y, "%g s" % t, "tick", "middle")
            t += 0.5
        self.y += 22

    def grid(self, top, bottom):
        t = np.ceil(self.axis.t0 * 2) / 2
        while t <= self.axis.t1 + 1e-9:
            x = self.axis.x(t)
            self.svg.insert(0, '<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" class="grid"/>' % (x, top, x, bottom))
            t += 0.5

    def events(self):
        """The scenario's moments above the time line."""
        marks = []
        for b in self.tl["beltpacks"]:
            for down, up in b["key"]:
                marks += [(down, "%s presses Talk_1" % b["name"]), (up, "%s releases it" % b["name"])]
        for talk in self.tl["talks"]:
            marks.append((talk["at_s"], '%s%s: "%s"' % (talk["talker"], " (VOX)" if talk["how"] == "VOX" else "",
                                                          talk["text"])))
        marks.sort()
        rows_end = [-1e9, -1e9]
        top = self.y
        for t, label in marks:
            x = self.axis.x(t)
            row = 0 if x > rows_end[0] + 8 else 1
            width = 6.6 * len(label)
            rows_end[row] = x + width
            self.text(x + 3, top + 12 + 15 * row, label, "event")
            self.svg.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%s" class="event-line"/>'
                            % (x, top + 2 + 15 * row, x, "@BOTTOM@"))
        self.y += 36

    def screens(self, b):
        """The panel's screens, each placed where it appeared; a screen that
        would cover the one before goes to the next row, or further right
        with a line to its moment."""
        shots = [s for s in b["screens"] if s[0] > self.axis.t0]
        before = [s for s in b["screens"] if s[0] <= self.axis.t0]
        if before:
            shots.insert(0, [self.axis.t0, before[-1][1], "shown at the start"])
        if not shots:
            self.text(PLOT_X0, self.y + 14, "(no panel: the simulated board needs root and /dev/fuse)", "note")
            self.y += 22
            return
        row_h = SCREEN_H + 18
        ends = [-1e9] * SCREEN_ROWS
        last = PLOT_X0 + PLOT_W - SCREEN_W
        placed = []
        for shot in shots:
            t, path = shot[0], shot[1]
            ideal = self.axis.x(t)
            # the row where it lands nearest its moment; the lower one on a tie
            xs = [max(min(ideal, last), end + 6) for end in ends]
            row = min(range(SCREEN_ROWS), key=lambda r: (xs[r] > last, abs(xs[r] - ideal), r))
            x = min(xs[row], last)
            ends[row] = x + SCREEN_W
            placed.append((row, x, ideal, t, path, shot[2] if len(shot) > 2 else None))
        rows = max(p[0] for p in placed) + 1
        for row, x, ideal, t, path, note in placed:
            y = self.y + row * row_h
            with open(os.path.join(self.out, path), "rb") as f:
                data = base64.b64encode(f.read()).decode()
            if abs(x - ideal) > 1:
                self.svg.append('<polyline points="%.1f,%d %.1f,%d %.1f,%d" class="leader"/>'
                                % (ideal, self.y + rows * row_h + 2, ideal, y + 8, x, y + 8))
            self.svg.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" class="screen-tick"/>'
                            % (ideal, self.y + rows * row_h - 2, ideal, self.y + rows * row_h + 4))
            self.text(x + 1, y + 11, note or "%.2f s" % t, "screen-time")
            self.svg.append('<image x="%.1f" y="%d" width="%d" height="%d" href="data:image/png;base64,%s" '
                            'class="screen" data-screen="%s"/>' % (x, y + 14, SCREEN_W, SCREEN_H, data, esc(path)))
            self.svg.append('<rect x="%.1f" y="%d" width="%d" height="%d" class="screen-frame"/>'
                            % (x - 0.5, y + 13.5, SCREEN_W + 1, SCREEN_H + 1))
        self.y += rows * row_h + 8

    def key_and_led(self, b):
        h = 13
        y = self.y
        self.text(LABEL_W, y + 10, "Talk_1 key", "lane", "end")
        self.svg.append('<rect x="%d" y="%d" width="%d" height="%d" class="idle"/>' % (PLOT_X0, y, PLOT_W, h))
        for down, up in b["key"]:
            x0, x1 = self.axis.x(down), self.axis.x(up)
            self.svg.append('<rect x="%.1f" y="%d" width="%.1f" height="%d" class="held"/>' % (x0, y, x1 - x0, h))
            self.text(x0 + 4, y + 10, "held", "held-text")
        if not b["key"]:
            self.text(PLOT_X0 + 4, y + 10, "not pressed" + (" (talks on VOX)" if "VOX" in b["role"] else ""),
                      "idle-text")
        y += h + 3
        self.text(LABEL_W, y + 10, "Talk_1 LED", "lane", "end")
        states = [[self.axis.t0, 0, 0]] + [s for s in b["led"] if s[0] > self.axis.t0]
        for s in b["led"]:
            if s[0] <= self.axis.t0:
                states[0] = [self.axis.t0, s[1], s[2]]
        for i, (t, g, r) in enumerate(states):
            end = states[i + 1][0] if i + 1 < len(states) else self.axis.t1
            x0, x1 = self.axis.x(t), self.axis.x(end)
            self.svg.append('<rect x="%.1f" y="%d" width="%.1f" height="%d" fill="%s"/>'
                            % (x0, y, max(x1 - x0, 0.5), h, LED_COLOURS[(g > 0, r > 0)]))
            if g or r:
                self.text(x0 + 4, y + 10, {(True, False): "green", (False, True): "red"}.get((g > 0, r > 0), "amber"),
                          "led-text")
        self.y = y + h + 8

    def wave(self, label, x, who, ghost=None, note=""):
        """A lane with x (sample 0 at time 0) as a waveform; who(t) names
        whose voice it carries at t; ghost, drawn dashed, is another signal
        to compare it with."""
        starts, dt = self.axis.columns()
        h = heights(peaks(x, starts, dt))
        keys = [who(t + dt / 2) if h[c] > 0.02 else None for c, t in enumerate(starts)]
        mid = self.y + WAVE_H / 2
        self.text(LABEL_W, mid + 4, label, "lane", "end")
        self.svg.append('<rect x="%d" y="%d" width="%d" height="%d" class="lane-bg"/>'
                        % (PLOT_X0, self.y, PLOT_W, WAVE_H))
        for level in (-20, -40):
            off = (level - FLOOR_DBFS) / -FLOOR_DBFS * WAVE_H / 2
            for yy in (mid - off, mid + off):
                self.svg.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" class="level"/>'
                                % (PLOT_X0, yy, PLOT_X0 + PLOT_W, yy))
            self.text(PLOT_X0 + PLOT_W - 3, mid - off - 2, "%d dBFS" % level, "level-text", "end")
        self.svg += wave_paths(h, keys, mid)
        if ghost is not None:
            g = heights(peaks(ghost, starts, dt))
            for a, b, present in runs(list(g > 0.02)):
                if present:
                    pts = " ".join("%.1f,%.1f" % (PLOT_X0 + c + 0.5, mid - g[c] * WAVE_H / 2) for c in range(a, b))
                    self.svg.append('<polyline points="%s" class="ghost"/>' % pts)
        if not np.any(h > 0.02):
            self.text(PLOT_X0 + 6, mid - 6, "silence", "silent-text")
        if note:
            self.text(PLOT_X0 + 6, self.y + 11, note, "wave-note")
        self.y += WAVE_H + 6

    def beltpack(self, bp, b):
        top = self.y
        self.svg.append('<g data-beltpack="%s">' % esc(b["name"]))
        self.svg.append('<rect x="0" y="%d" width="%d" height="4" fill="%s"/>' % (top, SVG_W, colour(b["name"])))
        self.text(4, top + 24, b["name"], "bp-name", extra=' fill="%s"' % colour(b["name"]))
        self.text(PLOT_X0, top + 22, b["role"], "bp-role")
        self.y += 32
        self.screens(b)
        self.key_and_led(b)
        rec = self.recs[bp.index]
        n = int(round(self.axis.t1 * measure.RATE)) + measure.RATE
        mic = np.zeros(n)
        m = self.mics[bp.index][:n]
        mic[:len(m)] = m
        self.wave("microphone", captured(bp, mic, rec, self.epoch_ns),
                  lambda t: self.voices.in_microphone(b["name"], t),
                  note="with the echo of its headset (%g dB, %g ms)" % tuple(bp.echo) if bp.echo else "")
        ghost = uncancelled_echo(bp, self.bps, self.recs, self.res, self.epoch_ns, n)
        self.wave("headset", from_start(rec, self.epoch_ns, n), lambda t: self.voices.in_headset(b["name"], t),
                  ghost=ghost, note="dashed: the echo before its canceller" if ghost is not None else "")
        self.svg.append("</g>")
        self.y += 10

    def legend(self):
        x = PLOT_X0
        y = self.y + 12
        for b in self.tl["beltpacks"]:
            if any(t["talker"] == b["name"] for t in self.tl["talks"]):
                self.svg.append('<rect x="%d" y="%d" width="14" height="10" fill="%s"/>' % (x, y - 9, colour(b["name"])))
                self.text(x + 18, y, "%s's voice" % b["name"], "legend")
                self.svg.append('<rect x="%d" y="%d" width="14" height="10" fill="url(#echo-%s)"/>'
                                % (x + 100, y - 9, b["name"]))
                self.text(x + 118, y, "its echo", "legend")
                x += 200
        self.text(x, y, "waveforms: peak level, -60 to 0 dBFS (lines at -20 and -40); "
                        "time in seconds from the scenario's start", "legend")
        self.y += 22

    def build(self):
        defs = ["<defs>"]
        for b in self.tl["beltpacks"]:
            defs.append('<pattern id="echo-%s" width="5" height="5" patternUnits="userSpaceOnUse" '
                        'patternTransform="rotate(45)"><rect width="5" height="5" fill="#ffffff"/>'
                        '<rect width="2.5" height="5" fill="%s"/></pattern>' % (b["name"], colour(b["name"])))
        defs.append("</defs>")
        self.legend()
        self.events()
        self.time_axis()
        grid_top = self.y
        for bp, b in zip(self.bps, self.tl["beltpacks"]):
            self.beltpack(bp, b)
        self.grid(grid_top, self.y)
        self.time_axis()
        body = "\n".join(self.svg).replace("@BOTTOM@", str(self.y - 24))
        return ('<svg id="timeline" xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
                'viewBox="0 0 %d %d">%s\n%s</svg>' % (SVG_W, self.y, SVG_W, self.y, "".join(defs), body))


# -- the tables ---------------------------------------------------------------
def summary_table(res):
    rows = []
    for p in res["pairs"]:
        verdict = results.pair_verdict(p)
        cls = "bad" if verdict.startswith("BROKEN") else "good" if verdict.startswith("ok") else "warn"
        delay = "%.1f ms" % p["delay_ms"] if p["delay_ms"] is not None and p["in_party_line"] else "-"
        rows.append('<tr data-pair="%s-&gt;%s"><td>%s &rarr; %s</td><td>%s</td><td class="num">%s</td>'
                    '<td class="num">%s</td><td class="%s">%s</td></tr>'
                    % (p["talker"], p["listener"], p["talker"], p["listener"], results.level_text(p["level_dbfs"]),
                       delay, "%g ms" % p["budget_ms"] if p["budget_ms"] else "-", cls, esc(verdict)))
    return ('<table class="summary"><tr><th>talker &rarr; listener</th><th>level in the headset</th>'
            '<th>mouth-to-ear delay</th><th>budget</th><th>verdict</th></tr>%s</table>' % "".join(rows))


def echo_table(res):
    e = res["echo"]
    rows = [("%s's voice back from %s's microphone, over the phrase" % (e["talker"], e["via"]),
             "%.1f dBFS" % e["level_dbfs"]),
            ("the same after the canceller's first second", "%.1f dBFS" % e["after_first_second_dbfs"]
             if e["after_first_second_dbfs"] is not None else "-"),
            ("an echo nothing cancels (speech -20 dBFS, echo path -20 dB)", "%.1f dBFS" % e["uncancelled_dbfs"]),
            ("reduction over the phrase (at least %g dB needed)" % res["budget"]["echo_reduction_min_db"],
             "%.1f dB: %s" % (e["reduction_db"], results.echo_verdict(e))),
            ("delay of what is left", "%.1f ms" % e["delay_ms"] if e["delay_ms"] is not None else "-")]
    return '<table class="figures">%s</table>' % "".join(
        '<tr><td>%s</td><td class="num">%s</td></tr>' % (esc(a), esc(b)) for a, b in rows)


def mixd_table(res, names):
    rows = [("packets received", "received"), ("lost", "lost"), ("late", "late"),
            ("stream resynchronisations", "stream_resyncs"), ("packets sent", "sent"),
            ("transmit backoffs", "backoffs"), ("tick resynchronisations (since start)", "tick_resyncs"),
            ("latest wake-up in the last minute", "late_1min_us"), ("sound device xruns", "xruns")]
    head = "".join("<th>%s</th>" % n for n in names)
    body = []
    for label, key in rows:
        cells = []
        for n in names:
            fig = res["mixd"].get(n) or {}
            v = fig.get(key)
            cells.append("<td class=num>%s</td>" % ("-" if v is None else "%.1f ms" % (v / 1000)
                                                     if key == "late_1min_us" else v))
        body.append("<tr><td>%s</td>%s</tr>" % (label, "".join(cells)))
    cells = "".join("<td>%s</td>" % esc(mixdreport.disturbance_text(res["disturbances"][n])
                                        if n in res["disturbances"] else "no") for n in names)
    body.append("<tr><td>disturbed during the scenario</td>%s</tr>" % cells)
    cells = "".join("<td>%s</td>" % esc(", ".join("%s %s" % kv for kv in sorted(res["statuses"].get(n, {}).items())))
                    for n in names)
    body.append("<tr><td>exit status</td>%s</tr>" % cells)
    return '<table class="mixd"><tr><th></th>%s</tr>%s</table>' % (head, "".join(body))


STYLE = """
body { font: 14px/1.4 "DejaVu Sans", sans-serif; margin: 20px; width: %dpx; color: #1d2125; background: #fff; }
h1 { font-size: 22px; margin: 0 0 4px; } h2 { font-size: 17px; margin: 22px 0 6px; }
p { margin: 4px 0; max-width: 1400px; }
.verdict { padding: 8px 12px; border-radius: 4px; font-weight: bold; margin: 10px 0; }
.verdict.good { background: #e3f4e6; color: #17632a; } .verdict.bad { background: #fde2e1; color: #9b1c13; }
.verdict.warn { background: #fff3d6; color: #7a4d00; }
svg text { font-family: "DejaVu Sans", sans-serif; }
.tick { font-size: 12px; fill: #555; } .grid { stroke: #e3e6e9; }
.event { font-size: 12px; fill: #333; } .event-line { stroke: #b0b6bc; stroke-dasharray: 3 3; }
.lane { font-size: 12px; fill: #444; } .bp-name { font-size: 22px; font-weight: bold; }
.bp-role { font-size: 13px; fill: #333; } .note, .wave-note { font-size: 11px; fill: #666; }
.lane-bg { fill: #f7f8f9; } .level { stroke: #dfe3e6; stroke-dasharray: 2 3; } .level-text { font-size: 9px; fill: #999; }
.idle { fill: #eceff1; } .held { fill: #37474f; } .held-text { font-size: 11px; fill: #fff; }
.idle-text, .silent-text { font-size: 11px; fill: #888; } .led-text { font-size: 11px; fill: #10220f; }
.screen { image-rendering: pixelated; } .screen-frame { fill: none; stroke: #6b7177; }
.screen-time { font-size: 11px; fill: #555; } .leader { fill: none; stroke: #9aa0a6; }
.screen-tick { stroke: #333; stroke-width: 2; } .ghost { fill: none; stroke: #222; stroke-dasharray: 4 3; }
.legend { font-size: 12px; fill: #333; } #cursor { stroke: #d0021b; } #cursor-text { font-size: 12px; fill: #d0021b; }
table { border-collapse: collapse; margin: 4px 0; } td, th { border: 1px solid #d5d9dd; padding: 3px 9px; text-align: left; }
th { background: #f0f2f4; } td.num { text-align: right; font-variant-numeric: tabular-nums; }
td.good { color: #17632a; } td.warn { color: #8a5a00; font-weight: bold; } td.bad { color: #9b1c13; font-weight: bold; }
.files { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; }
""" % (PAGE_W - 40)

# A red line and the time under the pointer, to read moments off the time line.
SCRIPT = """
(function () {
  var svg = document.getElementById("timeline");
  var ns = "http://www.w3.org/2000/svg";
  var line = document.createElementNS(ns, "line"), label = document.createElementNS(ns, "text");
  line.id = "cursor"; label.id = "cursor-text";
  line.setAttribute("y1", 0); line.setAttribute("y2", svg.viewBox.baseVal.height);
  line.style.display = label.style.display = "none";
  svg.appendChild(line); svg.appendChild(label);
  svg.addEventListener("mousemove", function (ev) {
    var p = svg.createSVGPoint(); p.x = ev.clientX; p.y = ev.clientY;
    p = p.matrixTransform(svg.getScreenCTM().inverse());
    var t = T0 + (p.x - X0) / W * (T1 - T0);
    var show = p.x >= X0 && p.x <= X0 + W;
    line.style.display = label.style.display = show ? "" : "none";
    line.setAttribute("x1", p.x); line.setAttribute("x2", p.x);
    label.setAttribute("x", p.x + 4); label.setAttribute("y", p.y - 6);
    label.textContent = t.toFixed(3) + " s";
  });
})();
"""


def write(out, res, timeline, bps, mics):
    """Writes report.html into out and returns its path."""
    tl = Timeline(out, res, timeline, bps, mics)
    svg = tl.build()
    names = [b["name"] for b in timeline["beltpacks"]]
    verdict = results.verdict_line(res)
    disturbed = results.summary_lines(res)[-1 - bool(res["sound_device_restarts"])]
    scenario = ("%d beltpacks, each with its own mixd, sound card stand-in and panelui on a simulated board, "
                "on one simulated network. %s presses Talk_1 and speaks; %s answers on VOX (its microphone is "
                "always on the party line and its listeners' voice switches open it); %s listens; %s is not in "
                "the party line. %s's headset leaks into its microphone, so %s's voice comes back from it unless "
                "%s's echo canceller removes it." % (len(names), names[0], names[1], ", ".join(names[2:-1]) or "-",
                                                      names[-1], names[1], names[0], names[0]))
    files = ["summary.txt, results.json: these figures as text and for programs",
             "bpN/microphone.wav, bpN/headset.wav: what each beltpack's sound card took and played",
             "bpN/screen-NNN.png: every screen; bpN/leds.txt: the LED commands and writes",
             "bpN/mixd.stat, bpN/mixd.log: mixd's last report and its debug output"]
    page = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Intercom demo: %s</title><style>%s</style></head>
<body>
<h1>Intercom demo</h1>
<p>%s</p>
<div class="verdict %s">%s</div>
<p>%s</p>
%s
<h2>Who heard whom</h2>
<p>Level of each talker's speech (spoken at -20 dBFS) in each listener's headset, and its mouth-to-ear
delay, measured from the WAV files on one monotonic time line. Budget: heard above %g dBFS within %g ms
(%g ms more through an echo canceller); outside the party line nothing above %g dBFS.</p>
%s
<h2>Echo</h2>
%s
<h2>mixd per beltpack</h2>
<p>From each mixd's statistics report at the end of the run.</p>
%s
<h2>Files</h2>
<ul class="files">%s</ul>
<script>var T0 = %g, T1 = %g, X0 = %d, W = %d;%s</script>
</body></html>
""" % (esc(verdict), STYLE, esc(scenario), "bad" if not res["ok"] else "warn" if res["not_shown"] else "good", esc(verdict), esc(disturbed), svg,
       res["budget"]["heard_min_dbfs"], res["budget"]["delay_max_ms"], res["budget"]["echo_canceller_ms"],
       res["budget"]["silence_max_dbfs"], summary_table(res), echo_table(res), mixd_table(res, names),
       "".join("<li>%s</li>" % esc(f) for f in files), tl.axis.t0, tl.axis.t1, PLOT_X0, PLOT_W, SCRIPT)
    path = os.path.join(out, "report.html")
    with open(path, "w") as f:
        f.write(page)
    return path


def render_png(page):
    """report.png beside the page, rendered by headless Chromium; returns
    its path, or why there is none."""
    if not browser.executable():
        return "none: chromium is not installed (scripts/install-deps installs it)"
    png = os.path.splitext(page)[0] + ".png"
    with browser.Browser() as b:
        tab = b.open("file://" + os.path.abspath(page))
        tab.screenshot(png, PAGE_W)
    return png

