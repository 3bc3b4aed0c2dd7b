"""A generation of the farm's batches on a test bed where one host is three
times slower than the others, with and without backups (bench/README.md
has the figures).

    /usr/bin/python3 bench/python/bench_slow_host.py BUILD [HOSTS] [JOBS_PER_WORKER ...]

Root only (scripts/testbed makes network namespaces). A bed of HOSTS hosts
(4 by default) and 48 workers of tests/workers/rule_worker.c spread over
them by the farm (48 / HOSTS a host); every job sleeps 100 ms, and three
times as long on the last host when that host is slow. For each generation
size (1 and 10 jobs a worker by default: 48 and 480 jobs) and each case,
10 generations (plasma.Farm.evaluate), and the median of their times:

  alike             every host as fast, backups off (the measure)
  alike, backups    every host as fast, backups on
  slow              the last host three times slower, backups off
  slow, backups     the last host three times slower, backups on

Each line gives the median generation, its ratio to "alike" of the same
size, the least any schedule can take (the slow host's workers compute a
third as much; a job started on them cannot end sooner than 300 ms), and
the load average (/proc/loadavg) before and after; each case waits first for a
one-minute load under 2 (at most 3 minutes). The farm runs on host 1
of the bed, in a process of its own."""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TESTBED = os.path.join(SOURCE, "scripts", "testbed")
sys.path.insert(0, HERE)
from bench_search import load, wait_quiet  # noqa: E402

WORKERS, JOB_MS, SLOWER, GENERATIONS = 48, 100.0, 3.0, 10
CASES = [("alike", False, False), ("alike, backups", False, True),
         ("slow", True, False), ("slow, backups", True, True)]


def inside(hosts, per_worker, slow, backups):
    """On host 1: the farm's generations; their times, as JSON."""
    import numpy as np
    import plasma
    slow_host = hosts if slow else 0
    X = np.array([[-5.0, JOB_MS, SLOWER, float(slow_host)]] * (WORKERS * per_worker))
    times = []
    with plasma.Farm("rule_worker", workers=WORKERS, pvm="running", backups=backups) as farm:
        farm.evaluate(X[:WORKERS])   # every member has started and answered once
        for _ in range(GENERATIONS):
            start = time.monotonic()
            farm.evaluate(X)
            times.append(time.monotonic() - start)
    print(json.dumps(times))
    return 0


def least(hosts, per_worker, slow):
    """The shortest any schedule makes a generation, in seconds: by k
    rounds of 100 ms the fast workers finish k jobs each and the slow ones
    k // 3 (jobs are not divided)."""
    slow_workers = WORKERS // hosts if slow else 0
    fast = WORKERS - slow_workers
    k = 1
    while fast * k + slow_workers * int(k // SLOWER) < WORKERS * per_worker:
        k += 1
    return k * JOB_MS / 1000.0


def outside(build, hosts, sizes):
    bin_dir = os.path.join(build, "bin")
    bed = os.path.join(build, "bench", "slowhost")
    os.makedirs(bed, exist_ok=True)
    subprocess.run([TESTBED, "-d", bed, "up", str(hosts),
                    "--program", f"rule_worker={bin_dir}/rule_worker", "--share", build],
                   check=True, stdout=subprocess.DEVNULL)
    try:
        print(f"{WORKERS} workers on {hosts} hosts of the test bed, jobs of {JOB_MS:.0f} ms, "
              f"the slow host {SLOWER:g} times slower; {GENERATIONS} generations each")
        print("jobs  case              generation (median)  ratio  least   load")
        for per_worker in sizes:
            base = None
            for name, slow, backups in CASES:
                wait_quiet()
                before = load()
                env = ["env", f"PYTHONPATH={os.path.join(build, 'python')}"]
                run = subprocess.run(
                    [TESTBED, "-d", bed, "exec", "1", "--cwd", bed, "--"] + env +
                    ["/usr/bin/python3", os.path.abspath(__file__), "--inside", str(hosts),
                     str(per_worker), str(int(slow)), str(int(backups))],
                    capture_output=True, text=True, timeout=600)
                if run.returncode != 0:
                    print(run.stdout + run.stderr, file=sys.stderr)
                    return 1
                times = sorted(json.loads(run.stdout.strip().splitlines()[-1]))
                median = times[len(times) // 2]
                base = base or median
                print(f"{WORKERS * per_worker:4d}  {name:16s}  {median * 1000:12.0f} ms  "
                      f"{median / base:8.2f}  {least(hosts, per_worker, slow) * 1000:4.0f} ms  "
                      f"{before} -> {load()}", flush=True)
    finally:
        subprocess.run([TESTBED, "-d", bed, "down"], stdout=subprocess.DEVNULL)
    return 0


def main(argv):
    if argv[:1] == ["--inside"]:
        hosts, per_worker, slow, backups = (int(a) for a in argv[1:5])
        return inside(hosts, per_worker, bool(slow), bool(backups))
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(argv[0])
    hosts = int(argv[1]) if len(argv) > 1 else 4
    sizes = [int(a) for a in argv[2:]] or [1, 10]
    return outside(build, hosts, sizes)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
