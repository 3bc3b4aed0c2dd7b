"""Draws a picture of a search from its run folder or from its journal.

    plasma-picture RUN_FOLDER [OUT.png]   (also plasma_picture,
    plasma-picture JOURNAL [OUT.png]       python3 -m plasma.picture)

From a run folder: reads RUN_FOLDER/fort.10, which holds every generation's
report, and draws the fitness of every candidate reported as a map over
temperature row and density row, with the best fit marked, and, when there
is more than one generation, the best and mean fitness per generation.
OUT.png is RUN_FOLDER/search.png by default.

From an evaluation journal (PLASMA_JOURNAL, Farm(journal=...)), any
search's, of any vector length: the best and mean fitness (the first real
of each answer) per generation, or per hundred evaluations when the
journal holds one generation only (a single batch, or a stream), and the
spread of the parameters evaluated: for each parameter, where the values
sent lie in the range it took, with the best vector marked. A journal of
several worker programs is drawn for one, --program NAME (default: the
program of its last record). OUT.png is JOURNAL.png by default.

Writes OUT.png and prints its path. The title counts what was evaluated. A
report or journal still being written (a run in progress) is read as far as
it goes.
"""
import argparse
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
        # Evaluations made, when fewer than the candidates reported (a
        # search that evaluates only candidates it has not met); None: each
        # candidate reported was evaluated.
        self.evaluated = None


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
    evaluated = len(cands) if r.evaluated is None else r.evaluated
    title = f"{evaluated} evaluated in {len(r.generations)} generation" + ("s" if several else "")
    if evaluated != len(cands):
        title += f" ({len(cands)} candidates)"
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


class journal_search:
    """What a journal tells of one worker program's search: its evaluations
    in file order, grouped in generations (a run of records of one
    generation number), and the best."""

    def __init__(self, records, program):
        self.program = program
        self.records = [r for r in records if r.program == program]
        self.groups = []   # [(generation as the report counts it, [fitness, ...]), ...]
        for r in self.records:
            fitness = float(r.result[0]) if len(r.result) else math.nan
            if not self.groups or self.groups[-1][0] != r.generation - 1:
                self.groups.append((r.generation - 1, []))
            self.groups[-1][1].append(fitness)
        self.best = None   # the record of the highest fitness, the first one
        for r in self.records:
            if len(r.result) and not math.isnan(r.result[0]) and \
                    (self.best is None or r.result[0] > self.best.result[0]):
                self.best = r


def read_journal(path, program=None):
    """The search in the journal at path: of program, or of the program of
    its last record."""
    from . import journal
    records, _ = journal.read(path)
    if not records:
        raise ValueError(f"{path} holds no evaluation")
    programs = {r.program for r in records}
    if program is None:
        program = records[-1].program
    elif program not in programs:
        raise ValueError(f"{path} holds no evaluation of {program!r} (it holds "
                         f"{', '.join(sorted(map(repr, programs)))})")
    return journal_search(records, program)


PER = 100   # evaluations per point when the journal holds one generation


def draw_journal(s):
    """The figure of the search s (a journal_search), and its axes of the
    fitness and of the parameters."""
    fig = plt.figure(figsize=SIZE_SEVERAL, dpi=DPI, layout="constrained")
    curves, spread = fig.subplots(2, 1, height_ratios=[1, 1])

    fits = [f for _, fs in s.groups for f in fs]
    if len(s.groups) > 1:
        # Generations whose numbers do not rise (two runs' searches in one
        # journal) are drawn in file order.
        rising = all(a[0] < b[0] for a, b in zip(s.groups, s.groups[1:]))
        xs = [g if rising else i for i, (g, _) in enumerate(s.groups)]
        chunks = [numpy.array(fs, dtype=float) for _, fs in s.groups]
        curves.set_xlabel("generation (gen=)" if rising else "generation, in the journal's order")
        unit = f"{len(s.groups)} generations"
    else:
        chunks = [numpy.array(fits[i:i + PER], dtype=float) for i in range(0, len(fits), PER)]
        xs = [min((i + 1) * PER, len(fits)) for i in range(len(chunks))]
        curves.set_xlabel(f"evaluations (best and mean of each {PER})")
        unit = "1 generation"
    best = [numpy.nanmax(f) if numpy.isfinite(f).any() else numpy.nan for f in chunks]
    mean = [numpy.nanmean(f) if numpy.isfinite(f).any() else numpy.nan for f in chunks]
    label = "generation" if len(s.groups) > 1 else f"{PER} evaluations"
    curves.plot(xs, best, "o-", label=f"best of the {label}")
    curves.plot(xs, mean, "s--", label=f"mean of the {label}")
    curves.set_ylabel("fitness")
    curves.xaxis.get_major_locator().set_params(integer=True)
    curves.grid(True, alpha=0.3)
    curves.legend()

    # The spread: each parameter's values placed in the range it took, so
    # that parameters of any size share one axis.
    lengths = {len(r.params) for r in s.records}
    k = max(lengths)
    X = numpy.array([r.params for r in s.records if len(r.params) == k], dtype=float)
    lo, hi = numpy.nanmin(X, axis=0), numpy.nanmax(X, axis=0)
    width = numpy.where(hi > lo, hi - lo, 1.0)
    placed = (X - lo) / width
    spread.boxplot([placed[:, p] for p in range(k)], positions=range(1, k + 1), widths=0.6,
                   showfliers=False)
    if s.best is not None and len(s.best.params) == k:
        spread.plot(range(1, k + 1), (numpy.asarray(s.best.params) - lo) / width, "o",
                    color="red", label="best")
        spread.legend(loc="upper right")
    spread.set_xlabel("parameter")
    spread.set_ylabel("place in its range (0 least, 1 most)")
    step = max(1, k // 20)
    spread.set_xticks(range(1, k + 1, step), [f"x{p}" for p in range(1, k + 1, step)])

    title = f"{len(s.records)} evaluated by {s.program} in {unit}"
    if s.best is not None:
        title += f"; best fitness {s.best.result[0]:.7g} (generation {s.best.generation - 1}, " \
                 f"job {s.best.job})"
    curves.set_title(title, fontsize=10)
    return fig, (curves, spread)


def main(argv=None):
    """The command plasma-picture (plasma_picture); returns its exit status."""
    p = argparse.ArgumentParser(prog="plasma_picture",
                                usage="%(prog)s [--program NAME] RUN_FOLDER|JOURNAL [OUT.png]",
                                description=__doc__.split("\n\n", 2)[2],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("source")
    p.add_argument("out", nargs="?")
    p.add_argument("--program", help="the worker program whose search a journal holds")
    args = p.parse_args(sys.argv[1:] if argv is None else argv)
    try:
        if os.path.isdir(args.source):
            if args.program is not None:
                raise ValueError("--program goes with a journal, not with a run folder")
            out = args.out or os.path.join(args.source, "search.png")
            fig, _ = draw(args.source)
        else:
            out = args.out or os.path.splitext(args.source)[0] + ".png"
            if os.path.abspath(out) == os.path.abspath(args.source):
                raise ValueError(f"{out} is the journal itself")
            fig, _ = draw_journal(read_journal(args.source, args.program))
        fig.savefig(out, dpi=DPI)
    except (OSError, ValueError) as e:
        print(f"plasma_picture: {e}", file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
