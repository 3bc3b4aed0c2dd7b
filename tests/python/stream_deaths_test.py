"""plasma.Farm's futures in a long run: as_completed over a few hundred
futures while members die holding jobs and a journal answers some vectors,
on a private daemon whose kelp is the contract-only tests/workers/mortal_kelp.c
(every member exits, without answering, on a job whose x(2) is the poison;
member K takes (K mod 4 + 1) x slow seconds over each job).

    /usr/bin/python3 stream_deaths_test.py"""
import os
import tempfile
import unittest
from concurrent import futures

import numpy as np

import plasma
from plasma_test_support import Daemon, kelp_answer

daemon = Daemon(os.environ["PLASMA_TEST_MORTAL"])
POISON = 7.0


def setUpModule():
    daemon.start()


def tearDownModule():
    daemon.stop()


def deaths(spec):
    os.environ["DEATHS_KELP"] = spec
    os.environ["PVM_EXPORT"] = "DEATHS_KELP"


class Deaths(unittest.TestCase):
    def tearDown(self):
        daemon.wait_no_tasks()

    def test_as_completed_with_deaths_and_a_journal(self):
        journal = os.path.join(tempfile.mkdtemp(prefix="plasma-deaths-"), "search.journal")
        rng = np.random.default_rng(9)
        # 40 vectors whose x(2) is the poison, answered once by members that
        # take no poison: the journal holds them.
        kept = rng.uniform(-1.0, 1.0, (40, 20))
        kept[:, 1] = POISON
        deaths("")
        with plasma.Farm("kelp", workers=4, journal=journal) as farm:
            np.testing.assert_array_equal(farm.evaluate(kept), [kelp_answer(x) for x in kept])

        # Then three rounds of futures, 260 ordinary vectors, the 40 kept ones
        # and 3 fresh poisoned ones in all, each round with one poisoned
        # vector, which ends every member it is given: the journal answers
        # the kept ones (sent, they would end members too), each poisoned one
        # fails alone after three members, and the farm goes on. Members lost
        # are spawned again when the stream next begins after running dry,
        # so each round starts with six.
        ordinary = rng.uniform(-1.0, 1.0, (260, 20))
        poisoned = rng.uniform(-1.0, 1.0, (3, 20))
        poisoned[:, 1] = POISON
        rounds = [[("ordinary", x) for x in ordinary[:60]] + [("kept", x) for x in kept[:20]] +
                  [("poisoned", poisoned[0])] + [("ordinary", x) for x in ordinary[60:90]],
                  [("poisoned", poisoned[1])] + [("ordinary", x) for x in ordinary[90:180]] +
                  [("kept", x) for x in kept[20:]],
                  [("ordinary", x) for x in ordinary[180:]] + [("poisoned", poisoned[2])]]
        deaths(f"poison={POISON:g} slow=0.005")
        seen = {"ordinary": 0, "kept": 0, "poisoned": 0}
        with plasma.Farm("kelp", workers=6, journal=journal) as farm:
            for order in rounds:
                fs = {farm.submit(x): (kind, x) for kind, x in order}
                for f in futures.as_completed(fs):
                    kind, x = fs[f]
                    seen[kind] += 1
                    if kind == "poisoned":
                        with self.assertRaises(plasma.FarmError) as raised:
                            f.result()
                        self.assertIn("three workers", str(raised.exception))
                    else:
                        np.testing.assert_array_equal(f.result(), kelp_answer(x))
            self.assertEqual(seen, {"ordinary": 260, "kept": 40, "poisoned": 3})
            # Nine members lost, and the farm answers with six.
            x = ordinary[0] * 2
            np.testing.assert_array_equal(farm.submit(x).result(), kelp_answer(x))
            self.assertEqual(farm.live, 6)

if __name__ == "__main__":
    unittest.main(verbosity=2)
