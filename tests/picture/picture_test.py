"""plasma_picture on written-out fort.10 files, of one generation and of
several: the PNG's size, and the colour of cells whose fitness is known.

    pytest picture_test.py[::CLASS]    (PLASMA_TEST_BIN: the build's bin/)

The command is run as a user runs it; its module, plasma.picture, tells
where a cell lies on the figure, so that its pixel can be read back
from the PNG. That costs seconds: the fast tier runs only DrawOnce (one
picture of a report from the tree), the others run every class."""
import importlib
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

# A report of two generations, as the whole-run tests expect timing_driver's
# evaluator to write it.
TREE_REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "timing_driver",
                           "whole_run", "best_fit_across_generations", "fort.10")

PICTURE = os.path.join(os.environ.get("PLASMA_TEST_BIN", ""), "plasma_picture")


def load_picture():
    return importlib.import_module("plasma.picture")


def candidate(k, t, d, fig, fit):
    """One candidate line of fort.10: i3,2x,i3,2x,i3,2x,f12.3,1pe14.7."""
    return f"{k:3d}  {t:3d}  {d:3d}  {fig:12.3f}{fit:14.7E}\n"


def best(label, t, d, fig, fit):
    return f"{label}{t:7.2f}  {d:7.2f}  {fig:12.3f}  {fit:14.7E}\n"


def generation(gen, cands):
    """One generation's report as fort.10 holds it; cands: (t, d, fitness)."""
    s = " \n TempIndx DensIndx Fig.Num. Fitness\n"
    s += " -------------------------------------------\n"
    s += f" gen={gen:12d}\n"
    for k, (t, d, fit) in enumerate(cands, 1):
        s += candidate(k, t, d, 4.0, fit)
    return s


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


def run_picture(*args):
    return subprocess.run([PICTURE, *args], capture_output=True, text=True, timeout=120)


class DrawOnce(unittest.TestCase):
    """One picture, as a user draws it, of a report from the tree; nothing
    of matplotlib in this process."""

    def test_a_report_of_two_generations(self):
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(TREE_REPORT, os.path.join(d, "fort.10"))
            r = run_picture(d)
            out = os.path.join(d, "search.png")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, out + "\n")
            self.assertEqual(png_size(out), (1000, 800))


class Picture(unittest.TestCase):
    def setUp(self):
        # Imported here: a second or more, which DrawOnce does not pay.
        global matplotlib
        import matplotlib
        import matplotlib.image
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.module = load_picture()
        self.cmap = matplotlib.colormaps[self.module.COLOURS]

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, text):
        with open(os.path.join(self.dir, "fort.10"), "w") as f:
            f.write(text)

    def run_picture(self, *args):
        return run_picture(*args)

    def pixel_of_cell(self, t, d, png):
        """The colour at the centre of cell (t, d) in the PNG."""
        fig, ax = self.module.draw(self.dir)
        fig.canvas.draw()
        x, y = ax.transData.transform((d, t))
        image = matplotlib.image.imread(png)
        height = image.shape[0]
        return image[int(round(height - y)), int(round(x))][:3]

    def assert_colour(self, got, want, what):
        for g, w in zip(got, want[:3]):
            self.assertAlmostEqual(float(g), w, delta=2 / 255, msg=f"{what}: {got} vs {want}")

    def test_one_generation(self):
        # Temperature rows 1..3, density rows 1..4; the best is (2, 3), the
        # worst (1, 1); (3, 4) is never evaluated.
        cands = [(t, d, 0.1 * t + 0.01 * d) for t in (1, 2, 3) for d in (1, 2, 3, 4)
                 if (t, d) != (3, 4)]
        cands = [(t, d, 0.9 if (t, d) == (2, 3) else f) for t, d, f in cands]
        text = generation(0, cands) + best("BEST FIT SO FAR:", 2, 3, 4.0, 0.9)
        text += " \n -------------------------------------------\n"
        text += best("MAXFITNESS:", 2, 3, 4.0, 0.9)
        self.write(text)
        out = os.path.join(self.dir, "one.png")
        r = self.run_picture(self.dir, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, out + "\n")
        self.assertEqual(png_size(out), (1000, 500))
        self.assert_colour(self.pixel_of_cell(2, 3, out), self.cmap(1.0), "best cell")
        self.assert_colour(self.pixel_of_cell(1, 1, out), self.cmap(0.0), "worst cell")
        self.assert_colour(self.pixel_of_cell(3, 4, out),
                           matplotlib.colors.to_rgba("lightgrey"), "cell never evaluated")

    def test_several_generations_and_default_output(self):
        # Three generations over density rows 1..10 of temperature row 1 and
        # 2; the best, (1, 7), comes in the last one. A run still being
        # written (no final maximum) is read as far as it goes.
        gens = [
            [(1, d, 0.01 * d) for d in range(1, 11)],
            [(2, d, 0.02 * d) for d in range(1, 11)],
            [(1, 7, 0.95), (2, 2, 0.3)],
        ]
        text = ""
        for g, cands in enumerate(gens):
            text += generation(g, cands) + best("BEST FIT SO FAR:", 1, 7, 4.0, 0.95)
        self.write(text)
        r = self.run_picture(self.dir)
        out = os.path.join(self.dir, "search.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, out + "\n")
        self.assertEqual(png_size(out), (1000, 800))
        self.assert_colour(self.pixel_of_cell(1, 7, out), self.cmap(1.0), "best cell")
        self.assert_colour(self.pixel_of_cell(1, 1, out), self.cmap(0.0), "worst cell")

    def test_folder_without_a_report(self):
        r = self.run_picture(self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("fort.10", r.stderr)
        self.write(" \n TempIndx DensIndx Fig.Num. Fitness\n")
        r = self.run_picture(self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("holds no candidate lines", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "search.png")))


if __name__ == "__main__":
    unittest.main()
