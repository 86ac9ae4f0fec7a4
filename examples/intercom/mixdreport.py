"""mixd's statistics report (the text file it rewrites once a second), read
into figures, and what it says about the machine's timing: a mixing thread
that woke a tick or more late, or skipped ticks and resynchronised, shifts
the timelines that the delays are measured on."""
import os
import re

# A wake-up at least one tick late makes the thread catch up ticks; a packet
# drained then can move its stream's timeline.
LATE_WAKEUP_US = 1000
# The resynchronisation every mixd makes as its cycle starts.
START_RESYNCS = 1

INPUT_ROW = re.compile(r"^\d\d [-*0-9] +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\S+)")
OUTPUT_ROW = re.compile(r"^\d\d [-*0-9] +(\d+) +(\d+) +(\d+) +\d\d +\d+ ")


def parse(text):
    """The report's figures: tick resyncs, wake-up lateness (us) over the
    last second and the last minute, the received flows summed (packets,
    lost, late, stream resyncs), packets sent, transmit backoffs, ALSA xruns."""
    fig = {"tick_resyncs": None, "late_1s_us": None, "late_1min_us": None, "flows": 0,
           "received": 0, "lost": 0, "late": 0, "stream_resyncs": 0, "sent": 0, "tx_errors": 0,
           "backoffs": 0, "xruns": 0}
    section = None
    for line in text.splitlines():
        if line.startswith("System time re-synchronizations"):
            fig["tick_resyncs"] = int(line.rsplit(":", 1)[1])
        elif line.startswith("Real-time scheduling jitter"):
            values = [int(v) for v in line.rsplit(":", 1)[1].split()]
            fig["late_1s_us"], fig["late_1min_us"] = values[0], values[1]
        elif line.startswith("# Inputs"):
            section = "in"
        elif line.startswith("# Outputs"):
            section = "out"
        elif line.startswith("# Mixouts"):
            section = None
        elif line.startswith("ALSA Capture"):
            fig["xruns"] += int(re.search(r"xruns (\d+)", line).group(1))
        elif section == "in" and INPUT_ROW.match(line):
            sync, pkts, _srst, _seqe, drop, _dupl, late, _good, _chan = INPUT_ROW.match(line).groups()
            fig["flows"] += 1
            fig["stream_resyncs"] += int(sync)
            fig["received"] += int(pkts)
            fig["lost"] += int(drop)
            fig["late"] += int(late)
        elif section == "out" and OUTPUT_ROW.match(line):
            pkts, txerr, backoff = OUTPUT_ROW.match(line).groups()
            fig["sent"] += int(pkts)
            fig["tx_errors"] += int(txerr)
            fig["backoffs"] += int(backoff)
    return fig


def read(path):
    try:
        with open(path) as f:
            return parse(f.read())
    except (OSError, ValueError, AttributeError, IndexError):
        return None


class Watch:
    """Follows one mixd's report through a stretch of time: the reports
    written inside it tell whether the machine disturbed mixd meanwhile.
    Ticks skipped before the stretch, since mixd started, count too: a
    stream that the skip left late stays unheard until mixd resynchronises
    it, up to 2.5 s later."""

    def __init__(self, path):
        self.path = path
        self.mtime = None
        self.resyncs = None
        self.late_us = 0  # the latest wake-up inside the stretch
        self.late_seconds = 0  # report periods with a late wake-up
        self.watching = False

    def poll(self):
        """Reads the report when mixd has rewritten it."""
        try:
            mtime = os.stat(self.path).st_mtime_ns
        except OSError:
            return
        if mtime == self.mtime:
            return
        fig = read(self.path)
        if not fig or fig["tick_resyncs"] is None or fig["late_1s_us"] is None:
            return
        self.mtime = mtime
        self.resyncs = fig["tick_resyncs"]
        if not self.watching:
            return
        self.late_us = max(self.late_us, fig["late_1s_us"])
        self.late_seconds += fig["late_1s_us"] >= LATE_WAKEUP_US

    def begin(self):
        self.poll()
        self.watching = True

    def disturbance(self):
        """What the machine did to this mixd inside the stretch, or None:
        {"late_ms": its latest wake-up when a tick or more late, "skipped":
        the times it skipped ticks since it started}. A report written early in the stretch
        covers a part of the second before it."""
        self.poll()
        skipped = max(0, (self.resyncs or START_RESYNCS) - START_RESYNCS)
        late = self.late_us / 1000 if self.late_us >= LATE_WAKEUP_US else None
        if not skipped and late is None:
            return None
        return {"late_ms": late, "skipped": skipped}


def disturbance_text(d):
    """A disturbance in a few words."""
    words = []
    if d["late_ms"] is not None:
        words.append("woke up to %.1f ms late" % d["late_ms"])
    if d["skipped"]:
        words.append("skipped ticks %d time%s" % (d["skipped"], "s" if d["skipped"] > 1 else ""))
    return " and ".join(words)
