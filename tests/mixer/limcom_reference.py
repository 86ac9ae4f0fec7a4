#!/usr/bin/python3
"""Reference of the limiter-compressor's per-sample equations, written apart
from mixer/CG_LimCom/ from the equations alone: float32 where the models work
in single precision, Python floats (IEEE double) where they work in double.

Run it to print the golden tables of limcom_test.cpp:
    /usr/bin/python3 tests/mixer/limcom_reference.py > tests/mixer/limcom_golden.inc
The test limcom_golden_current checks that the committed tables are what this
script prints. As a module it gives the models to the system test."""
import math
import sys

import numpy as np

f32 = np.float32
FRAME = 48

# Parameters the configuration does not reach, as the models hold them.
SR = 48.0          # samples per millisecond
K = 1.0            # unity constant
LOW = 0.0001       # lower saturation limits
B = 1.0            # offset of the gain denominator
DOUT = 0.25        # output drive
DIN = f32(1.0)     # input drive
FAST_ATTACK_MS = 2.5
FAST_RELEASE_MS = 500.0


def one_channel(x, attack, release, threshold, ratio, e=0.0):
    """Envelope e in double; samples in and out float32. Returns (y, e)."""
    scale = K / (K * threshold)
    ca = 1.0 / ((K * attack) * SR)
    cr = 1.0 / ((SR * K) * release)
    m = scale * DOUT
    y = np.empty(len(x), dtype=np.float32)
    for n, xn in enumerate(np.asarray(x, dtype=np.float32)):
        xd = f32(xn * DIN)
        a = abs(float(xd) * scale)
        if a - e > 0:
            e = e + (a - e) * ca
        else:
            e = e + (a - e) * cr
        over = max(e - 1.0, LOW)
        y[n] = f32(float(xd) * m * (K / (B + over * ratio)))
    return y, e


def highpass(x):
    """c = 1.9947504 c1 - 0.9947777 c2 + 0.99738204 x,
    y = 0.9947777 y1 + 0.99738884 (c - 2 c1 + c2), out = y - y1; all float32."""
    a1, a2, g = f32(1.9947504), f32(0.9947777), f32(0.99738204)
    p, h = f32(0.9947777), f32(0.99738884)
    c1 = c2 = y1 = f32(0.0)
    out = np.empty(len(x), dtype=np.float32)
    for n, xn in enumerate(np.asarray(x, dtype=np.float32)):
        c = f32(f32(f32(a1 * c1) - f32(a2 * c2)) + f32(g * xn))
        y = f32(f32(p * y1) + f32(h * f32(f32(c - f32(f32(2.0) * c1)) + c2)))
        out[n] = f32(y - y1)
        c2, c1, y1 = c1, c, y
    return out


def pow10(v):
    exact = {0.0: 1.0, 1.0: 10.0, -1.0: 0.1, 2.0: 100.0, 0.5: 3.1622776601683795}
    if v in exact:
        return exact[v]
    if math.isinf(v):
        return math.inf if v > 0 else 0.0
    return math.pow(10.0, v)


def follow(v, state, ca, cr):
    out = []
    for vn in v:
        state = state + (vn - state) * (ca if vn - state > 0 else cr)
        out.append(state)
    return out


def two_channel(x0, x1, attack, release, threshold, ratio, detector_state=0.0):
    """Stereo-linked limiter; attack and release scale the slow detector. The
    detectors start from detector_state (0 after initialisation, -4 after a
    long silence)."""
    xd = [np.asarray(highpass(x0) * DIN, dtype=np.float32),
          np.asarray(highpass(x1) * DIN, dtype=np.float32)]
    scale = K / (K * threshold)
    linked = [max(abs(float(a) * scale), abs(float(b) * scale)) for a, b in zip(xd[0], xd[1])]
    v = [math.log10(max(level - K, LOW)) for level in linked]
    fast = follow(v, detector_state, 1.0 / ((K * FAST_ATTACK_MS) * SR), 1.0 / ((K * FAST_RELEASE_MS) * SR))
    slow = follow(v, detector_state, 1.0 / (SR * attack * (K * FAST_ATTACK_MS)),
                  1.0 / (SR * release * (K * FAST_RELEASE_MS)))
    out = []
    for ch in xd:
        y = np.empty(len(ch), dtype=np.float32)
        for n, s in enumerate(ch):
            g1, g2 = pow10(fast[n]), pow10(slow[n])
            over = max(g1 - g2, LOW)
            if over < g2:
                over = g2
            y[n] = f32(scale * DOUT * float(s) * (K / (B + over * ratio)))
        out.append(y)
    return out


def signal(segments, frames):
    """Piecewise signal: (first sample, offset, amplitude, half period); a half
    period of 0 is a constant offset + amplitude, else a square wave."""
    x = np.zeros(frames * FRAME, dtype=np.float32)
    for start, offset, amp, half in segments:
        for n in range(start, len(x)):
            sign = 1.0 if half == 0 or ((n - start) // half) % 2 == 0 else -1.0
            x[n] = f32(f32(offset) + f32(f32(amp) * f32(sign)))
    return x


# name, channels, (attack, release, threshold, ratio), frames, segments per channel
CASES = [
    ("one_step_release", 1, (10.0, 250.0, 0.7, 1.0), 75,
     [[(0, 0.1, 0.0, 0), (5 * FRAME, 1.0, 0.0, 0), (35 * FRAME, 0.1, 0.0, 0)]]),
    ("one_mapped", 1, (5.0, 50.0, 0.5, 4.0), 40,
     [[(0, 0.2, 0.0, 0), (3 * FRAME, -0.9, 0.0, 0), (18 * FRAME, 0.0, 0.3, 7)]]),
    ("two_link", 2, (30.0, 25.0, 0.7, 1.0), 40,
     [[(0, 0.0, 0.9, 48)], [(0, 0.3, 0.1, 24)]]),
    ("two_mapped", 2, (2.0, 0.02, 0.4, 3.0), 40,
     [[(0, 0.0, 0.8, 40), (20 * FRAME, 0.0, 0.05, 40)], [(0, 0.0, 0.02, 30)]]),
    ("two_dc", 2, (30.0, 25.0, 0.7, 1.0), 60,
     [[(0, 0.5, 0.0, 0)], [(0, -0.25, 0.0, 0)]]),
]


def run_case(nchan, params, frames, segments):
    x = [signal(s, frames) for s in segments]
    if nchan == 1:
        return [one_channel(x[0], *params)[0]]
    return two_channel(x[0], x[1], *params)


def c_float(v):
    text = "%.9g" % float(v)
    if not any(ch in text for ch in ".e"):
        text += ".0"
    return text + "F"


def tables():
    out = []
    w = out.append
    w("// Generated by tests/mixer/limcom_reference.py; do not edit.\n")
    for name, nchan, params, frames, segments in CASES:
        for c, segs in enumerate(segments):
            w("const limcom_segment %s_in%d[] = {\n" % (name, c))
            for start, offset, amp, half in segs:
                w("    {%d, %s, %s, %d},\n" % (start, c_float(offset), c_float(amp), half))
            w("};\n")
        for c, y in enumerate(run_case(nchan, params, frames, segments)):
            w("const float %s_out%d[] = {\n" % (name, c))
            for i in range(0, len(y), 6):
                w("    " + ", ".join(c_float(v) for v in y[i:i + 6]) + ",\n")
            w("};\n")
    w("const limcom_golden_case limcom_golden_cases[] = {\n")
    for name, nchan, params, frames, segments in CASES:
        ins = ["%s_in%d" % (name, c) for c in range(nchan)]
        outs = ["%s_out%d" % (name, c) for c in range(nchan)]
        counts = ["%d" % len(s) for s in segments]
        if nchan == 1:
            ins.append("nullptr")
            outs.append("nullptr")
            counts.append("0")
        w('    {"%s", %d, %s, %d, {%s}, {%s}, {%s}},\n' % (
            name, nchan, ", ".join("%r" % p for p in params), frames,
            ", ".join(ins), ", ".join(counts), ", ".join(outs)))
    w("};\n")
    return "".join(out)


def main():
    text = tables()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2]) as f:
            if f.read() != text:
                sys.exit("%s is not what limcom_reference.py prints: run it again" % sys.argv[2])
        print("%s matches the reference" % sys.argv[2])
        return
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
