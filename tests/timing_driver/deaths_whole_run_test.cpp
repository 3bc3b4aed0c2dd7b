// Whole runs of timing_driver (48 candidates on 48 workers) in which members
// end, against a private daemon whose spawns start mortal_kelp: each run is
// compared with a run of the same tables in which nobody ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// Temperatures 1..10 in one row; densities 1..57, row r taking positions
// r..r+9, so candidate j's job has x(2) = j and its own figure number.
std::string temps_text() { return "10\n1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10\n"; }
std::string densities_text() {
  std::string s = "57\n";
  for (int k = 1; k <= 57; ++k) s += std::to_string(k) + (k % 10 == 0 ? "\n" : " ");
  s += "\n";
  for (int r = 1; r <= 48; ++r) {
    for (int z = 0; z < 10; ++z) s += std::to_string(r + z) + (z == 9 ? "\n" : " ");
  }
  return s;
}

const std::regex elapsed(R"(^ elaps time=[ 0-9]{5}[0-9]\.[0-9]{3} secs$)");
const std::regex death_line(R"(^ x_cque_c: proc = +(\d+)  tid= +\d+  died(?: holding job +(\d+))?$)");

struct whole_run {
  run_result o;
  std::vector<std::string> out, fort1;   // the elapsed-time line taken out
  std::vector<std::string> deaths;       // "member:job" of each death line
  std::string fort10;
  bool has_fort10 = false;
};

constexpr char mortal_kelp_dir[] = MORTAL_KELP_DIR;
class WholeRunDeaths : public shared_daemon<mortal_kelp_dir> {
 protected:

  // timing_driver in a fresh folder with the tables; DEATHS_KELP says who ends.
  static whole_run run_driver(const std::string& deaths,
                              const std::vector<std::string>& more_env = {}) {
    const scratch_dir scratch("deaths");
    const fs::path& dir = scratch.path();
    write_file(dir / "seq_t.in", temps_text());
    write_file(dir / "seq_d.in", densities_text());
    std::vector<std::string> env = daemon_->env();
    env.push_back("PVM_EXPORT=DEATHS_KELP");
    env.push_back("DEATHS_KELP=" + deaths);
    env.insert(env.end(), more_env.begin(), more_env.end());
    whole_run w;
    w.o = run({TIMING_DRIVER}, dir, 240, env);
    std::smatch m;
    for (const std::string& l : lines_of(w.o.out))
      if (!std::regex_match(l, elapsed)) w.out.push_back(l);
    for (const std::string& l : lines_of(read_file(dir / "fort.1"))) {
      if (std::regex_match(l, m, death_line))
        w.deaths.push_back(m[1].str() + ":" + (m[2].matched ? m[2].str() : "0"));
      else if (!std::regex_match(l, elapsed))
        w.fort1.push_back(l);
    }
    w.has_fort10 = fs::exists(dir / "fort.10");
    w.fort10 = read_file(dir / "fort.10");
    return w;
  }
};

// Workers that keep only the contract (mortal_kelp told nothing: plain PVM,
// no watch of their own, they end on the stop notice and on nothing else)
// end only if every stop notice reaches them, also after the master has
// ended. Runs one after the other leave no worker behind and the same report.
TEST_F(WholeRunDeaths, EveryWorkerGetsItsStopNoticeRunAfterRun) {
  std::vector<whole_run> runs;
  for (int r = 1; r <= 3; ++r) {
    SCOPED_TRACE("run " + std::to_string(r));
    runs.push_back(run_driver(""));
    const whole_run& w = runs.back();
    ASSERT_FALSE(w.o.timed_out);
    EXPECT_EQ(w.o.status, 0);
    EXPECT_EQ(w.o.err, "");
    ASSERT_TRUE(daemon_->expect_no_tasks("after the master's end"));
    EXPECT_TRUE(w.deaths.empty());
    EXPECT_EQ(compare_lines(w.out, runs[0].out), "") << "standard output";
    EXPECT_EQ(w.fort10, runs[0].fort10);
    EXPECT_EQ(compare_lines(w.fort1, runs[0].fort1), "") << "fort.1";
  }
  EXPECT_GT(runs[0].out.size(), 100u) << "tables, stop notices and report";
}

TEST_F(WholeRunDeaths, MembersThatEndLeaveEveryOutputAsWithoutThem) {
  const whole_run ref = run_driver("");
  ASSERT_FALSE(ref.o.timed_out);
  ASSERT_EQ(ref.o.status, 0) << ref.o.err;
  ASSERT_TRUE(ref.deaths.empty());
  ASSERT_TRUE(ref.has_fort10);
  ASSERT_GT(ref.out.size(), 100u) << "tables, stop notices and report";

  // Member 5 exits with job 6, member 30 is killed with job 31.
  const whole_run w = run_driver("exit=5 kill=30");
  ASSERT_FALSE(w.o.timed_out);
  EXPECT_EQ(w.o.status, 0);
  EXPECT_EQ(w.o.err, "");
  EXPECT_EQ(compare_lines(w.out, ref.out), "") << "standard output";
  EXPECT_EQ(w.fort10, ref.fort10);
  EXPECT_EQ(compare_lines(w.fort1, ref.fort1), "") << "fort.1 without its death lines";
  // Both end with their first job; which notice comes first is up to the daemon.
  std::vector<std::string> deaths = w.deaths;
  std::sort(deaths.begin(), deaths.end());
  EXPECT_EQ(deaths, (std::vector<std::string>{"30:31", "5:6"}));
}

TEST_F(WholeRunDeaths, ACandidateThatKillsEveryWorkerEndsTheRunWithARecord) {
  struct candidate_case {
    const char* name;
    std::string deaths;
    std::vector<std::string> env;
  } cases[] = {
      {"every worker exits on it", "poison=7", {}},
      // Killed by the job time limit, each counts as a member lost with the job.
      {"every worker hangs on it", "stall=7", {"PLASMA_JOB_TIMEOUT=1"}},
  };
  for (const candidate_case& c : cases) {
    SCOPED_TRACE(c.name);
    const whole_run w = run_driver(c.deaths, c.env);
    ASSERT_FALSE(w.o.timed_out);
    EXPECT_EQ(w.o.status, 0);
    EXPECT_EQ(w.o.err, "");
    ASSERT_FALSE(w.out.empty());
    std::smatch m;
    EXPECT_TRUE(std::regex_match(w.out.back(), m,
                                 std::regex(R"(^ ERROR x_cque_c: job +7  lost with +(\d+) +(\d+) +(\d+)$)")))
        << w.out.back();
    for (const std::string& l : w.out) EXPECT_EQ(l.find("gen="), std::string::npos) << "a report was written";
    EXPECT_EQ(w.fort10, "");
    // The first loss is member 6, which had job 7 from the first hand-out.
    ASSERT_EQ(w.deaths.size(), 3u);
    ASSERT_EQ(m.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w.deaths[i], m[i + 1].str() + ":7");
    EXPECT_EQ(m[1], "6");
    // The workers left waiting for jobs end with the daemon.
  }
}

}  // namespace
