"""plasma_search --async as its users run it: the command under Debian's
python3, on a private daemon whose kelp is the contract-only worker
(tests/workers/journal_kelp.c).

- On one worker the answers come in the order they were submitted, so the
  search is the same search answered serially (tests/python/serial): the
  same lines printed, evaluations.tsv and best.tsv byte for byte.
- On several workers: every evaluation's reals are the tables' vector of
  its rows and its answer the worker's; rounds of `population` answers
  numbered 1..population; each evaluation sent once; best.tsv the first of
  the highest fitness; search.png a picture.
- The README's few lines of the same search on submit and wait, as
  written, on 48 workers.

    /usr/bin/python3 async_search_test.py"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from plasma_test_support import SOURCE, Daemon, kelp_answer, lines, worker_settings

import plasma

PYTHON_TESTS = os.path.join(SOURCE, "tests", "python")
COMMAND = os.environ["PLASMA_SEARCH"]
daemon = Daemon()


def setUpModule():
    daemon.start()


def tearDownModule():
    daemon.stop()


def read(path):
    with open(path) as f:
        return f.read()


class AsyncSearch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="plasma-async-")
        for table in ["seq_d.in", "seq_t.in"]:
            shutil.copy(os.path.join(SOURCE, "examples", table), self.folder)
        self.log = os.path.join(self.folder, "jobs.log")

    def tearDown(self):
        daemon.wait_no_tasks()
        shutil.rmtree(self.folder, ignore_errors=True)

    def search(self, out, *args, serial=False):
        worker_settings(log=self.log, step=5)
        env = dict(os.environ)
        if serial:
            env["PLASMA_REAL_PYTHON"] = env["PYTHONPATH"].split(":")[0]
            env["PYTHONPATH"] = os.pathsep.join([os.path.join(PYTHON_TESTS, "serial"),
                                                 PYTHON_TESTS])
        run = subprocess.run([sys.executable, COMMAND, "--async", "--seed", "5", *args,
                              "--out", out], cwd=self.folder, env=env, capture_output=True,
                             text=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        return run.stdout

    def test_on_one_worker_it_is_the_serial_search(self):
        args = ["--workers", "1", "--generations", "4", "--population", "12"]
        farm = self.search("farm", *args)
        serial = self.search("serial", *args, serial=True)
        self.assertEqual(farm.replace("farm/", "serial/"), serial)
        for name in ["evaluations.tsv", "best.tsv"]:
            self.assertEqual(read(os.path.join(self.folder, "farm", name)),
                             read(os.path.join(self.folder, "serial", name)), name)

    def test_on_several_workers_its_files_hold_what_was_sent(self):
        printed = self.search("out", "--workers", "7", "--generations", "5",
                              "--population", "20").splitlines()
        self.assertEqual([p.split()[1] for p in printed[:5]], ["0", "1", "2", "3", "4"])
        self.assertTrue(printed[5].startswith("best of the search: temperature row "))
        rows = read(os.path.join(self.folder, "out", "evaluations.tsv")).splitlines()
        self.assertEqual(rows[0].split("\t")[:6], ["generation", "job", "temperature_row",
                                                    "density_row", "fitness", "figure"])
        tables = plasma.Tables(os.path.join(self.folder, "seq_d.in"),
                               os.path.join(self.folder, "seq_t.in"))
        best, numbers = None, []
        for row in rows[1:]:
            c = row.split("\t")
            numbers.append((int(c[0]), int(c[1])))
            x = [float(v) for v in c[6:]]
            self.assertEqual(x, list(tables.vector(int(c[2]), int(c[3]))), row)
            self.assertEqual([float(c[4]), float(c[5])], kelp_answer(x), row)
            if best is None or float(c[4]) > float(best.split("\t")[4]):
                best = row
        self.assertEqual(numbers, [(g, j) for g in range(5) for j in range(1, 21)])
        self.assertEqual(len(lines(self.log)), 100)
        self.assertEqual(read(os.path.join(self.folder, "out", "best.tsv")),
                         rows[0] + "\n" + best + "\n")
        with open(os.path.join(self.folder, "out", "search.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_the_readme_lines(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            section = f.read().split("\n## A whole search: plasma_search\n", 1)[1]
        block = re.search(r"\n\n((?:    .*\n|\n)*?    import plasma\n(?:    .*\n|\n)*)", section)
        code = "\n".join(line[4:] for line in block.group(1).splitlines())
        self.assertIn("FIRST_COMPLETED", code)
        with open(os.path.join(self.folder, "example.py"), "w") as f:
            f.write(code)
        worker_settings(log=self.log, step=2)
        run = subprocess.run([sys.executable, "example.py"], cwd=self.folder,
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stdout, r"^best: temperature row \d+, density row \d+, fitness \S+\n$")
        self.assertEqual(len(lines(self.log)), 480)


if __name__ == "__main__":
    unittest.main(verbosity=2)
