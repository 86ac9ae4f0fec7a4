"""What a beltpack's panel did, read back from its simulated board's log: the
screens it showed and when, and the states of its Talk_1 LED pair.

The board's log stamps LED writes with the monotonic clock but not the SPI
transfers that carry a frame. The controller therefore follows every drawing
with a `g: info`, and when panelui's answer comes back (so every frame of that
drawing is already in the log) it leaves a mark "drawn SECONDS" there: a frame
is shown from the time of the first such mark after it."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support", "board"))
import boardsim  # noqa: E402

DRAWN = "drawn"
TALK_1_LEDS = ("pca963x:grn:t1", "pca963x:red:t1")


def mark_drawn(board, seconds):
    board.mark("%s %.6f" % (DRAWN, seconds))


def timed_screens(lines):
    """[(monotonic seconds, image)], one per change of the screen. Frames
    after the last mark (the blank screen panelui leaves when it ends) are
    not among them."""
    oled = boardsim.Oled()
    shots, taken = [], 0
    prefix = "mark %s " % DRAWN
    for line in lines:
        if line.startswith(prefix):
            t = float(line[len(prefix):])
            for img in oled.frames[taken:]:
                if not shots or shots[-1][1] != img:
                    shots.append((t, img))
            taken = len(oled.frames)
        else:
            oled.replay_line(line)
    return shots


def led_states(board, lines, leds=TALK_1_LEDS):
    """[(monotonic seconds, green level, red level)] of one LED pair, one
    entry per change."""
    level = {name: 0 for name in leds}
    states = []
    for t, name, text in board.led_writes(lines):
        if name in level:
            level[name] = int(text)
            now = tuple(level[n] for n in leds)
            if not states or states[-1][1:] != now:
                states.append((t,) + now)
    return states
