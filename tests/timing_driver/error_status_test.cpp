// PLASMA_ERROR_STATUS=1 in whole runs against a private daemon: a run whose
// every worker dies on one candidate, and one whose spawns fail because the
// worker program is missing. With the setting the program exits with status
// 3 and repeats its error record on standard error; standard output,
// fort.1 and fort.10 are those of the run without it.
#include <gtest/gtest.h>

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

// Ten temperatures; 48 density rows, row r taking positions r..r+9 of 57.
std::string temps_text() { return "10\n1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10\n"; }
std::string densities_text() {
  std::string s = "57\n";
  for (int k = 1; k <= 57; ++k) s += std::to_string(k) + (k % 10 == 0 ? "\n" : " ");
  s += "\n";
  for (int r = 1; r <= 48; ++r)
    for (int z = 0; z < 10; ++z) s += std::to_string(r + z) + (z == 9 ? "\n" : " ");
  return s;
}

const std::regex elapsed(R"(^ elaps time=[ 0-9]{5}[0-9]\.[0-9]{3} secs$)");
// Which member died holding which job depends on the daemon's timing, as
// do the task ids in the record: both are compared apart.
const std::regex death_line(R"(^ x_cque_c: proc = .* died.*$)");

struct ending {
  run_result o;
  std::vector<std::string> fort1;  // without the death lines
  std::string fort10;
};

// timing_driver in a fresh folder with the tables; PLASMA_ERROR_STATUS as given.
ending run_driver(const pvm_daemon& d, const std::string& deaths, const std::string& status) {
  const scratch_dir scratch("status");
  const fs::path& dir = scratch.path();
  write_file(dir / "seq_t.in", temps_text());
  write_file(dir / "seq_d.in", densities_text());
  std::vector<std::string> env = d.env();
  env.push_back("PVM_EXPORT=DEATHS_KELP");
  env.push_back("DEATHS_KELP=" + deaths);
  env.push_back("PLASMA_ERROR_STATUS=" + status);
  ending e;
  e.o = run({TIMING_DRIVER}, dir, 240, env);
  for (const std::string& l : read_lines(dir / "fort.1"))
    if (!std::regex_match(l, death_line)) e.fort1.push_back(l);
  e.fort10 = read_file(dir / "fort.10");
  return e;
}

// The runs without and with the setting, their streams and files compared.
void expect_same_but_status(const ending& off, const ending& on, const std::string& record) {
  ASSERT_FALSE(off.o.timed_out);
  ASSERT_FALSE(on.o.timed_out);
  EXPECT_EQ(off.o.status, 0);
  EXPECT_EQ(off.o.err, "");
  EXPECT_EQ(on.o.status, 3);
  EXPECT_EQ(on.o.err, "plasma error: " + record + "\n");
  EXPECT_EQ(compare_lines(on.fort1, off.fort1), "") << "fort.1";
  EXPECT_EQ(on.fort10, off.fort10);
}

constexpr char mortal_kelp_dir[] = MORTAL_KELP_DIR;
class LostMembers : public shared_daemon<mortal_kelp_dir> {};

// Every worker that takes candidate 7 exits: after three, the job is lost
// and the run ends with a record on standard output.
TEST_F(LostMembers, EndTheRunWithStatus3AndTheRecordOnStandardError) {
  const ending off = run_driver(*daemon_, "poison=7", "");
  const ending on = run_driver(*daemon_, "poison=7", "1");
  const std::regex lost(R"(^ (ERROR x_cque_c: job +7  lost with +\d+ +\d+ +\d+)$)");
  std::smatch m;
  ASSERT_FALSE(on.o.out.empty());
  const std::vector<std::string> out_on = lines_of(on.o.out), out_off = lines_of(off.o.out);
  ASSERT_TRUE(std::regex_match(out_on.back(), m, lost)) << out_on.back();
  ASSERT_TRUE(std::regex_match(out_off.back(), lost)) << out_off.back();
  expect_same_but_status(off, on, m[1]);
  // All but the record (whose task ids are the run's own) byte for byte.
  EXPECT_EQ(std::vector<std::string>(out_on.begin(), out_on.end() - 1),
            std::vector<std::string>(out_off.begin(), out_off.end() - 1));
}

// A daemon whose program folder holds no kelp: every spawn fails.
constexpr char no_programs_dir[] = NO_PROGRAMS_DIR;
class MissingWorker : public shared_daemon<no_programs_dir> {};

TEST_F(MissingWorker, EndsTheRunWithStatus3AfterKillingItsTasks) {
  const ending off = run_driver(*daemon_, "", "");
  const ending on = run_driver(*daemon_, "", "1");
  expect_same_but_status(off, on, "trouble spawning kelp");
  EXPECT_EQ(on.o.out, off.o.out);
  ASSERT_GE(on.fort1.size(), 2u);
  EXPECT_EQ(on.fort1.end()[-1], "  Check tids for error code");
  EXPECT_TRUE(std::regex_match(on.fort1.end()[-2], std::regex(R"(^ trouble spawning kelp +$)")))
      << on.fort1.end()[-2];
  EXPECT_TRUE(daemon_->wait_no_tasks(5).empty());
}

}  // namespace
