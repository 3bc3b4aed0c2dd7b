"""The package as a Python user installs it: a clean copy of the tracked
files (what a fresh clone holds), `python3 -m venv --system-site-packages`
and `pip install --no-build-isolation` (no package index here: the build
requirements are Debian's), then used from outside the tree: import
plasma, its version (the CMake project's), its stubs and py.typed, and the
three console scripts."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from plasma_test_support import SOURCE, Daemon, kelp_answer

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def tracked_files(source):
    """The checkout's tracked files, as they stand in the working tree."""
    run = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True,
                         check=True)
    return [f for f in run.stdout.decode().split("\0") if f]


def project_version(source):
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        return re.search(r"^project\(\S+ VERSION (\S+)", f.read(), re.MULTILINE).group(1)


class VenvInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="plasma-venv-")
        src = os.path.join(cls.dir, "src")
        for name in tracked_files(SOURCE):
            if os.path.isfile(os.path.join(SOURCE, name)):
                os.makedirs(os.path.join(src, os.path.dirname(name)), exist_ok=True)
                shutil.copy2(os.path.join(SOURCE, name), os.path.join(src, name))
        cls.venv = os.path.join(cls.dir, "v")
        # The sanitizer build's preload is for its own module, not for pip's build.
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH")}
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        if env.get("CCACHE_DIR"):
            env["CCACHE_BASEDIR"] = cls.dir
        cls.env = env
        subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", cls.venv], check=True,
                       env=env)
        cls.install = subprocess.run(
            [os.path.join(cls.venv, "bin", "pip"), "install", "--no-build-isolation",
             "--no-index", "."], cwd=src, env=env, capture_output=True, text=True)
        cls.outside = os.path.join(cls.dir, "elsewhere")
        os.mkdir(cls.outside)
        # What the build left in the copy is gone, as after a user's rm of
        # the clone: the installed package stands alone.
        shutil.rmtree(src)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_in_venv(self, program, *args):
        return subprocess.run([os.path.join(self.venv, "bin", program), *args], cwd=self.outside,
                              env=self.env, capture_output=True, text=True, timeout=120)

    def test_installs_and_imports_from_outside_the_tree(self):
        self.assertEqual(self.install.returncode, 0,
                         self.install.stdout[-5000:] + self.install.stderr[-5000:])
        run = self.run_in_venv("python", "-c",
                               "import os, plasma, plasma.search, plasma.picture, plasma.journal\n"
                               "print(plasma.__version__)\n"
                               "print(os.path.dirname(plasma.__file__))\n")
        self.assertEqual(run.returncode, 0, run.stderr)
        version, folder = run.stdout.splitlines()
        self.assertEqual(version, project_version(SOURCE))
        self.assertTrue(folder.startswith(self.venv + os.sep), folder)
        for name in ["py.typed", "_plasma.pyi", "plasma_journal", "plasma_master_watch"]:
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)

    def test_console_scripts(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr[-5000:])
        # (script, arguments, exit status, words of its output)
        cases = [
            ("plasma-search", ["--help"], 0, "--generations"),
            ("plasma-picture", ["--help"], 0, "JOURNAL"),
            ("plasma-picture", [], 2, "usage"),
            ("plasma-journal", [], 2, "usage: plasma_journal"),
            ("plasma-journal", ["nope"], 1, "nope"),
        ]
        for script, args, status, words in cases:
            with self.subTest(script=script, args=args):
                run = self.run_in_venv(script, *args)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(words, run.stdout + run.stderr)

    def test_a_farm_of_the_installed_package(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr[-5000:])
        daemon = Daemon().start()
        try:
            self.env.update(PVM_TMP=os.environ["PVM_TMP"], PVM_ROOT=os.environ["PVM_ROOT"])
            if "PVM_ALLOW_ROOT" in os.environ:
                self.env["PVM_ALLOW_ROOT"] = os.environ["PVM_ALLOW_ROOT"]
            # The farm starts its watcher (end_with_master) from the package.
            run = self.run_in_venv("python", "-c",
                                   "import numpy as np, plasma\n"
                                   "with plasma.Farm('kelp', workers=2) as farm:\n"
                                   "    print(farm.evaluate(np.arange(60.0).reshape(3, 20)).tolist())\n")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, f"{[kelp_answer(x) for x in np.arange(60.0).reshape(3, 20)]}\n")
            daemon.wait_no_tasks()
        finally:
            daemon.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
