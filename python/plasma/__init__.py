"""plasma: a farm of PVM workers driven from Python, one batch at a time.

    import numpy as np
    import plasma

    with plasma.Farm("kelp", workers=48) as farm:
        answers = farm.evaluate(X)   # X: (n, k) float64 -> answers: (n, r) float64

Row i of the answers is the workers' answer to row i of X, whatever member
computed it. The farm spawns its workers on the running PVM daemon's hosts
(from their ep= folders), hands them the task-id list, and runs each batch
through the master's job queue: worker deaths, jobs sent again, the journal,
the job time limit and the progress display all apply, and a batch may hold
any number of vectors. Closing the farm (or leaving the with block) sends
the workers their stop notices; the workers end on their own.

Search libraries evaluate a population through a map; each of these sends a
whole population to the farm as one batch:

  farm.map(func, items, vector=None)   DEAP's toolbox.map, SciPy's workers=
  farm.vectorized(func, vector=None)   SciPy's func with vectorized=True

where func turns one answer (r reals) into what the library wants (DEAP: a
fitness tuple; SciPy: a number) and vector (optional) turns one item (an
individual) into its k reals.

The sequence tables, read as subfort reads seq_d.in and seq_t.in:

  tables = plasma.Tables(dens_path, temp_path)
  tables.ntemp, tables.ndens           the numbers of temperature and density rows
  tables.vector(t, d)                  the 20 reals of temperature row t and density
                                       row d (from 1), as subfort builds them

so that a search over table rows sends what a Fortran driver would:
farm.map(func, individuals, vector=lambda rows: tables.vector(*rows)).
A bad file or row raises plasma.TablesError (a ValueError).

A farm belongs to the process that made it: in a child forked from it,
evaluate raises FarmError and close (or the child's exit) leaves the
parent's workers alone.

The keyword arguments of Farm are the master's settings; the module reads no
PLASMA_* variable. Failures raise plasma.FarmError (a RuntimeError); a batch
interrupted by ^C raises KeyboardInterrupt after the farm's workers have
been ended, and the farm is then closed.
"""
import os

import numpy as np

from ._plasma import FarmError, TablesError, _Farm, _Tables

__all__ = ["Farm", "FarmError", "Tables", "TablesError"]


class Farm(_Farm):
    """Farm(program, workers=48, journal=None, progress="off", job_timeout=None)

    program      the worker executable, spawned by name on the daemon's hosts
    workers      how many members to spawn (1 up to the largest group)
    journal      path of the evaluation journal (PLASMA_JOURNAL); None: none
    progress     "auto", "lines" or "off" (PLASMA_PROGRESS), on standard error
    job_timeout  seconds one member may hold one job (PLASMA_JOB_TIMEOUT);
                 None: no limit

    One farm may be open at a time in a process. Raises FarmError when PVM
    is not running, the program cannot be spawned, the journal is refused or
    another farm is open; nothing is left running then."""

    def __init__(self, program, workers=48, journal=None, progress="off", job_timeout=None):
        if journal is not None:
            journal = os.fspath(journal)
        super().__init__(program, workers, journal, progress, job_timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else f"{self.live} live"
        return f"<plasma.Farm {self.program!r} workers={self.workers} {state}>"

    def map(self, func, items, vector=None):
        """[func(answer) for each item], the items evaluated as one batch.

        Each item becomes a vector of k reals (vector(item), or the item
        itself as float64 when vector is None); func gets the workers'
        answer to it, a float64 array of r reals. Usable as DEAP's
        toolbox.map (toolbox.register("map", farm.map, vector=...)) and as
        SciPy's workers= (differential_evolution's func then gets the
        answer, not x)."""
        items = list(items)
        if not items:
            return []
        rows = [item if vector is None else vector(item) for item in items]
        try:
            X = np.array(rows, dtype=np.float64)
        except ValueError as error:
            raise ValueError(f"plasma.Farm.map: the items do not give vectors of one length of "
                             f"reals ({error})") from None
        if X.ndim != 2:
            raise ValueError(f"plasma.Farm.map: each item must give a vector of reals; they give "
                             f"an array of shape {X.shape}")
        return [func(answer) for answer in self.evaluate(X)]

    def vectorized(self, func, vector=None):
        """A function for SciPy's differential_evolution(vectorized=True).

        It takes SciPy's x of shape (k, S), evaluates its S columns (each
        turned into a vector by vector(column) when vector is given) as one
        batch and returns [func(answer) for each] as an (S,) array; given
        one x of shape (k,) (the polishing step) it returns func of its
        answer."""
        def evaluate_columns(x):
            x = np.asarray(x, dtype=np.float64)
            if x.ndim == 1:
                return self.map(func, [x], vector)[0]
            return np.array(self.map(func, x.T, vector), dtype=np.float64)
        return evaluate_columns


class Tables(_Tables):
    """Tables(dens_path, temp_path): the sequence tables, read as subfort
    reads seq_d.in and seq_t.in (the density table first). ntemp and ndens
    are their numbers of rows; vector(t, d) is the float64 array of the 20
    reals of temperature row t and density row d (rows from 1): zone z's
    temperature at [2z-2], its density at [2z-1]. A file that cannot be read
    or is no sequence table, and a row out of range, raise TablesError."""

    def __init__(self, dens_path, temp_path):
        super().__init__(os.fspath(dens_path), os.fspath(temp_path))

    def __repr__(self):
        return (f"<plasma.Tables {self.dens_path!r} {self.temp_path!r}: {self.ntemp} temperature "
                f"rows, {self.ndens} density rows>")
