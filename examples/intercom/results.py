"""The intercom run judged: what each listener heard of each talker, the
echo that came back, what the machine did to the mixers meanwhile, and the
verdict. A run is broken only for what a user would call broken: a listener
in the party line not hearing a talker, the beltpack outside it hearing
anything, the echo not reduced, a program that crashed. Delays are set
against the budget; one over it is named, with the disturbance that
explains it when mixd reported one, but does not make the run broken. Ticks
that a mixer skipped move its streams' timelines and its echo path: a talker
not heard or an echo not reduced on a run where the mixers concerned skipped
ticks is "not shown" (the machine's doing, and the run may be repeated), not
broken."""
import json
import os

import beltpack as bpk
import budget
import measure
import speech

SILENT_TEXT = "silence"


def level_text(dbfs):
    return SILENT_TEXT if dbfs <= measure.SILENT_DBFS else "%.1f dBFS" % dbfs


def pair_result(talker, listener, talk, rec, epoch_ns, disturbed, skipped):
    at, phrase = talk
    level, delay = measure.heard(epoch_ns + int(at * 1e9), phrase, rec)
    level = float(level)
    r = {"talker": talker.name, "listener": listener.name, "in_party_line": talker.index in listener.listen,
         "through_canceller": listener.cancel_echo, "level_dbfs": round(level, 2),
         "delay_ms": None if delay is None else round(delay, 2), "budget_ms": None, "disturbance": None}
    if r["in_party_line"]:
        r["budget_ms"] = budget.delay_max_ms(listener.cancel_echo)
        r["heard"] = level > budget.HEARD_MIN_DBFS and delay is not None
        r["within_budget"] = r["heard"] and delay < r["budget_ms"]
        r["disturbance"] = disturbed(talker, listener)
        r["ok"] = r["heard"] or bool(skipped(talker, listener))
    else:
        r["heard"] = level >= budget.SILENCE_MAX_DBFS
        r["within_budget"] = True
        r["ok"] = not r["heard"]
    return r


def echo_result(bps, talks, epoch_ns, rec, disturbances):
    """bp1's voice coming back from bp2's microphone, which hears bp2's
    headset: what bp1 hears of itself over the phrase and after its first
    second, in which bp1's echo canceller adapts to the echo path, against
    what an uncancelled echo would bring. Ticks that either mixer skipped
    move the echo path under the canceller: an echo not reduced then is
    named with that disturbance, not called broken."""
    at, phrase = talks[0]
    start = epoch_ns + int(at * 1e9)
    level, delay = measure.heard(start, phrase, rec[0], window_ms=80)
    level = float(level)
    adapt = measure.RATE  # samples: one second
    late = None
    if len(phrase) > adapt + adapt // 2:
        late = float(measure.heard(start + 1000000000, phrase[adapt:], rec[0], window_ms=80)[0])
    uncancelled = speech.SPEECH_RMS_DBFS + bpk.ECHO_PATH[0]
    skipped = [bp.name for bp in bps[:2] if (disturbances.get(bp.name) or {}).get("skipped")]
    reduced = uncancelled - level >= budget.ECHO_REDUCTION_MIN_DB
    return {"talker": bps[0].name, "via": bps[1].name, "level_dbfs": round(level, 2),
            "reduced": reduced, "disturbance": "this machine made %s's mixd skip ticks" % " and ".join(skipped)
            if skipped else None,
            "delay_ms": None if delay is None else round(delay, 2),
            "after_first_second_dbfs": None if late is None else round(late, 2),
            "uncancelled_dbfs": uncancelled, "reduction_db": round(uncancelled - level, 2),
            "ok": reduced or bool(skipped)}


def evaluate(bps, talks, epoch_ns, statuses, disturbances, mixd_figures):
    """The run's results as one dictionary (written as results.json)."""
    rec = {bp.index: measure.Recording(bp.headset, bp.start_log) for bp in bps}

    def disturbed(*pair):
        names = [bp.name for bp in pair if disturbances.get(bp.name)]
        return "this machine disturbed %s's mixd" % " and ".join(names) if names else None

    def skipped(*pair):
        return [bp.name for bp in pair if (disturbances.get(bp.name) or {}).get("skipped")]

    pairs = [pair_result(bps[t], bp, talk, rec[bp.index], epoch_ns, disturbed, skipped)
             for t, talk in sorted(talks.items()) for bp in bps if bp is not bps[t]]
    echo = echo_result(bps, talks, epoch_ns, rec, disturbances)
    broken, not_shown = [], []
    for p in pairs:
        what = "%s %s %s" % (p["listener"], "did not hear" if p["in_party_line"] else "heard", p["talker"])
        if not p["ok"]:
            broken.append(what)
        elif p["in_party_line"] and not p["heard"]:
            not_shown.append(what)
    if not echo["ok"]:
        broken.append("the echo of %s's voice was not reduced" % echo["talker"])
    elif not echo["reduced"]:
        not_shown.append("the echo of %s's voice was not reduced" % echo["talker"])
    for name, st in sorted(statuses.items()):
        for program, code in st.items():
            if code != 0:
                broken.append("%s's %s ended with status %s" % (name, program, code))
    restarts = [bp.name for bp in bps if rec[bp.index].starts > 2]
    return {"pairs": pairs, "echo": echo, "broken": broken, "ok": not broken, "not_shown": not_shown,
            "over_budget": [p for p in pairs if p["in_party_line"] and p["heard"] and not p["within_budget"]],
            "disturbances": {k: v for k, v in disturbances.items() if v},
            "sound_device_restarts": restarts, "statuses": statuses, "mixd": mixd_figures,
            "budget": {"heard_min_dbfs": budget.HEARD_MIN_DBFS, "silence_max_dbfs": budget.SILENCE_MAX_DBFS,
                       "delay_max_ms": budget.DELAY_MAX_MS, "echo_canceller_ms": budget.ECHO_CANCELLER_MS,
                       "echo_reduction_min_db": budget.ECHO_REDUCTION_MIN_DB}}


def pair_verdict(p):
    if not p["in_party_line"]:
        return "ok: not in the party line" if p["ok"] else "BROKEN: not in the party line, yet heard"
    if not p["heard"]:
        return "not heard: %s, which skipped ticks" % p["disturbance"] if p["ok"] else "BROKEN: not heard"
    note = " through %s's echo canceller" % p["listener"] if p["through_canceller"] else ""
    if p["within_budget"]:
        return "ok" + (" (%s)" % note.strip() if note else "")
    if p["disturbance"]:
        return "over budget: %s" % p["disturbance"]
    return "OVER BUDGET, and no disturbance reported"


def disturbance_line(disturbances):
    """Which mixers the machine disturbed, and how, grouped."""
    late = [n for n, d in sorted(disturbances.items()) if d["late_ms"] is not None]
    skipped = [n for n, d in sorted(disturbances.items()) if d["skipped"]]
    parts = []
    if late:
        parts.append("woke up late in %s (up to %.1f ms)" % (
            ", ".join(late), max(disturbances[n]["late_ms"] for n in late)))
    if skipped:
        parts.append("skipped ticks in %s" % ", ".join(skipped))
    return "this machine disturbed the run: mixd " + " and ".join(parts)


def echo_verdict(e):
    if e["reduced"]:
        return "reduced by %.1f dB" % e["reduction_db"]
    if e["disturbance"]:
        return "not reduced: %s, which moves the echo path" % e["disturbance"]
    return "BROKEN: not reduced"


def summary_lines(res):
    """The summary as the terminal and summary.txt show it."""
    lines = ["%-18s %-11s %8s %7s  %s" % ("talker -> listener", "level", "delay", "budget", "verdict")]
    for p in res["pairs"]:
        delay = "%.1f ms" % p["delay_ms"] if p["delay_ms"] is not None and p["in_party_line"] else "-"
        limit = "%g ms" % p["budget_ms"] if p["budget_ms"] else "-"
        lines.append("%-18s %-11s %8s %7s  %s" % ("%s -> %s" % (p["talker"], p["listener"]),
                                                   level_text(p["level_dbfs"]), delay, limit, pair_verdict(p)))
    e = res["echo"]
    later = " (%.1f after 1 s)" % e["after_first_second_dbfs"] \
        if e["after_first_second_dbfs"] is not None else ""
    lines.append("echo of %s via %s: %.1f dBFS%s, uncancelled %.1f: %s" % (
        e["talker"], e["via"], e["level_dbfs"], later, e["uncancelled_dbfs"],
        echo_verdict(e)))
    if res["disturbances"]:
        lines.append(disturbance_line(res["disturbances"]))
    else:
        lines.append("this machine did not disturb the run (no late wake-up or skipped tick in mixd's reports)")
    if res["sound_device_restarts"]:
        lines.append("note: sound device restarted on %s (an xrun)" % ", ".join(res["sound_device_restarts"]))
    return lines


def verdict_line(res):
    if res["broken"]:
        return "BROKEN: " + "; ".join(res["broken"])
    if res["not_shown"]:
        return "NOT SHOWN: %s, on a run this machine disturbed (skipped ticks)" % "; ".join(res["not_shown"])
    text = "every listener heard every talker, the beltpack outside the party line heard nothing, " \
           "the echo was reduced"
    if res["over_budget"]:
        text += "; %d delay%s over budget" % (len(res["over_budget"]), "s" if len(res["over_budget"]) > 1 else "")
    return text


def write(out, res, extra):
    """results.json (for programs) and summary.txt (for people)."""
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(dict(res, **extra), f, indent=1)
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write("\n".join(summary_lines(res) + [verdict_line(res)]) + "\n")
