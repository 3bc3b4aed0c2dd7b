"""plasma_search reads PLASMA_* with the C++ programs' reader: what
timing_driver refuses, plasma_search refuses with the same line (exit
status 1, nothing written, nothing spawned); what it takes, plasma_search
takes. Daemon-free: a refusal comes before any farm, and PVM_TMP points at
an empty folder."""
import os
import shutil
import subprocess
import tempfile
import unittest

from plasma_test_support import SOURCE

BIN = os.environ.get("PLASMA_TEST_BIN", "")


class Settings(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plasma-settings-")
        for table in ["seq_d.in", "seq_t.in"]:
            shutil.copy(os.path.join(SOURCE, "examples", table), self.dir)
        self.pvm = os.path.join(self.dir, "pvm")
        os.mkdir(self.pvm)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("PLASMA_")}
        self.env.update(PVM_TMP=self.pvm, PLASMA_TEST_BIN=BIN)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_program(self, argv, **variables):
        return subprocess.run(argv, cwd=self.dir, env=dict(self.env, **variables),
                              capture_output=True, text=True, timeout=120)

    def test_what_timing_driver_refuses_plasma_search_refuses_with_its_line(self):
        cases = [
            {"PLASMA_JOB_TIMEOUT": " 600"},
            {"PLASMA_JOB_TIMEOUT": "600 "},
            {"PLASMA_JOB_TIMEOUT": "1e999"},
            {"PLASMA_PROGRESS": "Lines"},
            {"PLASMA_REPLACE_LOST": "yes"},
        ]
        for variables in cases:
            with self.subTest(**variables):
                driver = self.run_program([os.path.join(BIN, "timing_driver")], **variables)
                self.assertEqual(driver.returncode, 1, driver.stderr)
                refusal = driver.stderr.strip().splitlines()[-1]
                search = self.run_program([os.path.join(BIN, "plasma_search"), "--out", "out"],
                                          **variables)
                self.assertEqual(search.returncode, 1, search.stderr)
                self.assertEqual(search.stderr.strip(), refusal)
                self.assertEqual(search.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out")))
                self.assertEqual(os.listdir(self.pvm), [], "PVM was started")

    def test_what_it_takes_goes_on_to_the_search(self):
        # Bad tables end the search before the farm: the settings were taken.
        for variables in [{"PLASMA_JOB_TIMEOUT": "600"}, {"PLASMA_JOB_TIMEOUT": "0.5"},
                          {"PLASMA_PROGRESS": "lines"}, {"PLASMA_JOURNAL": " a journal "},
                          {"PLASMA_JOB_TIMEOUT": ""}]:
            with self.subTest(**variables):
                search = self.run_program([os.path.join(BIN, "plasma_search"), "--tables",
                                           "nope", "seq_t.in"], **variables)
                self.assertEqual(search.returncode, 1)
                self.assertRegex(search.stderr, r"^plasma_search: .*nope")


if __name__ == "__main__":
    unittest.main(verbosity=2)
