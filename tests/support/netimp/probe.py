"""The probe signal of the network tests and benches, the packet timings of
the senders that carry it, and what is measured on what comes out.

The probe is a 1200 Hz tone at 0.25 (-12 dBFS) with a marker every 960 ms:
12 periods of the same tone at 0.9 (10 ms). A marker starts and ends on a zero
crossing and starts on a packet boundary of every sender here (960 ms is a
whole number of 1 ms packets, 1024-sample blocks and 20 ms Opus frames), so
the signal has no step of its own; the markers time the path (latency), the
tone shows gaps, steps and level. The tone's period (40 samples) does not
divide the PCM packets, so most packet boundaries fall away from a zero
crossing and a packet cut to silence shows as a step. Gaps are runs of exact
zeros (the tone never has two zeros in a row), steps are jumps between
neighbouring samples far beyond the tone's own slope, the level is the
tone's amplitude by projection on 1200 Hz over 20 ms blocks (whole periods;
codec noise averages out), as a median over the blocks so that markers do
not move it."""
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rtp"))
import rtp_packets  # noqa: E402

RATE = 48000
TONE_HZ = 1200
TONE = 0.25
MARK = 0.9
MARK_LEN = 480
MARK_EVERY = 46080
DETECT = 0.6        # a sample above this is a marker's
GAP_MIN = 16        # exact zeros in a row that make a gap (1/3 ms)
STEP = 0.1          # 2.5 times the tone's steepest slope between two samples (0.039)
LEVEL_BLOCK = 960   # 20 periods of the tone
PT_L24, PT_OPUS = 96, 111
SSRC = 0x5EED0001


def signal(seconds):
    """The probe: float samples, full scale 1.0."""
    n = np.arange(int(round(seconds * RATE)))
    x = TONE * np.sin(2 * np.pi * TONE_HZ * n / RATE)
    for start in marker_starts(len(n)):
        x[start:start + MARK_LEN] *= MARK / TONE
    return x


def marker_starts(n):
    return list(range(MARK_EVERY, n - MARK_LEN, MARK_EVERY))


def detect_offset():
    """Samples from a marker's start to the first sample the detector takes."""
    x = signal(2 * MARK_EVERY / RATE)
    return int(np.nonzero(np.abs(x[MARK_EVERY:]) > DETECT)[0][0])


# ---- packets ------------------------------------------------------------------------

def rtp_packet(pt, seq, ts, payload, marker=False):
    return rtp_packets.rtp_packet(pt, seq, ts, payload, marker, ssrc=SSRC)


def l24(x, little=False):
    """24-bit samples, big-endian as RTP carries them (little-endian for WAV)."""
    v = np.round(np.clip(x, -1, 1) * 8388607).astype(np.int64) & 0xFFFFFF
    order = [v & 255, (v >> 8) & 255, (v >> 16) & 255] if little else [(v >> 16) & 255, (v >> 8) & 255, v & 255]
    return np.stack(order, axis=1).astype(np.uint8).tobytes()


# ---- the senders' timings: lists of (send time in s from the start, packet) ----------

def even_l24(x, ptime=48):
    """A beltpack or a paced sender: one packet of `ptime` samples as soon as
    its last sample is there."""
    out = []
    for k in range(len(x) // ptime):
        out.append(((k + 1) * ptime / RATE, rtp_packet(PT_L24, k, k * ptime, l24(x[k * ptime:(k + 1) * ptime]))))
    return out


def burst_l24(x, block=1024, cut=(482, 482, 60)):
    """The media tool's L24: each 1024-sample block, once complete, cut into
    packets of 482, 482 and 60 samples (its payload limit) sent at once."""
    out, seq = [], 0
    for b in range(len(x) // block):
        at = b * block
        for n in cut:
            out.append(((b + 1) * block / RATE, rtp_packet(PT_L24, seq, at, l24(x[at:at + n]))))
            seq += 1
            at += n
    return out


def wander_opus(x, block=1024, frame=960):
    """The media tool's Opus: its audio comes in 1024-sample blocks and each
    20 ms frame leaves with the block that completes it, so send times wander
    against the timestamps by 0 to 20 ms (a sawtooth; one block in 15 carries
    two frames)."""
    opus = rtp_packets.Opus()
    enc = opus.encoder(bitrate=128000)
    out = []
    try:
        for k in range(len(x) // frame):
            end = (k + 1) * frame
            sent = -(-end // block) * block  # the block boundary that completes the frame
            out.append((sent / RATE, rtp_packet(PT_OPUS, k, k * frame, opus.encode(enc, x[k * frame:end]))))
    finally:
        opus.destroy(enc)
    return out


def even_opus(x):
    """20 ms Opus frames, each sent as soon as it is complete."""
    return wander_opus(x, block=960)


def write_schedule(path, schedule):
    """The file rtpsend.py replays: per packet its send time and bytes."""
    with open(path, "wb") as f:
        for t, packet in schedule:
            f.write(struct.pack("<dH", t, len(packet)) + packet)


def write_wav(path, x):
    """A 24-bit mono WAV of the probe, for senders that read a file."""
    raw = l24(x, little=True)
    hdr = (b"RIFF" + struct.pack("<I", 36 + len(raw)) + b"WAVEfmt " +
           struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 3, 3, 24) + b"data" + struct.pack("<I", len(raw)))
    with open(path, "wb") as f:
        f.write(hdr + raw)


# ---- what comes out -----------------------------------------------------------------

def zero_runs(x, min_len=GAP_MIN):
    """(start, length) of the runs of at least min_len exact zeros."""
    z = np.concatenate(([0], (x == 0).astype(np.int8), [0]))
    d = np.diff(z)
    starts, ends = np.nonzero(d == 1)[0], np.nonzero(d == -1)[0]
    keep = ends - starts >= min_len
    return list(zip(starts[keep].tolist(), (ends - starts)[keep].tolist()))


def steps(x):
    """Jumps between neighbouring samples that the tone cannot make (a cut to
    silence or back), away from the markers; neighbouring jumps count once."""
    jump = np.abs(np.diff(x)) > STEP
    loud = np.abs(x) > 0.3
    near_marker = np.convolve(loud.astype(np.int8), np.ones(97, dtype=np.int8), "same")[1:] > 0
    jump &= ~near_marker
    return int(np.sum(jump[1:] & ~jump[:-1]) + (1 if len(jump) and jump[0] else 0))


def tone_level_db(x):
    """The tone's amplitude in dBFS: median over 20 ms blocks of its
    projection on 1 kHz (blocks hold whole periods)."""
    nb = len(x) // LEVEL_BLOCK
    if nb == 0:
        return -200.0
    b = x[:nb * LEVEL_BLOCK].reshape(nb, LEVEL_BLOCK)
    n = np.arange(LEVEL_BLOCK)
    ref = np.exp(-2j * np.pi * TONE_HZ * n / RATE)
    amp = np.abs(b @ ref) * 2 / LEVEL_BLOCK
    return float(20 * np.log10(max(np.median(amp), 1e-10)))


def markers_heard(x):
    """Indices where the detector finds a marker (the first loud sample of each)."""
    loud = np.nonzero(np.abs(x) > DETECT)[0]
    if len(loud) == 0:
        return []
    first = [loud[0]] + [b for a, b in zip(loud[:-1], loud[1:]) if b - a > MARK_EVERY // 4]
    return [int(i) for i in first]


def settled(x, settle_s, tail_s=0.1):
    """(start, end) of the part to judge: from settle_s after the first sound
    to tail_s before the last."""
    sound = np.nonzero(np.abs(x) > TONE / 4)[0]
    if len(sound) == 0:
        return 0, 0
    start = sound[0] + int(settle_s * RATE)
    end = sound[-1] - int(tail_s * RATE)
    return start, max(start, end)
