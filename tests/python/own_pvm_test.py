"""plasma.Farm on a machine where no PVM daemon runs, as a new user runs it:
the farm starts a private daemon of its own (pvm="auto", the default, and
"private") and nothing is left of it (no daemon, no worker, no file or
folder) after close, at the interpreter's exit, after ^C and after SIGKILL
of the Python process; and the declared lengths k and r. The worker is the
contract-only kelp of plasma_test_support (tests/workers/journal_kelp.c).

Each run gets a PVM_TMP of its own, so what belongs to it is every process
whose environment names that folder, and every file in it.

    /usr/bin/python3 own_pvm_test.py [TestCase ...]"""
import ast
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

import numpy as np

import plasma
from plasma_test_support import WORKERS, kelp_answer, lines, wait_for


def processes_of(tmp, besides=()):
    """The live processes whose environment says PVM_TMP=tmp or a folder in
    it (a private daemon's and its tasks'), this one and those besides aside."""
    entry, found = f"PVM_TMP={tmp}".encode(), []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid() or int(pid) in besides:
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = b"\0" + f.read()
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        named = (b"\0" + entry + b"\0" in env or b"\0" + entry + b"/" in env)
        if named and stat[stat.rindex(")") + 2] != "Z":
            found.append(f"{pid} {stat[stat.index('(') + 1:stat.rindex(')')]}")
    return found


def left_of(tmp, besides=()):
    return processes_of(tmp, besides) + [f"file {name}" for name in os.listdir(tmp)]


class Run:
    """A PVM_TMP where no daemon runs and a working folder holding kelp, for
    one run; env() points a Python process at them."""

    def __init__(self, case):
        self.tmp = tempfile.mkdtemp(prefix="pvmown-", dir="/tmp")
        self.work = tempfile.mkdtemp(prefix="pvmownwork-", dir="/tmp")
        shutil.copy(os.path.join(WORKERS, "kelp"), self.work)
        self.log = os.path.join(self.work, "jobs.log")
        case.addCleanup(shutil.rmtree, self.tmp, True)
        case.addCleanup(shutil.rmtree, self.work, True)
        self.case = case

    def env(self, **more):
        env = dict(os.environ, PVM_TMP=self.tmp, PVM_ROOT="/usr/lib/pvm3", **more)
        for name in ("PVM_VMID", "PVM_EXPORT", "JOURNAL_KELP"):
            if name not in more:
                env.pop(name, None)
        return env

    def expect_nothing_left(self, after, besides=()):
        try:
            wait_for(lambda: not left_of(self.tmp, besides), f"nothing left {after}")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; left: {left_of(self.tmp, besides)}") from None


X = np.arange(24.0).reshape(3, 8)
ANSWERS = [kelp_answer(x) for x in X]


class OwnDaemon(unittest.TestCase):
    def test_the_one_liner_on_a_fresh_machine(self):
        # The farm is never closed: dropped at once (the one-liner), or held
        # by the module until the interpreter's exit.
        for name, script in [
                ("one-liner", "import numpy as np, plasma\n"
                              "print(plasma.Farm('./kelp', workers=8).evaluate("
                              "np.arange(24.0).reshape(3, 8)).tolist())\n"),
                ("held to the exit", "import numpy as np, plasma\n"
                                     "farm = plasma.Farm('./kelp', workers=8)\n"
                                     "print(farm.evaluate(np.arange(24.0).reshape(3, 8)).tolist())\n")]:
            with self.subTest(name):
                run = Run(self)
                done = subprocess.run([sys.executable, "-c", script], cwd=run.work, env=run.env(),
                                      capture_output=True, text=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(ast.literal_eval(done.stdout), ANSWERS)
                self.assertNotIn("libpvm", done.stderr)
                run.expect_nothing_left("after the interpreter's exit")

    def test_close_leaves_nothing_and_a_second_farm_starts_another(self):
        run = Run(self)
        script = textwrap.dedent("""\
            import sys, numpy as np, plasma
            X = np.arange(24.0).reshape(3, 8)
            with plasma.Farm('./kelp', workers=3, pvm='private') as farm:
                first = farm.evaluate(X).tolist()
            print('closed', flush=True)
            sys.stdin.readline()
            with plasma.Farm('./kelp', workers=2) as farm:
                second = farm.evaluate(X).tolist()
            print(first == second, first)
            """)
        with subprocess.Popen([sys.executable, "-c", script], cwd=run.work, env=run.env(),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) as p:
            self.assertEqual(p.stdout.readline(), "closed\n")
            # The process lives on; its daemon, workers and files are gone.
            run.expect_nothing_left("after close, the process alive", besides=(p.pid,))
            out, err = p.communicate("\n", timeout=300)
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(out, f"True {ANSWERS}\n")
        run.expect_nothing_left("after the second farm")

    def test_a_signal_mid_batch_leaves_nothing(self):
        # ^C at a terminal reaches the whole foreground process group; the
        # daemon and its keeper must be out of it, and the farm's workers
        # gone. SIGKILL leaves the process no say at all.
        script = textwrap.dedent("""\
            import numpy as np, plasma
            with plasma.Farm('./kelp', workers=2) as farm:
                farm.evaluate(np.zeros((2, 3)))
            """)
        for sig in (signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                run = Run(self)
                env = run.env(JOURNAL_KELP=f"delay=600000 log={run.log}")
                with subprocess.Popen([sys.executable, "-c", script], cwd=run.work, env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                      start_new_session=True) as p:
                    # Both jobs are out and held.
                    wait_for(lambda: len(lines(run.log)) == 2 or p.poll() is not None,
                             "both jobs taken")
                    self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else "")
                    os.killpg(p.pid, sig)
                    out, err = p.communicate(timeout=300)
                if sig == signal.SIGINT:
                    self.assertIn("KeyboardInterrupt", err)
                else:
                    self.assertEqual(p.returncode, -signal.SIGKILL)
                run.expect_nothing_left(f"after {sig.name}")


class DeclaredLengths(unittest.TestCase):
    """On a private daemon of this process (its PVM_TMP fixed before the
    first farm: libpvm reads it once)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pvmown-", dir="/tmp")
        os.environ["PVM_TMP"] = cls.tmp
        for name in ("PVM_VMID", "PVM_EXPORT", "JOURNAL_KELP"):
            os.environ.pop(name, None)
        cls.kelp = os.path.join(WORKERS, "kelp")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def tearDown(self):
        wait_for(lambda: not left_of(self.tmp), "nothing left after the case")

    def test_rows_and_answers_of_the_declared_lengths(self):
        rng = np.random.default_rng(3)
        good = rng.uniform(-1.0, 1.0, (3, 20))
        with plasma.Farm(self.kelp, workers=2, k=20, r=2) as farm:
            self.assertEqual((farm.k, farm.r), (20, 2))
            np.testing.assert_array_equal(farm.evaluate(good), [kelp_answer(x) for x in good])
            self.assertEqual(farm.evaluate(np.zeros((0, 20))).shape, (0, 2))
            # (case, X, words the message holds): nothing is sent, the farm goes on.
            for case, X, words in [
                    ("transposed", good.T.copy(), ["rows of 3 reals", "k=20"]),
                    ("empty of another length", np.zeros((0, 3)), ["rows of 3 reals", "k=20"])]:
                with self.subTest(case=case):
                    with self.assertRaises(ValueError) as raised:
                        farm.evaluate(X)
                    for word in words:
                        self.assertIn(word, str(raised.exception))
            np.testing.assert_array_equal(farm.evaluate(good[:1]), [kelp_answer(good[0])])
        with plasma.Farm(self.kelp, workers=2, k=3) as farm:
            self.assertEqual((farm.k, farm.r), (3, None))
            with self.assertRaises(ValueError) as raised:
                farm.evaluate(good)          # (3, 20): rows of 20 where 3 are declared
            self.assertIn("rows of 20 reals where the farm declares k=3", str(raised.exception))
            self.assertEqual(farm.evaluate(np.zeros((0, 3))).shape, (0, 0))

    def test_answers_of_another_length_are_refused(self):
        farm = plasma.Farm(self.kelp, workers=2, r=3)
        with self.assertRaises(plasma.FarmError) as raised:
            farm.evaluate(np.zeros((4, 5)))
        self.assertIn("answered with 2 reals where the farm declares r=3", str(raised.exception))
        self.assertTrue(farm.closed)

    def test_bad_declarations(self):
        for k, r in [(0, None), (None, -1), (2.5, None), (True, None)]:
            with self.subTest(k=k, r=r):
                with self.assertRaises(ValueError) as raised:
                    plasma.Farm(self.kelp, workers=2, k=k, r=r)
                self.assertIn("at least 1", str(raised.exception))
        with self.assertRaises(ValueError) as raised:
            plasma.Farm(self.kelp, pvm="mine")
        self.assertIn('"auto", "running" or "private"', str(raised.exception))


if __name__ == "__main__":
    unittest.main()
