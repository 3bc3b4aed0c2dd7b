"""A Python search of one's own gets its journal and its picture: a farm
with journal= on a private daemon (the fixture pvm_daemon) and the
contract-only worker kelp, the journal read back through plasma.journal
while the farm still holds it, and drawn by plasma_picture as users run it."""
import os
import subprocess

import numpy as np

import plasma
import plasma.journal
from plasma_test_support import kelp_answer

BIN = os.environ.get("PLASMA_TEST_BIN", "")


def test_a_farms_journal_holds_every_evaluation_and_draws_as_a_search(pvm_daemon, tmp_path):
    path = tmp_path / "own.journal"
    rng = np.random.default_rng(7)
    batches = [rng.uniform(-1, 1, (5, 20)), rng.uniform(-1, 1, (7, 20))]
    with plasma.Farm("kelp", workers=3, journal=path) as farm:
        for X in batches:
            farm.evaluate(X)
            # Read while the farm holds the journal's lock: the reader takes none.
            records, state = plasma.journal.read(path)
        # The same vectors again are answered from the journal: nothing new.
        farm.evaluate(batches[0])
    assert state == "journal"
    assert len(plasma.journal.read(path)[0]) == len(records) == 12
    # In the order the results came back; each job's record once.
    assert sorted((r.generation, r.job) for r in records) == \
        [(1, j) for j in range(1, 6)] + [(2, j) for j in range(1, 8)]
    for r in records:
        x = batches[r.generation - 1][r.job - 1]
        assert r.program == "kelp"
        assert r.params.tobytes() == x.tobytes()
        assert list(r.result) == kelp_answer(x)

    run = subprocess.run([os.path.join(BIN, "plasma_picture"), str(path)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"{tmp_path / 'own.png'}\n"
