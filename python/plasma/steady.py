"""A steady-state genetic search over the sequence tables: one new candidate
bred each time a result comes, so that no worker waits for a generation's
slowest job.

    with plasma.Farm("kelp", workers=48) as farm:
        history = plasma.steady.search(farm, tables, evaluations=480,
                                       population=48, seed=1, record=...)

A candidate is a pair (temperature row, density row); the workers get its 20
reals (tables.vector) and answer its fitness first. The farm is filled with
`in_flight` random candidates (the farm's workers by default); from then on
each answer that comes puts its candidate into the population (while it
holds fewer than `population`, or in place of its worst member when the
newcomer is better; ties keep the older), and one child is bred from it and
submitted: two parents by tournaments of 3 over the population, uniform
crossover with probability 0.5, then each row redrawn with probability 0.5
in a mutation with probability 0.3 (the generational search's rates). A
candidate is drawn at random instead while fewer than `population` have
been submitted, and while the population holds fewer than 2. `evaluations` candidates are submitted in all.

record(n, t, d, answer, vector) is called for every answer in the order
they come (n from 1). history gets, after every `population` answers (and
after the last), (round, [(t, d, fitness) of the population]): the
generational search's picture draws it as generations. The order of the
answers, and so the search, depends on the workers' timing: two runs with
one seed are alike only when the answers come in one order.

plasma_search --async runs it (run() below)."""
import random
from concurrent import futures

import numpy as np

CXPB, MUTPB, INDPB, TOURNAMENT = 0.5, 0.3, 0.5, 3


def _rank(fitness):
    """A fitness as the search compares it: a NaN below every number."""
    return -np.inf if fitness != fitness else fitness


class _Breeder:
    def __init__(self, tables, population, seed):
        self.tables = tables
        self.size = population
        self.rng = random.Random(seed)
        self.population = []   # [t, d, fitness]

    def random_rows(self):
        return (self.rng.randint(1, self.tables.ntemp), self.rng.randint(1, self.tables.ndens))

    def select(self):
        contenders = [self.rng.choice(self.population) for _ in range(TOURNAMENT)]
        return max(contenders, key=lambda m: _rank(m[2]))   # the first of the best

    def child(self):
        if len(self.population) < 2:
            return self.random_rows()
        a, b = list(self.select()[:2]), list(self.select()[:2])
        if self.rng.random() < CXPB:
            for i in range(2):
                if self.rng.random() < 0.5:
                    a[i], b[i] = b[i], a[i]
        if self.rng.random() < MUTPB:
            if self.rng.random() < INDPB:
                a[0] = self.rng.randint(1, self.tables.ntemp)
            if self.rng.random() < INDPB:
                a[1] = self.rng.randint(1, self.tables.ndens)
        return tuple(a)

    def take(self, t, d, fitness):
        if len(self.population) < self.size:
            self.population.append((t, d, fitness))
            return
        worst = min(range(self.size), key=lambda i: _rank(self.population[i][2]))
        if _rank(fitness) > _rank(self.population[worst][2]):
            self.population[worst] = (t, d, fitness)


def search(farm, tables, evaluations, population, seed=1, in_flight=None, record=None,
           round_done=None):
    """Runs the search on farm (a plasma.Farm, or any executor whose
    submit(x) gives a future of the answer, with in_flight given); returns
    the history (see the module's text). round_done(round, population), when
    given, is called as each history entry is made. A future that fails
    raises its exception here, after the futures still in flight are
    cancelled."""
    breeder = _Breeder(tables, population, seed)
    in_flight = max(1, farm.workers if in_flight is None else in_flight)
    pending = {}
    submitted = 0
    history = []

    def submit():
        nonlocal submitted
        t, d = breeder.child() if submitted >= population else breeder.random_rows()
        vector = tables.vector(t, d)
        pending[farm.submit(vector)] = (t, d, vector)
        submitted += 1

    def round_end(r):
        history.append((r, list(breeder.population)))
        if round_done is not None:
            round_done(*history[-1])

    try:
        while submitted < min(in_flight, evaluations):
            submit()
        answered = 0
        while pending:
            done, _ = futures.wait(list(pending), return_when=futures.FIRST_COMPLETED)
            for future in done:
                t, d, vector = pending.pop(future)
                answer = future.result()
                answered += 1
                if record is not None:
                    record(answered, t, d, answer, vector)
                breeder.take(t, d, float(answer[0]))
                if answered % population == 0:
                    round_end(answered // population - 1)
                if submitted < evaluations:
                    submit()
        if answered % population != 0:
            round_end(answered // population)
    finally:
        for future in pending:
            future.cancel()
    return history


def run(args, plasma, tables, out):
    """plasma_search --async: as many evaluations as the generational search
    makes at most (generations x population) on a farm of args.workers, the
    answers written to out in the order they come (generation: the round of
    `population` answers, job: the answer's place in it, from 1). Prints the
    best of the population after every round; returns the picture's
    generations."""
    population = args.population

    def record(n, t, d, answer, vector):
        gen, job = divmod(n - 1, population)
        out.add(gen, job + 1, t, d, answer, vector)

    def round_done(r, members):
        out.generation_done()
        t, d, fitness = max(members, key=lambda m: _rank(m[2]))
        print(f"gen= {r:3d}  best: temperature row {t}, density row {d}, "
              f"fitness {fitness:.7g}  ({len(members)} in the population)", flush=True)

    with plasma.Farm(args.program, workers=args.workers, journal=args.journal,
                     progress=args.progress, job_timeout=args.job_timeout) as farm:
        return search(farm, tables, args.generations * population, population, args.seed,
                      record=record, round_done=round_done)
