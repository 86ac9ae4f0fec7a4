#!/usr/bin/python3
"""The figures of bench/network-impairment.sh, measured on the network test
bed (tests/support/netimp/netbed.py); runs in a network namespace of its own
(tests/support/netns-run).

Two tables. Senders: each sender of the bed through each impairment into
mixd at its defaults, measured on its headset (the codec stand-in), with
plc:1 on the loss cases. Relays: the 1 ms L24 probe through each impairment
into mixd and the peers that bench/latency.sh runs (PipeWire's RTP relay at
a session latency of 1 ms and at its default, GStreamer's relay with its
jitter buffer at its default and at 20 ms), measured on their RTP output;
mixd also with plc:1 (mixd-plc).
Writes figures.json into --out, one object per case; --report turns a
figures.json into the page (Markdown) and the plot's data file.

    network_impairment.py --out DIR [--senders ...] [--relays ...] [--impairments ...]
    network_impairment.py --report DIR --doc PAGE --plot-data FILE
"""
import argparse
import dataclasses
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "netimp"))
import netbed  # noqa: E402

RELAYS = ("mixd", "mixd-plc", "pipewire-1ms", "pipewire-default", "gstreamer-default", "gstreamer-20ms")
# Senders beyond the bed's own: PipeWire's RTP sink at its defaults.
COMMANDS = {"pipewire": ["bash", os.path.join(ROOT, "bench", "network_pipewire.sh"), "sender", "{src}", "{host}",
                         "{port}", "{wav}"]}
SENDER_NAMES = dict(netbed.SENDERS, pipewire="PipeWire module-rtp-sink at its defaults, fed by pw-cat")


class PeerRelay:
    """A relay that is not mixd: it reports no counters and no disturbance
    of its own."""

    def counters(self):
        return {}

    def disturbance(self):
        return None


class GstRelay(PeerRelay):
    """bench/latency.sh's GStreamer relay, its jitter buffer at latency_ms
    (None: the element's default, 200 ms)."""

    def __init__(self, workdir, latency_ms):
        self.recorder = netbed.RtpRecorder()
        jb = "rtpjitterbuffer" + ("" if latency_ms is None else " latency=%d" % latency_ms)
        pipeline = ('udpsrc address=127.0.0.1 port=%d caps="application/x-rtp,media=audio,clock-rate=48000,'
                    'encoding-name=L24,channels=1,payload=96" ! %s ! rtpL24depay ! audioconvert ! '
                    "audiomixer latency=10000000 ! audioconvert ! rtpL24pay min-ptime=1000000 max-ptime=1000000 ! "
                    "udpsink host=127.0.0.1 port=%d" % (netbed.RX_PORT, jb, netbed.OUT_PORT))
        self.proc = subprocess.Popen(["gst-launch-1.0", "-q"] + shlex.split(pipeline),
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "gst.log"), "w"))
        time.sleep(1.5)  # as bench/latency.sh: the pipeline is playing by then

    def finish(self):
        netbed.m.stop_all([self.proc])
        return self.recorder.finish()


class PipewireRelay(PeerRelay):
    """bench/latency.sh's PipeWire relay (bench/latency_pipewire.sh) at the
    given session latency ("default": PipeWire's own)."""

    def __init__(self, workdir, latency):
        self.recorder = netbed.RtpRecorder()
        env = dict(os.environ, PW_SESS_LATENCY=latency)
        self.proc = subprocess.Popen(["bash", os.path.join(ROOT, "bench", "network_pipewire.sh"), "relay",
                                      str(netbed.RX_PORT), str(netbed.OUT_PORT)],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if "ready" not in line:
            self.finish()
            raise netbed.Unavailable("the PipeWire relay did not start: " + line.strip())

    def finish(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)
        return self.recorder.finish()


def relay_factory(name):
    if name in ("mixd", "mixd-plc"):
        return lambda workdir: netbed.MixdUnderTest(workdir, "fmt:L24/48000/1", plc=name == "mixd-plc",
                                                    output="rtp")
    if name.startswith("pipewire-"):
        latency = name.split("-")[1].replace("ms", "")
        return lambda workdir: PipewireRelay(workdir, latency)
    if name.startswith("gstreamer-"):
        latency = name.split("-")[1].replace("ms", "")
        return lambda workdir: GstRelay(workdir, None if latency == "default" else int(latency))
    raise ValueError("no relay " + name)


def record(out, fig, table):
    # mixd's headset file is in the run's output.f32 already; its log joins
    # the run's files and the rest of its folder goes
    if fig.receiver_dir:
        shutil.copy(os.path.join(fig.receiver_dir, "mixd.log"), fig.workdir)
        shutil.rmtree(fig.receiver_dir, ignore_errors=True)
    row = dataclasses.asdict(fig)
    row["table"] = table
    row.pop("workdir", None)
    row.pop("receiver_dir", None)
    with open(os.path.join(out, "figures.json"), "a") as f:
        f.write(json.dumps(row) + "\n")
    print("%-7s %s" % (table, fig.summary()), flush=True)


# ---- the page ------------------------------------------------------------------------------

def cell(v, fmt="%s"):
    return "-" if v is None or v == "" else fmt % v


def gaps_text(f):
    return "%d (%.0f ms)" % (f["gaps"], f["silent_ms"]) if f["gaps"] else "0"


def sender_table(rows):
    out = ["| sender | impairment | gaps (silent) | steps | level dBFS | late | reordered | concealed | lost "
           "| pdly | latency ms | markers | link: lost / reordered / doubled | machine |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for f in rows:
        c, link = f["counters"], f["link"]
        out.append("| %s | %s%s | %s | %d | %.2f | %s | %s | %s | %s | %s | %s | %s | %s / %s / %s | %s |" % (
            f["sender"], f["impairment"], " (plc:1)" if f["plc"] else "", gaps_text(f), f["steps"], f["level_db"],
            cell(c.get("late")), cell(c.get("reordered")), cell(c.get("concealed")), cell(c.get("lost")),
            cell(c.get("pdly")), cell(f["latency_ms"], "%.1f"), f["markers"], link.get("lost", "-"),
            link.get("reordered", "-"), link.get("duplicated", "-"), "disturbed" if f["disturbed"] else "quiet"))
    return out


def relay_table(rows, relays, impairments):
    by = {(f["receiver"], f["impairment"]): f for f in rows}
    out = ["| impairment | " + " | ".join(relays) + " |", "|---" * (len(relays) + 1) + "|"]
    for imp in impairments:
        cells = []
        for r in relays:
            f = by.get((r, imp))
            cells.append("-" if f is None else "%s ms; gaps %s; steps %d%s" % (
                cell(f["latency_ms"], "%.1f"), gaps_text(f), f["steps"], " *" if f["disturbed"] else ""))
        out.append("| %s | %s |" % (imp, " | ".join(cells)))
    return out


def comparison(rows, before):
    """mixd's rows against the same cases in the baseline `before` (the
    figures of an earlier mixd, bench/network-impairment-before.json): gaps,
    level and latency, before -> now."""
    then = {(f["table"], f["sender"], f["receiver"], f["impairment"]): f for f in before["rows"]}
    out = ["| case | impairment | gaps (silent) | level dBFS | latency ms |", "|---|---|---|---|---|"]
    for f in rows:
        if f["receiver"] != "mixd":
            continue
        b = then.get((f["table"], f["sender"], f["receiver"], f["impairment"]))
        if b is None:
            continue
        case = f["sender"] if f["table"] == "senders" else "relay: mixd (RTP out)"
        out.append("| %s | %s%s | %s -> %s | %.2f -> %.2f | %s -> %s |" % (
            case, f["impairment"], " (plc:1)" if f["plc"] else "", gaps_text(b) + (" *" if b["disturbed"] else ""),
            gaps_text(f) + (" *" if f["disturbed"] else ""), b["level_db"],
            f["level_db"], cell(b["latency_ms"], "%.1f"), cell(f["latency_ms"], "%.1f")))
    return out


def report(directory, doc, plot_data):
    rows = [json.loads(line) for line in open(os.path.join(directory, "figures.json"))]
    senders = [f for f in rows if f["table"] == "senders"]
    relays_rows = [f for f in rows if f["table"] == "relays"]
    relays = [r for r in RELAYS if any(f["receiver"] == r for f in relays_rows)]
    imps = [i for i in netbed.IMPAIRMENTS if any(f["impairment"] == i for f in rows)]
    with open(os.path.join(directory, "meta.json")) as f:
        meta = json.load(f)
    lines = ["# mixd on an impaired network",
             "",
             "Made by `bench/network-impairment.sh` on %(cores)d cores (%(machine)s), %(date)s, mixd of commit "
             "%(commit)s at its defaults (`-J 0.002`, automatic `pdly`)." % meta,
             "",
             "The test bed (tests/support/netimp): the sender runs in a network namespace of its own, joined by a "
             "veth pair to the receiver's, where `netimp` forwards every packet to the receiver, lost, delayed, "
             "held back or doubled from a fixed seed (the n-th packet meets the same fate on every run). The "
             "probe: a 1200 Hz tone at -12.04 dBFS with a 10 ms marker at 0.9 every 960 ms; each run sends "
             "%g s and is judged from 2 s after the first sound. *Gaps*: runs of at least 16 exact zeros, with "
             "their total length; *steps*: jumps between two samples that the tone cannot make (a cut to "
             "silence or back); *level*: the tone's amplitude (projection on 1200 Hz over 20 ms blocks, median); "
             "*latency*: from the marker's packet reaching netimp to the marker leaving the receiver (the median "
             "over the markers), so it includes the path's own delay; late and lost (mixd's DROP) come "
             "from mixd's report (reordered, concealed and pdly from its section \"playout\" where it has "
             "one, else -); *link*: what netimp did. *machine*: \"disturbed\" where mixd resynchronised "
             "its clock, the sender or netimp were more than 1 ms late (this machine is shared); such a run "
             "may show gaps the receiver did not make." % meta["seconds"],
             "",
             "## Impairments",
             "",
             "| name | netimp (seed 1) |",
             "|---|---|"]
    lines += ["| %s | %s |" % (i, netbed.IMPAIRMENTS[i].describe()) for i in imps]
    if senders:
        lines += ["", "## Senders into mixd, heard on its headset", "",
                  "mixd at its defaults, one crosspoint, played through the codec stand-in; the latency includes "
                  "the codec's queue. The loss cases run with `plc:1`.", ""]
        lines += ["- `%s`: %s" % (k, v) for k, v in SENDER_NAMES.items() if any(f["sender"] == k for f in senders)]
        lines += [""] + sender_table(senders)
    if relays_rows:
        lines += ["", "## Relays side by side", "",
                  "The 1 ms L24 probe, evenly paced, through each impairment into each relay, measured on the "
                  "relay's RTP output as `bench/latency.sh` does: mixd (one XPT, one SRC with `ptime:1`, its "
                  "defaults; mixd-plc: the same XPT with `plc:1`), PipeWire's RTP relay (`bench/latency_pipewire.sh`) at `sess.latency.msec` 1 and at "
                  "its default (100), GStreamer's relay (`rtpjitterbuffer` at its default, 200 ms, and at 20 ms, "
                  "then `audiomixer latency=10 ms`). Each cell: latency; gaps (silent time); steps; * the machine "
                  "disturbed the run. A relay that fills a lost packet with other samples than silence shows "
                  "steps rather than gaps.", ""]
        lines += relay_table(relays_rows, relays, imps)
        lines += ["", "![latency and silence per relay and impairment](network-impairment.png)"]
    baseline = os.path.join(ROOT, "bench", "network-impairment-before.json")
    if os.path.exists(baseline):
        with open(baseline) as f:
            before = json.load(f)
        lines += ["", "## Before and after", "",
                  "mixd's figures against those of mixd at commit %s (%s, the same bench and seeds; "
                  "bench/network-impairment-before.json): before -> now; * the machine disturbed the run. That mixd "
                  "knew no `plc` tag: its loss cases left silence." % (before["commit"], before["date"]), ""]
        lines += comparison(senders + relays_rows, before)
    note = os.path.join(ROOT, "bench", "network-impairment-note.md")
    if os.path.exists(note):
        lines += ["", open(note).read().rstrip()]
    with open(doc, "w") as f:
        f.write("\n".join(lines) + "\n")
    # one row per impairment: its index and name, then per relay the latency
    # and the silent ms (NaN where not measured)
    by = {(f["receiver"], f["impairment"]): f for f in relays_rows}
    with open(plot_data, "w") as f:
        f.write("# impairment " + " ".join("%s_latency %s_silent" % (r, r) for r in relays) + "\n")
        for imp in imps:
            vals = []
            for r in relays:
                x = by.get((r, imp))
                vals += ["NaN" if x is None or x["latency_ms"] is None else "%.2f" % x["latency_ms"],
                         "NaN" if x is None else "%.1f" % x["silent_ms"]]
            f.write("%s %s\n" % (imp, " ".join(vals)))
    with open(plot_data + ".relays", "w") as f:
        f.write(" ".join(relays) + "\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out")
    p.add_argument("--report")
    p.add_argument("--doc")
    p.add_argument("--plot-data")
    p.add_argument("--senders", nargs="*", default=list(SENDER_NAMES))
    p.add_argument("--relays", nargs="*", default=list(RELAYS))
    p.add_argument("--impairments", nargs="*", default=list(netbed.IMPAIRMENTS))
    p.add_argument("--seconds", type=float, default=8.0)
    a = p.parse_args()
    if a.report:
        report(a.report, a.doc, a.plot_data)
        return 0
    os.makedirs(a.out, exist_ok=True)
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    with open(os.path.join(a.out, "meta.json"), "w") as f:
        json.dump({"commit": commit, "date": time.strftime("%Y-%m-%d", time.gmtime()), "cores": os.cpu_count(),
                   "machine": os.uname().machine, "seconds": a.seconds}, f)
    have_pipewire = shutil.which("pipewire") is not None
    with netbed.Bed() as bed:
        for sender in a.senders:
            if sender == "pipewire" and not have_pipewire:
                print("sender pipewire: not measured (pipewire is not installed)")
                continue
            for name in a.impairments:
                imp = netbed.IMPAIRMENTS[name]
                work = os.path.join(a.out, "senders", sender, name)
                os.makedirs(work, exist_ok=True)
                fig = netbed.run_case(bed, sender, imp, plc=imp.loss > 0, seconds=a.seconds, workdir=work,
                                      sender_command=COMMANDS.get(sender))
                record(a.out, fig, "senders")
        for relay in a.relays:
            if relay.startswith("pipewire") and not have_pipewire:
                print("relay %s: not measured (pipewire is not installed)" % relay)
                continue
            for name in a.impairments:
                work = os.path.join(a.out, "relays", relay, name)
                os.makedirs(work, exist_ok=True)
                fig = netbed.run_case(bed, "even_l24", netbed.IMPAIRMENTS[name], receiver=relay,
                                      seconds=a.seconds, workdir=work, receiver_factory=relay_factory(relay))
                record(a.out, fig, "relays")
    return 0


if __name__ == "__main__":
    sys.exit(main())
