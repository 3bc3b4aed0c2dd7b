"""plasma.Farm against a private daemon and the contract-only worker kelp
(plasma_test_support): batches of any size, searches with DEAP and SciPy
equal to the same searches evaluated serially, the errors, the journal, ^C.

    /usr/bin/python3 farm_test.py [TestCase ...]"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest
from functools import partial

import numpy as np
from deap import algorithms, base, creator, tools
from scipy.optimize import differential_evolution

import plasma
from plasma_test_support import SOURCE, Daemon, kelp_answer, lines, wait_for, worker_settings

daemon = Daemon()


def setUpModule():
    daemon.start()


def tearDownModule():
    daemon.stop()


class CountedFarm(plasma.Farm):
    """A farm that counts its batches and their sizes."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.batches = []

    def evaluate(self, X):
        self.batches.append(len(X))
        return super().evaluate(X)


class FarmCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="plasma-test-")
        self.log = os.path.join(self.scratch, "jobs.log")
        worker_settings(log=self.log)

    def tearDown(self):
        daemon.wait_no_tasks()


class Batches(FarmCase):
    def test_any_batch_on_any_number_of_workers(self):
        rng = np.random.default_rng(7)
        # (members, vectors, reals): more members than 48 and more than 100
        # vectors; fewer vectors than members; one member; no vector.
        for workers, n, k in [(60, 250, 20), (48, 5, 20), (1, 7, 3), (3, 0, 4)]:
            with self.subTest(workers=workers, n=n, k=k):
                X = rng.uniform(-1.0, 1.0, (n, k))
                sent_before = len(lines(self.log))
                with plasma.Farm("kelp", workers=workers) as farm:
                    self.assertEqual(farm.workers, workers)
                    answers = farm.evaluate(X)
                    # A second batch on the same members, from a view that
                    # is not C-ordered.
                    again = farm.evaluate(np.asfortranarray(X[::-1]))
                self.assertTrue(farm.closed)
                expected = np.array([kelp_answer(x) for x in X]).reshape(n, 2 if n else 0)
                np.testing.assert_array_equal(answers, expected)
                np.testing.assert_array_equal(again, expected[::-1])
                self.assertEqual(len(lines(self.log)) - sent_before, 2 * n)
                daemon.wait_no_tasks()


# DEAP's classes, made once for the process.
creator.create("FitnessMax", base.Fitness, weights=(1.0,))
creator.create("Individual", list, fitness=creator.FitnessMax)


def deap_search(map_function, evaluate, seed=3, ngen=6, n=60):
    """A DEAP search over 20 reals in [0, 1]: its best individual, best
    fitness and evaluation count."""
    random.seed(seed)
    toolbox = base.Toolbox()
    toolbox.register("real", random.uniform, 0.0, 1.0)
    toolbox.register("individual", tools.initRepeat, creator.Individual, toolbox.real, 20)
    toolbox.register("population", tools.initRepeat, list, toolbox.individual)
    toolbox.register("mate", tools.cxBlend, alpha=0.3)
    toolbox.register("mutate", tools.mutGaussian, mu=0.0, sigma=0.2, indpb=0.2)
    toolbox.register("select", tools.selTournament, tournsize=3)
    toolbox.register("evaluate", evaluate)
    toolbox.register("map", map_function)
    hof = tools.HallOfFame(1)
    _, log = algorithms.eaSimple(toolbox.population(n=n), toolbox, cxpb=0.6, mutpb=0.3,
                                 ngen=ngen, halloffame=hof, verbose=False)
    return list(hof[0]), hof[0].fitness.values, log.select("nevals")


TABLES = plasma.Tables(os.path.join(SOURCE, "examples", "seq_d.in"),
                       os.path.join(SOURCE, "examples", "seq_t.in"))


def deap_table_search(map_function, evaluate, seed=5, ngen=5, n=48):
    """A DEAP search over (temperature row, density row) of the example
    tables: its best rows, best fitness and evaluation counts."""
    random.seed(seed)
    toolbox = base.Toolbox()
    toolbox.register("individual", lambda: creator.Individual(
        [random.randint(1, TABLES.ntemp), random.randint(1, TABLES.ndens)]))
    toolbox.register("population", tools.initRepeat, list, toolbox.individual)
    toolbox.register("mate", tools.cxUniform, indpb=0.5)
    toolbox.register("mutate", tools.mutUniformInt, low=[1, 1], up=[TABLES.ntemp, TABLES.ndens],
                     indpb=0.5)
    toolbox.register("select", tools.selTournament, tournsize=3)
    toolbox.register("evaluate", evaluate)
    toolbox.register("map", map_function)
    hof = tools.HallOfFame(1)
    _, log = algorithms.eaSimple(toolbox.population(n=n), toolbox, cxpb=0.5, mutpb=0.3,
                                 ngen=ngen, halloffame=hof, verbose=False)
    return list(hof[0]), hof[0].fitness.values, log.select("nevals")


BOUNDS = [(-1.0, 1.0)] * 20


class Searches(FarmCase):
    def test_deap_search_over_table_rows_equals_the_serial_search(self):
        def vector(rows):
            return TABLES.vector(*rows)

        serial = deap_table_search(map, lambda rows: (kelp_answer(vector(rows))[0],))
        with CountedFarm("kelp", workers=48) as farm:
            farmed = deap_table_search(partial(farm.map, vector=vector),
                                       lambda answer: (answer[0],))
        self.assertEqual(farmed[0], serial[0])
        self.assertEqual(farmed[1], serial[1])
        self.assertEqual(farmed[2], serial[2])
        # One batch per generation, of the generation's evaluations, each
        # job the table vector of its rows.
        self.assertEqual(farm.batches, serial[2])
        sent = lines(self.log)
        self.assertEqual(len(sent), sum(serial[2]))
        best = " ".join(f"{v:.17g}" for v in vector(serial[0]))
        self.assertIn(best, sent)

    def test_deap_search_over_20_reals_equals_the_serial_search(self):
        serial = deap_search(map, lambda individual: (kelp_answer(individual)[0],))
        with CountedFarm("kelp", workers=48) as farm:
            farmed = deap_search(farm.map, lambda answer: (answer[0],))
        self.assertEqual(farmed, serial)
        self.assertEqual(farm.batches, serial[2])

    def test_differential_evolution_equals_the_serial_search(self):
        def fitness(answer):
            return -answer[0] + 0.01 * answer[1] ** 2

        def serial_func(x):
            return fitness(np.array(kelp_answer(x)))

        def serial_vectorized(x):
            return np.array([serial_func(column) for column in x.T])

        options = dict(seed=11, maxiter=8, popsize=5, tol=0.0, polish=False,
                       updating="deferred")
        for mode in ["workers", "vectorized"]:
            with self.subTest(mode=mode):
                sent_before = len(lines(self.log))
                with CountedFarm("kelp", workers=48) as farm:
                    if mode == "workers":
                        serial = differential_evolution(serial_func, BOUNDS, **options)
                        farmed = differential_evolution(fitness, BOUNDS, workers=farm.map,
                                                        **options)
                    else:
                        serial = differential_evolution(serial_vectorized, BOUNDS,
                                                        vectorized=True, **options)
                        farmed = differential_evolution(farm.vectorized(fitness), BOUNDS,
                                                        vectorized=True, **options)
                np.testing.assert_array_equal(farmed.x, serial.x)
                self.assertEqual(farmed.fun, serial.fun)
                self.assertEqual(farmed.nfev, serial.nfev)
                self.assertEqual(farmed.nit, 8)
                # The first population, then one batch per generation.
                self.assertEqual(farm.batches, [100] * 9)
                self.assertEqual(len(lines(self.log)) - sent_before, 900)


class Journal(FarmCase):
    def test_a_search_run_twice_sends_no_job_the_second_time(self):
        journal = os.path.join(self.scratch, "search.journal")
        results = []
        for run in range(2):
            with self.subTest(run=run):
                sent_before = len(lines(self.log))
                with plasma.Farm("kelp", workers=8, journal=journal) as farm:
                    results.append(deap_search(farm.map, lambda answer: (answer[0],), ngen=3))
                sent = lines(self.log)[sent_before:]
                if run == 0:
                    # Each vector once: a vector met again is answered from
                    # the journal, in the same run too.
                    self.assertGreater(len(sent), 0)
                    self.assertLessEqual(len(sent), sum(results[0][2]))
                    self.assertEqual(len(set(sent)), len(sent))
                else:
                    self.assertEqual(sent, [])
                    self.assertEqual(results[1], results[0])
                daemon.wait_no_tasks()


class Errors(FarmCase):
    def test_errors_raise_and_leave_nothing_running(self):
        no_dir = os.path.join(self.scratch, "no", "such", "folder")
        good = np.zeros((3, 20))

        def with_farm(action):
            def run():
                with plasma.Farm("kelp", workers=4) as farm:
                    action(farm)
            return run

        def closed_farm():
            farm = plasma.Farm("kelp", workers=2)
            farm.close()
            farm.close()  # idempotent
            farm.evaluate(good)

        def second_farm():
            with plasma.Farm("kelp", workers=2):
                plasma.Farm("kelp", workers=2)

        # (case, action, exception, words its message holds)
        cases = [
            ("unknown program", lambda: plasma.Farm("no_such_worker", workers=4),
             plasma.FarmError, ["spawning no_such_worker failed"]),
            ("refused journal", lambda: plasma.Farm("kelp", journal=os.path.join(no_dir, "j")),
             plasma.FarmError, [no_dir]),
            ("no workers", lambda: plasma.Farm("kelp", workers=0), plasma.FarmError,
             ["workers=0", "at least 1 worker"]),
            ("more workers than the daemon serves", lambda: plasma.Farm("kelp", workers=497),
             plasma.FarmError, ["workers=497", "can start only", "at most 496 tasks"]),
            ("negative time limit", lambda: plasma.Farm("kelp", job_timeout=-1.0),
             plasma.FarmError, ["job_timeout", "positive"]),
            ("bad progress", lambda: plasma.Farm("kelp", progress="loud"), ValueError,
             ["progress", "loud"]),
            ("a NUL in the program's name", lambda: plasma.Farm("kelp\0x", workers=2),
             plasma.FarmError, ["kelp\\x00x", "without blanks or NUL bytes"]),
            ("a blank in the program's name", lambda: plasma.Farm("ke lp", workers=2),
             plasma.FarmError, ["\"ke lp\"", "without blanks"]),
            ("second farm", second_farm, plasma.FarmError, ["another farm is open"]),
            ("closed farm", closed_farm, plasma.FarmError, ["closed"]),
            ("a list", with_farm(lambda f: f.evaluate([[0.0] * 20])), TypeError,
             ["numpy", "list"]),
            ("integers", with_farm(lambda f: f.evaluate(np.zeros((3, 20), dtype=np.int64))),
             TypeError, ["float64", "int64"]),
            ("one dimension", with_farm(lambda f: f.evaluate(np.zeros(20))), ValueError,
             ["(n, k)", "(20,)"]),
            ("three dimensions", with_farm(lambda f: f.evaluate(np.zeros((2, 2, 5)))),
             ValueError, ["(2, 2, 5)"]),
            ("no reals", with_farm(lambda f: f.evaluate(np.zeros((3, 0)))), ValueError, ["0"]),
            ("ragged items", with_farm(lambda f: f.map(len, [[1.0, 2.0], [3.0]])), ValueError,
             ["one length"]),
        ]
        for name, action, exception, words in cases:
            with self.subTest(case=name):
                with self.assertRaises(exception) as raised:
                    action()
                for word in words:
                    self.assertIn(word, str(raised.exception))
                daemon.wait_no_tasks()
                self.assertEqual(lines(self.log), [], "a job was sent")
        # The process is well afterwards: a farm opens and answers.
        with plasma.Farm("kelp", workers=2) as farm:
            np.testing.assert_array_equal(farm.evaluate(good), np.zeros((3, 2)))

    def test_no_pvm_running(self):
        empty = os.path.join(self.scratch, "pvm_tmp")
        os.mkdir(empty)
        run = subprocess.run(
            [sys.executable, "-c", "import plasma\n"
             "try:\n    plasma.Farm('kelp', pvm='running')\n"
             "except plasma.FarmError as e:\n    print('FarmError:', e)\n"],
            env=dict(os.environ, PVM_TMP=empty), capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stdout, r"^FarmError: .*PVM")
        # The module says it in words: libpvm's own lines stay off the screen.
        self.assertNotIn("libpvm", run.stderr)
        self.assertEqual(os.listdir(empty), [], "a daemon was started")


PROGRESS = textwrap.dedent("""\
    import sys
    import numpy as np
    import plasma
    with plasma.Farm("kelp", workers=2, progress=sys.argv[1]) as farm:
        farm.evaluate(np.ones((5, 20)))
    print("done")
    """)


class Settings(FarmCase):
    def test_progress_goes_to_standard_error_as_asked(self):
        # (mode, lines expected); auto writes only to a terminal, and the
        # child's standard error is a pipe.
        for mode, expected in [("lines", True), ("off", False), ("auto", False)]:
            with self.subTest(mode=mode):
                run = subprocess.run([sys.executable, "-c", PROGRESS, mode], capture_output=True,
                                     text=True, timeout=120)
                self.assertEqual(run.stdout, "done\n", run.stderr)
                if expected:
                    self.assertRegex(run.stderr, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d progress: ")
                    # The farm's counts over its life, and the best answer.
                    self.assertRegex(run.stderr, r"ended: .*; 5 evaluations done, best \S+ so far\n")
                else:
                    self.assertEqual(run.stderr, "")
                daemon.wait_no_tasks()

    def test_a_job_held_too_long_goes_to_another_member(self):
        # Member 0 answers at once, member 1 holds its job for a minute.
        worker_settings(log=self.log, step=60000)
        X = np.arange(80.0).reshape(4, 20)
        with plasma.Farm("kelp", workers=2, job_timeout=5) as farm:
            answers = farm.evaluate(X)
            # The member killed is spawned again at once, in its slot.
            self.assertEqual(farm.live, 2)
        np.testing.assert_array_equal(answers, [kelp_answer(x) for x in X])
        self.assertEqual(len(lines(self.log)), 5)  # one job twice


INTERRUPTED = textwrap.dedent("""\
    import os
    import numpy as np
    import plasma
    farm = plasma.Farm("kelp", workers=4)
    try:
        farm.evaluate(np.ones((8, 20)))
        print("the batch ended")
    except KeyboardInterrupt:
        print("KeyboardInterrupt caught", flush=True)
    print("closed" if farm.closed else "open")
    farm.close()
    os.environ["JOURNAL_KELP"] = ""  # members that answer at once
    with plasma.Farm("kelp", workers=2) as again:
        print("again", again.evaluate(np.ones((1, 20)))[0].tolist())
    """)


class Interrupt(FarmCase):
    def test_ctrl_c_during_a_batch(self):
        # Slow members: each logs its job, then holds it a minute.
        worker_settings(log=self.log, delay=60000)
        child = subprocess.Popen([sys.executable, "-c", INTERRUPTED], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        try:
            wait_for(lambda: len(lines(self.log)) == 4, "every member has its job")
            # The members hold their jobs: the batch is running (beside them
            # the farm's watcher, plasma_master_watch).
            members = [t for t in daemon.tasks() if t.split(" ", 1)[1] == "kelp"]
            self.assertEqual(len(members), 4, daemon.tasks())
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=120)
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
        self.assertEqual(child.returncode, 0, err)
        self.assertEqual(out.splitlines(), ["KeyboardInterrupt caught", "closed",
                                            "again [1.0, 210.0]"], err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
