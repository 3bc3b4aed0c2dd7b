// Workers and masters that end in the middle of a generation, against a real
// PVM daemon: deaths_master runs as a process with a group of mortal_worker,
// and its standard output, fort.1 and exit status are checked against a run
// of the same jobs in which nobody dies.
#include <pvm3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon.h"
#include "support/files.h"
#include "support/masters.h"
#include "support/process.h"

namespace {

using test_support::pvm_daemon;
using test_support::read_lines;
using namespace std::chrono_literals;

test_support::pvm_daemon* daemon_ptr() { return test_support::pvm_environment::daemon(); }

using program_run = test_support::master_run;
using test_support::fresh_work_dir;

std::vector<std::string> master_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test_support::bin_dir() + "/deaths_master"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

program_run run_master(const std::vector<std::string>& args) {
  return test_support::run_master("deaths_master", args, 180);
}

// A run of the same jobs without any death, once per shape.
const program_run& reference(const std::string& n, const std::string& ipsz, const std::string& gens) {
  static std::map<std::string, program_run> runs;
  const std::string key = n + " " + ipsz + " " + gens;
  auto it = runs.find(key);
  if (it == runs.end()) {
    it = runs.emplace(key, run_master({n, ipsz, gens, "delay=20"})).first;
    EXPECT_FALSE(it->second.r.timed_out);
    EXPECT_EQ(it->second.r.status, 0);
    EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0);
  }
  return it->second;
}

// " x_cque_c: proc =  k  tid=  t  died[ holding job  j]" in free-form layout.
const std::regex death_line(R"(^ x_cque_c: proc = +(\d+)  tid= +(\d+)  died(?: holding job +(\d+))?$)");

struct death {
  int member, tid, job;  // job 0: it held none
};

std::vector<death> deaths_in(const std::vector<std::string>& fort1) {
  std::vector<death> d;
  std::smatch m;
  for (const std::string& l : fort1)
    if (std::regex_match(l, m, death_line))
      d.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3].matched ? std::stoi(m[3]) : 0});
  return d;
}

std::vector<std::string> without_deaths(const std::vector<std::string>& fort1) {
  std::vector<std::string> rest;
  for (const std::string& l : fort1)
    if (!std::regex_match(l, death_line)) rest.push_back(l);
  return rest;
}

// The mortal_worker tasks in the virtual machine: task id and process id.
struct task {
  int tid, pid;
};
std::vector<task> workers() {
  int ntask = 0;
  pvmtaskinfo* t = nullptr;
  std::vector<task> w;
  if (pvm_tasks(0, &ntask, &t) < 0) return w;
  for (int i = 0; i < ntask; ++i)
    if (t[i].ti_a_out && std::string(t[i].ti_a_out).find("mortal_worker") != std::string::npos)
      w.push_back({t[i].ti_tid, t[i].ti_pid});
  return w;
}

// A worker's own fort.1, in its folder of the daemon's working folder.
std::vector<std::string> worker_fort1(int tid) {
  return read_lines(daemon_ptr()->run_dir() + "/w" + std::to_string(tid) + "/fort.1");
}
// Its member index, once it has taken the task-id list; else -1.
int member_of(int tid) {
  for (const std::string& l : worker_fort1(tid))
    if (l.rfind(" me=", 0) == 0) return std::stoi(l.substr(4));
  return -1;
}

// Waits (bounded) until n workers are running and each has written a line
// that begins with `prefix`.
bool wait_workers(std::size_t n, const std::string& prefix, std::vector<task>& w) {
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    w = workers();
    std::size_t ready = 0;
    for (const task& t : w)
      for (const std::string& l : worker_fort1(t.tid))
        if (l.rfind(prefix, 0) == 0) {
          ++ready;
          break;
        }
    if (w.size() == n && ready == n) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The master as a background process, to be killed or waited for.
struct background_master {
  std::string dir = fresh_work_dir();
  test_support::process p;
  explicit background_master(const std::vector<std::string>& args) : p(master_argv(args), dir) {}
  pid_t pid() const { return p.pid(); }
  // Waits at most timeout for the end; kills it after that.
  test_support::run_result finish(std::chrono::milliseconds timeout) { return p.finish(timeout); }
};

void kill_other_tasks() {
  for (const task& t : workers()) pvm_kill(t.tid);
  pvm_daemon::wait_no_other_tasks();
}

class Deaths : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pvm_daemon::other_tasks(), 0); }
  void TearDown() override { kill_other_tasks(); }
};

// The run completed as if nobody had died: the same standard output and the
// same fort.1 apart from the death lines.
void expect_as_without_deaths(const program_run& p, const program_run& ref) {
  ASSERT_FALSE(p.r.timed_out);
  EXPECT_EQ(p.r.status, 0);
  EXPECT_EQ(p.r.err, "");
  EXPECT_EQ(p.r.out, ref.r.out);
  EXPECT_EQ(without_deaths(p.fort1), ref.fort1);
}

// ---- Members that end while the master runs ---------------------------------

TEST_F(Deaths, MembersThatEndLeaveTheReportAsWithoutThem) {
  struct deaths_case {
    const char* name;
    std::vector<std::string> shape;    // N IPSZ GENS
    std::vector<std::string> jobs;     // mortal_worker job specs
    std::vector<death> known;          // deaths whose member and job are fixed
    std::size_t count;                 // death lines in all
  } cases[] = {
      // Every job is out at once: the lost jobs go to the first members that
      // are free again.
      {"48 jobs on 48 members", {"48", "48", "1"}, {"6:100:1:5", "20:100:2:19"},
       {{5, 0, 6}, {19, 0, 20}}, 2},
      // Member 9 ends holding job 10; the member that does job 60 ends after
      // its result, with its next job; the one of job 99 most likely in the
      // drain, holding nothing. The second generation gives no job to them.
      {"100 jobs on 48 members, two generations", {"48", "100", "2"},
       {"10:100:1:9", "60:0:3:-1", "99:0:3:-1"}, {{9, 0, 10}}, 3},
  };
  for (const deaths_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.shape;
    args.push_back("delay=20");
    args.insert(args.end(), c.jobs.begin(), c.jobs.end());
    const program_run p = run_master(args);
    EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0) << "workers left after the stop notices";
    const program_run& ref = reference(c.shape[0], c.shape[1], c.shape[2]);
    expect_as_without_deaths(p, ref);

    const std::vector<death> d = deaths_in(p.fort1);
    EXPECT_EQ(d.size(), c.count);
    for (const death& k : c.known) {
      bool found = false;
      for (const death& x : d) found |= x.member == k.member && x.job == k.job && x.tid > 0;
      EXPECT_TRUE(found) << "no line for member " << k.member << " holding job " << k.job;
    }
  }
}

// PLASMA_BACKUPS=1 with a slow member: the copy of its job that an idle
// member computes is taken, and the slow member's late answer, which comes
// in the next generation, is dropped there. The report is the same as
// without backups, and nobody ends before the stop notices.
TEST_F(Deaths, BackupsLeaveTheReportAsWithout) {
  setenv("PLASMA_BACKUPS", "1", 1);
  const program_run p = run_master({"2", "2", "2", "delay=20", "1:3000:4:0"});
  unsetenv("PLASMA_BACKUPS");
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0) << "workers left after the stop notices";
  expect_as_without_deaths(p, reference("2", "2", "2"));
  EXPECT_EQ(deaths_in(p.fort1).size(), 0u);
}

TEST_F(Deaths, MemberKilledByProcessIdLeavesTheReportAsWithoutIt) {
  background_master m({"48", "48", "1", "delay=1500"});
  std::vector<task> w;
  ASSERT_TRUE(wait_workers(48, " me=", w)) << "the workers did not take their list";
  task victim{};
  for (const task& t : w)
    if (member_of(t.tid) == 7) victim = t;
  ASSERT_GT(victim.pid, 0);
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(kill(victim.pid, SIGKILL), 0);

  program_run p;
  p.r = m.finish(180s);
  p.fort1 = read_lines(m.dir + "/fort.1");
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0);
  expect_as_without_deaths(p, reference("48", "48", "1"));
  const std::vector<death> d = deaths_in(p.fort1);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].member, 7);
  EXPECT_EQ(d[0].tid, victim.tid);
  if (d[0].job != 0) { EXPECT_EQ(d[0].job, 8); }
}

// ---- Runs that cannot finish ---------------------------------------------------

TEST_F(Deaths, RunsThatCannotFinishEndWithARecordAndNoWait) {
  struct ending_case {
    const char* name;
    std::vector<std::string> args;
    std::regex last_line;         // of standard output
    std::size_t deaths;
    std::size_t still_working;    // members busy with a job when the master ended
  } cases[] = {
      // Job 3 ends every member it is given: member 2 at once, then members
      // 0 and 1 as they finish jobs 1 and 2, well after. Members 3 and 4 are
      // still busy with jobs 4 and 5, and the master must not wait for them.
      {"a job that kills every member",
       {"5", "8", "1", "delay=60000", "1:1500:0:-1", "2:3000:0:-1", "3:0:1:-1"},
       std::regex(R"(^ ERROR x_cque_c: job +3  lost with +(\d+) +(\d+) +(\d+)$)"), 3, 2},
      {"no member left", {"2", "2", "1", "1:0:1:-1", "2:0:2:-1"},
       std::regex(R"(^ ERROR x_cque_c: no member left alive in mortal_worker {17}$)"), 2, 0},
  };
  for (const ending_case& c : cases) {
    SCOPED_TRACE(c.name);
    const program_run p = run_master(c.args);
    ASSERT_FALSE(p.r.timed_out);
    EXPECT_EQ(workers().size(), c.still_working);
    EXPECT_EQ(p.r.status, 0);
    EXPECT_EQ(p.r.err, "");
    EXPECT_EQ(("\n" + p.r.out).find("\n job "), std::string::npos) << "the queue returned";
    const auto nl = p.r.out.rfind('\n', p.r.out.size() - 2);
    const std::string last = p.r.out.substr(nl == std::string::npos ? 0 : nl + 1);
    const std::string last_line = last.substr(0, last.empty() ? 0 : last.size() - 1);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(last_line, m, c.last_line)) << p.r.out;

    const std::vector<death> d = deaths_in(p.fort1);
    ASSERT_EQ(d.size(), c.deaths);
    if (m.size() == 4) {
      // The record names the members the job was lost with, in order.
      EXPECT_EQ(m[1], "2");
      EXPECT_EQ(m[2], "0");
      EXPECT_EQ(m[3], "1");
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d[i].member, std::stoi(m[i + 1]));
        EXPECT_EQ(d[i].job, 3);
      }
    }
    kill_other_tasks();
  }
}

// ---- Watches that end: no trace after the stop notices ----------------------

// The worker folders w<task id> in the daemon's working folder.
std::set<std::string> worker_dirs() {
  std::set<std::string> d;
  for (const auto& e : std::filesystem::directory_iterator(daemon_ptr()->run_dir()))
    if (e.path().filename().string().rfind("w", 0) == 0) d.insert(e.path().string());
  return d;
}

TEST_F(Deaths, AGroupThatHadItsStopNoticesLeavesNoTrace) {
  // The first group's members end after their stop notices, while the master
  // goes on with a second group: nothing is written about them, and no
  // notice is left for a wildcard receive after the last stop.
  const std::string dir = fresh_work_dir();
  const test_support::run_result r =
      test_support::run({test_support::bin_dir() + "/two_groups_master"}, dir, 180);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(deaths_in(read_lines(dir + "/fort.1")).size(), 0u);
  EXPECT_NE(r.out.find("\n left over=           0\n"), std::string::npos) << r.out;
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0);
}

TEST_F(Deaths, RecvFromAnyTaskWithAnyTagLeavesAMembersEndToTheQueue) {
  // A member's exit notice waits in the master's queue between generations;
  // the layer's recv(-1) takes the master's own message instead, and the
  // next generation still knows that the member has ended.
  const std::string dir = fresh_work_dir();
  const test_support::run_result r =
      test_support::run({test_support::bin_dir() + "/wildcard_master"}, dir, 60);
  ASSERT_FALSE(r.timed_out) << "the second generation waited for the ended member";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, " recv took=           7\n"
                   " job           1   1.00000000000000     \n"
                   " job           2   2.00000000000000     \n"
                   " Kill notice from proc =           0  has been sent!\n"
                   " Kill notice from proc =           1  has been sent!\n");
  const std::vector<death> d = deaths_in(read_lines(dir + "/fort.1"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].member, 1);
  EXPECT_EQ(d[0].job, 0);
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0);
}

TEST_F(Deaths, AnExitNoticeTheProgramTookItselfNeverHoldsUpItsEnd) {
  // wildcard_master's own pvm_recv(-1, -1) takes member 1's exit notice while
  // the group is watched. Ending the watch must not wait for that notice:
  // neither in x_skflg_c nor at exit after an error record.
  const std::string took = " took tag=  2147418113\n";
  struct take_case {
    const char* arg;
    std::string out;
  } cases[] = {
      {"take=stop", took + " Kill notice from proc =           0  has been sent!\n"
                           " Kill notice from proc =           1  has been sent!\n"},
      // Member 0, left waiting for a job, ends when it sees its master's end.
      {"take=end", took + " ERROR wildcard_master: ends here\n"},
  };
  for (const take_case& c : cases) {
    SCOPED_TRACE(c.arg);
    const program_run p = test_support::run_master("wildcard_master", {c.arg}, 30);
    ASSERT_FALSE(p.r.timed_out) << "the end of the watch waited for the notice the program took";
    EXPECT_EQ(p.r.status, 0);
    EXPECT_EQ(p.r.err, "");
    EXPECT_EQ(p.r.out, c.out);
    EXPECT_TRUE(deaths_in(p.fort1).empty()) << "the queue never saw the notice";
    EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0);
  }
}

TEST_F(Deaths, AWorkerAfterItsStopNoticeFindsNoNoticeOfItsParent) {
  // Each worker waits for its master's end after the stop notice, then
  // looks for anything left in its queue.
  const std::set<std::string> before = worker_dirs();
  setenv("PVM_EXPORT", "MORTAL_WORKER_AFTER_STOP", 1);
  setenv("MORTAL_WORKER_AFTER_STOP", "1", 1);
  const program_run p = run_master({"3", "3", "1"});
  unsetenv("PVM_EXPORT");
  unsetenv("MORTAL_WORKER_AFTER_STOP");
  ASSERT_FALSE(p.r.timed_out);
  EXPECT_EQ(p.r.status, 0);
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(30), 0) << "workers left after their stop notices";
  int workers_seen = 0;
  for (const std::string& d : worker_dirs()) {
    if (before.count(d) != 0) continue;
    ++workers_seen;
    const std::vector<std::string> f = read_lines(d + "/fort.1");
    ASSERT_FALSE(f.empty()) << d;
    EXPECT_EQ(f.back(), " left over=           0") << d;
  }
  EXPECT_EQ(workers_seen, 3);
}

// ---- A master that ends ----------------------------------------------------------

TEST_F(Deaths, WorkersEndWhenTheirMasterIsKilled) {
  struct master_case {
    const char* name;
    std::vector<std::string> args;
    std::string ready;            // the workers' line before the kill
    std::string routine;          // the receive that notices
    const char* wait;             // MORTAL_WORKER_WAIT
  } cases[] = {
      {"mid-generation", {"8", "40", "1", "delay=400"}, " me=", "x_rdat_p", nullptr},
      {"before the task-id list", {"8", "8", "1", "hold=60000"}, " mptid=", "x_rtids_p", nullptr},
      // The workers wait in the other receives from the parent.
      {"in x_rflg_p", {"3", "3", "1"}, " me=", "x_rflg_p", "x_rflg_p"},
      {"in x_riflg_p", {"3", "3", "1"}, " me=", "x_riflg_p", "x_riflg_p"},
      {"in recv from the parent", {"3", "3", "1"}, " me=", "recv", "recv"},
  };
  for (const master_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<task> w;
    if (c.wait) {
      setenv("PVM_EXPORT", "MORTAL_WORKER_WAIT", 1);
      setenv("MORTAL_WORKER_WAIT", c.wait, 1);
    }
    {
      background_master m(c.args);
      unsetenv("PVM_EXPORT");
      unsetenv("MORTAL_WORKER_WAIT");
      ASSERT_TRUE(wait_workers(std::stoul(c.args[0]), c.ready, w));
      std::this_thread::sleep_for(300ms);
      ASSERT_EQ(kill(m.pid(), SIGKILL), 0);
      m.finish(10s);
    }
    EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0) << "workers outlived their master";
    for (const task& t : w) {
      const std::vector<std::string> f = worker_fort1(t.tid);
      ASSERT_FALSE(f.empty());
      EXPECT_TRUE(std::regex_match(f.back(), std::regex(" " + c.routine + R"(: parent tid= +\d+  has ended)")))
          << f.back();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  struct env : test_support::pvm_environment {
    void SetUp() override {
      pvm_environment::SetUp();
      if (daemon()) {
        ASSERT_EQ(chdir(daemon()->work_dir().c_str()), 0);
      }
      // Killing tasks that have just ended is expected here; keep libpvm quiet.
      pvm_setopt(PvmAutoErr, 0);
    }
    void TearDown() override {
      if (chdir("/") != 0) ADD_FAILURE();
      pvm_environment::TearDown();
    }
  };
  ::testing::AddGlobalTestEnvironment(new env);
  return RUN_ALL_TESTS();
}
