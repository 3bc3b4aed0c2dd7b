// Where the workers land on a real multi-host virtual machine: the master's
// own host first, then the others in configuration order, with the start and
// step rotations, the own-host name match by leading characters, and a
// spawn that fails on a host that lacks the worker.
//
// The worker is tb_hostnum installed as "kelp" on the hosts: it answers each
// job with its member index as fitness and its host's number as figure
// number, so fort.10 shows where every candidate was evaluated.
#include <fstream>
#include <regex>
#include <thread>

#include "test_bed.h"

namespace {

using testbed::bin;
using testbed::lines_of;
using testbed::test_bed;

std::vector<std::string> matching(const std::vector<std::string>& lines, const std::string& re) {
  std::vector<std::string> out;
  const std::regex r(re);
  for (auto& l : lines)
    if (std::regex_search(l, r)) out.push_back(l);
  return out;
}

// The captured group of the first line matching re, or "" when none does.
std::string capture(const std::vector<std::string>& lines, const std::string& re) {
  const std::regex r(re);
  std::smatch m;
  for (auto& l : lines)
    if (std::regex_search(l, m, r)) return m[1];
  return "";
}

// The host named by each "prmhost(1)=" record, in order.
std::vector<std::string> prmhosts(const std::vector<std::string>& fort1) {
  std::vector<std::string> out;
  const std::regex r(R"(^\s*prmhost\(1\)=\s*(\S+)\s*$)");
  std::smatch m;
  for (auto& l : fort1)
    if (std::regex_match(l, m, r)) out.push_back(m[1]);
  return out;
}

std::string host(int k) { return "tbhost" + std::to_string(k); }

// Tables for timing_driver: 10 values, 48 density rows and 1 temperature row.
void write_tables(const std::string& dir) {
  for (auto [file, rows] : {std::pair{"seq_d.in", 48}, std::pair{"seq_t.in", 1}}) {
    std::ofstream f(dir + "/" + file);
    f << "10\n1 2 3 4 5 6 7 8 9 10\n";
    for (int r = 0; r < rows; r++) f << "1 2 3 4 5 6 7 8 9 10\n";
  }
}

// Waits (bounded) until the virtual machine holds no task but the probe.
std::string tasks_left(const test_bed& bed) {
  std::string last;
  for (int i = 0; i < 100; i++) {
    auto r = bed.exec(2, {bin("tb_probe"), "tasks"}, "", 30);
    last = r.out + r.err;
    if (r.status == 0 && lines_of(r.out).at(0) == "tasks 0") return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}

// Waits (bounded) until every host runs its pvmd alone.
bool only_daemons_left(const test_bed& bed) {
  for (int i = 0; i < 100; i++) {
    bool alone = true;
    for (auto& h : bed.status()) alone = alone && h.pids.size() == 1;
    if (alone) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(Placement, TimingDriverOnHostOneOfThreeRotatesOverTheHosts) {
  test_bed bed("driver_three_hosts");
  TESTBED_UP(bed, {"3", "--program", "kelp=" + bin("tb_hostnum")});
  const std::string run = bed.make_run_dir("driver");
  write_tables(run);

  auto r = bed.exec(1, {bin("timing_driver")}, run, 180);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;

  const auto fort1 = test_support::read_lines(run + "/fort.1");
  EXPECT_EQ(capture(fort1, R"(mycomp=\s*(\S+)\s+len=)"), host(1));
  const auto hosts = matching(fort1, R"(nhost=\s*3\s+host\()");
  ASSERT_EQ(hosts.size(), 3u);
  for (int i = 1; i <= 3; i++)
    EXPECT_TRUE(std::regex_search(hosts[i - 1],
                                  std::regex(R"(host\(\s*)" + std::to_string(i) + R"(\s*\)=\s*)" +
                                             host(i) + R"(\s*$)")))
        << hosts[i - 1];
  EXPECT_EQ(capture(fort1, R"(I am host\(\s*(\d+)\s*\)=\s*tbhost1\s*$)"), "1");
  const auto order = prmhosts(fort1);
  ASSERT_EQ(order.size(), 48u);
  for (int k = 0; k < 48; k++) EXPECT_EQ(order[k], host(1 + k % 3)) << "spawn " << k + 1;

  // Candidate j went to member j-1 (fitness), which runs on host 1+((j-1) mod 3).
  const auto fort10 = test_support::read_lines(run + "/fort.10");
  const std::regex line(R"(^\s*(\d+)\s+1\s+(\d+)\s+(\S+)\s+(\S+)\s*$)");
  int seen = 0;
  for (auto& l : fort10) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    const int j = std::stoi(m[1]);
    ++seen;
    EXPECT_EQ(std::stoi(m[2]), j) << l;
    EXPECT_EQ(std::stod(m[3]), 1 + (j - 1) % 3) << l;
    EXPECT_EQ(std::stod(m[4]), j - 1) << l;
  }
  EXPECT_EQ(seen, 48);

  // After their stop notices the workers end on their own.
  EXPECT_EQ(tasks_left(bed), "");
}

struct spawn_case {
  int master;    // host the master runs on
  int nproc, strt, shft;
  std::vector<int> hosts;   // host of member 0, 1, ...
};

TEST(Placement, SpawnOrderStartsOnTheMastersHostAndFollowsTheRotations) {
  test_bed bed("spawn_order");
  TESTBED_UP(bed, {"3", "--program", "kelp=" + bin("tb_hostnum")});

  const std::vector<spawn_case> cases{
      {2, 6, 0, 1, {2, 3, 1, 2, 3, 1}},
      {3, 4, 0, 1, {3, 1, 2, 3}},
      {1, 4, 1, 1, {2, 3, 1, 2}},
      {1, 4, -1, 1, {3, 1, 2, 3}},
      {2, 4, 1, 1, {3, 1, 2, 3}},
      {1, 3, 0, 0, {1, 1, 1}},
      {2, 3, 0, 0, {2, 2, 2}},
      {1, 6, 0, 2, {1, 3, 2, 1, 3, 2}},
      {2, 0, 0, 1, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("master on host " + std::to_string(c.master) + ", nproc " +
                 std::to_string(c.nproc) + ", strt " + std::to_string(c.strt) + ", shft " +
                 std::to_string(c.shft));
    const std::string run = bed.make_run_dir("spawn" + std::to_string(++n));
    auto r = bed.exec(c.master,
                      {bin("tb_spawner"), "kelp", std::to_string(c.nproc), std::to_string(c.strt),
                       std::to_string(c.shft)},
                      run, 60);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> expected;
    for (int h : c.hosts) expected.push_back(host(h));
    const auto fort1 = test_support::read_lines(run + "/fort.1");
    EXPECT_EQ(capture(fort1, R"(I am host\(\s*(\d+)\s*\)=)"), std::to_string(c.master));
    EXPECT_EQ(prmhosts(fort1), expected);

    const auto out = lines_of(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "members " + std::to_string(c.nproc));
    std::vector<std::string> landed;
    for (std::size_t k = 1; k < out.size(); k++) landed.push_back(out[k].substr(out[k].rfind(' ') + 1));
    EXPECT_EQ(landed, expected) << "where the tasks really run";
    EXPECT_EQ(tasks_left(bed), "");
  }
}

// PVM matches host names exactly; the master finds its own host by comparing
// only as many leading characters as the shorter name has.
TEST(Placement, OwnHostIsTheFirstWhoseNameBeginsLikeTheShorterOne) {
  test_bed bed("name_match");
  TESTBED_UP(bed, {"2", "--names", "alpha2,alpha", "--program", "kelp=" + bin("tb_hostnum")});

  struct name_case {
    std::string own;        // host name the master sees
    std::string mycomp;     // what the master takes for it
    std::string own_host;   // the "I am host(" record's number and name; "" for none
    std::vector<std::string> hosts;
  };
  const std::string name29 = "alpha" + std::string(24, 'x');
  const std::string name30 = name29 + "y";
  const std::vector<name_case> cases{
      {"alpha", "alpha", "1 alpha2", {"alpha2", "alpha", "alpha2"}},
      {"alpha.lab", "alpha.lab", "2 alpha", {"alpha", "alpha2", "alpha"}},
      // The name field holds 30 characters with the terminating zero: a
      // 29-character name fits, a longer one reads as "error", which matches
      // no host, so the spawns follow the configuration order.
      {name29, name29, "2 alpha", {"alpha", "alpha2", "alpha"}},
      {name30, "error", "", {"alpha2", "alpha", "alpha2"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("own name " + c.own);
    const std::string run = bed.make_run_dir("match" + std::to_string(++n));
    auto r = bed.exec(2, {bin("tb_spawner"), "kelp", "3", "0", "1"}, run, 60, c.own);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto fort1 = test_support::read_lines(run + "/fort.1");
    EXPECT_EQ(capture(fort1, R"(mycomp=\s*(\S+)\s+len=)"), c.mycomp);
    const std::regex own(R"(I am host\(\s*(\d+)\s*\)=\s*(\S+)\s*$)");
    const auto found = matching(fort1, "I am host\\(");
    if (c.own_host.empty()) {
      EXPECT_TRUE(found.empty()) << found.at(0);
    } else {
      ASSERT_EQ(found.size(), 1u);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(found[0], m, own)) << found[0];
      EXPECT_EQ(std::string(m[1]) + " " + std::string(m[2]), c.own_host);
    }
    EXPECT_EQ(prmhosts(fort1), c.hosts);
    EXPECT_EQ(tasks_left(bed), "");
  }
}

// One host's ep lacks the worker: every spawn is still tried, the failure is
// reported, every task that did start is killed on every host, and the
// master leaves the virtual machine and ends with status 0.
TEST(Placement, AHostWithoutTheWorkerEndsTheRunAndLeavesNoTask) {
  test_bed bed("lacking_host");
  TESTBED_UP(bed, {"3", "--program", "kelp=" + bin("tb_hostnum"), "--lacking", "3"});
  const std::string run = bed.make_run_dir("driver");
  write_tables(run);

  auto r = bed.exec(1, {bin("timing_driver")}, run, 180);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;

  const auto fort1 = test_support::read_lines(run + "/fort.1");
  EXPECT_EQ(prmhosts(fort1).size(), 48u) << "every spawn is attempted";
  const auto trouble = matching(fort1, "trouble spawning");
  ASSERT_EQ(trouble.size(), 1u);
  EXPECT_TRUE(std::regex_search(trouble[0], std::regex(R"(trouble spawning\s+kelp\s*$)")))
      << trouble[0];
  const auto it = std::find(fort1.begin(), fort1.end(), trouble[0]);
  ASSERT_NE(it + 1, fort1.end());
  EXPECT_TRUE(std::regex_search(*(it + 1), std::regex(R"(^\s*Check tids for error code\s*$)")))
      << *(it + 1);
  EXPECT_TRUE(matching(lines_of(r.out), "Kill notice").empty()) << "no job went out";

  EXPECT_EQ(tasks_left(bed), "") << "tasks left on the virtual machine";
  EXPECT_TRUE(only_daemons_left(bed)) << "processes left on a host";
}

}  // namespace
