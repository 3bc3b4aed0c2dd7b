"""How busy the workers are when job times differ (bench/README.md has the
figures).

    /usr/bin/python3 bench/python/bench_busy.py BUILD [SIGMA ...] [--no-dask] [--only NAME]

48 workers, 960 jobs whose time follows the job's vector: lognormal with a
median of 100 ms and spread sigma (0, 0.5 and 1 by default), the same 960
times for every contender of one sigma. The contenders, side by side in one
run:

  farm, as results come   plasma.Farm.submit, 48 vectors in flight and a new
                          one submitted as each answer comes
                          (concurrent.futures.wait, FIRST_COMPLETED)
  farm, batches           plasma.Farm.evaluate, 20 batches of 48, a batch
                          ending with its slowest job
  ProcessPoolExecutor     48 processes, refilled the same way
  dask distributed        Client(LocalCluster(48 single-threaded processes)),
                          refilled as each job ends through Dask's own
                          distributed.as_completed, new futures added to it

The farm's worker is tests/workers/rule_worker.c (plain PVM), which sleeps
the job's time (x[1] ms, its first real -2); the Python pools sleep it in a
function. Workers busy = sum of job times / (48 x wall), the wall from the
first job sent to the last answer taken (the pools and the farm started
beforehand). Each line waits for a one-minute load average under 2 (at most
3 minutes) and carries the load (/proc/loadavg) at its start and end."""
import os
import signal
import sys
import time
from concurrent import futures

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_search import daemon, load, wait_quiet  # noqa: E402

WORKERS, JOBS, MEDIAN_MS, BATCH = 48, 960, 100.0, 48


def job_times(sigma):
    rng = np.random.default_rng(28)
    return MEDIAN_MS * np.exp(sigma * rng.standard_normal(JOBS))


def sleep_job(ms):
    time.sleep(ms / 1000.0)
    return ms


def refilled(submit, wait_first, times):
    """Keeps WORKERS jobs in flight, one submitted as each ends; the wall."""
    start = time.monotonic()
    pending, sent = set(), 0
    while sent < min(WORKERS, len(times)):
        pending.add(submit(times[sent]))
        sent += 1
    while pending:
        for f in wait_first(pending):
            pending.discard(f)
            f.result()
            if sent < len(times):
                pending.add(submit(times[sent]))
                sent += 1
    return time.monotonic() - start


def first_completed(pending):
    return futures.wait(pending, return_when=futures.FIRST_COMPLETED)[0]


def farm_stream(times):
    import plasma
    with plasma.Farm("rule_worker", workers=WORKERS) as farm:
        return refilled(lambda ms: farm.submit([-2.0, ms]), first_completed, times)


def farm_batches(times):
    import plasma
    with plasma.Farm("rule_worker", workers=WORKERS) as farm:
        start = time.monotonic()
        for b in range(0, len(times), BATCH):
            X = np.array([[-2.0, ms] for ms in times[b:b + BATCH]])
            farm.evaluate(X)
        return time.monotonic() - start


def process_pool(times):
    with futures.ProcessPoolExecutor(WORKERS) as pool:
        # Every process started before the clock runs.
        list(pool.map(sleep_job, [0.0] * WORKERS * 2))
        return refilled(lambda ms: pool.submit(sleep_job, ms), first_completed, times)


def dask(times):
    import logging

    import dask.config
    from distributed import Client, LocalCluster, as_completed
    # 48 processes starting at once on a small, busy machine take longer to
    # connect than the defaults allow.
    dask.config.set({"distributed.comm.timeouts.connect": "300s",
                     "distributed.comm.timeouts.tcp": "300s"})
    with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster, timeout="300s") as client:
        client.wait_for_workers(WORKERS, timeout=600)
        # Every worker process has run a job before the clock runs.
        client.gather(client.map(sleep_job, [0.0] * WORKERS * 2, pure=False))
        # Dask's own way to refill: an as_completed that new futures join.
        start = time.monotonic()
        first = [client.submit(sleep_job, ms, pure=False) for ms in times[:WORKERS]]
        sent = len(first)
        running = as_completed(first)
        for f in running:
            f.result()
            if sent < len(times):
                running.add(client.submit(sleep_job, times[sent], pure=False))
                sent += 1
        return time.monotonic() - start


CONTENDERS = [("farm, as results come", farm_stream), ("farm, batches of 48", farm_batches),
              ("ProcessPoolExecutor", process_pool), ("dask distributed", dask)]


def ensure_distributed():
    import subprocess
    try:
        import distributed  # noqa: F401
    except ImportError:
        print("bench_busy: installing python3-distributed", file=sys.stderr)
        subprocess.run(["apt-get", "install", "-y", "-q", "python3-distributed"], check=True,
                       stdout=subprocess.DEVNULL)


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    contenders = CONTENDERS
    if "--only" in argv:
        # The contenders whose name holds NAME ("dask", "farm", ...).
        i = argv.index("--only")
        contenders = [c for c in CONTENDERS if argv[i + 1] in c[0]]
        argv = argv[:i] + argv[i + 2:]
    if "--no-dask" in argv:
        # 48 processes of Dask's start slowly on a small, busy machine.
        argv = [a for a in argv if a != "--no-dask"]
        contenders = [c for c in contenders if c[1] is not dask]
    if any(c[1] is dask for c in contenders):
        ensure_distributed()
    build = os.path.abspath(argv[0])
    sigmas = [float(s) for s in argv[1:]] or [0.0, 0.5, 1.0]
    pvm = daemon(os.path.join(build, "bin"))
    try:
        os.environ.update(pvm.env)
        sys.path.insert(0, os.path.join(build, "python"))
        print(f"{WORKERS} workers, {JOBS} jobs, lognormal job times, median {MEDIAN_MS:.0f} ms")
        print("sigma  contender                 sum of jobs   wall    busy   load")
        for sigma in sigmas:
            times = job_times(sigma)
            total = times.sum() / 1000.0
            for name, run in contenders:
                wait_quiet()
                before = load()
                wall = run(list(times))
                if "farm" in name:
                    pvm.wait_idle(name)
                print(f"{sigma:5.2f}  {name:24s} {total:9.2f} s {wall:7.2f} s  "
                      f"{total / (WORKERS * wall):5.2f}   {before} -> {load()}", flush=True)
    finally:
        # A halting daemon ends every task it knows, this process too (the
        # farm joined it).
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        pvm.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
