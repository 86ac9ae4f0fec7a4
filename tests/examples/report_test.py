#!/usr/bin/python3
"""The intercom report in a real headless browser (Debian's Chromium): the
page that the intercom test's run left in RUN_DIR loads with no console
error, fetches nothing from outside itself, and shows every beltpack (its
block on the time line, its screens decoded, its rows in the tables), and
Chromium renders it to a picture.

    report_test.py RUN_DIR"""
import json
import os
import sys

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "examples", "intercom"))
import browser  # noqa: E402
import report  # noqa: E402
from testrun import check, skip  # noqa: E402

# Per beltpack block on the time line: its size, and each screen's picture
# decoded from its data address.
BLOCKS = """
Promise.all(Array.from(document.querySelectorAll("#timeline [data-beltpack]")).map(function (g) {
  var box = g.getBBox();
  var shots = Array.from(g.querySelectorAll("image.screen")).map(function (img) {
    return new Promise(function (done) {
      var probe = new Image();
      probe.onload = function () { done(probe.naturalWidth + "x" + probe.naturalHeight); };
      probe.onerror = function () { done("broken"); };
      probe.src = img.getAttribute("href");
    });
  });
  return Promise.all(shots).then(function (sizes) {
    return {name: g.getAttribute("data-beltpack"), width: box.width, height: box.height, screens: sizes};
  });
}))
"""
OUTSIDE = """performance.getEntriesByType("resource").map(function (e) { return e.name; })
  .filter(function (n) { return !n.startsWith("data:"); })"""
TABLE_TEXT = """Array.from(document.querySelectorAll("table.mixd th")).map(function (th) { return th.textContent; })"""
PAIRS = """Array.from(document.querySelectorAll("tr[data-pair]")).map(function (tr) {
  return tr.getAttribute("data-pair"); })"""


def main():
    run = os.path.abspath(sys.argv[1])
    if not browser.executable():
        skip("chromium is not installed (scripts/install-deps installs it)")
    if os.geteuid() != 0:
        skip("the report comes from the intercom run, which needs root")
    page = os.path.join(run, "report.html")
    if not os.path.exists(page):
        skip("no report in %s: the intercom test did not run here" % run)
    with open(os.path.join(run, "results.json")) as f:
        res = json.load(f)
    names = [b["name"] for b in res["timeline"]["beltpacks"]]
    with browser.Browser() as b:
        tab = b.open("file://" + page)
        blocks = tab.evaluate(BLOCKS)
        check(tab.errors == [], "console errors: %s" % tab.errors)
        check(tab.evaluate(OUTSIDE) == [], "fetched from outside the page: %s" % tab.evaluate(OUTSIDE))
        check([blk["name"] for blk in blocks] == names, "beltpacks on the time line: %s, want %s" % (
            [blk["name"] for blk in blocks], names))
        for blk in blocks:
            check(blk["width"] > report.PLOT_W and blk["height"] > 3 * report.WAVE_H, "%s's block is %gx%g" % (
                blk["name"], blk["width"], blk["height"]))
            check(blk["screens"] and all(s == "384x256" for s in blk["screens"]),
                  "%s's screens: %s" % (blk["name"], blk["screens"]))
        check(tab.evaluate(TABLE_TEXT)[1:] == names, "mixd's table columns: %s" % tab.evaluate(TABLE_TEXT))
        want = ["%s->%s" % (p["talker"], p["listener"]) for p in res["pairs"]]
        check(tab.evaluate(PAIRS) == want, "summary rows: %s" % tab.evaluate(PAIRS))
        png = os.path.join(run, "report-test.png")
        width, height = tab.screenshot(png, report.PAGE_W)
        check(width == report.PAGE_W and height > 1000 and os.path.getsize(png) > 10000,
              "the picture: %dx%d, %d bytes" % (width, height, os.path.getsize(png)))
    print("ok: %s shows %s" % (page, ", ".join(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
