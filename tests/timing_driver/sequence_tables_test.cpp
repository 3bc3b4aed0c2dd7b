// The sequence tables as an object (sequence_tables.h) and through its C and
// Fortran faces: the same rows and vectors as subfort's own expansion on the
// example tables, the whole-run tables and tables full of the reading rules'
// quirks; and every fault an exception or a status, never the end of the
// process.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"
#include "timing_driver/sequence_tables.h"
#include "timing_driver/timing_driver_c.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;
using timing_driver::sequence_tables;
using timing_driver::tables_error;

// Count line with more on it, a value list ended early by a slash (the 4th
// value keeps 0.0) and with a repeat count, a position past the count (0.0
// too), a row over two lines ended by a comma and a line of 12 values, a row
// of repeat counts, a blank line, and a last row cut short by the end.
const std::string quirky_dens =
    "4 values follow\n"
    "1.5, 2*2.5 / 7.0\n"
    "1 2 3 4 150 1 2 3 4 4 9 9\n"
    "4 3 2 1 4 3\n"
    "2 1 , 1 2 3 4\n"
    "\n"
    "3*1 7*2\n"
    "1 2 3 4 1 2\n";
// A count given as a null value keeps the density table's (4): the fifth
// value is not read.
const std::string quirky_temp =
    ",\n"
    "10 20 30 40 50\n"
    "1 2 3 4 1 2 3 4 1 2\n"
    "4*4 6*3\n";

struct table_set {
  const char* name;
  fs::path dens, temp;  // files, or
  std::string dens_text = "", temp_text = "";
};

void PrintTo(const table_set& s, std::ostream* os) { *os << s.name; }

const fs::path whole_run = fs::path(TEST_SOURCE_DIR) / "whole_run" / "tables";
const fs::path examples = EXAMPLES_DIR;

std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// subfort's echo of a row count ("ndens=", "ntemp="), from its standard output.
int echoed(const std::string& out, const std::string& label) {
  for (const std::string& line : lines_of(out)) {
    const std::vector<std::string> w = split(line);
    if (w.size() == 2 && w[0] == label) return std::stoi(w[1]);
  }
  return -1;
}

// Runs subfort's expansion on the row pairs in a folder holding the tables.
run_result expand(const fs::path& dir, const std::vector<std::pair<int, int>>& pairs) {
  std::string text;
  for (const auto& [t, d] : pairs) text += std::to_string(t) + " " + std::to_string(d) + "\n";
  write_file(dir / "pairs", text);
  const scratch_dir pvm_tmp("tmp");
  return run({EXPANSION_PROBE}, dir, 60, no_pvm_env(pvm_tmp.path()));
}

class SameAsSubfort : public ::testing::TestWithParam<table_set> {};

// Every pair of rows: the same 20 reals, bit for bit, where subfort expands
// it; where it ends the program on a value position, the object throws for
// the same row and zone.
TEST_P(SameAsSubfort, RowCountsAndEveryVector) {
  const table_set& s = GetParam();
  const scratch_dir dir("tables");
  if (s.dens_text.empty()) {
    fs::copy_file(s.dens, dir.path() / "seq_d.in");
    fs::copy_file(s.temp, dir.path() / "seq_t.in");
  } else {
    write_file(dir.path() / "seq_d.in", s.dens_text);
    write_file(dir.path() / "seq_t.in", s.temp_text);
  }
  const sequence_tables t((dir.path() / "seq_d.in").string(), (dir.path() / "seq_t.in").string());
  ASSERT_GT(t.ntemp(), 0);
  ASSERT_GT(t.ndens(), 0);

  std::vector<std::pair<int, int>> good;
  std::vector<std::array<double, 20>> ours;
  std::vector<std::pair<std::pair<int, int>, std::string>> bad;
  for (std::int32_t ti = 1; ti <= t.ntemp(); ++ti) {
    for (std::int32_t di = 1; di <= t.ndens(); ++di) {
      try {
        ours.push_back(t.vector(ti, di));
        good.emplace_back(ti, di);
      } catch (const tables_error& e) {
        bad.push_back({{ti, di}, e.what()});
      }
    }
  }
  ASSERT_FALSE(good.empty());
  const run_result o = expand(dir.path(), good);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(echoed(o.out, "ntemp="), t.ntemp());
  EXPECT_EQ(echoed(o.out, "ndens="), t.ndens());
  const std::vector<std::string> vectors = read_lines(dir.path() / "vectors");
  ASSERT_EQ(vectors.size(), good.size()) << o.out;
  for (std::size_t k = 0; k < good.size(); ++k) {
    const std::vector<std::string> theirs = split(vectors[k]);
    ASSERT_EQ(theirs.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
      const double v = std::strtod(theirs[i].c_str(), nullptr);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(ours[k][i]), std::bit_cast<std::uint64_t>(v))
          << "row pair (" << good[k].first << ", " << good[k].second << "), position " << i + 1;
    }
  }
  // subfort's record "Error(Stop): seq_d.in( R , Z )= P not in 1..200" and the
  // object's "... row R, zone Z: value position P not in 1..200".
  for (const auto& [pair, message] : bad) {
    const run_result b = expand(dir.path(), {pair});
    ASSERT_EQ(b.status, 0) << b.err;
    const std::vector<std::string> out = lines_of(b.out);
    const std::vector<std::string> w = split(out.back());
    ASSERT_EQ(w.size(), 10u) << out.back();
    const std::string file = w[1].substr(0, w[1].size() - 1);  // "seq_d.in("
    const std::string expected =
        std::string(file == "seq_d.in" ? "density" : "temperature") + " table " +
        (dir.path() / file).string() + ": row " + w[2] + ", zone " + w[4] +
        ": value position " + w[6] + " not in 1..200";
    EXPECT_EQ(message, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SameAsSubfort,
    ::testing::Values(table_set{"examples", examples / "seq_d.in", examples / "seq_t.in"},
                      table_set{"whole_run", whole_run / "seq_d.in", whole_run / "seq_t.in"},
                      table_set{"whole_run_ties", whole_run / "seq_d_ties.in",
                                whole_run / "seq_t.in"},
                      table_set{"quirks", {}, {}, quirky_dens, quirky_temp}),
    [](const auto& test) { return std::string(test.param.name); });

// The quirks read as stated, not only as subfort reads them.
TEST(SequenceTables, ReadingQuirks) {
  const scratch_dir dir("tables", true);
  write_file("d", quirky_dens);
  write_file("t", quirky_temp);
  const sequence_tables t("d", "t");
  EXPECT_EQ(t.ndens(), 3);
  EXPECT_EQ(t.ntemp(), 2);
  const std::array<double, 20> v = t.vector(1, 1);
  const double temps[10] = {10, 20, 30, 40, 10, 20, 30, 40, 10, 20};
  const double dens[10] = {1.5, 2.5, 2.5, 0.0, 0.0, 1.5, 2.5, 2.5, 0.0, 0.0};
  for (int z = 0; z < 10; ++z) {
    EXPECT_EQ(v[static_cast<std::size_t>(2 * z)], temps[z]) << "zone " << z + 1;
    EXPECT_EQ(v[static_cast<std::size_t>(2 * z + 1)], dens[z]) << "zone " << z + 1;
  }
  EXPECT_EQ(t.vector(2, 2)[1], 0.0);    // row 2 begins 4: the value the slash left
  EXPECT_EQ(t.vector(2, 2)[17], 1.5);   // ... and goes on over the next line
  EXPECT_EQ(t.vector(2, 2)[19], 2.5);
  EXPECT_EQ(t.vector(2, 3)[19], 2.5);   // 3*1 7*2
  EXPECT_EQ(t.vector(2, 3)[0], 40.0);   // 4*4 6*3
}

std::string repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}
std::string dens(int rows) { return "2\n1.0 2.0\n" + repeat("1 2 1 2 1 2 1 2 1 2\n", rows); }
const std::string temp1 = "1\n0.5\n1 1 1 1 1 1 1 1 1 1\n";

struct bad_case {
  const char* name;
  std::optional<std::string> d, t;  // nullopt: no such file
  std::int32_t row_t = 0, row_d = 0;  // 0: the tables alone
  std::string message;
  bool t_is_a_folder = false;
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

const std::vector<bad_case> bad_cases = {
    {"density_table_missing", std::nullopt, temp1, 0, 0,
     "density table d: cannot open: No such file or directory"},
    {"temperature_table_missing", dens(2), std::nullopt, 0, 0,
     "temperature table t: cannot open: No such file or directory"},
    {"temperature_table_a_folder", dens(2), std::nullopt, 0, 0,
     "temperature table t: cannot open: Is a directory", true},
    {"empty", "", temp1, 0, 0, "density table d: no value count (the file is empty)"},
    {"count_not_an_integer", dens(2), "one\n0.5\n", 0, 0,
     "temperature table t: the value count: not a number of the kind required"},
    {"value_list_cut_short", "5\n1 2 3\n", temp1, 0, 0,
     "density table d: the file ends before the 5 values of its value list"},
    {"count_alone", "3\n", temp1, 0, 0,
     "density table d: the file ends before the 3 values of its value list"},
    {"bad_value", "3\n1.0 abc 2.0\n", temp1, 0, 0,
     "density table d: the value list: not a number of the kind required"},
    {"bad_row_entry", dens(1) + "1 2 1 2 x 2 1 2 1 2\n", temp1, 0, 0,
     "density table d: index row 2: not a number of the kind required"},
    {"count_above_200", "201\n1.0\n", temp1, 0, 0, "density table d: value count 201 greater than 200"},
    {"more_than_200_rows", dens(201), temp1, 0, 0, "density table d: more than 200 index rows"},
    {"temperature_row_0", dens(2), temp1, 0, 1, "temperature row 0 not in 1..1 (table t)"},
    {"temperature_row_above", dens(2), temp1, 2, 1, "temperature row 2 not in 1..1 (table t)"},
    {"density_row_0", dens(2), temp1, 1, 0, "density row 0 not in 1..2 (table d)"},
    {"density_row_above", dens(2), temp1, 1, 3, "density row 3 not in 1..2 (table d)"},
    {"no_rows", dens(0), temp1, 1, 1, "density row 1 not in 1..0 (table d)"},
    {"temperature_position_201", dens(2), "1\n0.5\n1 1 201 1 1 1 1 1 1 1\n", 1, 1,
     "temperature table t: row 1, zone 3: value position 201 not in 1..200"},
    {"density_position_0", dens(1) + "1 2 1 2 1 2 1 2 1 0\n", temp1, 1, 2,
     "density table d: row 2, zone 10: value position 0 not in 1..200"},
};

class Fault : public ::testing::TestWithParam<bad_case> {};

// Thrown by the object, and the same message from the C face with status 1
// and its outputs left alone; no file is created.
TEST_P(Fault, IsAnExceptionAndAStatus) {
  const bad_case& c = GetParam();
  const scratch_dir dir("tables", true);
  if (c.d) write_file("d", *c.d);
  if (c.t) write_file("t", *c.t);
  if (c.t_is_a_folder) fs::create_directory("t");

  std::string thrown;
  try {
    const sequence_tables t("d", "t");
    if (c.row_t != 0 || c.row_d != 0) (void)t.vector(c.row_t, c.row_d);
  } catch (const tables_error& e) {
    thrown = e.what();
  }
  EXPECT_EQ(thrown, c.message);

  std::int32_t nd = -7, nt = -7;
  double v[20] = {};
  v[0] = -7.0;
  const int status = c.row_t != 0 || c.row_d != 0 ? cm_table_vector("d", "t", c.row_t, c.row_d, v)
                                                  : cm_table_rows("d", "t", &nd, &nt);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::string(cm_table_message()), c.message);
  EXPECT_EQ(nd, -7);
  EXPECT_EQ(nt, -7);
  EXPECT_EQ(v[0], -7.0);
  EXPECT_EQ(fs::exists("d"), c.d.has_value());
  EXPECT_EQ(fs::exists("t"), c.t.has_value() || c.t_is_a_folder);
}

INSTANTIATE_TEST_SUITE_P(Tables, Fault, ::testing::ValuesIn(bad_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CFace, AnswersAsTheObject) {
  const std::string d = (examples / "seq_d.in").string(), t = (examples / "seq_t.in").string();
  const sequence_tables tables(d, t);
  EXPECT_EQ(cm_table_rows("no such file", t.c_str(), nullptr, nullptr), 1);
  std::int32_t nd = 0, nt = 0;
  ASSERT_EQ(cm_table_rows(d.c_str(), t.c_str(), &nd, &nt), 0);
  EXPECT_EQ(std::string(cm_table_message()), "");
  EXPECT_EQ(nd, tables.ndens());
  EXPECT_EQ(nt, tables.ntemp());
  double v[20];
  ASSERT_EQ(cm_table_vector(d.c_str(), t.c_str(), nt, nd, v), 0);
  const std::array<double, 20> ours = tables.vector(nt, nd);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(v[i], ours[i]) << i;
  EXPECT_EQ(cm_table_rows(nullptr, t.c_str(), &nd, &nt), 1);
  EXPECT_EQ(std::string(cm_table_message()), "sequence tables: a table path is NULL");
}

// The Fortran face: blank-padded paths, the message cut to the caller's
// length, the vector as the object gives it.
TEST(FortranFace, AnswersAsTheObject) {
  const scratch_dir dir("tables", true);
  fs::copy_file(examples / "seq_d.in", "seq_d.in");
  fs::copy_file(examples / "seq_t.in", "seq_t.in");
  const sequence_tables tables("seq_d.in", "seq_t.in");
  const run_result o = run({TABLES_FACE_PROBE}, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 4u) << o.out;
  EXPECT_EQ(split(lines[0]), (std::vector<std::string>{
                                 "0", std::to_string(tables.ndens()), std::to_string(tables.ntemp())}));
  std::vector<std::string> hex = split(lines[1]);
  ASSERT_EQ(hex.size(), 21u);
  EXPECT_EQ(hex[0], "0");
  const std::array<double, 20> ours = tables.vector(2, 3);
  for (std::size_t i = 0; i < 20; ++i) {
    char want[17];
    std::snprintf(want, sizeof want, "%016llX",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(ours[i])));
    EXPECT_EQ(hex[i + 1], want) << i;
  }
  // A row out of range: status 1, ndens and ntemp left as they were (-1).
  EXPECT_EQ(lines[2], "1 -1 -1 [temperature table no_such_file]");
  EXPECT_EQ(lines[3], "1 [temperature row 0 not in 1..8 (table seq_t.in)]");
}

}  // namespace
