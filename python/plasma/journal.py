"""The evaluation journal, read with the master's own reader.

    records, state = plasma.journal.read("search.journal")

records are the journal's whole records in file order, each a Record
(generation, job, when_ms, program, host, params, result): generation
counts the farm's batches (or x_cque_c calls) of the run that wrote it from
1, job the job in it from 1, when_ms the time it was written (milliseconds
since 1970-01-01 UTC), program the worker program, host the worker's host,
params and result float64 arrays. state tells what the reader found:
"journal", "empty", "cut_short" or "torn" (a run in progress or a crash: the tail
that is no whole record is left out). A file that is not a journal, or is
damaged, raises JournalError (a ValueError); a file that cannot be read,
OSError. The file is only read: no lock is taken, nothing is changed, so a
journal may be read while its master writes it.

The command plasma-journal (the program plasma_journal, docs/journal.md)
lists a journal as a table.
"""
import os
import shutil
import sys
from typing import List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from . import _plasma

__all__ = ["JournalError", "Record", "read", "main"]


class JournalError(ValueError):
    """The file is not a journal, or is damaged."""


class Record(NamedTuple):
    generation: int
    job: int
    when_ms: int
    program: str
    host: str
    params: np.ndarray
    result: np.ndarray


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


def read(path) -> Tuple[List[Record], str]:
    """The whole records of the journal at path and the reader's finding
    ("journal", "empty", "cut_short" or "torn")."""
    path = os.fspath(path)
    found, state = _plasma._read_journal(path)
    if state["kind"] == "not_journal":
        raise JournalError(f"{path}: is not a journal ({state['why']})")
    if state["kind"] == "damaged":
        raise JournalError(f"{path}: is damaged: {state['why']} (plasma-journal --salvage "
                           f"lists its whole records)")
    records = [Record(g, j, w, _text(p), _text(h), params, result)
               for g, j, w, p, h, params, result in found]
    return records, state["kind"]


def lister() -> Optional[str]:
    """The program plasma_journal: installed inside the package, in the
    build folder beside the package (bin/), else on PATH."""
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "plasma_journal"),
                      os.path.join(here, "..", "..", "bin", "plasma_journal")):
        if os.access(candidate, os.X_OK):
            return os.path.normpath(candidate)
    return shutil.which("plasma_journal")


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command plasma-journal: the program plasma_journal, run with the
    same arguments; its exit status."""
    argv = list(sys.argv[1:] if argv is None else argv)
    program = lister()
    if program is None:
        print("plasma-journal: the program plasma_journal is not installed with the package",
              file=sys.stderr)
        return 1
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(program, ["plasma_journal", *argv])
    return 1  # not reached


if __name__ == "__main__":
    sys.exit(main())
