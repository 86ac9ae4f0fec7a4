#!/usr/bin/python3
"""The panel parts of the demo (scripts/demo.d/20-panelui-text and
40-panelui-leds): the text demo shows the screens its controller session drew,
not the blank ones of panelui's start-up and shutdown, and the LED demo's time
line starts when panelui is up, so the LED that the session's first command
lights shows at once, not a start-up later."""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import re
import shutil
import sys
import tempfile

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support", "board"))
import boardsim  # noqa: E402
from testrun import check, skip  # noqa: E402

LIT = re.compile("[▀▄█]")


def load_part(name):
    """A demo part (a script without .py) as a module."""
    path = os.path.join(SOURCE_DIR, "scripts", "demo.d", name)
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def run(function):
    """Its result and what it printed."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = function()
    print(out.getvalue()[-3000:])
    return result, out.getvalue()


def text_demo(out_dir):
    part = load_part("20-panelui-text")
    part.OUT = out_dir
    status, printed = run(part.main)
    check(status == 0, "20-panelui-text ended with %s" % status)
    screens = re.split(r"^screen \d+ of \d+.*$", printed, flags=re.M)[1:]
    check(len(screens) >= 3, "%d screens printed" % len(screens))
    for i, text in enumerate(screens):
        check(LIT.search(text), "screen %d of %d is blank" % (i + 1, len(screens)))
    files = sorted(f for f in os.listdir(out_dir) if f.startswith("screen-"))
    check(len(files) == len(screens), "%d screen files for %d screens" % (len(files), len(screens)))


def led_demo(out_dir):
    part = load_part("40-panelui-leds")
    part.OUT = out_dir
    os.makedirs(out_dir)
    status, printed = run(part.controller_session)
    writes = re.findall(r"^ +(-?\d+\.\d) +(pca963x:\S+) +(\d+)$", printed, flags=re.M)
    check(writes, "no LED time line")
    # "a: set 9 1", sent as panelui is up: Talk_1 green within a few ms.
    first_ms, led, level = writes[0]
    check(led == "pca963x:grn:t1" and level != "0", "first write %s" % (writes[0],))
    check(0 <= float(first_ms) < 50, "Talk_1 lit %s ms after panelui was up" % first_ms)
    check(status == 0, "panelui ended with %s" % status)


def main():
    reason = boardsim.unavailable()
    if reason:
        skip(reason)
    out = tempfile.mkdtemp(prefix="demo-panel-", dir="/var/tmp")  # boards may not live under /tmp
    try:
        text_demo(os.path.join(out, "text"))
        led_demo(os.path.join(out, "leds"))
    finally:
        shutil.rmtree(out, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
