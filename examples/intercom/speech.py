"""Spoken phrases for the beltpacks' microphones, made with espeak-ng."""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support", "alsa"))
import codec  # noqa: E402

RATE = 48000
SPEECH_RMS_DBFS = -20.0  # a talker at a normal microphone level


def available():
    return shutil.which("espeak-ng") is not None


def _read_wav16(path):
    with open(path, "rb") as f:
        data = f.read()
    pos, rate, pcm = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            rate = int.from_bytes(body[4:8], "little")
        elif tag == b"data":
            pcm = np.frombuffer(body[:len(body) // 2 * 2], dtype="<i2").astype(np.float64) / 32768.0
            break
        pos += 8 + size + (size & 1)
    # espeak-ng does not know its length when it writes the header
    if pcm is None or len(pcm) == 0:
        pcm = np.frombuffer(data[44:len(data) // 2 * 2], dtype="<i2").astype(np.float64) / 32768.0
    return rate or 22050, pcm


def phrase(text, voice="en", speed=170, pitch=50):
    """The phrase at 48 kHz, leading and trailing silence cut, scaled to a
    speech level of SPEECH_RMS_DBFS."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "p.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", path, text],
                       check=True, capture_output=True)
        rate, x = _read_wav16(path)
    t = np.arange(int(len(x) * RATE / rate)) / RATE
    y = np.interp(t, np.arange(len(x)) / rate, x)
    loud = np.nonzero(np.abs(y) > 0.01)[0]
    if len(loud):
        y = y[loud[0]:loud[-1] + 1]
    rms = np.sqrt(np.mean(y ** 2))
    return y * (10 ** (SPEECH_RMS_DBFS / 20) / rms)


def microphone(path, seconds, phrases):
    """A microphone WAV of the given length: silence with each (start in
    seconds, samples) phrase in place."""
    x = np.zeros(int(seconds * RATE))
    for start, samples in phrases:
        i = int(start * RATE)
        n = min(len(samples), len(x) - i)
        x[i:i + n] += samples[:n]
    codec.write_capture(path, x)
    return x
