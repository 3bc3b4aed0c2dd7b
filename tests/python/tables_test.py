"""plasma.Tables, daemon-free: rows, vectors and errors of the sequence
tables read as subfort reads them."""
import pathlib
import unittest

import numpy as np

import plasma
from plasma_test_support import SOURCE


class Tables(unittest.TestCase):
    def test_rows_vectors_and_errors(self):
        examples = pathlib.Path(SOURCE, "examples")
        tables = plasma.Tables(examples / "seq_d.in", examples / "seq_t.in")  # path objects
        self.assertEqual((tables.ntemp, tables.ndens), (8, 50))
        last = tables.vector(tables.ntemp, tables.ndens)
        self.assertEqual((last.shape, last.dtype), ((20,), np.float64))
        # Path objects read as the same tables as their texts.
        np.testing.assert_array_equal(
            last, plasma.Tables(str(examples / "seq_d.in"), str(examples / "seq_t.in")).vector(8, 50))
        # (case, call, words its message holds)
        cases = [
            ("temperature row 0", lambda: tables.vector(0, 1), ["temperature row 0", "1..8"]),
            ("density row past the last", lambda: tables.vector(1, 51),
             ["density row 51", "1..50"]),
            ("no such file", lambda: plasma.Tables(examples / "nope", examples / "seq_t.in"),
             ["nope", "cannot open"]),
            ("not a table", lambda: plasma.Tables(examples / "seq_d.in", examples / "README.md"),
             ["README.md"]),
        ]
        for name, call, words in cases:
            with self.subTest(case=name):
                with self.assertRaises(plasma.TablesError) as raised:
                    call()
                self.assertIsInstance(raised.exception, ValueError)
                for word in words:
                    self.assertIn(word, str(raised.exception))
