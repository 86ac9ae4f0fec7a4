"""What the intercom must deliver: the figures the demo and its system test
hold every run against. This is the one place they are set; the README's
budget table shows them (keep the two alike when one changes).

Mouth to ear through two sound devices and the network: the captured block
waits 1 to 2 ms in the codec, is mixed in the tick that reads it (the
microphone's pdly 0) and sent one tick later (1), is received in the sender's
next tick or the one after (0 to 1 more), is played out two packets after the
tick that received it (pdly 96: 1 more than that tick), is mixed into the
headset output and written to the codec one tick later (1), and the codec
plays it 3 to 4 later (its start threshold keeps that much queued): 7 to 10.
"""

# Below this a listener did not hear the talker; the talkers speak at -20 dBFS.
HEARD_MIN_DBFS = -40.0
# Above this the beltpack outside the party line heard something.
SILENCE_MAX_DBFS = -60.0
# Mouth to ear on the party line.
DELAY_MAX_MS = 10.0
# A path shorter than this would be a fault of the measurement, not speed.
DELAY_MIN_MS = 5.0
# What a listener's echo canceller adds to the streams it passes: two frames
# of 10 ms (the one being gathered and the one the canceller's worker thread
# computes meanwhile) and the 14 ms of WebRTC's audio processing itself.
ECHO_CANCELLER_MS = 34.0
# The echo canceller must take at least this much off the echo that comes
# back; less and the user hears their own voice as if nothing cancelled it.
ECHO_REDUCTION_MIN_DB = 3.0
# What the echo canceller achieves on a run this machine did not disturb: the
# echo this far below an uncancelled one over the whole phrase, and further
# still once the canceller has had its first second of speech to adapt.
ECHO_CANCELLED_DB = 20.0
ECHO_CANCELLED_AFTER_1S_DB = 30.0


def delay_max_ms(through_canceller):
    """The mouth-to-ear budget of one talker and listener."""
    return DELAY_MAX_MS + (ECHO_CANCELLER_MS if through_canceller else 0.0)
