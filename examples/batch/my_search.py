"""A search of one's own in Python, on the farm: each generation's
candidates (a temperature row and a density row of the sequence tables) go
to the workers as one batch; the better half is kept and each kept one
gives a child, one row moved by a step. Every result goes to the journal,
so a run submitted again after a cancel or a time limit answers what was
evaluated from it and goes on; the picture of the search is drawn from the
journal at the end (search.png).

    python3 my_search.py [GENERATIONS [WORKERS]]      (defaults: 20 48)
"""
import sys

import numpy as np

import plasma
import plasma.picture

generations = int(sys.argv[1]) if len(sys.argv) > 1 else 20
workers = int(sys.argv[2]) if len(sys.argv) > 2 else 48
tables = plasma.Tables("seq_d.in", "seq_t.in")
rng = np.random.default_rng(1)   # the same draws in a run submitted again
population = [(int(rng.integers(1, tables.ntemp + 1)), int(rng.integers(1, tables.ndens + 1)))
              for _ in range(48)]

with plasma.Farm("kelp", workers=workers, journal="search.journal", progress="lines") as farm:
    for gen in range(generations):
        answers = farm.evaluate(np.array([tables.vector(t, d) for t, d in population]))
        order = np.argsort(-answers[:, 0], kind="stable")
        t, d = population[order[0]]
        print(f"gen= {gen}  best: temperature row {t}, density row {d}, "
              f"fitness {answers[order[0], 0]:.7g}", flush=True)
        kept = [population[i] for i in order[:len(population) // 2]]
        children = [(int(np.clip(t + rng.integers(-1, 2), 1, tables.ntemp)),
                     int(np.clip(d + rng.integers(-2, 3), 1, tables.ndens))) for t, d in kept]
        population = kept + children

fig, _ = plasma.picture.draw_journal(plasma.picture.read_journal("search.journal"))
fig.savefig("search.png")
print("picture: search.png")
