// The worker farm against a real PVM daemon and real worker processes:
// spawning, task-id distribution, the job queue and the stop notices. The
// master is this test process, or farm_master run as a process for the paths
// that end the program.
#include <pvm3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "communicate/master.h"
#include "layer_state.h"
#include "communicate/queue_events.h"
#include "kelp/plasma_model.h"
#include "records/records.h"
#include "support/daemon.h"
#include "support/expected_records.h"
#include "support/files.h"
#include "support/masters.h"
#include "support/process.h"

namespace {

using namespace communicate;
using test_support::pvm_daemon;
using test_support::read_lines;
using test_support::record;
using test_support::record_line;

const name30 echo_worker = name30::from("echo_worker");

test_support::pvm_daemon* daemon_ptr() { return test_support::pvm_environment::daemon(); }
std::string work() { return daemon_ptr()->work_dir(); }

std::string pad30(const std::string& x) { return x + std::string(30 - x.size(), ' '); }
std::string host_name() {
  name30 h;
  getcompname(h);
  return std::string(h.trimmed());
}

void reset_registry() {
  std::memset(&detail::p_info, 0, sizeof detail::p_info);
  detail::ifst = 1;
}

void kill_other_tasks() {
  int ntask = 0;
  pvmtaskinfo* t = nullptr;
  if (pvm_tasks(0, &ntask, &t) < 0) return;
  std::vector<int> tids;
  for (int i = 0; i < ntask; ++i)
    if (t[i].ti_tid != pvm_mytid()) tids.push_back(t[i].ti_tid);
  for (int tid : tids) pvm_kill(tid);
  pvm_daemon::wait_no_other_tasks();
}

// Lines of this process's fort.1 written since `from` lines.
std::vector<std::string> fort1_since(std::size_t from) {
  records::fbuff();
  auto lines = read_lines(work() + "/fort.1");
  return {lines.begin() + std::min(from, lines.size()), lines.end()};
}
std::size_t fort1_size() {
  records::fbuff();
  return read_lines(work() + "/fort.1").size();
}

// Stops the group with x_skflg_c; checks its lines and that every worker ends.
void stop_group(const name30& exec, int n) {
  testing::internal::CaptureStdout();
  x_skflg_c(2, exec);
  records::fbuff();
  const std::string out = testing::internal::GetCapturedStdout();
  std::string expected;
  for (int i = 0; i < n; ++i) expected += record({"Kill notice from proc =", i, " has been sent!"});
  EXPECT_EQ(out, expected);
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(), 0) << "workers still running after the stop notice";
}

class Farm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Killing tasks that have just ended is expected here; keep libpvm quiet.
    pvm_setopt(PvmAutoErr, 0);
    reset_registry();
    ASSERT_EQ(pvm_daemon::other_tasks(), 0);
  }
  void TearDown() override { kill_other_tasks(); }

  // Spawns n echo_worker and sends them their list.
  static void start_echo_workers(int n) {
    x_sp_c(echo_worker, n, 0, 1);
    x_stids(1, echo_worker, echo_worker);
  }
  // echo_worker's jobs: a = j, b = 1000 + j, then delay, mode 0.
  static void set_jobs(int jobs, int generation, auto delay_ms) {
    snd_c = 5;
    for (int j = 1; j <= jobs; ++j) {
      r8_frm_p((j - 1) * 5 + 1) = j + 100 * generation;
      r8_frm_p((j - 1) * 5 + 2) = 1000 + j;
      r8_frm_p((j - 1) * 5 + 3) = delay_ms(j);
      r8_frm_p((j - 1) * 5 + 4) = 0;
      r8_frm_p((j - 1) * 5 + 5) = 0;
    }
  }
};

// ---- Spawning ----------------------------------------------------------------

TEST_F(Farm, SpawnOnTheOwnHostWritesItsRecordsAndRegistersTheGroup) {
  const std::size_t from = fort1_size();
  x_sp_c(echo_worker, 4, 0, 1);
  const std::string h = host_name();
  std::vector<std::string> expected = {
      record_line({"mycomp=", name30::from(h), " len=", static_cast<std::int32_t>(h.size())}),
      record_line({"nhost=", 1, " host(", 1, ")=", name30::from(h)}),
      record_line({"I am host(", 1, ")=", name30::from(h)}),
  };
  for (int i = 0; i < 4; ++i) expected.push_back(record_line({"prmhost(1)= ", name30::from(h)}));
  EXPECT_EQ(fort1_since(from), expected);

  const std::int32_t ip = findelm(echo_worker);
  ASSERT_EQ(ip, 1);
  const procinfo& g = detail::p_info(ip);
  EXPECT_EQ(g.nproc, 4);
  std::set<int> ids;
  for (int k = 0; k < 4; ++k) {
    EXPECT_GT(g.tids(k), 0);
    ids.insert(g.tids(k));
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(g.tids(4), 0);
  // Right after the spawns the daemon's table can hold one task more for a
  // moment (seen on a loaded machine): wait until it holds the group.
  EXPECT_EQ(pvm_daemon::wait_other_tasks(4), 4) << pvm_daemon::other_task_names();
  x_stids(1, echo_worker, echo_worker);
  stop_group(echo_worker, 4);
}

TEST_F(Farm, SpawnOfNoWorkersRegistersAnEmptyGroup) {
  const std::size_t from = fort1_size();
  x_sp_c(echo_worker, 0, 0, 1);
  EXPECT_EQ(fort1_since(from).size(), 3u) << "no spawn line";
  ASSERT_EQ(findelm(echo_worker), 1);
  EXPECT_EQ(detail::p_info(1).nproc, 0);
  EXPECT_EQ(pvm_daemon::other_tasks(), 0);
}

using program_run = test_support::master_run;

// Runs farm_master in a folder of its own.
program_run run_master(const std::vector<std::string>& args, int timeout_s = 30) {
  return test_support::run_master("farm_master", args, timeout_s);
}

TEST_F(Farm, FailedSpawnTriesEveryTaskReportsAndEndsTheProgram) {
  const program_run p = run_master({"spawn", "nosuchw", "5", "0", "1"});
  ASSERT_FALSE(p.r.timed_out);
  EXPECT_EQ(p.r.status, 0);
  EXPECT_EQ(p.r.out, "") << "the group must not be registered";
  EXPECT_EQ(p.r.err, "");
  const std::string h = host_name();
  std::vector<std::string> expected = {
      record_line({"mycomp=", name30::from(h), " len=", static_cast<std::int32_t>(h.size())}),
      record_line({"nhost=", 1, " host(", 1, ")=", name30::from(h)}),
      record_line({"I am host(", 1, ")=", name30::from(h)}),
  };
  for (int i = 0; i < 5; ++i) expected.push_back(record_line({"prmhost(1)= ", name30::from(h)}));
  expected.push_back(record_line({"trouble spawning ", name30::from("nosuchw")}));
  expected.push_back(record_line({" Check tids for error code"}));
  EXPECT_EQ(p.fort1, expected);
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(), 0);
}

// A negative shift is caught by cmpshft after the first spawn: the program
// ends there and the task already started is left running.
// The worker is plain_worker, which does not watch its parent: a worker of
// the layer ends when its master ends, sooner or later after it, so whether
// it is still there would depend on timing.
TEST_F(Farm, NegativeShiftEndsTheProgramAfterTheFirstSpawn) {
  const program_run p = run_master({"spawn", "plain_worker", "3", "0", "-1"});
  ASSERT_FALSE(p.r.timed_out);
  EXPECT_EQ(p.r.status, 0);
  EXPECT_EQ(p.r.out, "");
  ASSERT_EQ(p.fort1.size(), 5u);
  EXPECT_EQ(p.fort1[3], record_line({"prmhost(1)= ", name30::from(host_name())}));
  EXPECT_EQ(p.fort1[4], record_line({"ERROR: x_sp_c ishft < 0"}));
  // The ended master may linger in the daemon's table for a moment.
  EXPECT_EQ(pvm_daemon::wait_other_tasks(1), 1) << "the one started worker:\n"
                                               << pvm_daemon::other_task_names();
}

TEST_F(Farm, ShutdownKillsTheStartedTasksAndEndsTheProgram) {
  const program_run p = run_master({"shutdown", "3"});
  ASSERT_FALSE(p.r.timed_out);
  EXPECT_EQ(p.r.status, 0);
  EXPECT_EQ(p.r.out, "");
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(), 0);
}

// getcompname under host names of chosen lengths, each in a UTS namespace of
// its own so that the machine's name is not touched.
TEST_F(Farm, HostNameFitsTheFieldOnlyWithRoomForItsEnd) {
  if (test_support::run({"/usr/bin/unshare", "--uts", "true"}, work(), 10).status != 0) {
    GTEST_SKIP() << "no UTS namespaces here";
  }
  const std::string n29(29, 'h'), n30(30, 'h');
  struct row {
    std::string name, field;
  } rows[] = {{"alpha", pad30("alpha")}, {n29, n29 + " "}, {n30, pad30("error")},
              {n30 + "xyz", pad30("error")}};
  for (const row& r : rows) {
    const auto p = test_support::run(
        {"/usr/bin/unshare", "--uts", "/bin/sh", "-c",
         "hostname " + r.name + " && exec " + test_support::bin_dir() + "/farm_master compname"},
        work(), 10);
    EXPECT_EQ(p.out, "[" + r.field + "]\n") << r.name << ": " << p.err;
  }
}

// ---- Task ids ----------------------------------------------------------------

TEST_F(Farm, EveryWorkerLearnsItsIndexAndTheWholeList) {
  start_echo_workers(5);
  set_jobs(5, 0, [](int) { return 0; });
  x_cque_c(2, echo_worker, 5);
  // With as many jobs as members, member i did job i+1.
  for (int j = 1; j <= 5; ++j) {
    const double* r = &r8_frm_c((j - 1) * 5 + 1);
    EXPECT_EQ(r[0], j);
    EXPECT_EQ(r[2], j - 1) << "me of the worker of spawn " << j;
    EXPECT_EQ(r[3], 5) << "the worker registered the whole group";
    EXPECT_EQ(r[4], 1) << "the worker's list holds its own id at slot me";
  }
  stop_group(echo_worker, 5);
}

TEST_F(Farm, SingleIdFormSendsOneChosenIdToOneMember) {
  tid_list ids{};
  ids(0) = 11;
  ids(1) = 22;
  ids(2) = 33;
  add2p_info(name30::from("g"), 3, ids);
  tid_list self{};
  self(0) = pvm_mytid();
  add2p_info(name30::from("self"), 1, self);
  x_stids(1, name30::from("g"), name30::from("self"), 2, 0);
  ASSERT_GT(pvm_trecv(-1, 1, nullptr), 0) << "nothing arrived";
  int count = 0, id = 0;
  pvm_upkint(&count, 1, 1);
  pvm_upkint(&id, 1, 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(id, 33);
}

// The worker side refuses counts past its tables and ends; its record goes to
// its own unit 1 (fort.1 in the run folder).
TEST_F(Farm, WorkerSideRefusesCountsPastItsTablesAndEnds) {
  const std::string run_fort1 = daemon_ptr()->run_dir() + "/fort.1";
  auto send_ints = [](int tid, int tag, std::initializer_list<int> values) {
    pvm_initsend(PvmDataDefault);
    for (int v : values) pvm_pkint(&v, 1, 1);
    pvm_send(tid, tag);
  };
  struct row {
    const char* what;
    void (*send)(int tid, decltype(send_ints)& s);
    std::string record;
  } rows[] = {
      {"task-id list of 300", [](int tid, auto& s) { s(tid, 1, {300, tid}); },
       record_line({"ERROR x_rtids_p: count out of range", 300})},
      {"job of 20000 reals",
       [](int, auto& s) {
         x_stids(1, echo_worker, echo_worker);
         s(detail::p_info(1).tids(0), 2, {1, 20000});
       },
       record_line({"ERROR x_rdat_p: count out of range", 20000})},
      {"result of 10001 reals",
       [](int tid, auto&) {
         x_stids(1, echo_worker, echo_worker);
         snd_c = 5;
         double job[5] = {1, 2, 0, 4, 0};
         std::copy(job, job + 5, r8_frm_p.data());
         std::int32_t flag = 1;
         pvm_initsend(PvmDataDefault);
         pvm_pkint(&flag, 1, 1);
         pvm_pkint(&snd_c, 1, 1);
         pvm_pkdouble(r8_frm_p.data(), 5, 1);
         pvm_send(tid, 2);
       },
       record_line({"ERROR x_sdat_p: snd_p out of range", 10001})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_registry();
    x_sp_c(echo_worker, 1, 0, 1);
    r.send(detail::p_info(1).tids(0), send_ints);
    ASSERT_EQ(pvm_daemon::wait_no_other_tasks(), 0) << "the worker did not end";
    const auto lines = read_lines(run_fort1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), r.record);
  }

  // A worker that no PVM task spawned has no parent to wait for.
  const std::string dir = work() + "/noparent";
  std::filesystem::create_directories(dir);
  const auto p = test_support::run({test_support::bin_dir() + "/echo_worker"}, dir, 30);
  ASSERT_FALSE(p.timed_out);
  EXPECT_EQ(p.status, 0);
  const auto lines = read_lines(dir + "/fort.1");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), record_line({"ERROR x_rtids_p: no parent task"}));
  EXPECT_EQ(lines[lines.size() - 2].substr(0, 7), " mptid=");
}

// ---- Job queue ---------------------------------------------------------------

struct queue_case {
  const char* name;
  int members, jobs;
  int (*delay_ms)(int job);
};

TEST_F(Farm, EveryResultLandsInItsJobsSlotWhateverTheOrder) {
  const queue_case cases[] = {
      // The first results come back in reverse order of sending.
      {"as many jobs as members", 4, 4, [](int j) { return (5 - j) * 40; }},
      {"more jobs than members", 3, 12, [](int j) { return (j * 37 % 5) * 15; }},
      // Job 4 is the slice after the caller's data; it lands in slot 4.
      {"one job less than members", 4, 3, [](int j) { return (5 - j) * 30; }},
  };
  for (const queue_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_registry();
    start_echo_workers(c.members);
    const int sent = std::max(c.jobs, c.members);
    // Two generations on one group: the second must not see the first.
    for (int gen = 0; gen < 2; ++gen) {
      set_jobs(sent, gen, c.delay_ms);
      std::fill(r8_frm_c.data(), r8_frm_c.data() + buffer_reals, -7.0);
      x_cque_c(2, echo_worker, c.jobs);
      EXPECT_EQ(rcv_c, 5);
      std::set<int> members;
      for (int j = 1; j <= sent; ++j) {
        const double* r = &r8_frm_c((j - 1) * 5 + 1);
        EXPECT_EQ(r[0], j + 100 * gen) << "job " << j;
        EXPECT_EQ(r[1], 1000 + j) << "job " << j;
        EXPECT_GE(r[2], 0);
        EXPECT_LT(r[2], c.members);
        members.insert(static_cast<int>(r[2]));
      }
      EXPECT_EQ(members.size(), static_cast<std::size_t>(c.members)) << "every member worked";
      EXPECT_EQ(r8_frm_c(sent * 5 + 1), -7.0) << "nothing written past the last result";
    }
    stop_group(echo_worker, c.members);
  }
}

// What the queue tells its observers: every job once, every result once with
// its own reals, counts that add up, and wake-ups while it waits.
struct recording_observer : queue_observer {
  std::vector<queue_event> events;
  std::vector<std::vector<double>> results;   // result_in's reals, in order
  std::chrono::milliseconds every{0};         // 0: no wake-up asked for
  queue_clock::time_point next{};
  int wakes = 0;
  void on_event(const queue_event& e) override {
    events.push_back(e);
    if (e.kind == queue_event_kind::result_in) results.emplace_back(e.result.begin(), e.result.end());
  }
  std::optional<queue_clock::time_point> wake_at() const override {
    if (every.count() == 0) return std::nullopt;
    return next;
  }
  void on_wake(queue_clock::time_point now) override {
    ++wakes;
    next = now + every;
  }
};

TEST_F(Farm, ObserversSeeEveryJobAndResultAndAreWokenWhileTheQueueWaits) {
  reset_registry();
  start_echo_workers(3);
  recording_observer seen;
  seen.every = std::chrono::milliseconds(50);
  seen.next = queue_clock::now();
  ASSERT_TRUE(add_queue_observer(seen));
  ASSERT_TRUE(add_queue_observer(seen)) << "adding twice is adding once";
  set_jobs(7, 0, [](int j) { return 60 + j * 20; });
  x_cque_c(2, echo_worker, 7);
  remove_queue_observer(seen);

  ASSERT_GE(seen.events.size(), 2u);
  EXPECT_EQ(seen.events.front().kind, queue_event_kind::generation_begun);
  EXPECT_EQ(seen.events.back().kind, queue_event_kind::generation_ended);
  EXPECT_EQ(seen.events.back().results, 7);
  std::set<int> sent, in;
  std::size_t r = 0;
  for (const queue_event& e : seen.events) {
    EXPECT_EQ(e.jobs, 7);
    EXPECT_EQ(e.members, 3);
    EXPECT_EQ(e.live, 3);
    EXPECT_TRUE(e.exec != nullptr && *e.exec == echo_worker);
    if (e.kind == queue_event_kind::job_sent) {
      EXPECT_TRUE(sent.insert(e.job).second) << "job " << e.job << " sent twice";
      ASSERT_EQ(e.params.size(), 5u);
      EXPECT_EQ(e.params[0], e.job);
      EXPECT_EQ(e.tid, detail::p_info(findelm(echo_worker)).tids(e.member));
    }
    if (e.kind == queue_event_kind::result_in) {
      EXPECT_TRUE(in.insert(e.job).second) << "result " << e.job << " twice";
      EXPECT_TRUE(sent.count(e.job)) << "result before its job";
      EXPECT_EQ(e.results, static_cast<int>(in.size()));
      EXPECT_EQ(seen.results[r++], std::vector<double>(&r8_frm_c((e.job - 1) * 5 + 1),
                                                     &r8_frm_c((e.job - 1) * 5 + 1) + 5));
    }
    EXPECT_LE(e.busy, 3);
  }
  EXPECT_EQ(sent.size(), 7u);
  EXPECT_EQ(in.size(), 7u);
  // Jobs take 80 to 200 ms, three at a time: the queue waited long enough to
  // be woken several times.
  EXPECT_GE(seen.wakes, 3);

  // Removed, it hears nothing more.
  const std::size_t before = seen.events.size();
  set_jobs(3, 1, [](int) { return 0; });
  x_cque_c(2, echo_worker, 3);
  EXPECT_EQ(seen.events.size(), before);
  stop_group(echo_worker, 3);
}

TEST_F(Farm, OurMasterDrivesKelp) {
  const name30 kelp_exec = name30::from("kelp");
  x_sp_c(kelp_exec, 3, 0, 1);
  x_stids(1, kelp_exec, kelp_exec);
  const double* reference = kelp::reference_plasma;
  snd_c = 20;
  const int jobs = 7;
  for (int j = 1; j <= jobs; ++j)
    for (int k = 0; k < 20; ++k)
      r8_frm_p((j - 1) * 20 + k + 1) = j == 7 ? 0.0 : reference[k] * (k % 2 == 0 ? 1.0 - 0.1 * (j - 1) : 1.0);
  x_cque_c(2, kelp_exec, jobs);
  EXPECT_EQ(rcv_c, 2);
  EXPECT_EQ(r8_frm_c(1), 1.0) << "the reference plasma fits perfectly";
  for (int j = 1; j <= jobs; ++j) {
    const kelp::fit f = kelp::evaluate(&r8_frm_p((j - 1) * 20 + 1), 20);
    EXPECT_EQ(r8_frm_c(2 * j - 1), f.fitness) << "job " << j;
    EXPECT_EQ(r8_frm_c(2 * j), f.figure_number) << "job " << j;
  }
  EXPECT_EQ(r8_frm_c(13), 0.0) << "an all-zero vector";
  stop_group(kelp_exec, 3);
}

// Paths that end the program, run as farm_master processes.
struct ending_case {
  const char* name;
  std::vector<std::string> args;
  std::string last_stdout_line;
};

TEST_F(Farm, ResultsThatMatchNoOutstandingJobEndTheProgram) {
  const ending_case cases[] = {
      // Members 2 and 3 hold jobs 3 and 4, past ipsz+1 = 2; member 3 is slow.
      {"fewer jobs than members", {"queue", "4", "1", "4:3000:0:0"},
       record_line({"ERROR TRAP2: x_cdat_c who=", 2})},
      // Member 0 answers its last job twice while member 1 is still busy.
      {"stray result in the drain", {"queue", "2", "2", "1:0:1:0", "2:3000:0:0"},
       record_line({"ERROR TRAP2: x_cdat_c who=", 0})},
      // Member 1 is slow, so member 0's answer comes while jobs are unsent.
      {"index of no member in the steady phase", {"queue", "2", "5", "1:0:2:7", "2:3000:0:0"},
       record_line({"ERROR TRAP1: x_cdat_c k=", 6})},
      // -1 marks jobs not sent yet: it must not match job 3.
      {"index -1 in the steady phase", {"queue", "2", "5", "1:0:2:-1", "2:3000:0:0"},
       record_line({"ERROR TRAP1: x_cdat_c k=", 6})},
      // -2 marks jobs done: once job 2 is stored it must not match it again.
      {"index -2 in the drain", {"queue", "2", "2", "1:1500:2:-2"},
       record_line({"ERROR TRAP2: x_cdat_c who=", -2})},
      {"result past r8_frm_c", {"queue", "2", "2", "2:0:3:0"},
       record_line({"ERROR x_cque_c: result past r8_frm_c job=", 2, " rcv_c=", 10000})},
  };
  for (const ending_case& c : cases) {
    SCOPED_TRACE(c.name);
    const program_run p = run_master(c.args);
    ASSERT_FALSE(p.r.timed_out);
    EXPECT_EQ(p.r.status, 0);
    EXPECT_EQ(p.r.err, "");
    const auto nl = p.r.out.rfind('\n', p.r.out.size() - 2);
    const std::string last = p.r.out.substr(nl == std::string::npos ? 0 : nl + 1);
    EXPECT_EQ(last, c.last_stdout_line + "\n");
    EXPECT_EQ(p.r.out.find(" job  "), std::string::npos) << "the queue returned";
    // The trap leaves the workers running; they end on their own once they
    // see that the master has ended.
    EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0);
    kill_other_tasks();
  }
}

TEST_F(Farm, InputOutsideTheTablesIsRefusedBeforeAnythingIsSent) {
  const std::string notfound = record_line({"ERROR findelm: p_info index corr. to exec not found"});
  struct refusal {
    const char* which;
    std::string out;                 // last line on standard output ("" for none)
    std::string fort1;               // last line of fort.1 ("" for none)
  } cases[] = {
      {"unregistered", record_line({"ERROR x_cque_c: group not registered ", name30::from("echo_worker")}), notfound},
      {"skflg_unregistered", record_line({"ERROR x_skflg_c: group not registered ", name30::from("echo_worker")}), notfound},
      {"empty", record_line({"ERROR x_cque_c: empty group ", name30::from("echo_worker")}), ""},
      {"members101", record_line({"ERROR x_cque_c: over 100 jobs or members ipsz=", 101, " nproc=", 101}), ""},
      {"jobs101", record_line({"ERROR x_cque_c: over 100 jobs or members ipsz=", 101, " nproc=", 2}), ""},
      {"slice", record_line({"ERROR x_cque_c: jobs past r8_frm_p snd_c=", 101, " jobs=", 100}), ""},
      {"slice_members", record_line({"ERROR x_cque_c: jobs past r8_frm_p snd_c=", 101, " jobs=", 100}), ""},
      {"negative_snd_c", record_line({"ERROR x_cque_c: jobs past r8_frm_p snd_c=", -1, " jobs=", 2}), ""},
      {"stids_one_optional", "", record_line({"ERROR x_stds: Both optional entries NOT present"})},
      {"stids_unregistered", "", record_line({"ERROR x_stids: group not registered ", name30::from("nobody")})},
      {"stids_index", "", record_line({"ERROR x_stids: member index out of range", 2, 0})},
      {"spawn_258", "", record_line({"ERROR x_sp_c: nproc out of range", 258})},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.which);
    const program_run p = run_master({"refuse", c.which});
    ASSERT_FALSE(p.r.timed_out);
    EXPECT_EQ(p.r.status, 0);
    EXPECT_EQ(p.r.out.find("returned"), std::string::npos) << "the operation went on";
    if (!c.out.empty()) { EXPECT_EQ(p.r.out, c.out + "\n"); }
    if (!c.fort1.empty()) {
      ASSERT_FALSE(p.fort1.empty());
      EXPECT_EQ(p.fort1.back(), c.fort1);
    }
  }
  EXPECT_EQ(pvm_daemon::other_tasks(), 0) << "nothing was spawned";
}

}  // namespace
