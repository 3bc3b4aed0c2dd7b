"""plasma: a farm of PVM workers driven from Python, in batches or as results come.

    import numpy as np
    import plasma

    with plasma.Farm("./my_worker", workers=8) as farm:
        answers = farm.evaluate(X)   # X: (n, k) float64 -> answers: (n, r) float64

Row i of the answers is the workers' answer to row i of X, whatever member
computed it. The farm joins the PVM daemon running for this user (PVM_TMP)
when there is one and spawns its workers on its hosts (from their ep=
folders); when none runs it starts a private one-host daemon for its own
life, which spawns the program from the program's folder (a name without a
slash is looked up on PATH) with the caller's working folder, and halts it
when the farm is closed or the process ends in any way (pvm="auto"; "running"
and "private" choose). It hands the workers the task-id list, and runs each batch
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

The farm is also a concurrent.futures.Executor, for searches that keep
every worker busy (steady-state evolution, Optuna's ask-and-tell):

  future = farm.submit(x)              x: k reals; a concurrent.futures.Future
                                       whose result is the answer (r float64)
  concurrent.futures.wait(fs, return_when=FIRST_COMPLETED), as_completed(fs)
  farm.shutdown(wait=True, cancel_futures=False)

A vector submitted is sent as soon as a member is free, and its future is
done as soon as its answer comes, whatever else is in flight; a dispatcher
thread waits for the answers without holding the GIL. Every guarantee of a
batch holds for each vector (deaths and jobs sent again, the journal, the
time limit, replacement of lost members). A vector that fails alone (it
ended three members) sets FarmError on its own future; a failure of the
whole farm sets it on every future not yet done and closes the farm. A
future is cancelled (cancel() is True) only while no member holds its
vector. ^C (KeyboardInterrupt) leaving a with block, or reaching the end of
the program, kills every member and cancels every future not yet done; so
does the end of the program with futures in flight. Batches (evaluate, map)
and submitted vectors take turns: evaluate raises FarmError while submitted
vectors are in flight.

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

The package's modules plasma.search, plasma.picture and plasma.journal are
its commands plasma-search, plasma-picture and plasma-journal; plasma.journal
reads a journal, plasma.picture draws a search from one.
"""
import os
import threading
import weakref
from concurrent import futures

import numpy as np

from ._plasma import FarmError, TablesError, _Farm, _Tables
from ._plasma import __version__
from ._plasma import _settings_from_environment  # noqa: F401  (plasma.search)

__all__ = ["Farm", "FarmError", "Tables", "TablesError", "__version__"]


# How long the dispatcher waits in one call for an answer; submit, cancel,
# shutdown and ^C wake it at once, so this only bounds a wait that nothing
# ends.
_DISPATCH_WAIT = 1.0

# The farms whose dispatcher runs: ended (every member killed) when the
# interpreter ends before they were shut down.
_dispatching = weakref.WeakSet()
_exit_hook = False


def _at_exit():
    for farm in list(_dispatching):
        farm._kill()


class _Future(futures.Future):
    """A submitted vector's future: cancel() drops the vector while no member
    holds it."""

    def __init__(self, farm):
        super().__init__()
        self._farm = farm
        self._ticket = None

    def cancel(self):
        if self.done():
            return self.cancelled()
        if not self._farm._drop(self):
            return False
        self._cancelled()
        return True

    def _cancelled(self):
        super().cancel()
        self.set_running_or_notify_cancel()   # tells wait() and as_completed()


class Farm(_Farm, futures.Executor):
    """Farm(program, workers=48, journal=None, progress="off", job_timeout=None,
         pvm="auto", k=None, r=None, backups=False)

    program      the worker executable, spawned by name on the daemon's hosts;
                 on a private daemon a path ("./my_worker") names its folder
    workers      how many members to spawn (1 up to the largest group)
    journal      path of the evaluation journal (PLASMA_JOURNAL); None: none
    progress     "auto", "lines" or "off" (PLASMA_PROGRESS), on standard error
    job_timeout  seconds one member may hold one job (PLASMA_JOB_TIMEOUT);
                 None: no limit
    pvm          "auto": the running daemon, else a private one; "running":
                 the running daemon only (FarmError when none runs);
                 "private": a daemon of the farm's own even when one runs
    k, r         the reals of every vector and of every answer, when the
                 worker's lengths are known: evaluate() refuses X whose rows
                 are not k long (ValueError) and answers not r long
                 (FarmError), and an X of shape (0, k) gives (0, r). None:
                 not declared; an X of shape (0, k) then gives (0, 0).
    backups      once no vector waits to be sent, idle members also compute
                 the jobs that run late, when their copy would end first;
                 the first answer taken (PLASMA_BACKUPS)

    One farm may be open at a time in a process. Raises FarmError when PVM
    is not running (pvm="running"), a private daemon cannot start, the
    program cannot be spawned, the journal is refused or another farm is
    open; nothing is left running then."""

    def __init__(self, program, workers=48, journal=None, progress="off", job_timeout=None,
                 pvm="auto", k=None, r=None, backups=False):
        if journal is not None:
            journal = os.fspath(journal)
        for name, length in (("k", k), ("r", r)):
            if length is not None and (isinstance(length, bool) or not isinstance(length, int)
                                       or length < 1):
                raise ValueError(f"plasma.Farm: {name} must be a whole number of reals of at "
                                 f"least 1, or None, not {length!r}")
        super().__init__(os.fspath(program), workers, journal, progress, job_timeout, pvm, k, r,
                         bool(backups))
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._futures = {}        # ticket -> _Future, not yet done
        self._dispatcher = None
        self._shut = False        # shutdown() called
        self._killing = False
        self._batch = False       # evaluate() runs
        self._failure = None      # the FarmError that ended the farm

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, traceback):
        if exc_type is not None and issubclass(exc_type, KeyboardInterrupt):
            self._kill()
        else:
            self.shutdown(wait=True)
        return False

    # ---- batches -------------------------------------------------------------

    def evaluate(self, X):
        with self._lock:
            if self._futures:
                raise FarmError(f"plasma.Farm.evaluate: {len(self._futures)} submitted vectors "
                                f"are in flight; wait for them (or cancel them) first")
            self._batch = True
        try:
            return super().evaluate(X)
        finally:
            with self._lock:
                self._batch = False

    # ---- results as they come --------------------------------------------------

    def submit(self, x):
        """A concurrent.futures.Future of the workers' answer to x (k reals),
        a float64 array of r reals. x is sent as soon as a member is free.
        Raises FarmError on a farm shut down, closed or failed, and while a
        batch runs; ValueError when x is no vector of reals."""
        try:
            row = np.array(x, dtype=np.float64, ndmin=1)
        except (TypeError, ValueError) as error:
            raise ValueError(f"plasma.Farm.submit: x must be a vector of reals ({error})") from None
        if row.ndim != 1 or row.size == 0:
            raise ValueError(f"plasma.Farm.submit: x must be a vector of at least one real, not "
                             f"an array of shape {row.shape}")
        future = _Future(self)
        with self._lock:
            if self._failure is not None:
                raise FarmError(f"plasma.Farm.submit: the farm failed: {self._failure}")
            if self._shut or self._killing:
                raise FarmError("plasma.Farm.submit: the farm is shut down")
            if self._batch:
                raise FarmError("plasma.Farm.submit: a batch of this farm is running")
            future._ticket = self._submit(row[np.newaxis, :])[0]
            self._futures[future._ticket] = future
            self._start_dispatcher()
            self._changed.notify_all()
            self._wake()
        return future

    def shutdown(self, wait=True, *, cancel_futures=False):
        """No more submit(); with cancel_futures, the vectors no member holds
        yet are dropped and their futures cancelled. The farm closes (stop
        notices) once every other future is done: shutdown returns then when
        wait is true, at once otherwise. A second call does no harm."""
        dropped = []
        with self._lock:
            self._shut = True
            if cancel_futures:
                for ticket, future in list(self._futures.items()):
                    if self._cancel(ticket):
                        del self._futures[ticket]
                        dropped.append(future)
            dispatcher = self._dispatcher
            self._changed.notify_all()
            if dispatcher is not None:
                self._wake()
        for future in dropped:
            future._cancelled()
        if dispatcher is None:
            with self._lock:
                _Farm.close(self)
        elif wait:
            try:
                dispatcher.join()
            except KeyboardInterrupt:
                self._kill()
                raise

    def close(self):
        """shutdown(wait=True)."""
        self.shutdown(wait=True)

    def _start_dispatcher(self):
        global _exit_hook
        if self._dispatcher is not None:
            return
        if not _exit_hook:
            threading._register_atexit(_at_exit)
            _exit_hook = True
        self._dispatcher = threading.Thread(target=self._dispatch, daemon=False,
                                            name=f"plasma.Farm {self.program} dispatcher")
        _dispatching.add(self)
        self._dispatcher.start()

    def _drop(self, future):
        """Drops a submitted vector that no member holds yet: True then."""
        with self._lock:
            if future._ticket not in self._futures or not self._cancel(future._ticket):
                return False
            del self._futures[future._ticket]
            self._changed.notify_all()
            return True

    def _kill(self):
        """Every member killed, every future not yet done cancelled, the farm
        closed; returns when that is done."""
        with self._lock:
            self._killing = True
            dispatcher = self._dispatcher
            self._interrupt()
            self._changed.notify_all()
        if dispatcher is None:
            with self._lock:
                _Farm.close(self)
            return
        while dispatcher.is_alive():
            try:
                dispatcher.join()
            except KeyboardInterrupt:   # a second ^C: the killing goes on
                pass

    def _dispatch(self):
        failure = None
        try:
            while True:
                with self._lock:
                    while not self._futures and not self._shut and not self._killing:
                        self._changed.wait()
                    if not self._futures:
                        break
                try:
                    done = self._next(_DISPATCH_WAIT)
                except FarmError as error:
                    failure = error
                    break
                if done is None:
                    continue
                ticket, answer, error = done
                with self._lock:
                    future = self._futures.pop(ticket, None)
                if future is None:
                    continue
                if answer is None:
                    future.set_exception(FarmError(f"plasma.Farm: {error}"))
                else:
                    future.set_result(answer)
        finally:
            with self._lock:
                left = list(self._futures.values())
                self._futures.clear()
                if failure is not None and not self._killing:
                    self._failure = failure
                self._shut = True
                _Farm.close(self)
            _dispatching.discard(self)
            for future in left:
                if failure is None or self._killing:
                    future._cancelled()
                else:
                    future.set_exception(FarmError(f"plasma.Farm: {failure}"))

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
