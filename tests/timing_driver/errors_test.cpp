// The program's checks and its input/output failures, run as processes
// without a PVM daemon: every one of them ends the program before the first
// job would be sent. Standard output, standard error, exit status and the
// files left behind are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

std::string repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

// Two densities and n valid rows; one temperature and one row.
std::string dens(int rows) { return "2\n1.0 2.0\n" + repeat("1 2 1 2 1 2 1 2 1 2\n", rows); }
const std::string temp1 = "1\n0.5\n1 1 1 1 1 1 1 1 1 1\n";

const std::string plsmzns = " plsmzns=          10";
const std::string dens_echo = " densarray=   1.00000000000000        2.00000000000000     ";
const std::string temp_echo = " temparray=  0.500000000000000     ";
const std::string ntemp1 = " ntemp=           1";

enum class prog { driver, probe };

struct error_case {
  const char* name;
  prog program;
  std::vector<std::string> args;        // probe arguments
  std::optional<std::string> seq_d, seq_t;  // nullopt: no such file
  std::vector<std::string> out;         // expected standard output
  int status;                           // expected exit status
  std::vector<std::string> env = {};    // added to the program's environment
  std::string err = "";                 // expected standard error, when the layer's
};

void PrintTo(const error_case& c, std::ostream* os) { *os << c.name; }

const std::vector<error_case> cases = {
    // Population size, checked before any file is opened.
    {"population_201", prog::probe, {"1", "201", "1"}, std::nullopt, std::nullopt,
     {" Error(Stop): population size greater then ipsz parameter"}, 0},
    {"population_200_passes", prog::probe, {"1", "200", "1"}, dens(48), temp1,
     {dens_echo, " ndens=          48", temp_echo, ntemp1,
      " ERROR(STOP):densindexs(          49 )=   49.0000000000000       > ndens=",
      "          48"},
     0},

    // Row indices.
    {"temperature_above_ntemp", prog::driver, {}, dens(48), "1\n0.5\n",
     {plsmzns, dens_echo, " ndens=          48", temp_echo, " ntemp=           0",
      " ERROR(STOP):tempindexs(           1 )=   1.00000000000000       > ntemp=",
      "           0"},
     0},
    {"temperature_below_1", prog::probe, {"1", "48", "1", "1:7=0.5,7"}, dens(48), temp1,
     {dens_echo, " ndens=          48", temp_echo, ntemp1,
      " ERROR(STOP):tempindexs(           7 )=  0.500000000000000       < 1"},
     0},
    {"temperature_not_a_number", prog::probe, {"1", "48", "1", "1:3=nan,3"}, dens(48), temp1,
     {dens_echo, " ndens=          48", temp_echo, ntemp1,
      // How a NaN looks is the record layer's choice.
      "~~ ERROR\\(STOP\\):tempindexs\\(           3 \\)=[^\\n]*> ntemp=\\s+1\\n"},
     0},
    {"density_above_ndens", prog::driver, {}, dens(47), temp1,
     {plsmzns, dens_echo, " ndens=          47", temp_echo, ntemp1,
      " ERROR(STOP):densindexs(          48 )=   48.0000000000000       > ndens=",
      "          47"},
     0},
    {"density_of_candidate_5_is_0", prog::probe, {"1", "48", "1", "1:5=1,0"}, dens(48), temp1,
     {dens_echo, " ndens=          48", temp_echo, ntemp1,
      " ERROR(STOP):densindexs(           5 )=   0.00000000000000D+000  < 1"},
     0},
    {"temperatures_are_checked_first", prog::probe, {"1", "48", "1", "1:5=1,0", "1:40=2,40"},
     dens(48), temp1,
     {dens_echo, " ndens=          48", temp_echo, ntemp1,
      " ERROR(STOP):tempindexs(          40 )=   2.00000000000000       > ntemp=",
      "           1"},
     0},

    // Table layouts.
    {"last_row_cut_short", prog::driver, {}, dens(3) + "1 2 1 2 1\n", temp1,
     {plsmzns, dens_echo, " ndens=           3", temp_echo, ntemp1,
      " ERROR(STOP):densindexs(           4 )=   4.00000000000000       > ndens=",
      "           3"},
     0},
    {"rows_over_two_lines_and_a_line_of_12", prog::driver, {},
     "2\n1.0 2.0 9.0 9.0\n1 2 1 2 1 2\n1 2 1 2\n\n1,2 , 1 2 1 2 1 2 1 2 1 2\n1 2 1 2 1 2 1 2 1 2\n",
     temp1,
     {plsmzns, dens_echo, " ndens=           3", temp_echo, ntemp1,
      " ERROR(STOP):densindexs(           4 )=   4.00000000000000       > ndens=",
      "           3"},
     0},
    {"count_of_0_takes_a_line", prog::driver, {}, dens(47),
     "0 7\n7 7 7 7 7 7 7 7 7 7\n1 1 1 1 1 1 1 1 1 1\n",
     {plsmzns, dens_echo, " ndens=          47", " temparray=", ntemp1,
      " ERROR(STOP):densindexs(          48 )=   48.0000000000000       > ndens=",
      "          47"},
     0},
    {"no_rows", prog::driver, {}, dens(0), temp1,
     {plsmzns, dens_echo, " ndens=           0", temp_echo, ntemp1,
      " ERROR(STOP):densindexs(           1 )=   1.00000000000000       > ndens=",
      "           0"},
     0},

    // Table bounds.
    {"count_above_200", prog::driver, {}, "201\n1.0\n", temp1,
     {plsmzns, " Error(Stop): seq_d.in value count         201 greater than 200"}, 0},
    {"more_than_200_rows", prog::driver, {}, dens(201), temp1,
     {plsmzns, dens_echo, " Error(Stop): seq_d.in holds more than 200 index rows"}, 0},
    {"200_rows_and_a_cut_short_one", prog::driver, {}, dens(200) + "1 2 1\n", "1\n0.5\n",
     {plsmzns, dens_echo, " ndens=         200", temp_echo, " ntemp=           0",
      " ERROR(STOP):tempindexs(           1 )=   1.00000000000000       > ntemp=",
      "           0"},
     0},
    {"temperature_position_201", prog::driver, {}, dens(48), "1\n0.5\n1 1 201 1 1 1 1 1 1 1\n",
     {plsmzns, dens_echo, " ndens=          48", temp_echo, ntemp1,
      " Error(Stop): seq_t.in(           1 ,           3 )=         201 not in 1..200"},
     0},
    {"density_position_0", prog::driver, {},
     dens(1) + "1 2 1 2 1 2 1 2 1 0\n" + dens(46).substr(10), temp1,
     {plsmzns, dens_echo, " ndens=          48", temp_echo, ntemp1,
      " Error(Stop): seq_d.in(           2 ,          10 )=           0 not in 1..200"},
     0},

    // Input/output failures: diagnostic on standard error, exit status 1.
    {"density_table_missing", prog::driver, {}, std::nullopt, temp1, {plsmzns}, 1},
    {"temperature_table_missing", prog::driver, {}, dens(48), std::nullopt,
     {plsmzns, dens_echo, " ndens=          48"}, 1},
    {"value_list_cut_short", prog::driver, {}, "5\n1 2 3\n", temp1, {plsmzns}, 1},
    {"count_alone", prog::driver, {}, "3\n", temp1, {plsmzns}, 1},
    {"bad_value", prog::driver, {}, "3\n1.0 abc 2.0\n", temp1, {plsmzns}, 1},
    {"bad_count", prog::driver, {}, dens(48), "one\n0.5\n", {plsmzns, dens_echo, " ndens=          48"}, 1},
    {"bad_row_entry", prog::driver, {}, "2\n1.0 2.0\n1 2 1 2 x 2 1 2 1 2\n", temp1,
     {plsmzns, dens_echo}, 1},

    // PLASMA_* values that cannot be used: refused before the tables are read
    // and anything is spawned. Unset or empty is the default; any other value
    // is taken exactly as it stands, blanks included.
    {"job_timeout_0", prog::driver, {}, dens(48), temp1, {plsmzns}, 1, {"PLASMA_JOB_TIMEOUT=0"},
     "PLASMA_JOB_TIMEOUT=\"0\": the job time limit must be a positive number of seconds\n"},
    {"job_timeout_negative", prog::driver, {}, dens(48), temp1, {plsmzns}, 1,
     {"PLASMA_JOB_TIMEOUT=-2.5"},
     "PLASMA_JOB_TIMEOUT=\"-2.5\": the job time limit must be a positive number of seconds\n"},
    {"job_timeout_not_a_number", prog::driver, {}, dens(48), temp1, {plsmzns}, 1,
     {"PLASMA_JOB_TIMEOUT=10s"},
     "PLASMA_JOB_TIMEOUT=\"10s\": the job time limit must be a positive number of seconds\n"},
    {"job_timeout_leading_blank", prog::driver, {}, dens(48), temp1, {plsmzns}, 1,
     {"PLASMA_JOB_TIMEOUT= 600"},
     "PLASMA_JOB_TIMEOUT=\" 600\": the job time limit must be a positive number of seconds\n"},
    {"job_timeout_trailing_blank", prog::driver, {}, dens(48), temp1, {plsmzns}, 1,
     {"PLASMA_JOB_TIMEOUT=600 "},
     "PLASMA_JOB_TIMEOUT=\"600 \": the job time limit must be a positive number of seconds\n"},
    {"progress_leading_blank", prog::driver, {}, dens(48), temp1, {plsmzns}, 1,
     {"PLASMA_PROGRESS= lines"}, "PLASMA_PROGRESS= lines: not one of auto, lines, off\n"},
    {"end_with_master_2", prog::driver, {}, dens(48), temp1, {plsmzns}, 1,
     {"PLASMA_END_WITH_MASTER=2"}, "PLASMA_END_WITH_MASTER=2: not one of 0, 1\n"},
    {"replace_lost_yes", prog::driver, {}, dens(48), temp1, {plsmzns}, 1,
     {"PLASMA_REPLACE_LOST=yes"}, "PLASMA_REPLACE_LOST=yes: not one of 0, 1\n"},
    {"error_status_blank", prog::driver, {}, dens(48), temp1, {plsmzns}, 1,
     {"PLASMA_ERROR_STATUS=1 "}, "PLASMA_ERROR_STATUS=1 : not one of 0, 1\n"},
    // The first refused value in the order above is the one named.
    {"progress_before_job_timeout", prog::driver, {}, dens(48), temp1, {plsmzns}, 1,
     {"PLASMA_JOB_TIMEOUT=0", "PLASMA_PROGRESS=on"},
     "PLASMA_PROGRESS=on: not one of auto, lines, off\n"},
};

class ProgramEnds : public ::testing::TestWithParam<error_case> {
 protected:
  const scratch_dir dir{"err"}, pvm_tmp{"tmp"};
  const fs::path& dir_ = dir.path();
};

TEST_P(ProgramEnds, WithItsRecordAndStatus) {
  const error_case& c = GetParam();
  if (c.seq_d) write_file(dir_ / "seq_d.in", *c.seq_d);
  if (c.seq_t) write_file(dir_ / "seq_t.in", *c.seq_t);

  const std::string program = c.program == prog::driver ? TIMING_DRIVER : SUBFORT_PROBE;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env = no_pvm_env(pvm_tmp.path());
  env.insert(env.end(), c.env.begin(), c.env.end());
  const run_result o = run(argv, dir_, 60, env);

  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.status, c.status) << o.err;
  EXPECT_EQ(compare_lines(lines_of(o.out), c.out), "") << o.out;
  if (c.status == 0) {
    EXPECT_EQ(o.err, "");
  } else if (!c.err.empty()) {
    EXPECT_EQ(o.err, c.err);
  } else {
    // The record layer's diagnostic; its wording is the record layer's.
    EXPECT_NE(o.err, "");
  }
  // Nothing was reported, so nothing was written to fort.10 and nothing spawned.
  EXPECT_FALSE(fs::exists(dir_ / "fort.10"));
  EXPECT_FALSE(fs::exists(dir_ / "fort.1"));
  // A missing table is created empty by its open; one never opened stays missing.
  for (const char* name : {"seq_d.in", "seq_t.in"}) {
    const std::optional<std::string>& given = std::string(name) == "seq_d.in" ? c.seq_d : c.seq_t;
    if (given) continue;
    const bool opened = std::string(c.name) != "population_201" &&
                        !(std::string(name) == "seq_t.in" && c.seq_d == std::nullopt);
    EXPECT_EQ(fs::exists(dir_ / name), opened) << name;
    if (opened) {
      EXPECT_EQ(fs::file_size(dir_ / name), 0u) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Driver, ProgramEnds, ::testing::ValuesIn(cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Standard output that takes nothing: the record that ends the program cannot
// land, which is an input/output failure, not the normal end.
TEST(FullStandardOutput, MakesTheEarlyEndFatal) {
  for (const char* name : {"population_201", "density_above_ndens"}) {
    SCOPED_TRACE(name);
    const error_case& c = *std::find_if(cases.begin(), cases.end(), [&](const error_case& e) {
      return std::string(e.name) == name;
    });
    const scratch_dir dir("full"), pvm_tmp("tmp");
    if (c.seq_d) write_file(dir.path() / "seq_d.in", *c.seq_d);
    if (c.seq_t) write_file(dir.path() / "seq_t.in", *c.seq_t);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                     c.program == prog::driver ? TIMING_DRIVER : SUBFORT_PROBE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const run_result o = run(argv, dir.path(), 60, no_pvm_env(pvm_tmp.path()));
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err.starts_with("fatal I/O error 28 (No space left on device): write on unit "
                                  "6, file standard output, in "))
        << o.err;
  }
}

// PLASMA_ERROR_STATUS=1: the same endings exit with status 3 and repeat
// their record on standard error as one line; standard output and the files
// are those of a run without it, byte for byte.
struct status_case {
  const char* name;  // a case of the table above, or "no_pvm"
  std::string record;  // the line expected on standard error
};

TEST(ErrorStatus, EndingsAfterARecordExitWith3AndRepeatItOnStandardError) {
  const std::vector<status_case> status_cases = {
      {"population_201", "Error(Stop): population size greater then ipsz parameter"},
      // A record of two lines on standard output is one line here.
      {"population_200_passes",
       "ERROR(STOP):densindexs(          49 )=   49.0000000000000       > ndens=          48"},
      {"temperature_position_201",
       "Error(Stop): seq_t.in(           1 ,           3 )=         201 not in 1..200"},
      // Tables that pass, and no daemon: the host query fails (in fort.1).
      {"no_pvm", "ERROR x_sp_c: host query failed info=         -14"},
  };
  for (const status_case& sc : status_cases) {
    SCOPED_TRACE(sc.name);
    error_case c{"no_pvm", prog::driver, {}, dens(48), temp1, {}, 0};
    if (std::string(sc.name) != "no_pvm") {
      c = *std::find_if(cases.begin(), cases.end(),
                        [&](const error_case& e) { return std::string(e.name) == sc.name; });
    }
    struct ending {
      run_result o;
      std::string fort1, fort10;
      bool has_fort1 = false;
    } ends[2];
    for (int on = 0; on < 2; ++on) {
      const scratch_dir dir("status"), pvm_tmp("tmp");
      if (c.seq_d) write_file(dir.path() / "seq_d.in", *c.seq_d);
      if (c.seq_t) write_file(dir.path() / "seq_t.in", *c.seq_t);
      std::vector<std::string> argv = {c.program == prog::driver ? TIMING_DRIVER : SUBFORT_PROBE};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      std::vector<std::string> env = no_pvm_env(pvm_tmp.path());
      env.push_back(on ? "PLASMA_ERROR_STATUS=1" : "PLASMA_ERROR_STATUS=0");
      ends[on].o = run(argv, dir.path(), 60, env);
      ASSERT_FALSE(ends[on].o.timed_out);
      ends[on].has_fort1 = fs::exists(dir.path() / "fort.1");
      ends[on].fort1 = read_file(dir.path() / "fort.1");
      ends[on].fort10 = read_file(dir.path() / "fort.10");
    }
    const ending &off = ends[0], &on = ends[1];
    EXPECT_EQ(off.o.status, 0);
    EXPECT_EQ(on.o.status, 3);
    EXPECT_EQ(on.o.out, off.o.out);
    EXPECT_EQ(on.has_fort1, off.has_fort1);
    EXPECT_EQ(on.fort1, off.fort1);
    EXPECT_EQ(on.fort10, off.fort10);
    // Whatever else went to standard error (libpvm's complaints without a
    // daemon, which name the process and its PVM_TMP) is there as before;
    // the record's line follows it.
    const auto plain = [](const std::string& err) {
      return std::regex_replace(err, std::regex(R"(\[pid\d+\]|/tmp/tmp-\w+)"), "");
    };
    EXPECT_EQ(plain(on.o.err), plain(off.o.err) + "plasma error: " + sc.record + "\n");
    if (std::string(sc.name) == "no_pvm") {
      EXPECT_NE(off.fort1.find(sc.record), std::string::npos) << off.fort1;
      // What the record means, in words, on the screen.
      EXPECT_NE(off.o.err.find("x_sp_c: no PVM daemon could be reached: start one first"),
                std::string::npos)
          << off.o.err;
    } else {
      EXPECT_EQ(off.o.err, "");
    }
  }
}

// Only 0 and 1 are settings; anything else is refused before the tables are
// read, as a setting the program cannot run with.
TEST(ErrorStatus, AValueOtherThan0Or1IsRefused) {
  for (const char* value : {"yes", "2", " 1", "true"}) {
    SCOPED_TRACE(value);
    const scratch_dir dir("status"), pvm_tmp("tmp");
    write_file(dir.path() / "seq_d.in", dens(48));
    write_file(dir.path() / "seq_t.in", temp1);
    std::vector<std::string> env = no_pvm_env(pvm_tmp.path());
    env.push_back(std::string("PLASMA_ERROR_STATUS=") + value);
    const run_result o = run({TIMING_DRIVER}, dir.path(), 60, env);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, plsmzns + "\n");
    EXPECT_EQ(o.err, std::string("PLASMA_ERROR_STATUS=") + value + ": not one of 0, 1\n");
    EXPECT_FALSE(fs::exists(dir.path() / "fort.1"));
  }
}

}  // namespace
