"""The farm against its peers as the workers grow (bench/README.md, "The farm
at scale").

    /usr/bin/python3 bench/scale/bench_peers.py BUILD [N ...] [--only farm,mpi,dask]
                                                                  (default 48 256, all three)

For each N, each contender in a process of its own, started once the
one-minute load is under 2:

  plasma.Farm       N plain_worker tasks (tests/workers/plain_worker.c, plain
                    C and libpvm, answers every job at once) on a private
                    daemon (scripts/pvm-up)
  MPIPoolExecutor   mpi4py.futures with N workers (Debian's python3-mpi4py
                    and Open MPI, installed when missing; as root with the
                    OMPI_* variables of bench/python/bench_search.py)
  dask distributed  Client(LocalCluster(N single-threaded processes))

with a job that answers at once (the sum of its 20 reals). Figures:

  start      seconds from asking for the N workers until each has answered
             a first job (Farm made; bootup(wait=True); wait_for_workers)
  results/s  4N jobs of 20 reals in one map (Farm.evaluate, pool.map,
             client.map and gather), the median of 5
  rss        the resident memory of the master process and its workers
             together, in MB, after the runs

A contender whose workers would not fit in the machine's available memory
(at the size of one worker measured at 48) is skipped, saying so."""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
from bench_search import MPI_ENV, daemon, ensure_mpi4py, load, wait_quiet  # noqa: E402

ROUNDS, REALS = 5, 20


def job(x):
    return (float(sum(x)), 0.0)


def tree_rss_mb(root):
    """Resident memory of root and every process below it, in MB."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        children.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry))
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/statm") as f:
                total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except OSError:
            pass
    return total / 1e6


def rate(run, n):
    import numpy as np
    X = np.random.default_rng(30).uniform(0.0, 1.0, (4 * n, REALS))
    times = []
    for _ in range(ROUNDS):
        start = time.monotonic()
        answers = run(X)
        times.append(time.monotonic() - start)
        assert len(answers) == len(X)
    return len(X) / statistics.median(times)


def one(kind, n, pvmd):
    """Runs one contender in this process; prints its figures."""
    start = time.monotonic()
    if kind == "farm":
        import numpy as np
        import plasma
        with plasma.Farm("plain_worker", workers=n, pvm="running") as farm:
            farm.evaluate(np.zeros((n, REALS)))
            ready = time.monotonic() - start
            per_second = rate(farm.evaluate, n)
            # The farm's workers are the daemon's tasks, not this process's.
            rss = tree_rss_mb(os.getpid()) + tree_rss_mb(pvmd)
    elif kind == "mpi":
        from mpi4py.futures import MPIPoolExecutor
        with MPIPoolExecutor(max_workers=n) as pool:
            pool.bootup(wait=True)
            list(pool.map(job, [[0.0] * REALS] * n))
            ready = time.monotonic() - start
            per_second = rate(lambda X: list(pool.map(job, X)), n)
            rss = tree_rss_mb(os.getpid())
    else:
        import logging

        import dask.config
        from distributed import Client, LocalCluster
        dask.config.set({"distributed.comm.timeouts.connect": "600s",
                         "distributed.comm.timeouts.tcp": "600s"})
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                          dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                Client(cluster, timeout="600s") as client:
            client.wait_for_workers(n, timeout=1200)
            client.gather(client.map(job, [[0.0] * REALS] * n, pure=False))
            ready = time.monotonic() - start
            per_second = rate(lambda X: client.gather(client.map(job, list(X), pure=False)), n)
            rss = tree_rss_mb(os.getpid())
    print(f"start {ready:.3f} rate {per_second:.0f} rss {rss:.0f}")


def available_mb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) / 1e3
    return 0.0


def main(argv):
    if len(argv) >= 4 and argv[0] == "--one":
        one(argv[1], int(argv[2]), int(argv[3]))
        return
    only = {"farm", "mpi", "dask"}
    if "--only" in argv:
        at = argv.index("--only")
        only = set(argv[at + 1].split(","))
        argv = argv[:at] + argv[at + 2:]
    build = os.path.abspath(argv[0] if argv else "build")
    counts = [int(a) for a in argv[1:]] or [48, 256]
    ensure_mpi4py()
    pvm = daemon(os.path.join(build, "bin"))
    per_worker = {}
    try:
        env = dict(pvm.env, PYTHONPATH=os.path.join(build, "python"), **MPI_ENV)
        print("workers  contender         start (s)  results/s   rss (MB)  load")
        for n in counts:
            for kind, name in (("farm", "plasma.Farm"), ("mpi", "MPIPoolExecutor"),
                               ("dask", "dask distributed")):
                if kind not in only:
                    continue
                if kind in per_worker and n * per_worker[kind] > 0.8 * available_mb():
                    print(f"{n:7d}  {name:16s}  skipped: {n} workers of about "
                          f"{per_worker[kind]:.0f} MB do not fit in {available_mb():.0f} MB")
                    continue
                wait_quiet()
                before = load()
                p = subprocess.run([sys.executable, __file__, "--one", kind, str(n),
                                    str(pvm.pid)], env=env, capture_output=True, text=True,
                                   timeout=3600)
                if p.returncode != 0 or not p.stdout.startswith("start"):
                    sys.exit(f"bench_peers: {name} with {n} workers failed:\n{p.stdout}{p.stderr}")
                w = p.stdout.split()
                start, per_second, rss = float(w[1]), float(w[3]), float(w[5])
                per_worker.setdefault(kind, rss / n)
                print(f"{n:7d}  {name:16s}  {start:9.2f}  {per_second:9.0f}  {rss:9.0f}  "
                      f"{before} to {load()}", flush=True)
                pvm.wait_idle(name)
    finally:
        pvm.stop()


if __name__ == "__main__":
    main(sys.argv[1:])
