"""plasma_search as its users run it: the installed-style command under
Debian's python3, on a private daemon whose kelp is the contract-only worker
(tests/workers/journal_kelp.c, through tests/python/plasma_test_support.py),
with a fixed seed.

- Its files and lines are those of the same search answered serially by the
  worker's known rule (the serial stand-in of the module, tests/python/serial):
  evaluations.tsv and best.tsv byte for byte, the same lines printed.
- Every evaluation's reals are the tables' vector of its rows, its answer the
  worker's answer to them; each generation went out as one batch of the
  candidates that changed; best.tsv holds the first of the highest fitness;
  search.png is a picture.
- Run again on its journal, it sends no job and writes the same files.
- Bad tables: status 1, a message, nothing left running.

    /usr/bin/python3 search_test.py"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from plasma_test_support import SOURCE, Daemon, kelp_answer, lines, worker_settings

import plasma

PYTHON_TESTS = os.path.join(SOURCE, "tests", "python")
COMMAND = os.environ["PLASMA_SEARCH"]
ARGS = ["--generations", "6", "--population", "30", "--seed", "5", "--workers", "7"]
daemon = Daemon()


def setUpModule():
    daemon.start()


def tearDownModule():
    daemon.stop()


def read(path):
    with open(path) as f:
        return f.read()


class Search(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="plasma-search-")
        for table in ["seq_d.in", "seq_t.in"]:
            shutil.copy(os.path.join(SOURCE, "examples", table), self.folder)
        self.log = os.path.join(self.folder, "jobs.log")

    def tearDown(self):
        daemon.wait_no_tasks()
        shutil.rmtree(self.folder, ignore_errors=True)

    def search(self, out, *extra, serial=False):
        worker_settings(log=self.log)
        env = dict(os.environ)
        if serial:
            env["PLASMA_REAL_PYTHON"] = env["PYTHONPATH"].split(":")[0]
            env["PYTHONPATH"] = os.pathsep.join([os.path.join(PYTHON_TESTS, "serial"),
                                                 PYTHON_TESTS])
        return subprocess.run([sys.executable, COMMAND, *ARGS, "--out", out, *extra],
                              cwd=self.folder, env=env, capture_output=True, text=True,
                              timeout=600)

    def test_a_search_is_the_serial_search_and_its_files_hold_what_was_sent(self):
        farm = self.search("farm")
        self.assertEqual(farm.returncode, 0, farm.stderr)
        self.assertEqual(farm.stderr, "")
        daemon.wait_no_tasks()
        sent = lines(self.log)
        serial = self.search("serial", serial=True)
        self.assertEqual(serial.returncode, 0, serial.stderr)
        # The paths printed last differ by the folder's name only.
        self.assertEqual(farm.stdout.replace("farm/", "serial/"), serial.stdout)
        for name in ["evaluations.tsv", "best.tsv"]:
            self.assertEqual(read(os.path.join(self.folder, "farm", name)),
                             read(os.path.join(self.folder, "serial", name)), name)

        printed = farm.stdout.splitlines()
        self.assertEqual([p.split()[1] for p in printed[:6]], ["0", "1", "2", "3", "4", "5"])
        self.assertTrue(printed[6].startswith("best of the search: temperature row "))

        rows = read(os.path.join(self.folder, "farm", "evaluations.tsv")).splitlines()
        head = rows[0].split("\t")
        self.assertEqual(head[:6], ["generation", "job", "temperature_row", "density_row",
                                    "fitness", "figure"])
        self.assertEqual(head[6:], [f"x{k}" for k in range(1, 21)])
        tables = plasma.Tables(os.path.join(self.folder, "seq_d.in"),
                               os.path.join(self.folder, "seq_t.in"))
        jobs = {}
        best = None
        for row in rows[1:]:
            c = row.split("\t")
            gen, job, t, d = (int(v) for v in c[:4])
            jobs.setdefault(gen, []).append(job)
            x = [float(v) for v in c[6:]]
            self.assertEqual(x, list(tables.vector(t, d)), row)
            self.assertEqual([float(c[4]), float(c[5])], kelp_answer(x), row)
            if best is None or float(c[4]) > float(best.split("\t")[4]):
                best = row
        # Generation 0 evaluates the whole population, later ones only the
        # candidates that changed, each generation one batch numbered 1..n.
        self.assertEqual(sorted(jobs), list(range(6)))
        self.assertEqual(len(jobs[0]), 30)
        for gen, numbers in jobs.items():
            self.assertEqual(numbers, list(range(1, len(numbers) + 1)), gen)
        # Each evaluation went to a worker once: the workers' log holds as
        # many jobs (every batch here has at least as many vectors as members).
        self.assertEqual(len(sent), len(rows) - 1)
        self.assertEqual(read(os.path.join(self.folder, "farm", "best.tsv")),
                         rows[0] + "\n" + best + "\n")
        with open(os.path.join(self.folder, "farm", "search.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_run_again_on_its_journal_it_sends_nothing(self):
        journal = os.path.join(self.folder, "search.journal")
        first = self.search("first", "--journal", journal)
        self.assertEqual(first.returncode, 0, first.stderr)
        daemon.wait_no_tasks()
        self.assertGreater(len(lines(self.log)), 0)
        os.remove(self.log)
        again = self.search("again", "--journal", journal)
        self.assertEqual(again.returncode, 0, again.stderr)
        daemon.wait_no_tasks()
        self.assertEqual(lines(self.log), [])
        for name in ["evaluations.tsv", "best.tsv"]:
            self.assertEqual(read(os.path.join(self.folder, "first", name)),
                             read(os.path.join(self.folder, "again", name)), name)

    def test_bad_tables_end_it_with_a_message(self):
        with open(os.path.join(self.folder, "seq_t.in"), "w") as f:
            f.write("3\n1.0 2.0\n")
        run = self.search("bad")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, "plasma_search: temperature table seq_t.in: the file ends "
                                     "before the 3 values of its value list\n")
        self.assertEqual(lines(self.log), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
