"""Stand-in for the i.MX6 registers behind /dev/mem.

A sparse file holds the register values at their physical offsets. Inside a
private mount and IPC namespace (unshare -m -i, root) the file is bind-mounted
over /dev/mem on a private /dev, and /run is a private tmpfs, so the real
programs open "/dev/mem" and "/var/run/pllsteer" as on the board while the
host is left alone. EnetTimer imitates channel 3 of the ENET timer: it latches
captures every 10 ms and clears the write-one-to-clear event flag when a
program writes it, which a plain file cannot do by itself.
"""
import mmap
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time

CCM_ANALOG_BASE = 0x020C8000
PLL_AUDIO = 0x020C8070
PLL_AUDIO_NUM = 0x020C8080
PLL_AUDIO_DENOM = 0x020C8090
ENET_BASE = 0x02188000
ENET_ATPER = 0x0218840C
ENET_TCSR3 = 0x02188620
ENET_TCCR3 = 0x02188624
FILE_SIZE = ENET_BASE + 4096

NOMINAL = {PLL_AUDIO: 0x00082020, PLL_AUDIO_NUM: 768000, PLL_AUDIO_DENOM: 1000000,
           ENET_ATPER: 1000000000}


def enter_namespace():
    """Re-runs this script in a private mount and IPC namespace (once)."""
    if os.environ.get("CLOCKTOOLS_IN_NS") == "1":
        return
    env = dict(os.environ, CLOCKTOOLS_IN_NS="1")
    argv = ["unshare", "-m", "-i", "--propagation", "private", sys.executable] + sys.argv
    sys.exit(subprocess.call(argv, env=env))


def private_dev_and_run():
    """A tmpfs /dev with the few nodes programs need, and a tmpfs /run."""
    subprocess.check_call(["mount", "-t", "tmpfs", "tmpfs", "/run"])
    keep = "/run/host-dev"  # on the private /run: nothing is left behind on the host
    os.mkdir(keep)
    subprocess.check_call(["mount", "--rbind", "/dev", keep])
    subprocess.check_call(["mount", "-t", "tmpfs", "tmpfs", "/dev"])
    for node in ("null", "zero", "random", "urandom", "full", "tty"):
        if os.path.exists(os.path.join(keep, node)):
            open(os.path.join("/dev", node), "w").close()
            subprocess.check_call(["mount", "--bind", os.path.join(keep, node), "/dev/" + node])


class RegisterFile:
    """The sparse register file, mounted over /dev/mem while `mounted`."""

    def __init__(self, values=None):
        fd, self.path = tempfile.mkstemp(prefix="devmem.")
        os.ftruncate(fd, FILE_SIZE)
        os.close(fd)
        self.mounted = False
        for addr, value in {**NOMINAL, **(values or {})}.items():
            self.write(addr, value)

    def write(self, addr, value):
        with open(self.path, "r+b") as f:
            os.pwrite(f.fileno(), struct.pack("<I", value), addr)

    def read(self, addr):
        with open(self.path, "rb") as f:
            return struct.unpack("<I", os.pread(f.fileno(), 4, addr))[0]

    def mount(self):
        open("/dev/mem", "w").close()
        subprocess.check_call(["mount", "--bind", self.path, "/dev/mem"])
        self.mounted = True

    def close(self):
        if self.mounted:
            subprocess.check_call(["umount", "/dev/mem"])
            os.unlink("/dev/mem")
        os.unlink(self.path)


def audio_event_ns(ccm, crystal_ppm, samples=480):
    """PTP nanoseconds that `samples` audio samples last at the rate the PLL
    registers in `ccm` give now, from a crystal `crystal_ppm` off."""
    ctrl, num, denom = (struct.unpack_from("<I", ccm, a - CCM_ANALOG_BASE)[0]
                        for a in (PLL_AUDIO, PLL_AUDIO_NUM, PLL_AUDIO_DENOM))
    post_div = (4, 2, 1, 1)[(ctrl >> 19) & 3]
    fout = 24e6 * (1 + crystal_ppm * 1e-6) * ((ctrl & 0x7F) + num / denom)
    return samples / (fout / post_div / 16 / 512) * 1e9


class EnetTimer(threading.Thread):
    """Channel 3 of the ENET timer over the register file.

    Every `interval` seconds it latches a capture and raises the event flag,
    written as 0x80 so it cannot be mistaken for the program's own write of
    0x84 (capture armed, flag cleared by writing one), which it answers by
    clearing the flag. Captures advance by `ticks` ns (modulo ATPER), or, with
    `crystal_ppm`, by the time 480 samples of the audio clock take at the
    rate the PLL registers set at that moment, so steering shows in them.
    """

    def __init__(self, regs, ticks=10000000, interval=0.01, start=999000000, crystal_ppm=None):
        super().__init__(daemon=True)
        self.ticks, self.interval, self.crystal_ppm = ticks, interval, crystal_ppm
        self.time_ns = float(start)
        self.events = 0
        self.stop = threading.Event()
        f = open(regs.path, "r+b")
        self.map = mmap.mmap(f.fileno(), 4096, offset=ENET_BASE)
        self.ccm = mmap.mmap(f.fileno(), 4096, offset=CCM_ANALOG_BASE)
        f.close()

    def _get(self, addr):
        return struct.unpack_from("<I", self.map, addr - ENET_BASE)[0]

    def _put(self, addr, value):
        struct.pack_into("<I", self.map, addr - ENET_BASE, value)

    def _event(self):
        if self.crystal_ppm is None:
            self.time_ns += self.ticks
        else:
            self.time_ns += audio_event_ns(self.ccm, self.crystal_ppm)
        self._put(ENET_TCCR3, int(round(self.time_ns)) % self._get(ENET_ATPER))
        self._put(ENET_TCSR3, 0x80)
        self.events += 1

    def run(self):
        due = time.monotonic() + self.interval
        while not self.stop.is_set():
            if self._get(ENET_TCSR3) == 0x84:
                self._put(ENET_TCSR3, 0x04)
            if time.monotonic() >= due:
                due += self.interval
                self._event()
            time.sleep(0.0001)
        self.map.close()
        self.ccm.close()
