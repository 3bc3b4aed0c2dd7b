"""plasma.Farm's Executor (plasma/__init__.py: futures, the dispatcher,
cancel, shutdown, failures, the kill) over a fake of the compiled half's
stream, without PVM: what the master object's stream promises (farm.h:
submit, next, wake, cancel), kept by a few lines of Python.

The fake farm has `workers` members; a vector starts when a member is free,
in the order submitted, and takes x[0] seconds when x[0] > 0. It answers
x's known rule (plasma_test_support.kelp_answer); a vector whose x[0] is -1
fails alone (it "ended three members"), one whose x[0] is -2 fails the whole
farm when it starts.

    /usr/bin/python3 executor_fake_test.py"""
import importlib.util
import os
import sys
import threading
import time
import types
import unittest
from concurrent import futures

import numpy as np

from plasma_test_support import kelp_answer, wait_for


class FarmError(RuntimeError):
    pass


class FakeFarm:
    """The stream of communicate::farm, as the module's _Farm offers it."""

    def __init__(self, program, workers=48, journal=None, progress="off", job_timeout=None,
                 pvm="auto", k=None, r=None, backups=False):
        self.program, self.workers = program, workers
        self._cv = threading.Condition()
        self._queued, self._running, self._done = [], {}, []   # ticket, x / ticket -> (x, end)
        self._tickets = 0
        self._woken = self._killed = self._stopped = False
        self.held = False   # while true, no vector starts: a test's submits all go in first
        self.sent = []

    @property
    def closed(self):
        return self._stopped

    @property
    def live(self):
        return 0 if self._stopped else self.workers

    def close(self):
        self._stopped = True

    def evaluate(self, X):
        if self._stopped:
            raise FarmError("closed")
        return np.array([kelp_answer(x) for x in X])

    def _submit(self, X):
        with self._cv:
            if self._stopped:
                raise FarmError("stopped")
            tickets = []
            for x in X:
                self._tickets += 1
                self._queued.append((self._tickets, x))
                tickets.append(self._tickets)
            return tickets

    def _wake(self):
        with self._cv:
            self._woken = True
            self._cv.notify_all()

    def _interrupt(self):
        with self._cv:
            self._killed = True
            self._cv.notify_all()

    def _cancel(self, ticket):
        with self._cv:
            for i, (t, _) in enumerate(self._queued):
                if t == ticket:
                    del self._queued[i]
                    return True
            return False

    def _next(self, wait):
        end = time.monotonic() + wait
        with self._cv:
            while True:
                if self._killed:
                    self._stopped = True
                    raise FarmError("the batch was interrupted; every worker was killed")
                now = time.monotonic()
                if self.held and not self._woken and now < end:
                    self._cv.wait(end - now)
                    continue
                while self._queued and len(self._running) < self.workers and not self.held:
                    ticket, x = self._queued.pop(0)
                    self.sent.append(ticket)
                    if x[0] == -2:
                        self._stopped = True
                        raise FarmError("every worker of kelp was lost; the farm is stopped")
                    self._running[ticket] = (x, now + max(x[0], 0.0))
                finished = sorted((e, t) for t, (x, e) in self._running.items() if e <= now)
                if finished:
                    ticket = finished[0][1]
                    x, _ = self._running.pop(ticket)
                    if x[0] == -1:
                        return ticket, None, "vector ended three members"
                    return ticket, np.array(kelp_answer(x)), ""
                if self._woken or now >= end or not self._running:
                    self._woken = False
                    return None
                soonest = min(e for _, e in self._running.values())
                self._cv.wait(min(end, soonest) - now)


def load_plasma():
    """The real plasma/__init__.py over the fake compiled half."""
    fake = types.ModuleType("plasma._plasma")
    fake.FarmError, fake.TablesError = FarmError, ValueError
    fake._Farm, fake._Tables = FakeFarm, object
    fake.__version__ = "0"
    fake._settings_from_environment = lambda: None
    sys.modules["plasma._plasma"] = fake
    folder = os.path.join(os.environ["PLASMA_TEST_SOURCE"], "python", "plasma")
    spec = importlib.util.spec_from_file_location("plasma", os.path.join(folder, "__init__.py"),
                                                  submodule_search_locations=[folder])
    module = importlib.util.module_from_spec(spec)
    sys.modules["plasma"] = module
    spec.loader.exec_module(module)
    return module


plasma = load_plasma()


def x(seconds, *rest):
    return [float(seconds), 1.0, *rest]


class Executor(unittest.TestCase):
    def test_answers_in_the_order_they_come(self):
        with plasma.Farm("kelp", workers=4) as farm:
            X = [x(0.3), x(0.1), x(0.2), x(0.0)]
            fs = [farm.submit(v) for v in X]
            order = [fs.index(f) for f in futures.as_completed(fs)]
            self.assertEqual(order, [3, 1, 2, 0])
            for f, v in zip(fs, X):
                np.testing.assert_array_equal(f.result(), kelp_answer(v))
            # A batch once nothing is in flight.
            np.testing.assert_array_equal(farm.map(lambda a: a, X), [kelp_answer(v) for v in X])
        self.assertTrue(farm.closed)

    def test_failures_set_the_exception_on_the_futures_they_affect(self):
        # (case, vectors, what each future gives: "answer", "failed" or
        # "cancelled", and whether the farm goes on)
        cases = [
            ("a vector fails alone", [x(0.05), x(-1), x(0.1)], ["answer", "failed", "answer"],
             True),
            ("the farm fails", [x(30), x(-2), x(30), x(30)], ["failed"] * 4, False),
        ]
        for name, X, expected, goes_on in cases:
            with self.subTest(case=name):
                farm = plasma.Farm("kelp", workers=2)
                # Every vector is submitted before the first starts: a farm
                # failed by a vector refuses the submits that come after.
                farm.held = True
                fs = [farm.submit(v) for v in X]
                with farm._cv:
                    farm.held = False
                    farm._cv.notify_all()
                futures.wait(fs, timeout=60)
                got = []
                for f in fs:
                    if f.cancelled():
                        got.append("cancelled")
                    elif f.exception() is not None:
                        self.assertIsInstance(f.exception(), plasma.FarmError)
                        got.append("failed")
                    else:
                        got.append("answer")
                self.assertEqual(got, expected)
                if goes_on:
                    self.assertEqual(farm.submit(x(0)).result().tolist(), kelp_answer(x(0)))
                else:
                    wait_for(lambda: farm.closed, "the failed farm closes")
                    with self.assertRaisesRegex(plasma.FarmError, "every worker"):
                        farm.submit(x(0))
                farm.shutdown()

    def test_cancel_shutdown_and_the_kill(self):
        farm = plasma.Farm("kelp", workers=1)
        fs = [farm.submit(x(0.2)) for _ in range(4)]
        wait_for(lambda: farm.sent, "the first vector is held")
        self.assertFalse(fs[0].cancel())
        self.assertTrue(fs[3].cancel())
        with self.assertRaisesRegex(plasma.FarmError, "in flight"):
            farm.evaluate(np.zeros((1, 2)))
        farm.shutdown(wait=False, cancel_futures=True)
        with self.assertRaisesRegex(plasma.FarmError, "shut down"):
            farm.submit(x(0))
        self.assertEqual(len(list(futures.as_completed(fs, timeout=60))), 4)
        self.assertEqual([f.cancelled() for f in fs], [False, True, True, True])
        wait_for(lambda: farm.closed, "the farm closes after its last answer")

        # KeyboardInterrupt leaving the block: every future not done is
        # cancelled at once, the members killed.
        with self.assertRaises(KeyboardInterrupt):
            with plasma.Farm("kelp", workers=2) as farm:
                fs = [farm.submit(x(60)) for _ in range(5)]
                raise KeyboardInterrupt
        self.assertTrue(farm.closed and farm._killed)
        self.assertTrue(all(f.cancelled() for f in fs))

    def test_submit_from_several_threads(self):
        with plasma.Farm("kelp", workers=3) as farm:
            found = {}

            def client(c):
                for i in range(50):
                    v = x(0, c, i)
                    found[farm.submit(v)] = v

            threads = [threading.Thread(target=client, args=(c,)) for c in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        self.assertEqual(len(found), 300)
        for f, v in found.items():
            np.testing.assert_array_equal(f.result(timeout=0), kelp_answer(v))
        self.assertEqual(sorted(farm.sent), list(range(1, 301)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
