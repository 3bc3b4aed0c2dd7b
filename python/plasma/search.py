"""A genetic search over the sequence tables with DEAP, on the worker farm.

    plasma-search [options]      (also plasma_search, python3 -m plasma.search)

A candidate is a pair (temperature row, density row) of the sequence tables;
the farm's workers get its 20 reals as subfort builds them (plasma.Tables)
and answer its fitness first (kelp: fitness, figure number). Each generation
goes to the farm as one batch; only candidates that crossover or mutation
changed are evaluated again. The search is DEAP's simple genetic algorithm:
tournaments of 3, uniform crossover (probability 0.5), each row redrawn with
probability 0.5 in a mutation (probability 0.3).

Options (defaults in brackets):
  --tables DENS TEMP     the sequence tables [seq_d.in seq_t.in]
  --generations N        generations evaluated, the first one included [10]
  --population N         candidates per generation [48]
  --seed N               seed of the search's draws [1]
  --workers N            workers spawned [48]
  --program NAME         the worker program [kelp]
  --journal FILE         the evaluation journal [PLASMA_JOURNAL, else none]
  --progress WORD        auto, lines or off [PLASMA_PROGRESS, else off]
  --job-timeout SECONDS  one job's time limit [PLASMA_JOB_TIMEOUT, else none]
  --out DIR              where the files go [the current folder]
  --async                a steady-state search instead (plasma.steady): one
                         candidate bred each time a result comes, as many
                         evaluations as generations x population; the
                         evaluations table then lists the answers as they
                         came, "generation" being each round of population
                         answers

Prints the best candidate of each generation and of the whole search, and
writes to DIR:
  evaluations.tsv  every evaluation, one line each, tab-separated:
                   generation job temperature_row density_row fitness
                   figure x1 ... x20 (generation from 0, job from 1 within
                   the generation's batch; reals as the shortest text that
                   reads back as the same 64-bit real)
  best.tsv         the same header and the best evaluation (the first of
                   the highest fitness, as subfort's report keeps it)
  search.png       the picture of the search, drawn by plasma.picture:
                   fitness over temperature row and density row, best and
                   mean of each generation's population; its title counts
                   the evaluations (those of candidates met before are not
                   made again)

The defaults in PLASMA_* are read as the C++ programs read them: a value
they refuse (" 600" as a time limit, an unknown progress word) is refused
here too, with the same line on standard error and exit status 1.

Runs under a PVM daemon, as timing_driver does. Exit status 0; 1 when the
tables, the farm or a file fails (a message on standard error); 2 for a
wrong command line; 130 after ^C (the farm's workers are ended).
"""
import argparse
import os
import random
import sys

CXPB, MUTPB, INDPB, TOURNAMENT = 0.5, 0.3, 0.5, 3


def import_plasma():
    import plasma
    return plasma


def settings_from_environment(plasma):
    """The PLASMA_* settings as the C++ programs read them (one reader)."""
    settings = plasma._settings_from_environment()
    settings["progress_set"] = bool(os.environ.get("PLASMA_PROGRESS"))
    return settings


def positive(text):
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a whole number of at least 1")
    return n


def parse(argv, settings):
    """The command line; the defaults of --journal, --progress and
    --job-timeout are the PLASMA_* settings (settings, as the C++ programs
    read them), and --progress is off when PLASMA_PROGRESS is unset."""
    p = argparse.ArgumentParser(prog="plasma_search", usage="%(prog)s [options]",
                                description=__doc__.split("\n\n", 2)[2],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                add_help=True)
    p.add_argument("--tables", nargs=2, metavar=("DENS", "TEMP"),
                   default=["seq_d.in", "seq_t.in"])
    p.add_argument("--generations", type=positive, default=10)
    p.add_argument("--population", type=positive, default=48)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--workers", type=positive, default=48)
    p.add_argument("--program", default="kelp")
    p.add_argument("--journal", default=settings["journal"])
    p.add_argument("--progress", default=settings["progress"] if settings["progress_set"] else "off")
    p.add_argument("--job-timeout", type=float, default=settings["job_timeout"])
    p.add_argument("--out", default=".")
    p.add_argument("--async", dest="steady", action="store_true")
    return p.parse_args(argv)


def real(x):
    return repr(float(x))


class evaluations:
    """evaluations.tsv, written generation by generation, and the best."""

    def __init__(self, path):
        self.file = open(path, "w", encoding="ascii")
        self.header = None
        self.best = None   # (fitness, line, t, d, answer)
        self.count = 0     # evaluations written

    @staticmethod
    def head(answer_size, vector_size):
        answers = ["fitness", "figure"] + [f"answer{k}" for k in range(3, answer_size + 1)]
        return "\t".join(["generation", "job", "temperature_row", "density_row",
                          *answers[:answer_size], *(f"x{k}" for k in range(1, vector_size + 1))])

    def add(self, generation, job, t, d, answer, vector):
        if self.header is None:
            self.header = self.head(len(answer), len(vector))
            self.file.write(self.header + "\n")
        line = "\t".join([str(generation), str(job), str(t), str(d),
                          *map(real, answer), *map(real, vector)])
        self.file.write(line + "\n")
        self.count += 1
        fitness = float(answer[0])
        # Only a strictly higher fitness takes over; a NaN takes over from
        # anything, as in subfort's report.
        if self.best is None or not self.best[0] >= fitness:
            self.best = (fitness, line, t, d, answer)

    def generation_done(self):
        self.file.flush()

    def close(self):
        self.file.close()


def search(args, plasma, tables, out):
    from deap import base, creator, tools, algorithms

    if "PlasmaFitness" not in creator.__dict__:
        creator.create("PlasmaFitness", base.Fitness, weights=(1.0,))
        creator.create("PlasmaCandidate", list, fitness=creator.PlasmaFitness)
    toolbox = base.Toolbox()
    toolbox.register("candidate", lambda: creator.PlasmaCandidate(
        [random.randint(1, tables.ntemp), random.randint(1, tables.ndens)]))
    toolbox.register("population", tools.initRepeat, list, toolbox.candidate)
    toolbox.register("mate", tools.cxUniform, indpb=0.5)
    toolbox.register("mutate", tools.mutUniformInt, low=[1, 1], up=[tables.ntemp, tables.ndens],
                     indpb=INDPB)
    toolbox.register("select", tools.selTournament, tournsize=TOURNAMENT)

    random.seed(args.seed)
    population = toolbox.population(n=args.population)
    generations = []   # per generation: [(t, d, fitness)] of its population, for the picture
    with plasma.Farm(args.program, workers=args.workers, journal=args.journal,
                     progress=args.progress, job_timeout=args.job_timeout) as farm:
        for gen in range(args.generations):
            if gen > 0:
                population = algorithms.varAnd(toolbox.select(population, len(population)),
                                               toolbox, CXPB, MUTPB)
            fresh = [c for c in population if not c.fitness.valid]
            # One batch: every fresh candidate's vector, the answers in order.
            vectors = [tables.vector(c[0], c[1]) for c in fresh]
            answers = farm.map(lambda answer: answer, vectors)
            for job, (c, v, answer) in enumerate(zip(fresh, vectors, answers), 1):
                c.fitness.values = (float(answer[0]),)
                out.add(gen, job, c[0], c[1], answer, v)
            out.generation_done()
            best = max(population, key=lambda c: c.fitness.values[0])
            print(f"gen= {gen:3d}  best: temperature row {best[0]}, density row {best[1]}, "
                  f"fitness {best.fitness.values[0]:.7g}  ({len(fresh)} evaluated)", flush=True)
            generations.append((gen, [(c[0], c[1], c.fitness.values[0]) for c in population]))
    return generations


def main(argv=None):
    """The command plasma-search (plasma_search); returns its exit status."""
    if argv is None:
        argv = sys.argv[1:]
    plasma = import_plasma()
    settings = settings_from_environment(plasma)
    if settings["refusal"] is not None:
        # As the C++ programs refuse it: the line, status 1, nothing run.
        print(settings["refusal"], file=sys.stderr)
        return 1
    args = parse(argv, settings)
    paths = {name: os.path.join(args.out, name)
             for name in ("evaluations.tsv", "best.tsv", "search.png")}
    try:
        # Bad tables end it before any file is written.
        tables = plasma.Tables(*args.tables)
        os.makedirs(args.out, exist_ok=True)
        out = evaluations(paths["evaluations.tsv"])
        try:
            if args.steady:
                from plasma import steady
                generations = steady.run(args, plasma, tables, out)
            else:
                generations = search(args, plasma, tables, out)
        finally:
            out.close()
        fitness, line, t, d, _ = out.best
        with open(paths["best.tsv"], "w", encoding="ascii") as f:
            f.write(out.header + "\n" + line + "\n")
        print(f"best of the search: temperature row {t}, density row {d}, fitness {fitness:.7g}")
        from . import picture
        r = picture.report()
        r.generations = generations
        r.best = (t, d, fitness)
        r.evaluated = out.count
        fig, _ = picture.draw_report(r)
        fig.savefig(paths["search.png"], dpi=picture.DPI)
    except (plasma.FarmError, plasma.TablesError, OSError, ValueError) as e:
        print(f"plasma_search: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("plasma_search: interrupted", file=sys.stderr)
        return 130
    for what, name in (("evaluations", "evaluations.tsv"), ("best", "best.tsv"),
                       ("picture", "search.png")):
        print(f"{what}: {paths[name]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
