"""plasma.Farm where a careless or hostile use must not cost a result: a
child forked from the farm's process, and vectors at and past what a journal
record holds. Against a private daemon and the contract-only worker kelp
(plasma_test_support).

    /usr/bin/python3 safety_test.py [TestCase ...]"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import numpy as np

import plasma
from plasma_test_support import Daemon, kelp_answer, lines, worker_settings

daemon = Daemon()


def setUpModule():
    daemon.start()


def tearDownModule():
    daemon.stop()


class SafetyCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="plasma-test-")
        self.log = os.path.join(self.scratch, "jobs.log")
        worker_settings(log=self.log)

    def tearDown(self):
        daemon.wait_no_tasks()


# The parent makes a farm, then forks three times; each child tries the farm,
# then ends as argv[1] says; after each, the parent's farm must answer with
# all its members. A program of its own, so that a child's exit is a real
# process exit (in the test process unittest would catch it).
FORKING_PARENT = textwrap.dedent("""
    import os, sys
    import numpy as np
    import plasma

    how = sys.argv[1]
    X = np.arange(60.0).reshape(3, 20)
    farm = plasma.Farm("kelp", workers=3)
    first = farm.evaluate(X)
    for round in range(3):
        pid = os.fork()
        if pid == 0:
            try:
                farm.evaluate(X)
                print("child: evaluate answered", flush=True)
            except plasma.FarmError as error:
                print("child:", error, flush=True)
            if how == "sys.exit in a with block":
                with farm:
                    sys.exit(0)
            if how == "sys.exit":
                sys.exit(0)
            if how == "os._exit":
                os._exit(0)
            raise RuntimeError("the child fails")
        os.waitpid(pid, 0)
        again = farm.evaluate(X)
        print("parent:", bool((again == first).all()), farm.live, flush=True)
    farm.close()
""")


class Fork(SafetyCase):
    def test_a_forked_child_never_touches_its_parents_farm(self):
        for how in ["sys.exit", "sys.exit in a with block", "os._exit", "an exception"]:
            hung = None
            with self.subTest(how=how):
                # A parent whose farm a child spoiled may wait for ever; the
                # bound only turns that into a failure that names it.
                try:
                    run = subprocess.run([sys.executable, "-c", FORKING_PARENT, how],
                                         capture_output=True, text=True, timeout=100)
                except subprocess.TimeoutExpired as expired:
                    hung = expired
                    self.fail(f"the parent hung after a child's {how}: {expired.stdout!r}")
                self.assertEqual(run.returncode, 0, run.stderr)
                out = run.stdout.splitlines()
                children = [line for line in out if line.startswith("child:")]
                self.assertEqual(len(children), 3, run.stdout)
                for line in children:
                    self.assertRegex(line, r"^child: this farm belongs to process \d+; a forked "
                                           r"child cannot use it")
                self.assertEqual([line for line in out if line.startswith("parent:")],
                                 ["parent: True 3"] * 3, run.stdout + run.stderr)
                # Only the parent's batches reached the workers: 4 of 3 vectors.
                self.assertEqual(len(lines(self.log)), 12)
                os.remove(self.log)
                daemon.wait_no_tasks()
            if hung:
                break


class JournalLimit(SafetyCase):
    def test_vectors_at_the_limit_are_journaled_one_past_it_refused_before_sending(self):
        journal = os.path.join(self.scratch, "j")
        rng = np.random.default_rng(3)
        at_limit = rng.uniform(-1.0, 1.0, (2, 10000))
        with plasma.Farm("kelp", workers=2, journal=journal) as farm:
            answers = farm.evaluate(at_limit)
            np.testing.assert_array_equal(answers, [kelp_answer(x) for x in at_limit])
            self.assertEqual(len(lines(self.log)), 2)
            with self.assertRaises(plasma.FarmError) as raised:
                farm.evaluate(np.zeros((2, 10001)))
            self.assertIn("a vector of 10001 reals is longer than a journal record holds "
                          "(10000 reals); nothing was sent", str(raised.exception))
            self.assertEqual(len(lines(self.log)), 2, "a job was sent")
            self.assertFalse(farm.closed)
            np.testing.assert_array_equal(farm.evaluate(at_limit), answers)
        # The next master reads back what this one wrote: answered, not sent.
        with plasma.Farm("kelp", workers=2, journal=journal) as farm:
            np.testing.assert_array_equal(farm.evaluate(at_limit), answers)
        self.assertEqual(len(lines(self.log)), 2)


if __name__ == "__main__":
    unittest.main()
