"""What the Python module's tests share: a private PVM daemon for a test
program, its tasks seen from outside PVM, and the known rule of the worker
they run.

The tests run under pytest on Debian's /usr/bin/python3 with these set by
CTest (add_python_test, tests/CMakeLists.txt):
    PYTHONPATH           the build's python/ folder (the package plasma) and
                         this folder
    PLASMA_TEST_SOURCE   the checkout (scripts/pvm-up, README.md, examples/)
    PLASMA_TEST_WORKERS  the folder of the contract-only worker built as kelp
                         (tests/workers/journal_kelp.c), the daemon's ep=

The worker kelp answers a job x(1..n) with 2 reals, x(2) and the sum of
p * x(p); JOURNAL_KELP (passed to it through PVM_EXPORT) can make it slow
(delay=MS) and log every job it gets (log=FILE), one line each."""
import os
import signal
import subprocess
import tempfile
import time

SOURCE = os.environ.get("PLASMA_TEST_SOURCE", "")
WORKERS = os.environ.get("PLASMA_TEST_WORKERS", "")


def kelp_answer(x):
    """The worker's answer to one vector, computed as the worker does."""
    figure = 0.0
    for p, value in enumerate(x, 1):
        figure += p * float(value)
    return [float(x[1]), figure]


class Daemon:
    """A private one-machine PVM daemon (scripts/pvm-up) that spawns from
    program_dir. start() points this process, and every process it starts
    afterwards, at it (PVM_TMP); stop() halts it, and its tasks with it."""

    def __init__(self, program_dir=WORKERS):
        self.program_dir = program_dir
        self.dir = None

    def start(self):
        if os.environ.get("TEST_SUPPORT_NO_DAEMON"):
            raise AssertionError("this test is labelled nodaemon (or slow) but starts a daemon: "
                                 "register it with LABEL daemon (tests/CMakeLists.txt)")
        self.dir = tempfile.mkdtemp(prefix="pvmpy-", dir="/tmp")
        self.state = os.path.join(self.dir, "s")
        self.run_dir = os.path.join(self.dir, "run")
        env = dict(os.environ)
        # The sanitizer build preloads its run-time into the tests; the daemon
        # and the plain workers it spawns are built without it.
        env.pop("LD_PRELOAD", None)
        subprocess.run([os.path.join(SOURCE, "scripts", "pvm-up"), self.state, self.program_dir,
                        self.run_dir], env=env, check=True)
        # A test process that dies (a crash, a kill) halts its daemon all the
        # same: the watchdog halts it when the pipe from this process closes.
        self.watchdog = subprocess.Popen(
            ["/bin/sh", "-c",
             'cat >/dev/null; "$0" "$1" >/dev/null 2>&1; [ -n "$PVM_TEST_KEEP" ] || rm -rf "$2"',
             os.path.join(SOURCE, "scripts", "pvm-down"), self.state, self.dir],
            stdin=subprocess.PIPE, env=env, start_new_session=True)
        os.environ["PVM_ROOT"] = os.environ.get("PVM_ROOT", "/usr/lib/pvm3")
        os.environ["PVM_TMP"] = os.path.join(self.state, "tmp")
        if os.geteuid() == 0:
            os.environ["PVM_ALLOW_ROOT"] = "1"
        return self

    def stop(self):
        if self.dir is None:
            return
        # A halting daemon ends every task it knows, this process too once a
        # farm has joined it to PVM.
        previous = signal.signal(signal.SIGTERM, signal.SIG_IGN)
        try:
            subprocess.run([os.path.join(SOURCE, "scripts", "pvm-down"), self.state], check=False)
        finally:
            signal.signal(signal.SIGTERM, previous)
        # The watchdog removes the folder.
        self.watchdog.stdin.close()
        self.watchdog.wait()
        self.dir = None

    def pid(self):
        with open(os.path.join(self.state, "pvmd.pid")) as f:
            return int(f.read())

    def tasks(self):
        """The daemon's live tasks, "pid name" each: its child processes."""
        daemon, found = self.pid(), []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[1]) == daemon and fields[0] != "Z":
                found.append(f"{entry} {name}")
        return found

    def wait_no_tasks(self, bound=60.0):
        """Waits until the daemon has no task left; after bound seconds the
        tasks still running are the failure, named."""
        end = time.monotonic() + bound
        while True:
            left = self.tasks()
            if not left:
                return
            if time.monotonic() > end:
                raise AssertionError(f"tasks still running after {bound} s: {', '.join(left)}")
            time.sleep(0.05)


def wait_for(condition, what, bound=60.0):
    """Waits until condition() holds; after bound seconds fails naming what."""
    end = time.monotonic() + bound
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"{what}: not within {bound} s")
        time.sleep(0.02)


def worker_settings(**words):
    """Gives the workers spawned from now on JOURNAL_KELP words (delay=,
    log=), or none."""
    spec = " ".join(f"{k}={v}" for k, v in words.items())
    os.environ["JOURNAL_KELP"] = spec
    os.environ["PVM_EXPORT"] = "JOURNAL_KELP"


def lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []
