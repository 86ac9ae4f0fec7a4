"""One simulated beltpack of the intercom example: its mixd (on its network
host, system clock, sound card stand-in with a WAV microphone and a WAV
headset recording), the relay of its voice-activity notifications, and its
panelui on a simulated board of its own."""
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "board"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "alsa"))
import boardsim  # noqa: E402
import codec  # noqa: E402

RTP_PORT = 5004
# A headset loud enough to reach its own microphone: 20 dB down, 2 ms later.
ECHO_PATH = (-20.0, 2.0)
TALK_KEY_CODE = 103  # evdev code of the Talk_1 button on the board


def build_dir():
    return os.environ.get("BUILD_DIR") or os.path.join(ROOT, "build")


def group(index):
    """The multicast group a beltpack's party-line talk stream goes to: one
    per talker, since two devices sending to one group back off."""
    return "239.192.10.%d" % (index + 1)


class Beltpack:
    def __init__(self, index, net, out_dir, tag, events, jitter):
        self.index = index
        self.name = "bp%d" % (index + 1)
        self.net = net
        self.dir = os.path.join(out_dir, self.name)
        self.events = events  # the controller's queue
        self.jitter = jitter
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        # The configuration's name also names mixd's report and pid file in
        # the shared /tmp and /var/run: unique to the run.
        self.conf = os.path.join(self.dir, "%s-%s.conf" % (tag, self.name))
        self.stat = "/tmp/%s-%s.stat" % (tag, self.name)
        self.microphone = os.path.join(self.dir, "microphone.wav")
        self.headset = os.path.join(self.dir, "headset.wav")
        self.start_log = os.path.join(self.dir, "codec-starts.txt")
        self.epoch = os.path.join(self.dir, "microphone-epoch.txt")
        self.mixd = None
        self.relay = None
        self.board = None
        self.panel = None
        self.panel_ready = False
        self.panel_status = None  # panelui's exit status once it ended
        self.threads = []
        self.talking = False
        self.listen = []  # beltpacks whose talk streams this one hears
        self.vox_mode = False  # microphone always in the party line, heard on voice
        self.vox_port = 5000  # mixd's default, until a relay listens
        self.talk_group = group(index)
        self.echo = None  # (dB, ms) of the headset reaching the microphone
        self.cancel_echo = False  # echo cancellers on the received talk streams

    # -- the routing -------------------------------------------------------
    def config_text(self):
        addr = self.net.address(self.index)
        lines = ["# %s: party-line listener and talker (written by the example controller)" % self.name,
                 "GLB ifs:%s" % addr]
        for other in self.listen:
            # Heard on voice: the voice-activity switch gates the stream and
            # tells the controller who is on air.
            # An echo canceller takes this beltpack's own voice out of what
            # comes back from the others (their microphones hear their
            # headsets), with what it sends as the reference. A lost packet
            # is concealed (plc:1): a short fade instead of a click.
            lines.append("XPT mix:headset src:%s:%d fmt:L24/48000/1 chn:0 pdly:%d vox:1;t=-50;h=0.5;g=1 plc:1%s"
                         % (group(other), RTP_PORT, self.pdly(), " ecs:talk" if self.cancel_echo else ""))
        if self.talking or self.vox_mode:
            # pdly 0: the microphone is mixed and sent in the tick that
            # captures it, one tick sooner than a capture flow's default.
            lines.append("XPT mix:talk src:alsa:0 pdly:0")
        lines.append("SRC mix:talk rtpa:%s:%d fmt:L24/48000/1 ptime:1" % (self.talk_group, RTP_PORT))
        lines.append("SRC mix:headset:headset rtpa:alsa:0")
        return "\n".join(lines) + "\n"

    def pdly(self):
        """Playout delay of received talk streams, in samples: two packets.
        mixd plays a packet's first sample pdly - 48 samples after the tick
        that received it, and the timeline follows the earliest packets; the
        beltpacks wake on the same millisecond, so a packet sent in one tick
        is received in that tick or the next, and 96 keeps both whole. The
        automatic delay (144) would add a millisecond."""
        return 96

    def write_config(self):
        tmp = self.conf + ".tmp"
        with open(tmp, "w") as f:
            f.write(self.config_text())
        os.replace(tmp, self.conf)

    def reload(self):
        self.write_config()
        if self.mixd and self.mixd.poll() is None:
            self.mixd.send_signal(signal.SIGHUP)

    # -- processes ---------------------------------------------------------
    def _reader(self, stream, kind):
        def run():
            for raw in iter(stream.readline, b""):
                self.events.put((kind, self.index, raw.decode(errors="replace").rstrip("\n")))
        t = threading.Thread(target=run, daemon=True)
        t.start()
        self.threads.append(t)

    def start_relay(self):
        """The notification relay runs on the beltpack's host, where mixd's
        127.0.0.1 is."""
        self.relay = subprocess.Popen(self.net.host_prefix(self.index) +
                                      [sys.executable, os.path.join(HERE, "voxrelay.py")],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        first = self.relay.stdout.readline().decode().split()
        if len(first) != 2 or first[0] != "port":
            raise RuntimeError("%s: voice-activity relay did not start" % self.name)
        self.vox_port = int(first[1])
        self._reader(self.relay.stdout, "vox")

    def start_mixd(self):
        self.write_config()
        open(self.epoch, "w").close()  # the microphone stays silent until the scenario starts
        env = dict(os.environ)
        env.update(codec.write_conf(self.dir, build_dir(), playback=self.headset, capture=self.microphone,
                                    start_log=self.start_log, capture_epoch=self.epoch,
                                    echo=self.echo))
        self.log = open(os.path.join(self.dir, "mixd.log"), "w")
        argv = [os.path.join(build_dir(), "bin", "mixd"), "-f", self.conf, "-p", "-", "-d",
                "-J", "%g" % self.jitter, "--vox-notify-port=%d" % self.vox_port]
        self.mixd = subprocess.Popen(self.net.host_prefix(self.index) + argv, env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def start_panel(self):
        self.board = boardsim.Board(keep=os.path.join(self.dir, "board"))
        self.board.__enter__()
        self.panel = self.board.spawn([os.path.join(build_dir(), "bin", "panelui")], bufsize=0,
                                      stderr=subprocess.DEVNULL)
        self._reader(self.panel.stdout, "panel")

    def send(self, line):
        """One line to panelui."""
        if self.panel and self.panel.poll() is None:
            try:
                self.panel.stdin.write((line + "\n").encode())
            except BrokenPipeError:
                pass

    def press(self, code, down):
        self.board.ctl("key %d %d" % (code, 1 if down else 0))

    def speak_from(self, ns):
        """The microphone file starts at monotonic time ns (one write, so the
        codec never reads half a number)."""
        with open(self.epoch, "r+") as f:
            f.write("%d\n" % ns)

    def capture_start(self):
        """Monotonic time (ns) at which the sound device began capturing."""
        return codec.read_start_log(self.start_log)[0]["capture"][0]

    def capture_started(self):
        return os.path.exists(self.start_log) and "capture" in open(self.start_log).read()

    def cpu_seconds(self):
        """Processor time of mixd so far: its main context and its mixing
        thread, which is a child process of its own."""
        pids = [self.mixd.pid]
        try:
            with open("/proc/%d/task/%d/children" % (self.mixd.pid, self.mixd.pid)) as f:
                pids += [int(p) for p in f.read().split()]
        except OSError:
            pass
        total = 0
        for pid in pids:
            try:
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])  # utime, stime
            except OSError:
                pass
        return total / os.sysconf("SC_CLK_TCK")

    def keep_report(self):
        if os.path.exists(self.stat):
            shutil.copy(self.stat, os.path.join(self.dir, "mixd.stat"))

    def request_stop(self):
        """Asks every process of this beltpack to end, without waiting."""
        if self.mixd and self.mixd.poll() is None:
            self.mixd.send_signal(signal.SIGTERM)
        if self.relay and self.relay.poll() is None:
            self.relay.terminate()
        if self.panel and self.panel.poll() is None:
            try:
                self.panel.stdin.close()  # panelui clears its screen and ends
            except BrokenPipeError:
                pass

    def finish(self):
        """Waits for the processes (killing what hangs), releases the board;
        returns mixd's exit status. The relay and mixd run in a copy of the
        mount table that holds the board's FUSE mount, so they go first."""
        self.request_stop()
        rc = None
        for proc in (self.relay, self.mixd, self.panel):
            if proc is None:
                continue
            try:
                code = proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                code = proc.wait()
            if proc is self.mixd:
                rc = code
                self.log.close()
            elif proc is self.panel:
                self.panel_status = code
        if os.path.exists(self.stat):
            os.remove(self.stat)
        if self.board:
            self.board.__exit__(None, None, None)
        return rc


def drain(events, timeout):
    """The next controller event, or None after timeout seconds."""
    try:
        return events.get(timeout=max(0.0, timeout))
    except queue.Empty:
        return None
