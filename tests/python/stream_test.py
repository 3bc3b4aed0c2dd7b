"""plasma.Farm as a concurrent.futures.Executor, against a private daemon and
the contract-only worker kelp (tests/workers/journal_kelp.c): answers as
they come, the Executor's calls, several submitting threads, Optuna's
ask-and-tell, ^C with futures in flight.

    /usr/bin/python3 stream_test.py [TestCase ...]"""
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest
from concurrent import futures

import numpy as np

import plasma
from plasma_test_support import Daemon, kelp_answer, lines, wait_for, worker_settings

daemon = Daemon()


def setUpModule():
    daemon.start()


def tearDownModule():
    daemon.stop()


def vectors(n, k=20, seed=1):
    return np.random.default_rng(seed).uniform(-1.0, 1.0, (n, k))


class StreamCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="plasma-stream-")
        self.log = os.path.join(self.scratch, "jobs.log")
        worker_settings(log=self.log)

    def tearDown(self):
        daemon.wait_no_tasks()

    def assertAnswers(self, fs, X):
        for f, x in zip(fs, X):
            answer = f.result()
            self.assertEqual((answer.dtype, answer.shape), (np.float64, (2,)))
            np.testing.assert_array_equal(answer, kelp_answer(x))


class Futures(StreamCase):
    def test_an_answer_is_not_held_back_by_a_slower_job(self):
        # Member 1 holds its job a minute; the time limit sends it to member
        # 0 after 5 s. The first answer comes meanwhile.
        worker_settings(log=self.log, step=60000)
        X = vectors(2)
        with plasma.Farm("kelp", workers=2, job_timeout=5) as farm:
            fs = [farm.submit(x) for x in X]
            self.assertIsInstance(fs[0], futures.Future)
            done, not_done = futures.wait(fs, return_when=futures.FIRST_COMPLETED)
            self.assertEqual((len(done), len(not_done)), (1, 1))
            wait_for(lambda: len(lines(self.log)) == 2, "both members hold a job")
            futures.wait(fs)
        self.assertAnswers(fs, X)
        self.assertEqual(len(lines(self.log)), 3)  # one job twice

    def test_as_completed_many_vectors_of_any_length(self):
        worker_settings(log=self.log, step=3)
        # More vectors than members, of 2, 10 and 20 reals, one farm.
        X = [x[:[2, 10, 20][i % 3]] for i, x in enumerate(vectors(150))]
        with plasma.Farm("kelp", workers=5) as farm:
            fs = {farm.submit(x): i for i, x in enumerate(X)}
            seen = [fs[f] for f in futures.as_completed(fs)]
            self.assertEqual(sorted(seen), list(range(150)))
            # A batch afterwards, on the same members.
            np.testing.assert_array_equal(farm.map(lambda a: a, X[:12:3]),
                                          [kelp_answer(x) for x in X[:12:3]])
        for f, i in fs.items():
            np.testing.assert_array_equal(f.result(), kelp_answer(X[i]))
        self.assertEqual(len(lines(self.log)), 154)

    def test_cancel_and_shutdown(self):
        # One member that holds each job 400 ms: the first vector is held,
        # the others queued behind it.
        worker_settings(log=self.log, delay=400)
        X = vectors(6)
        farm = plasma.Farm("kelp", workers=1)
        fs = [farm.submit(x) for x in X]
        wait_for(lambda: len(lines(self.log)) == 1, "the first job is held")
        self.assertFalse(fs[0].cancel())          # held by a member
        self.assertTrue(fs[5].cancel())           # queued
        self.assertTrue(fs[5].cancelled() and fs[5].done())
        self.assertTrue(fs[5].cancel())           # again: still cancelled
        # A batch may not run while vectors are in flight.
        with self.assertRaisesRegex(plasma.FarmError, "in flight"):
            farm.evaluate(X[:1])
        farm.shutdown(wait=True, cancel_futures=True)
        self.assertTrue(farm.closed)
        np.testing.assert_array_equal(fs[0].result(), kelp_answer(X[0]))
        # What no member held by the shutdown was never sent; as_completed
        # hands back the cancelled futures too.
        sent = len(lines(self.log))
        self.assertTrue(all(f.cancelled() for f in fs[sent:]), [f._state for f in fs])
        self.assertEqual(len(list(futures.as_completed(fs, timeout=60))), 6)
        self.assertLessEqual(sent, 2)
        with self.assertRaisesRegex(plasma.FarmError, "shut down"):
            farm.submit(X[0])
        self.assertIsInstance(plasma.FarmError("x"), RuntimeError)

    def test_shutdown_without_waiting_and_the_with_block(self):
        worker_settings(log=self.log, delay=200)
        X = vectors(8)
        farm = plasma.Farm("kelp", workers=2)
        fs = [farm.submit(x) for x in X]
        farm.shutdown(wait=False)
        self.assertAnswers(fs, X)                 # the farm finishes them
        wait_for(lambda: farm.closed, "the farm closes after its last answer")
        # Leaving a with block waits for every future.
        with plasma.Farm("kelp", workers=2) as farm:
            fs = [farm.submit(x) for x in X]
        self.assertTrue(all(f.done() for f in fs))
        self.assertAnswers(fs, X)

    def test_bad_vectors(self):
        # (case, x, exception, words its message holds)
        cases = [
            ("a matrix", np.zeros((2, 3)), ValueError, ["(2, 3)"]),
            ("no reals", [], ValueError, ["(0,)"]),
            ("words", ["a", "b"], ValueError, ["vector of reals"]),
        ]
        with plasma.Farm("kelp", workers=1) as farm:
            for name, x, exception, words in cases:
                with self.subTest(case=name):
                    with self.assertRaises(exception) as raised:
                        farm.submit(x)
                    for word in words:
                        self.assertIn(word, str(raised.exception))
            self.assertEqual(farm.submit([3.0, 4.0]).result().tolist(), [4.0, 11.0])
        self.assertEqual(len(lines(self.log)), 1)


class Threads(StreamCase):
    def test_submit_from_several_threads(self):
        worker_settings(log=self.log, step=2)
        X = vectors(240, seed=4)
        found = [None] * len(X)

        def client(first):
            for i in range(first, len(X), 8):
                found[i] = farm.submit(X[i])

        with plasma.Farm("kelp", workers=6) as farm:
            threads = [threading.Thread(target=client, args=(t,)) for t in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            futures.wait(found)
        self.assertAnswers(found, X)
        sent = lines(self.log)
        self.assertEqual(sorted(sent), sorted(" ".join(f"{v:.17g}" for v in x) for x in X))


class Optuna(StreamCase):
    def test_ask_and_tell_with_trials_in_flight(self):
        import optuna
        optuna.logging.set_verbosity(optuna.logging.WARNING)
        # Members answer after 0, 20, 40 and 60 ms: trials end out of order.
        worker_settings(log=self.log, step=20)
        study = optuna.create_study(direction="maximize",
                                    sampler=optuna.samplers.TPESampler(seed=3))
        trials, running, most = 40, {}, 0
        with plasma.Farm("kelp", workers=4) as farm:
            asked = 0
            while asked < trials or running:
                while len(running) < 4 and asked < trials:
                    trial = study.ask()
                    x = [trial.suggest_float(f"x{i}", -1.0, 1.0) for i in range(5)]
                    running[farm.submit(x)] = trial
                    asked += 1
                most = max(most, len(running))
                done, _ = futures.wait(running, return_when=futures.FIRST_COMPLETED)
                for f in done:
                    study.tell(running.pop(f), f.result()[1])
        self.assertEqual(most, 4)
        complete = study.get_trials(states=[optuna.trial.TrialState.COMPLETE])
        self.assertEqual(len(complete), trials)
        for trial in complete:
            x = [trial.params[f"x{i}"] for i in range(5)]
            self.assertEqual(trial.value, kelp_answer(x)[1], trial.number)
        self.assertEqual(study.best_value, max(t.value for t in complete))
        self.assertEqual(len(lines(self.log)), trials)


INTERRUPTED = textwrap.dedent("""\
    import os, sys
    from concurrent import futures
    import numpy as np
    import plasma
    log, with_block = sys.argv[1], sys.argv[2] == "with"
    farm = plasma.Farm("kelp", workers=4)
    fs = [farm.submit(np.full(20, float(i))) for i in range(12)]
    # The main thread runs while the dispatcher waits for the members' answers.
    while len(open(log).read().splitlines()) < 4:
        pass
    print("every member holds a job", flush=True)
    if not with_block:
        fs[0].result()  # ^C here ends the program
    try:
        with farm:
            for f in futures.as_completed(fs):
                pass
    except KeyboardInterrupt:
        print("KeyboardInterrupt caught")
    print(sum(f.cancelled() for f in fs), "cancelled")
    print("closed" if farm.closed else "open")
    os.environ["JOURNAL_KELP"] = ""  # members that answer at once
    with plasma.Farm("kelp", workers=2) as again:
        print("again", again.submit(np.ones(20)).result().tolist())
    """)


class Interrupt(StreamCase):
    def test_ctrl_c_with_futures_in_flight(self):
        # (how the program holds the farm, its lines, its exit status)
        cases = [
            ("with", ["every member holds a job", "KeyboardInterrupt caught", "12 cancelled",
                      "closed", "again [1.0, 210.0]"], 0),
            ("bare", ["every member holds a job"], -signal.SIGINT),
        ]
        for how, expected, status in cases:
            with self.subTest(how=how):
                if os.path.exists(self.log):
                    os.remove(self.log)
                open(self.log, "w").close()
                worker_settings(log=self.log, delay=60000)
                child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, self.log, how],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True)
                try:
                    first = child.stdout.readline()
                    self.assertEqual(first, "every member holds a job\n")
                    members = [t for t in daemon.tasks() if t.split(" ", 1)[1] == "kelp"]
                    self.assertEqual(len(members), 4, daemon.tasks())
                    child.send_signal(signal.SIGINT)
                    out, err = child.communicate(timeout=120)
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.communicate()
                self.assertEqual(child.returncode, status, err)
                self.assertEqual([first.strip()] + out.splitlines(), expected, err)
                daemon.wait_no_tasks()


if __name__ == "__main__":
    unittest.main(verbosity=2)
