"""A serial stand-in for the module plasma, for the README's examples: the
same calls, every vector answered here, one after the other, by the known
rule of the contract-only worker kelp (plasma_test_support.kelp_answer).
Tables and the PLASMA_* reader are the real module's: they read files and
the environment and send nothing.

The README test runs each example once with the real module and once with
this one first on PYTHONPATH; both must print the same. submit() gives a
future that is done already; plasma.steady is the real module's."""
import importlib
import importlib.util
import os
import sys
from concurrent import futures

import numpy as np

from plasma_test_support import kelp_answer


def _real_module():
    """The real package, loaded under another name."""
    folder = os.path.join(os.environ["PLASMA_REAL_PYTHON"], "plasma")
    spec = importlib.util.spec_from_file_location(
        "plasma_real", os.path.join(folder, "__init__.py"), submodule_search_locations=[folder])
    module = importlib.util.module_from_spec(spec)
    sys.modules["plasma_real"] = module
    spec.loader.exec_module(module)
    return module


_real = _real_module()
FarmError = _real.FarmError
Tables = _real.Tables
TablesError = _real.TablesError
_settings_from_environment = _real._settings_from_environment
# The package's pure-Python modules (plasma.search, plasma.picture) come
# from the real package, and see this stand-in as plasma.
__path__.append(os.path.dirname(_real.__file__))
steady = importlib.import_module("plasma_real.steady")


def _answer(item, vector):
    reals = np.asarray(item if vector is None else vector(item), dtype=np.float64)
    return np.array(kelp_answer(reals))


class Farm:
    def __init__(self, program, workers=48, journal=None, progress="off", job_timeout=None,
                 backups=False):
        self.program = program
        self.workers = workers

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def close(self):
        pass

    def shutdown(self, wait=True, *, cancel_futures=False):
        pass

    def submit(self, x):
        future = futures.Future()
        future.set_result(_answer(x, None))
        return future

    def evaluate(self, X):
        return np.array([kelp_answer(x) for x in X])

    def map(self, func, items, vector=None):
        return [func(_answer(item, vector)) for item in items]

    def vectorized(self, func, vector=None):
        def evaluate_columns(x):
            x = np.asarray(x, dtype=np.float64)
            if x.ndim == 1:
                return func(_answer(x, vector))
            return np.array([func(_answer(column, vector)) for column in x.T])
        return evaluate_columns
