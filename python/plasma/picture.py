#!/usr/bin/python3
"""Draws a picture of a search from its run folder.

    plasma_picture RUN_FOLDER [OUT.png]

Reads RUN_FOLDER/fort.10, which holds every generation's report, and draws
the fitness of every candidate evaluated as a map over temperature row and
density row, with the best fit marked, and, when there is more than one
generation, the best and mean fitness per generation. Writes OUT.png
(RUN_FOLDER/search.png by default) and prints its path.

A report still being written (a run in progress) is read as far as it goes.
"""
import math
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.patches  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402

COLOURS = "viridis"
DPI = 100
SIZE_ONE = (10.0, 5.0)       # inches: the map alone
SIZE_SEVERAL = (10.0, 8.0)   # the map above the per-generation curves

GEN = re.compile(r"^\s*gen=\s*(-?\d+)\s*$")
BEST = re.compile(r"^\s*(BEST FIT SO FAR:|MAXFITNESS:)(.*)$")


def real(field):
    """A real as the report writes it; a Fortran E field whose exponent has
    three digits drops the E (1.0000000+100). NaN when it is not a number."""
    s = field.strip()
    if not s or "*" in s:
        return math.nan
    m = re.match(r"^([-+]?\d*\.?\d*)([-+]\d+)$", s)
    if m and "E" not in s.upper():
        s = m.group(1) + "E" + m.group(2)
    try:
        return float(s)
    except ValueError:
        return math.nan


class report:
    """What fort.10 tells: per generation its candidates (t, d, fitness), and
    the best fit (temperature and density row, fitness) last written."""

    def __init__(self):
        self.generations = []   # [(gen, [(t, d, fitness), ...]), ...]
        self.best = None        # (t, d, fitness) or None


def read_report(path):
    r = report()
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = GEN.match(line)
            if m:
                r.generations.append((int(m.group(1)), []))
                continue
            m = BEST.match(line)
            if m:
                parts = m.group(2).split()
                if len(parts) == 4:
                    t, d, fit = real(parts[0]), real(parts[1]), real(parts[3])
                    r.best = (t, d, fit)
                continue
            # Candidate line: i3,2x,i3,2x,i3,2x,f12.3,1pe14.7
            if r.generations and len(line) >= 28:
                try:
                    t, d = int(line[5:8]), int(line[10:13])
                    int(line[0:3])
                except ValueError:
                    continue
                r.generations[-1][1].append((t, d, real(line[27:41])))
    r.generations = [g for g in r.generations if g[1]]
    return r


def draw(folder):
    """The figure of the run in folder, and its map's axes."""
    r = read_report(os.path.join(folder, "fort.10"))
    if not r.generations:
        raise ValueError(f"{folder}/fort.10 holds no candidate lines")
    return draw_report(r)


def draw_report(r):
    """The figure of the search that r (a report with at least one candidate)
    tells, and its map's axes. plasma_search draws its searches with it."""
    cands = [c for _, cs in r.generations for c in cs]
    t_lo, t_hi = min(c[0] for c in cands), max(c[0] for c in cands)
    d_lo, d_hi = min(c[1] for c in cands), max(c[1] for c in cands)
    grid = numpy.full((t_hi - t_lo + 1, d_hi - d_lo + 1), numpy.nan)
    for t, d, fit in cands:
        old = grid[t - t_lo, d - d_lo]
        # A candidate met again keeps its highest fitness.
        if not math.isnan(fit) and (math.isnan(old) or fit > old):
            grid[t - t_lo, d - d_lo] = fit

    several = len(r.generations) > 1
    fig = plt.figure(figsize=SIZE_SEVERAL if several else SIZE_ONE, dpi=DPI,
                     layout="constrained")
    if several:
        ax, curves = fig.subplots(2, 1, height_ratios=[3, 2])
    else:
        ax, curves = fig.subplots(1, 1), None

    cmap = matplotlib.colormaps[COLOURS].copy()
    cmap.set_bad("lightgrey")   # never evaluated, or not a number
    image = ax.imshow(numpy.ma.masked_invalid(grid), cmap=cmap, origin="lower",
                      aspect="auto", interpolation="nearest",
                      extent=(d_lo - 0.5, d_hi + 0.5, t_lo - 0.5, t_hi + 0.5))
    fig.colorbar(image, ax=ax, label="fitness")
    ax.set_xlabel("density row")
    ax.set_ylabel("temperature row")
    # Whole rows only; every row named when there are few.
    for axis, lo, hi in ((ax.xaxis, d_lo, d_hi), (ax.yaxis, t_lo, t_hi)):
        if hi - lo < 12:
            axis.set_ticks(range(lo, hi + 1))
        else:
            axis.get_major_locator().set_params(integer=True)
    title = f"{len(cands)} candidates evaluated in {len(r.generations)} generation" + \
        ("s" if several else "")
    if r.best and r.best[2] > -1.0:
        bt, bd = int(r.best[0]), int(r.best[1])
        # An outline, so that the cell keeps its own colour.
        ax.add_patch(matplotlib.patches.Rectangle(
            (bd - 0.5, bt - 0.5), 1, 1, fill=False, edgecolor="red", linewidth=2.5))
        title += f"; best fit: temperature row {bt}, density row {bd}, fitness {r.best[2]:.7g}"
    ax.set_title(title, fontsize=10)

    if several:
        gens = [g for g, _ in r.generations]
        fits = [numpy.array([c[2] for c in cs], dtype=float) for _, cs in r.generations]
        best = [numpy.nanmax(f) if numpy.isfinite(f).any() else numpy.nan for f in fits]
        mean = [numpy.nanmean(f) if numpy.isfinite(f).any() else numpy.nan for f in fits]
        curves.plot(gens, best, "o-", label="best of the generation")
        curves.plot(gens, mean, "s--", label="mean of the generation")
        curves.set_xlabel("generation (gen=)")
        curves.set_ylabel("fitness")
        curves.xaxis.get_major_locator().set_params(integer=True)
        curves.grid(True, alpha=0.3)
        curves.legend()
    return fig, ax


def main(argv):
    if len(argv) not in (1, 2):
        print("usage: plasma_picture RUN_FOLDER [OUT.png]", file=sys.stderr)
        return 2
    folder = argv[0]
    out = argv[1] if len(argv) == 2 else os.path.join(folder, "search.png")
    try:
        fig, _ = draw(folder)
        fig.savefig(out, dpi=DPI)
    except (OSError, ValueError) as e:
        print(f"plasma_picture: {e}", file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
