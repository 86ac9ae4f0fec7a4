#!/usr/bin/python3
"""Text on the real panelui and the simulated board's OLED.

Bitmap text (text, ctext, rtext, font and both built-in character sets) is
compared pixel for pixel with golden/<name>.png; a mismatch writes the frame
shown to $BUILD_DIR/tests/golden-actual/<name>.png (UPDATE_GOLDEN=1 rewrites
the expected images). TrueType text (ufont, utext) is compared with the
picture FreeType itself gives for the same text (tests/panel/ft_probe), with
DejaVu faces of fonts-dejavu-core in the font/ folder of panelui's working
directory."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from screens_test import shown_screen  # noqa: E402  (puts boardsim on the path)
import boardsim  # noqa: E402
import testrun  # noqa: E402

from PIL import Image  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/"
PROBE = os.path.join(boardsim.build_dir(), "tests", "ft_probe")
WHITE_ON_BLACK = ["clear 0 black"]


def quoted(codes):
    return "'" + "".join("\\x%02x" % c for c in codes) + "'"


# Codes 32..127 in six rows of sixteen (the fixed font fills the width exactly).
def charset(font):
    rows = ["clear 0 black", "font 0 %s" % font]
    for r in range(6):
        rows.append("text 0 0 %d %s white" % (1 + 10 * r, quoted(range(32 + 16 * r, 48 + 16 * r))))
    return rows + ["flush 0"]


GOLDEN = {
    "text": WHITE_ON_BLACK + [
        "text 0 2 2 'Beltpack 12' white", "rect 0 0 12 96 13 white white",
        "text 0 2 14 'Talk: A-B' white black", "text 0 -3 28 'Cut left' white",
        "text 0 80 28 'Cut right' white", "text 0 30 44 'gjpqy descend' white",
        "text 0 60 59 'Low' white", "flush 0"],
    "ctext_rtext": ["clear 0 white", "ctext 0 0 2 'Centred' black", "rtext 0 0 14 'Right' black",
                    "ctext 0 0 26 'On black' white black", "rtext 0 0 38 'Cells' white black",
                    "ctext 0 0 50 'A much longer line than the panel is wide' black",
                    "flush 0"],
    "font": WHITE_ON_BLACK + [
        "text 0 0 0 'proportional' white", "font 0 f9x5m", "text 0 0 10 'fixed width' white",
        "font 0 F9X5P", "text 0 0 20 'back again' white", "flush 0"],
    "charset_F9x5m": charset("F9x5m"),
    "charset_F9x5p": charset("F9x5p"),
}


def to_png(img, path):
    out = Image.new("L", (len(img[0]), len(img)))
    out.putdata([255 if v else 0 for row in img for v in row])
    out.save(path)


def from_png(path):
    im = Image.open(path).convert("L")
    w, h = im.size
    data = list(im.getdata())
    return [[1 if data[y * w + x] else 0 for x in range(w)] for y in range(h)]


def lit_columns(img):
    return sorted({x for row in img for x, v in enumerate(row) if v})


def lit_rows(img):
    return [y for y, row in enumerate(img) if any(row)]


class Workdir(unittest.TestCase):
    """panelui runs in a scratch folder (font files are found relative to it)."""

    def setUp(self):
        self.old = os.getcwd()
        self.dir = tempfile.mkdtemp(prefix="panel-text-", dir="/var/tmp")
        os.makedirs(os.path.join(self.dir, "font"))
        os.chdir(self.dir)

    def tearDown(self):
        os.chdir(self.old)
        subprocess.call(["rm", "-rf", self.dir])

    def link_face(self, face, name):
        if not os.path.exists(DEJAVU + face):
            self.skipTest("fonts-dejavu-core is not installed")
        os.symlink(DEJAVU + face, os.path.join(self.dir, "font", name))


class Golden(Workdir):
    def check(self, name):
        got = shown_screen(self, GOLDEN[name])
        golden = os.path.join(HERE, "golden", name + ".png")
        if os.environ.get("UPDATE_GOLDEN"):
            to_png(got, golden)
            return
        want = from_png(golden) if os.path.exists(golden) else None
        if want == got:
            return
        out_dir = os.path.join(boardsim.build_dir(), "tests", "golden-actual")
        os.makedirs(out_dir, exist_ok=True)
        to_png(got, os.path.join(out_dir, name + ".png"))
        self.fail("screen %s differs from %s\nshown (written to %s):\n%s" % (
            name, golden, out_dir, boardsim.image_text(got)))

    def test_text(self):
        self.check("text")

    def test_ctext_rtext(self):
        self.check("ctext_rtext")

    def test_font(self):
        self.check("font")

    def test_charset_F9x5m(self):
        self.check("charset_F9x5m")

    def test_charset_F9x5p(self):
        self.check("charset_F9x5p")


class Placement(Workdir):
    def test_ctext_lands_at_43(self):
        img = shown_screen(self, ["clear 0 black", "ctext 0 0 20 Hi white", "flush 0"])
        self.assertEqual(lit_columns(img)[0], 43)
        self.assertEqual(lit_rows(img)[0], 20)

    def test_rtext_leaves_the_last_column_free(self):
        img = shown_screen(self, ["clear 0 black", "rtext 0 0 0 Hi white", "flush 0"])
        self.assertEqual(lit_columns(img)[-1], 94)
        self.assertEqual(lit_columns(img)[0], 86)

    def test_text_with_background_paints_its_box(self):
        # On a lit screen the black box shows as the unlit part.
        img = shown_screen(self, ["clear 0 white", "text 0 0 0 'Hi' white black", "flush 0"])
        glyphs = shown_screen(self, ["clear 0 black", "text 0 0 0 'Hi' white", "flush 0"])
        for y in range(64):
            for x in range(96):
                inside = x < 10 and y < 9
                want = glyphs[y][x] if inside else 1
                self.assertEqual(img[y][x], want, (x, y))
        self.assertEqual(sum(img[y][5] for y in range(9)), 0)  # the spacing column

    def test_error_lines(self):
        # The answers are whole lines: the loader's own diagnostics of the
        # missing face go to the log, never into the protocol.
        img = shown_screen(self, [
            "clear 0 black", "font 1 big", "font 0 nothere", "text 2 0 0 Hi white",
            "utext 0 Hi white", "ufont Missing", "utext 0 Hi white", "flush 0"], [
            'OnError("display not found")', 'OnError("font file nothere.fnt not found")',
            'OnError("display not found")',
            'OnError("utext, no font selected, command ignored. Use ufont to select ttf font")',
            'OnError("utext, no font selected, command ignored. Use ufont to select ttf font")'],
            [r"^Fnt_LoadFont img: unable to load font font/Missing error: 1$"])
        self.assertEqual(lit_rows(img), [])


class TrueType(Workdir):
    def probe(self, face, px, *args):
        return subprocess.run([PROBE, DEJAVU + face, str(px)] + [str(a) for a in args],
                              check=True, capture_output=True, text=True).stdout

    def expected(self, face, px, *placements):
        out = self.probe(face, px, "draw", *placements)
        return [[int(c) for c in row] for row in out.split()]

    def measure(self, face, px, text):
        return [int(v) for v in self.probe(face, px, "measure", text).split()]

    def test_utext_at_24_pixels_where_freetype_puts_it(self):
        self.link_face("DejaVuSans.ttf", "Sans")
        img = shown_screen(self, ["clear 0 black", "ufont Sans", "utext 0 Hello white 3",
                                  "flush 0"])
        self.assertEqual(img, self.expected("DejaVuSans.ttf", 24, 0, 0, "Hello"),
                         boardsim.image_text(img))

    def test_utext_breaks_main_menu_onto_two_centred_lines(self):
        face = "DejaVuSans-Bold.ttf"
        self.link_face(face, "Bold")
        sizes = [30 - 2 * i for i in range(10)]
        whole = [self.measure(face, px, "Main Menu")[0] for px in sizes]
        one_line = next((i for i, w in enumerate(whole) if w < 103), 9)
        line_index = [next((i for i in range(6, 10) if self.measure(face, sizes[i], t)[0] < 103),
                           9) for t in ("Main", "Menu")]
        self.assertGreater(one_line, max(line_index), "two lines must allow a larger size")
        px = sizes[max(line_index)]
        self.assertEqual(px, 18)
        (w1, ay, sy), (w2, _, _) = self.measure(face, px, "Main"), self.measure(face, px, "Menu")
        y0 = (64 - (sy + ay) + 1) // 2
        want = self.expected(face, px, (96 - w1) // 2, y0, "Main", (96 - w2) // 2, y0 + ay, "Menu")
        img = shown_screen(self, ["clear 0 black", "ufont Bold", "utext 0 'Main Menu' white",
                                  "flush 0"])
        self.assertEqual(img, want, boardsim.image_text(img))
        gaps = [y for y in range(1, 64) if not any(img[y]) and any(img[y - 1])]
        self.assertTrue(gaps and any(img[y] for y in range(gaps[0], 64)), "not two lines")

    def test_utext_messages_and_bad_input(self):
        self.link_face("DejaVuSans.ttf", "Sans")
        img = shown_screen(self, [
            "clear 0 black", "ufont Sans", "utext 0 Hello white 12", "utext 1 Hello white",
            "utext 0 '\\xff\\xfe\\x80 ok' white 9 -40 -40", "utext 0 " + "W" * 400 + " white",
            "ufont", "utext 0 Hi white", "flush 0"], [
            'OnError("utext, no font at specified font index")',
            'OnError("display not found")',
            'OnError("utext, no font selected, command ignored. Use ufont to select ttf font")'])
        self.assertTrue(lit_rows(img))


if __name__ == "__main__":
    if boardsim.unavailable():
        testrun.skip(boardsim.unavailable())
    testrun.main()
