// Whole runs against a private PVM daemon whose spawns start the test worker
// known_results_kelp (tests/workers/, built as "kelp"): fitness = the zone-1
// density x(2), figure number = the sum of p * x(p) over the job's 20 reals.
// Each case runs in a fresh folder with the tables of whole_run/tables/ and
// compares standard output, fort.10 and fort.1 line by line with the files
// written out in whole_run/<case>/. In those files a line that starts with
// '~' is a regular expression (the elapsed time), and {host} stands for this
// host's name in its 30 columns, {host_len} for its length in 12.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path cases_dir = fs::path(TEST_SOURCE_DIR) / "whole_run";

struct whole_run_case {
  const char* name;      // also the folder of its expected files
  const char* program;   // TIMING_DRIVER, or SUBFORT_PROBE with args
  std::vector<std::string> args;
  const char* seq_d;     // in whole_run/tables/
  std::vector<std::string> env;
  int seconds = 180;     // the run is stopped, and fails, after this
};

void PrintTo(const whole_run_case& c, std::ostream* os) { *os << c.name; }

// seq_t.in: temperatures 11..20, row 1 takes them from the top down.
// seq_d.in: densities 1..60 shuffled (7k mod 61), then 70 at position 61.
// Row r < 49 takes positions r..r+9, so candidate r's fitness is value r and
// the best is row 26 (60). Row 49 points outside the list (no candidate uses
// it); row 50 reaches the 70. The text varies the layout: a row over two
// lines, a line of 12 values (the last two are lost), commas, blank lines.
const std::vector<whole_run_case> cases = {
    {"default_run", TIMING_DRIVER, {}, "seq_d.in", {}},
    // The members answer their first job from the last member down to 0.
    {"reverse_answers", TIMING_DRIVER, {}, "seq_d.in",
     {"KNOWN_RESULTS_KELP=reverse", "PVM_EXPORT=KNOWN_RESULTS_KELP"}},
    // Member 5 never answers job 6. After the job time limit it is killed and
    // the job goes to another member: the report is the default run's, and
    // the run ends soon after the limit (loosely: well within a minute).
    {"hung_member", TIMING_DRIVER, {}, "seq_d.in",
     {"KNOWN_RESULTS_KELP=hang=5", "PVM_EXPORT=KNOWN_RESULTS_KELP", "PLASMA_JOB_TIMEOUT=2"}, 60},
    // Candidates 7 and 30 share the highest fitness: the first is the best.
    // Candidate 12's zone-1 density sits at a position past the value list's
    // 4 values, which reads 0.0.
    {"ties_keep_the_first", TIMING_DRIVER, {}, "seq_d_ties.in", {}},
    // Fitnesses of -1.0 and below never replace the initial best of -1.0.
    {"no_fitness_above_minus_one", TIMING_DRIVER, {}, "seq_d_minus_one.in", {}},
    // A fractional index picks the row of its integer part: candidate 3's
    // 2.7 is row 2, shown as 2.70 on standard output and as 2 in fort.10.
    {"fractional_index", SUBFORT_PROBE, {"1", "48", "1", "1:3=1,2.7"}, "seq_d.in", {}},
    // Two generations: "gen=" 0 and 1, the stop notices only in the second
    // call, the final maximum only after it. In the second, candidate 10
    // ties the best (row 26) and stays behind it; candidate 20 (row 50)
    // beats it.
    {"best_fit_across_generations", SUBFORT_PROBE, {"2", "48", "2", "2:10=1,26", "2:20=1,50"},
     "seq_d.in", {}},
    // The workers take no jobs after their stop notices; a further call ends
    // the program instead of waiting for them forever.
    {"call_after_the_stop_notices", SUBFORT_PROBE, {"1", "48", "2"}, "seq_d.in", {}},
    // Only the first call holds the population to 200. A later call has its
    // indices checked first (the tables have 50 density rows, so candidate
    // 51 fails, with 500 candidates as with 501); one whose indices pass is
    // refused at the vector that would not fit the parameter list's 500.
    // One over the candidate list's 5000 has its temperature indices
    // checked up to the 5000th (a bad one there fails as in any call), and
    // is refused where the 5001st would be read, before any density index.
    // These runs leave their workers waiting for jobs, so they come last;
    // the daemon ends them when it stops.
    {"later_call_of_500", SUBFORT_PROBE, {"3", "48,500", "2"}, "seq_d.in", {}},
    {"later_call_of_501", SUBFORT_PROBE, {"3", "48,501", "2"}, "seq_d.in", {}},
    {"later_call_of_501_valid", SUBFORT_PROBE, {"3", "48,501", "2", "2:*=1,1"}, "seq_d.in", {}},
    {"later_call_of_5001", SUBFORT_PROBE, {"3", "48,5001", "2"}, "seq_d.in", {}},
    {"later_call_of_5001_bad_temperature", SUBFORT_PROBE, {"3", "48,5001", "2", "2:5000=2,1"},
     "seq_d.in", {}},
};

// Every case runs with each value of PLASMA_PROGRESS whose display writes
// to a file (unset, where standard error is no terminal, shows nothing):
// what the display writes goes to standard error only. The status line of
// a terminal is run in progress_test.
struct progress_mode {
  const char* name;
  const char* value;   // nullptr: unset
};
void PrintTo(const progress_mode& m, std::ostream* os) { *os << "PLASMA_PROGRESS " << m.name; }
const std::vector<progress_mode> modes = {{"unset", nullptr}, {"off", "off"}, {"lines", "lines"}};

// A line of the lines display: a timestamp, "progress:" and the text.
const std::regex progress_line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d progress: .+$)");

constexpr char known_results_kelp_dir[] = KNOWN_RESULTS_KELP_DIR;
class WholeRun : public shared_daemon<known_results_kelp_dir,
                                      ::testing::TestWithParam<std::tuple<whole_run_case, progress_mode>>> {};

class WholeRunFails : public WholeRun {};

// Standard output that takes nothing: the first flush finds it, which is an
// input/output failure and never the normal end. That flush comes after the
// host lines, before the first spawn, so no worker is left behind.
TEST_F(WholeRunFails, FullStandardOutputIsFatal) {
  ASSERT_TRUE(daemon_->running());
  const scratch_dir dir("run");
  fs::copy_file(cases_dir / "tables" / "seq_d.in", dir.path() / "seq_d.in");
  fs::copy_file(cases_dir / "tables" / "seq_t.in", dir.path() / "seq_t.in");
  const run_result r =
      run({"/bin/sh", "-c", "exec \"$0\" >/dev/full", TIMING_DRIVER}, dir.path(), 180,
          daemon_->env());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("fatal I/O error 28 (No space left on device): write on unit 6, "
                                "file standard output, in "))
      << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "fort.10"));
  const std::vector<std::string> spawning = read_expected_lines(cases_dir / "default_run" / "fort.1");
  EXPECT_EQ(compare_lines(read_lines(dir.path() / "fort.1"),
                          {spawning.begin(), spawning.begin() + 2}),
            "");
}

TEST_P(WholeRun, WritesTheExpectedFiles) {
  const whole_run_case& c = std::get<0>(GetParam());
  const progress_mode& mode = std::get<1>(GetParam());
  ASSERT_TRUE(daemon_->running());
  const scratch_dir dir("run");
  fs::copy_file(cases_dir / "tables" / c.seq_d, dir.path() / "seq_d.in");
  fs::copy_file(cases_dir / "tables" / "seq_t.in", dir.path() / "seq_t.in");
  std::vector<std::string> argv = {c.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env = daemon_->env();
  env.insert(env.end(), c.env.begin(), c.env.end());
  if (mode.value) env.push_back(std::string("PLASMA_PROGRESS=") + mode.value);

  const run_result r = run(argv, dir.path(), c.seconds, env);

  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  if (std::string_view(mode.name) == "lines") {
    // The generations that reached the queue began and ended.
    const std::vector<std::string> err = lines_of(r.err);
    for (const std::string& l : err) EXPECT_TRUE(std::regex_match(l, progress_line)) << l;
    EXPECT_NE(r.err.find(" begun: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" ended: "), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
  const fs::path expected = cases_dir / c.name;
  EXPECT_EQ(compare_lines(lines_of(r.out), read_expected_lines(expected / "stdout")), "")
      << "standard output";
  for (const char* file : {"fort.10", "fort.1"}) {
    EXPECT_EQ(compare_lines(read_lines(dir.path() / file), read_expected_lines(expected / file)), "")
        << file;
  }
}

// The cases that end with their workers stopped run in every mode; those
// that leave their workers waiting (the later calls, at the end of the
// table) run once, unset, since every run of them leaves 48 tasks on the
// daemon until it stops.
const auto leaving_workers =
    std::find_if(cases.begin(), cases.end(),
                 [](const whole_run_case& c) { return std::string_view(c.name).starts_with("later_call_"); });
const std::vector<whole_run_case> ending_cases(cases.begin(), leaving_workers);
const std::vector<whole_run_case> leaving_cases(leaving_workers, cases.end());

std::string case_name(const ::testing::TestParamInfo<std::tuple<whole_run_case, progress_mode>>& info) {
  return std::string(std::get<0>(info.param).name) + "_progress_" + std::get<1>(info.param).name;
}

// One daemon for all cases: spawning 48 workers per case is the slow part,
// starting a daemon per case would add to it.
INSTANTIATE_TEST_SUITE_P(Cases, WholeRun,
                         ::testing::Combine(::testing::ValuesIn(ending_cases), ::testing::ValuesIn(modes)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(LeavingWorkers, WholeRun,
                         ::testing::Combine(::testing::ValuesIn(leaving_cases), ::testing::Values(modes[0])),
                         case_name);

}  // namespace
