"""The README's examples under "Searching from Python", run as written: each
code block that imports plasma, in a folder holding the example tables,
against a private daemon whose kelp is the contract-only worker. What it
prints must be what the same example prints with a serial stand-in for the
module (serial/plasma: every vector answered in this process by the
worker's known rule), and no task may be left running.

    /usr/bin/python3 readme_examples_test.py"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from plasma_test_support import SOURCE, Daemon

HERE = os.path.dirname(os.path.abspath(__file__))
daemon = Daemon()


def setUpModule():
    daemon.start()


def tearDownModule():
    daemon.stop()


def examples():
    """The README section's indented code blocks that import plasma."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    section = text.split("\n## Searching from Python\n", 1)[1].split("\n## ", 1)[0]
    blocks, block = [], []
    for line in section.splitlines() + ["end"]:
        if line.startswith("    ") or (block and not line.strip()):
            block.append(line[4:])
        elif block:
            blocks.append("\n".join(block).strip() + "\n")
            block = []
    return [b for b in blocks if re.search(r"^import plasma$", b, re.M)]


class ReadmeExamples(unittest.TestCase):
    def run_example(self, code, serial):
        folder = tempfile.mkdtemp(prefix="plasma-readme-")
        for table in ["seq_d.in", "seq_t.in"]:
            shutil.copy(os.path.join(SOURCE, "examples", table), folder)
        with open(os.path.join(folder, "example.py"), "w") as f:
            f.write(code)
        real = os.environ["PYTHONPATH"].split(":")[0]
        env = dict(os.environ, PLASMA_REAL_PYTHON=real, JOURNAL_KELP="")
        if serial:
            env["PYTHONPATH"] = os.pathsep.join([os.path.join(HERE, "serial"), HERE])
        run = subprocess.run([sys.executable, "example.py"], cwd=folder, env=env,
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        shutil.rmtree(folder, ignore_errors=True)
        return run.stdout

    def test_examples_print_what_a_serial_search_prints(self):
        found = examples()
        self.assertEqual(len(found), 2, "the DEAP and the SciPy example")
        for code in found:
            with self.subTest(example=code.splitlines()[2]):
                printed = self.run_example(code, serial=False)
                daemon.wait_no_tasks()
                self.assertEqual(printed, self.run_example(code, serial=True))
                self.assertRegex(printed, r"fitness [-+.e\d]+")
                print(printed, end="")


if __name__ == "__main__":
    unittest.main(verbosity=2)
