"""plasma.journal and the picture of a search drawn from its journal,
daemon-free, on journals written out here byte by byte as docs/journal.md
lays them out (the reader is the master's own, through the package).

The commands run as users run them: the build's plasma_picture and
python3 -m plasma.journal (plasma-journal)."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy as np

import plasma
import plasma.journal
import plasma.picture

BIN = os.environ.get("PLASMA_TEST_BIN", "")
HEADER = b"PLASMA-JOURNAL1\n"


def record(generation, job, program, params, result, host="tbhost1", when_ms=1_700_000_000_000):
    """One whole record: JREC, body length, CRC-32 of the body, the body."""
    body = struct.pack("<iiq", generation, job, when_ms)
    body += bytes([len(program)]) + program.encode() + bytes([len(host)]) + host.encode()
    body += struct.pack("<II", len(params), len(result))
    body += struct.pack(f"<{len(params)}d", *params) + struct.pack(f"<{len(result)}d", *result)
    return b"JREC" + struct.pack("<II", len(body), zlib.crc32(body)) + body


def search_records(program, generations, per_generation, k=4, first_generation=1):
    """Records of a search: params j, g, ... and fitness g * 100 + j, so that
    generation g's best is its last job and its mean is known."""
    out = []
    for g in range(first_generation, first_generation + generations):
        for j in range(1, per_generation + 1):
            params = [float(j), float(g)] + [0.5 * p for p in range(k - 2)]
            out.append((g, j, program, params, [g * 100.0 + j, 7.0]))
    return out


class JournalCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plasma-journal-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, records, tail=b"", header=HEADER):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(header + b"".join(record(*r) for r in records) + tail)
        return path


class Read(JournalCase):
    def test_records_come_back_as_written_and_a_cut_tail_is_left_out(self):
        written = search_records("kelp", 2, 3) + [(3, 1, "other", [1e300, -0.0], [float("nan")])]
        cut = record(4, 1, "kelp", [1.0], [2.0])
        for tail, state in [(b"", "journal"), (cut[:len(cut) // 2], "cut_short"),
                            (b"\0" * 4096, "cut_short")]:
            with self.subTest(tail=len(tail)):
                records, found = plasma.journal.read(self.write("j", written, tail))
                self.assertEqual(found, state)
                self.assertEqual(len(records), len(written))
                for r, (g, j, program, params, result) in zip(records, written):
                    self.assertEqual((r.generation, r.job, r.program, r.host),
                                     (g, j, program, "tbhost1"))
                    # Bit for bit: -0.0 and NaN included.
                    self.assertEqual(r.params.tobytes(), np.array(params).tobytes())
                    self.assertEqual(r.result.tobytes(), np.array(result).tobytes())
        empty = os.path.join(self.dir, "empty")
        open(empty, "wb").close()
        self.assertEqual(plasma.journal.read(empty), ([], "empty"))

    def test_what_is_no_journal_is_refused(self):
        whole = record(1, 1, "kelp", [1.0], [2.0])
        bad = bytearray(whole)
        bad[-1] ^= 0xFF   # its checksum fails, and a whole record follows
        # (case, file bytes or None for a folder, error, words of its message)
        cases = [
            ("not a journal", b"hello, world\n", plasma.journal.JournalError, ["not a journal"]),
            ("damaged", HEADER + bytes(bad) + whole, plasma.journal.JournalError,
             ["damaged", "--salvage"]),
            ("a folder", None, OSError, ["Is a directory"]),
            ("missing", "missing", OSError, ["No such file"]),
        ]
        for name, content, error, words in cases:
            with self.subTest(case=name):
                path = os.path.join(self.dir, name.replace(" ", "_"))
                if content is None:
                    os.mkdir(path)
                elif isinstance(content, bytes):
                    with open(path, "wb") as f:
                        f.write(content)
                with self.assertRaises(error) as raised:
                    plasma.journal.read(path)
                for word in words:
                    self.assertIn(word, str(raised.exception))

    def test_plasma_journal_lists_it_with_the_program_of_the_layer(self):
        path = self.write("j", search_records("kelp", 1, 2))
        run = subprocess.run([sys.executable, "-m", "plasma.journal", path],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = run.stdout.splitlines()
        self.assertEqual(rows[0].split("\t")[:7],
                         ["when", "host", "program", "generation", "job", "fitness", "figure"])
        self.assertEqual([r.split("\t")[2:6] for r in rows[1:]],
                         [["kelp", "0", "1", "101"], ["kelp", "0", "2", "102"]])


def picture(*args):
    return subprocess.run([os.path.join(BIN, "plasma_picture"), *args], capture_output=True,
                          text=True, timeout=120)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


class PictureFromJournal(JournalCase):
    def test_the_command_draws_a_journal_and_names_its_picture(self):
        path = self.write("search.journal", search_records("kelp", 3, 5))
        run = picture(path)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = os.path.join(self.dir, "search.png")
        self.assertEqual(run.stdout, out + "\n")
        self.assertEqual(png_size(out), (1000, 800))
        # A file named as asked, and what it cannot draw refused with a line.
        self.assertEqual(picture(path, os.path.join(self.dir, "other.png")).returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "other.png")))
        for args, words in [([path, "--program", "nope"], "no evaluation of 'nope'"),
                            ([self.write("empty.journal", [])], "holds no evaluation"),
                            ([self.write("text", [], header=b"gen= 1\n")], "not a journal")]:
            with self.subTest(args=args[1:]):
                run = picture(*args)
                self.assertEqual(run.returncode, 1)
                self.assertRegex(run.stderr, "^plasma_picture: .*" + words)

    def test_per_generation_per_hundred_evaluations_and_one_program_of_several(self):
        several = search_records("kelp", 3, 5) + search_records("other", 2, 4, k=2)
        one = search_records("kelp", 1, 250, first_generation=1)
        # A second run's search appended: its generations start again at 1.
        again = search_records("kelp", 2, 3) + search_records("kelp", 2, 3)
        # (case, records, program, title, x of the curves, best, mean)
        cases = [
            ("per generation", several, "kelp", "15 evaluated by kelp in 3 generations; best "
             "fitness 305 (generation 2, job 5)", [0, 1, 2], [105, 205, 305], [103, 203, 303]),
            ("the last record's program", several, None, "8 evaluated by other in 2 generations",
             [0, 1], [104, 204], [102.5, 202.5]),
            ("per hundred evaluations", one, None, "250 evaluated by kelp in 1 generation",
             [100, 200, 250], [200, 300, 350], [150.5, 250.5, 325.5]),
            ("in the journal's order", again, None, "12 evaluated by kelp in 4 generations",
             [0, 1, 2, 3], [103, 203, 103, 203], [102, 202, 102, 202]),
        ]
        for name, records, program, title, xs, best, mean in cases:
            with self.subTest(case=name):
                path = self.write("j", records)
                fig, (curves, spread) = plasma.picture.draw_journal(
                    plasma.picture.read_journal(path, program))
                self.assertTrue(curves.get_title().startswith(title), curves.get_title())
                best_line, mean_line = curves.get_lines()[:2]
                self.assertEqual(list(best_line.get_xdata()), xs)
                self.assertEqual(list(best_line.get_ydata()), best)
                self.assertEqual(list(mean_line.get_ydata()), mean)
                # One box per parameter.
                k = len(records[-1][3]) if program is None else 4
                self.assertEqual([t.get_text() for t in spread.get_xticklabels()],
                                 [f"x{p}" for p in range(1, k + 1)])
                plasma.picture.plt.close(fig)


if __name__ == "__main__":
    unittest.main(verbosity=2)
