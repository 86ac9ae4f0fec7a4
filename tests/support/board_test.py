#!/usr/bin/python3
"""The board stand-in itself: what a driver under test meets at the device
paths. Runs its checks inside the board's namespace (the --inside half) and
looks at the log from outside."""

import errno
import fcntl
import os
import select
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "board"))
sys.path.insert(0, HERE)
import boardsim  # noqa: E402
from testrun import check, skip  # noqa: E402

EVENT = struct.Struct("llHHi")  # struct input_event of this host


def eviocgkey(length):
    return (2 << 30) | (length << 16) | (ord("E") << 8) | 0x18


def inside(board_dir):
    def ctl(text):
        with open(os.path.join(board_dir, "fs", "ctl"), "w") as f:
            f.write(text)

    # Buttons: key state, then a scripted batch that one read returns whole.
    fd = os.open("/dev/input/event4", os.O_RDONLY | os.O_NONBLOCK)
    keys = bytearray(96)
    check(fcntl.ioctl(fd, eviocgkey(96), keys) == 96)
    check(keys[105 // 8] == 1 << (105 % 8) and sum(keys) == keys[105 // 8], keys)
    try:
        os.read(fd, 1024)
        raise AssertionError("read without events")
    except BlockingIOError:
        pass
    check(select.select([fd], [], [], 0.05)[0] == [])
    ctl("key 103 1 10 500000\nkey 103 0 11 0\n")
    check(select.select([fd], [], [], 5)[0] == [fd])
    data = os.read(fd, 1024)
    evs = [EVENT.unpack_from(data, o) for o in range(0, len(data), EVENT.size)]
    check(evs == [(10, 500000, 1, 103, 1), (11, 0, 1, 103, 0), evs[2]], evs)
    check(evs[2][2:] == (0, 0, 0))  # EV_SYN closes the batch
    ctl("key 103 1")
    os.read(fd, 1024)
    fcntl.ioctl(fd, eviocgkey(96), keys)
    check(keys[103 // 8] & (1 << (103 % 8)))
    ctl("bytes 4 0102030405")
    check(os.read(fd, 1024) == b"\x01\x02\x03\x04\x05")
    # A full queue behaves as evdev's ring of 64: everything unread is dropped,
    # SYN_DROPPED (with the time of the event that overflowed) and that event
    # are left, and later events follow.
    ctl("".join("key 106 %d %d 0\n" % (i % 2, i) for i in range(1, 71)))
    data = os.read(fd, 64 * EVENT.size)
    evs = [EVENT.unpack_from(data, o) for o in range(0, len(data), EVENT.size)]
    want = [(64, 0, 0, 3, 0)] + [(i, 0, 1, 106, i % 2) for i in range(64, 71)]
    check(evs[:-1] == want and evs[-1][2:] == (0, 0, 0), evs)
    # 62 events and the closing report fit without loss.
    ctl("".join("key 106 %d %d 0\n" % (i % 2, i) for i in range(1, 63)))
    data = os.read(fd, 64 * EVENT.size)
    evs = [EVENT.unpack_from(data, o)[2:] for o in range(0, len(data), EVENT.size)]
    check(evs == [(1, 106, i % 2) for i in range(1, 63)] + [(0, 0, 0)], evs)
    os.close(fd)
    import syslog
    syslog.openlog("boardtest")
    syslog.syslog(syslog.LOG_ERR, "hello from the board")

    # Encoders: relative steps on their own devices.
    fd = os.open("/dev/input/event2", os.O_RDONLY | os.O_NONBLOCK)
    ctl("rel 2 1\nrel 2 -3")
    check(select.select([fd], [], [], 5)[0] == [fd])
    data = os.read(fd, 1024)
    evs = [EVENT.unpack_from(data, o)[2:] for o in range(0, len(data), EVENT.size)]
    check(evs == [(2, 0, 1), (2, 0, -3), (0, 0, 0)], evs)
    os.close(fd)
    ctl("unplug event1")
    try:
        os.open("/dev/input/event1", os.O_RDONLY)
        raise AssertionError("unplugged device opened")
    except FileNotFoundError:
        pass

    # LEDs: every write is a store of its own, wherever the offset is.
    fd = os.open("/sys/class/leds/pca963x:red:t1/brightness", os.O_RDWR)
    os.write(fd, b"82")
    os.write(fd, b"0")
    check(os.pread(fd, 16, 0) == b"0\n")
    os.close(fd)

    # GPIO: export creates the line, a second export is busy, outputs take values.
    def write(path, text):
        fd = os.open(path, os.O_WRONLY)
        try:
            return os.write(fd, text.encode())
        except OSError as e:
            return -e.errno
        finally:
            os.close(fd)

    check(write("/sys/class/gpio/export", "9") == 1)
    check(write("/sys/class/gpio/export", "9") == -errno.EBUSY)
    check(write("/sys/class/gpio/gpio9/value", "1") == -errno.EPERM)  # still an input
    ctl("gpioin 9 1")
    with open("/sys/class/gpio/gpio9/value") as f:
        check(f.read(1) == "1")
    check(write("/sys/class/gpio/gpio9/direction", "high") == 4)
    check(write("/sys/class/gpio/gpio9/value", "0") == 1)
    with open("/sys/class/gpio/gpio9/value") as f:
        check(f.read() == "0\n")
    check(write("/sys/class/gpio/unexport", "9") == 1)
    check(not os.path.exists("/sys/class/gpio/gpio9"))
    check(write("/sys/class/gpio/unexport", "9") == -errno.EINVAL)

    # Boot environment.
    r = subprocess.run(["fw_printenv", "-n", "disptype"], capture_output=True)
    check((r.returncode, r.stdout) == (0, b"1\n"), r)
    r = subprocess.run(["fw_printenv", "-n", "nothing"], capture_output=True)
    check(r.returncode == 1 and r.stdout == b"", r)
    print("inside ok")


def main():
    why_not = boardsim.unavailable()
    if why_not:
        skip(why_not)
    with boardsim.Board(disptype=1, keys_down=[105]) as board:
        r = board.run(["/usr/bin/python3", os.path.abspath(__file__), "--inside", board.dir])
        sys.stdout.write(r.stdout.decode())
        sys.stderr.write(r.stderr.decode())
        check(r.returncode == 0 and r.stdout == b"inside ok\n")
        log = board.log_lines()
        want = ["led pca963x:red:t1 brightness 82", "led pca963x:red:t1 brightness 0",
                "gpio export 9", "gpio export 9", "gpio 9 value 1", "gpio 9 direction high",
                "gpio 9 value 0", "gpio unexport 9", "gpio unexport 9"]
        got = [l.rsplit(" @", 1)[0] for l in log if l.startswith(("led", "gpio"))]
        check(got == want, log)
        check("evdev event4 overflow" in log, log)
        # LED writes carry the monotonic time at which they arrived.
        writes = board.led_writes()
        check([w[1:] for w in writes] == [("pca963x:red:t1", "82"), ("pca963x:red:t1", "0")],
              writes)
        check(writes[0][0] <= writes[1][0] <= time.monotonic(), writes)
        board.wait_syslog("^hello from the board$", ident="boardtest")
        check("fw_printenv -n disptype" in "\n".join(log))
    print("board stand-in ok")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--inside"]:
        inside(sys.argv[2])
    else:
        main()
