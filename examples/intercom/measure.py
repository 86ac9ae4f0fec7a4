"""What each listener heard of each talker, from the WAV files of the sound
card stand-ins: the talker's microphone file and the listener's headset
recording, placed on one time line by the codecs' start times."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support", "alsa"))
import codec  # noqa: E402

RATE = 48000
SILENT_DBFS = -150.0  # what digital silence is reported as
MAX_DELAY_MS = 60.0


def rms_dbfs(x):
    if len(x) == 0:
        return SILENT_DBFS
    r = float(np.sqrt(np.mean(np.asarray(x, dtype=np.float64) ** 2)))
    return max(SILENT_DBFS, 20 * np.log10(r)) if r > 0 else SILENT_DBFS


class Recording:
    """A beltpack's headset recording on the monotonic time line."""

    def __init__(self, headset_wav, start_log):
        starts, self.starts = codec.read_start_log(start_log)
        self.play_ns, self.play_frame0 = starts["playback"]
        self.x = codec.read_playback(headset_wav)[:, 0]

    def frame_at(self, ns):
        """The recording's frame index that played at monotonic time ns."""
        return int(round((ns - self.play_ns) * RATE / 1e9)) + self.play_frame0


def heard(talker_ns, phrase, listener, window_ms=MAX_DELAY_MS):
    """Level (RMS dBFS over the phrase) and delay (ms) of a phrase that the
    talker's microphone captured from monotonic time talker_ns, in the
    listener's recording. The delay is the lag of the largest
    cross-correlation within window_ms; None when nothing arrived."""
    first = listener.frame_at(talker_ns)
    n, span = len(phrase), int(window_ms * RATE / 1000)
    if first < 0:
        return SILENT_DBFS, None
    seg = listener.x[first:first + n + span]
    if len(seg) < n + span:
        seg = np.concatenate([seg, np.zeros(n + span - len(seg))])
    if not np.any(seg):
        return SILENT_DBFS, None
    size = 1 << int(np.ceil(np.log2(n + span + n)))
    corr = np.fft.irfft(np.fft.rfft(seg, size) * np.conj(np.fft.rfft(phrase, size)), size)[:span]
    lag = int(np.argmax(corr))
    return rms_dbfs(seg[lag:lag + n]), lag * 1000.0 / RATE
