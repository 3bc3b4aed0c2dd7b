"""Benchmarks of searches driven from Python (bench/README.md has the figures).

    /usr/bin/python3 bench/python/bench_search.py module  BUILD [ROUNDS]
    /usr/bin/python3 bench/python/bench_search.py maps    BUILD [ROUNDS]

module: the Python module's cost. A DEAP search of 10 generations of 48
  candidates over the example tables (the whole population evaluated every
  generation, as subfort does) on plasma.Farm with 48 workers, against the
  same candidates driven from C through cm_subfort (c_search.c), on one
  private daemon whose kelp answers at once (known_results_kelp). The two
  masters take turns; after each run the benchmark waits until the daemon
  has no task left. Medians of: the master's wall time (process start to
  end), its search (first spawn to the last stop notice: Farm open to close,
  or the first cm_subfort call to the end of the last) and its CPU time.

maps: against what a Python user picks on one machine. The same 10
  generations of 48 with a job that takes a fixed 50 ms, 48 workers each:
  our farm (kelp = journal_kelp delay=50), multiprocessing.Pool.map and
  mpi4py.futures.MPIPoolExecutor.map (Debian's python3-mpi4py and
  openmpi-bin, installed on demand by this benchmark when missing; run as
  root with the OMPI_* variables below). Medians of the whole search's wall
  time (pool or farm started and stopped included) and of the 10
  generations alone, and their ratios to the ideal 10 x 50 ms.

Each figure line carries the load average (/proc/loadavg) at its start and
its end.

The masters themselves are this file's other commands (python-search,
pool-search, mpi-search)."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
GENERATIONS, POPULATION, WORKERS, JOB_SECONDS = 10, 48, 48, 0.05
MPI_ENV = {"OMPI_ALLOW_RUN_AS_ROOT": "1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
           "OMPI_MCA_rmaps_base_oversubscribe": "1"}


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def wait_quiet(below=2.0, longest=180):
    """Waits until the one-minute load average is under `below`, so that a
    figure does not pay for the one before it (at most `longest` seconds:
    on a machine that stays busy it goes on, and the load beside the
    figure says so)."""
    end = time.monotonic() + longest
    while float(load()) >= below and time.monotonic() < end:
        time.sleep(1)


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if v else 0.0


# ---- The searches ----------------------------------------------------------

def deap_search(evaluate, tables, seed=1):
    """A DEAP search over the tables' rows whose every generation (the whole
    population, as subfort evaluates it) goes to evaluate(list of vectors)
    -> answers, fitness first. Returns the candidates of each generation and
    the seconds the generations took."""
    from deap import algorithms, base, creator, tools
    if "BenchFitness" not in creator.__dict__:
        creator.create("BenchFitness", base.Fitness, weights=(1.0,))
        creator.create("BenchCandidate", list, fitness=creator.BenchFitness)
    toolbox = base.Toolbox()
    toolbox.register("candidate", lambda: creator.BenchCandidate(
        [random.randint(1, tables.ntemp), random.randint(1, tables.ndens)]))
    toolbox.register("population", tools.initRepeat, list, toolbox.candidate)
    toolbox.register("mate", tools.cxUniform, indpb=0.5)
    toolbox.register("mutate", tools.mutUniformInt, low=[1, 1], up=[tables.ntemp, tables.ndens],
                     indpb=0.5)
    toolbox.register("select", tools.selTournament, tournsize=3)
    random.seed(seed)
    population = toolbox.population(n=POPULATION)
    generations = []
    start = time.monotonic()
    for gen in range(GENERATIONS):
        if gen > 0:
            population = algorithms.varAnd(toolbox.select(population, len(population)),
                                           toolbox, 0.5, 0.3)
        answers = evaluate([tables.vector(c[0], c[1]) for c in population])
        for c, answer in zip(population, answers):
            c.fitness.values = (float(answer[0]),)
        generations.append([(c[0], c[1]) for c in population])
    return generations, time.monotonic() - start


def kelp_job(x):
    """The 50 ms job of the maps benchmark, answering as kelp does."""
    time.sleep(JOB_SECONDS)
    return [float(x[1]), sum(p * float(v) for p, v in enumerate(x, 1))]


def python_search(out):
    """The search on plasma.Farm; with out, its candidates are written there
    for c_search."""
    import plasma
    tables = plasma.Tables("seq_d.in", "seq_t.in")
    start = time.monotonic()
    with plasma.Farm("kelp", workers=WORKERS) as farm:
        generations, searching = deap_search(lambda X: farm.map(lambda a: a, X), tables)
    whole = time.monotonic() - start
    if out:
        with open(out, "w") as f:
            for g in generations:
                f.write(" ".join(f"{t} {d}" for t, d in g) + "\n")
    print(f"search {whole:.6f} generations {searching:.6f}")


def pool_search():
    import multiprocessing
    import plasma
    tables = plasma.Tables("seq_d.in", "seq_t.in")
    start = time.monotonic()
    with multiprocessing.Pool(WORKERS) as pool:
        _, searching = deap_search(lambda X: pool.map(kelp_job, X), tables)
    print(f"search {time.monotonic() - start:.6f} generations {searching:.6f}")


def mpi_search():
    from mpi4py.futures import MPIPoolExecutor
    import plasma
    tables = plasma.Tables("seq_d.in", "seq_t.in")
    start = time.monotonic()
    with MPIPoolExecutor(max_workers=WORKERS) as pool:
        # Its workers start when first needed; started here, so that the
        # generations alone compare with the others' (Pool and Farm start
        # theirs when made).
        pool.bootup(wait=True)
        _, searching = deap_search(lambda X: list(pool.map(kelp_job, X)), tables)
    print(f"search {time.monotonic() - start:.6f} generations {searching:.6f}")


# ---- The benchmark's driver --------------------------------------------------

class daemon:
    """A private daemon (scripts/pvm-up) whose ep= is program_dir."""

    def __init__(self, program_dir):
        self.dir = tempfile.mkdtemp(prefix="pvmbench-", dir="/tmp")
        self.state = os.path.join(self.dir, "s")
        subprocess.run([os.path.join(SOURCE, "scripts", "pvm-up"), self.state, program_dir,
                        os.path.join(self.dir, "run")], check=True, stdout=subprocess.DEVNULL)
        self.env = dict(os.environ, PVM_ROOT=os.environ.get("PVM_ROOT", "/usr/lib/pvm3"),
                        PVM_TMP=os.path.join(self.state, "tmp"))
        if os.geteuid() == 0:
            self.env["PVM_ALLOW_ROOT"] = "1"
        with open(os.path.join(self.state, "pvmd.pid")) as f:
            self.pid = int(f.read())

    def tasks(self):
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        stat = f.read()
                except OSError:
                    continue
                fields = stat[stat.rindex(")") + 2:].split()
                if int(fields[1]) == self.pid and fields[0] != "Z":
                    found.append(entry)
        return found

    def wait_idle(self, what):
        end = time.monotonic() + 10
        while self.tasks():
            if time.monotonic() > end:
                sys.exit(f"bench_search: tasks still running 10 s after a {what} run: "
                         f"{' '.join(self.tasks())}")
            time.sleep(0.02)

    def stop(self):
        subprocess.run([os.path.join(SOURCE, "scripts", "pvm-down"), self.state], check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def timed(argv, cwd, env):
    """Runs argv; its wall seconds, CPU seconds (user and system) and the
    numbers it printed after "search" and "generations"."""
    streams = [os.path.join(cwd, "bench.stdout"), os.path.join(cwd, "bench.stderr")]
    with open(streams[0], "w") as o, open(streams[1], "w") as e:
        start = time.monotonic()
        p = subprocess.Popen(argv, cwd=cwd, env=env, stdout=o, stderr=e)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
    out = "".join(open(s).read() for s in streams)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench_search: {argv[0]} failed ({os.waitstatus_to_exitcode(status)}):\n{out}")
    words = out.split()
    found = {w: float(words[i + 1]) for i, w in enumerate(words[:-1])
             if w in ("search", "generations")}
    return wall, usage.ru_utime + usage.ru_stime, found


def folder_with_tables():
    d = tempfile.mkdtemp(prefix="bench-search-")
    for t in ("seq_d.in", "seq_t.in"):
        shutil.copy(os.path.join(SOURCE, "examples", t), d)
    return d


def python_env(build, env):
    return dict(env, PYTHONPATH=os.path.join(build, "python"))


def bench_module(build, rounds):
    pvm = daemon(os.path.join(build, "tests", "workers", "known_results_kelp"))
    try:
        env = python_env(build, pvm.env)
        figures = {"python": [], "c": []}
        before = load()
        for r in range(rounds):
            d = folder_with_tables()
            wall, cpu, found = timed([sys.executable, __file__, "python-search", "candidates"],
                                     d, env)
            pvm.wait_idle("Python")
            figures["python"].append((wall, found["search"], cpu))
            wall, cpu, found = timed([os.path.join(build, "bin", "c_search"), str(GENERATIONS),
                                      str(POPULATION)], d, pvm.env)
            pvm.wait_idle("C")
            figures["c"].append((wall, found["search"], cpu))
            shutil.rmtree(d, ignore_errors=True)
        after = load()
    finally:
        pvm.stop()
    m = {k: [median([f[i] for f in v]) for i in range(3)] for k, v in figures.items()}
    print(f"module: {rounds} rounds, load {before} -> {after}")
    print("master        wall      search    cpu")
    for k in ("python", "c"):
        print(f"{k:10s} {m[k][0]:8.3f}  {m[k][1]:8.3f}  {m[k][2]:7.3f}")
    print(f"ratio      {m['python'][0] / m['c'][0]:8.3f}  {m['python'][1] / m['c'][1]:8.3f}  "
          f"{m['python'][2] / m['c'][2]:7.3f}")


def ensure_mpi4py():
    try:
        subprocess.run([sys.executable, "-c", "import mpi4py.futures"], check=True,
                       stderr=subprocess.DEVNULL)
        if shutil.which("mpiexec"):
            return
    except subprocess.CalledProcessError:
        pass
    print("bench_search: installing python3-mpi4py and openmpi-bin", file=sys.stderr)
    subprocess.run(["apt-get", "install", "-y", "-q", "python3-mpi4py", "openmpi-bin"], check=True,
                   stdout=subprocess.DEVNULL)


def bench_maps(build, rounds):
    ensure_mpi4py()
    pvm = daemon(os.path.join(build, "tests", "workers", "journal_kelp"))
    try:
        env = python_env(build, pvm.env)
        env.update(PVM_EXPORT="JOURNAL_KELP", JOURNAL_KELP=f"delay={int(JOB_SECONDS * 1000)}")
        env.update(MPI_ENV)
        kinds = [("plasma.Farm", "python-search"), ("multiprocessing.Pool", "pool-search"),
                 ("MPIPoolExecutor", "mpi-search")]
        figures = {k: [] for k, _ in kinds}
        loads = {}
        for k, command in kinds:
            before = load()
            for r in range(rounds):
                d = folder_with_tables()
                _, _, found = timed([sys.executable, __file__, command], d, env)
                pvm.wait_idle(k)
                figures[k].append((found["search"], found["generations"]))
                shutil.rmtree(d, ignore_errors=True)
            loads[k] = (before, load())
    finally:
        pvm.stop()
    ideal = GENERATIONS * JOB_SECONDS
    print(f"maps: {rounds} rounds each; ideal {ideal:.3f} s")
    print("map                    whole search (ratio)   10 generations (ratio)   load")
    for k, _ in kinds:
        whole = median([f[0] for f in figures[k]])
        gens = median([f[1] for f in figures[k]])
        print(f"{k:22s} {whole:8.3f} ({whole / ideal:5.2f})     {gens:8.3f} ({gens / ideal:5.2f})"
              f"        {loads[k][0]} -> {loads[k][1]}")


def main(argv):
    if argv[:1] == ["python-search"]:
        python_search(argv[1] if len(argv) > 1 else None)
    elif argv[:1] == ["pool-search"]:
        pool_search()
    elif argv[:1] == ["mpi-search"]:
        mpi_search()
    elif len(argv) in (2, 3) and argv[0] in ("module", "maps"):
        build = os.path.abspath(argv[1])
        rounds = int(argv[2]) if len(argv) == 3 else 5
        (bench_module if argv[0] == "module" else bench_maps)(build, rounds)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
