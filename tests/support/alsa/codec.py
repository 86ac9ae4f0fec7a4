"""The sound-card stand-in for system tests: writes the ALSA configuration that
makes "hw:0,0" the codec plugin, and reads and writes its WAV files."""
import os
import struct

import numpy as np


def plugin_path(build_dir):
    return os.path.join(build_dir, "tests", "support", "libasound_module_pcm_bpcodec.so")


def write_conf(directory, build_dir, playback=None, capture=None, ppm=0, raw_pcm=None, start_log=None,
               capture_epoch=None, echo=None):
    """Returns the environment entries that point libasound at the stand-in.
    start_log: a file that receives the monotonic start time of each stream;
    capture_epoch: a file that will hold the monotonic time (ns) of the
    capture file's first frame (silence until then); echo: (dB, ms) of the
    headset's sound that the microphone picks up."""
    path = os.path.join(directory, "asound.conf")
    lines = ['pcm_type.bpcodec { lib "%s" }' % plugin_path(build_dir),
             "pcm.hw {",
             " @args [ CARD DEV SUBDEV ]",
             ' @args.CARD { type string default "0" }',
             " @args.DEV { type integer default 0 }",
             " @args.SUBDEV { type integer default -1 }"]
    if raw_pcm:
        lines.append(" " + raw_pcm)
    else:
        lines.append(" type bpcodec")
        lines.append(" ppm %g" % ppm)
        if playback:
            lines.append(' playback "%s"' % playback)
        if capture:
            lines.append(' capture "%s"' % capture)
        if start_log:
            lines.append(' start_log "%s"' % start_log)
        if capture_epoch:
            lines.append(' capture_epoch "%s"' % capture_epoch)
        if echo:
            lines.append(" echo_db %g" % echo[0])
            lines.append(" echo_ms %g" % echo[1])
    lines.append("}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return {"ALSA_CONFIG_PATH": path}


def read_playback(path):
    """Frames the codec played, as float stereo (n, 2), full scale 1.0. The
    header's sizes may lag behind a process that did not close the device."""
    with open(path, "rb") as f:
        data = f.read()
    n = (len(data) - 44) // 8
    pcm = np.frombuffer(data[44:44 + 8 * n], dtype="<i4").reshape(n, 2)
    return pcm.astype(np.float64) / 2147483648.0


def write_capture(path, left, right=None):
    """A 24-bit stereo WAV for the codec to capture (float input, full scale 1.0)."""
    right = left if right is None else right
    frames = np.stack([left, right], axis=1)
    ints = np.clip(np.round(frames * 8388607.0), -8388608, 8388607).astype("<i4")
    raw = ints.reshape(-1, 1).view(np.uint8)[:, :3].tobytes()  # low three bytes, little-endian
    hdr = b"RIFF" + struct.pack("<I", 36 + len(raw)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 2, 48000, 48000 * 6, 6, 24) + b"data" + struct.pack("<I", len(raw))
    with open(path, "wb") as f:
        f.write(hdr + bytes(raw))


def read_start_log(path):
    """The first start of each stream: {"playback": (start_ns, frames_before),
    "capture": (...)}, and the number of starts seen (more than one per stream
    means the device was restarted after an xrun)."""
    first, starts = {}, 0
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                starts += 1
                first.setdefault(parts[0], (int(parts[1]), int(parts[2])))
    return first, starts
