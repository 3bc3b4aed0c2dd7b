// The master object (farm.h) on a real daemon with rule_worker, a worker
// that keeps only the contract on plain PVM and answers by a known rule
// (tests/workers/rule_worker.c): batches of any size in the caller's order,
// more workers than the specified 48 and more vectors than the job table's
// 100, and every failure a farm_error with this process alive and no task
// left behind.
#include <pvm3.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "communicate/farm.h"
#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using namespace communicate;
using test_support::pvm_daemon;

// rule_worker's answer to x: sum, count, last.
std::vector<double> rule(std::span<const double> x) {
  double sum = 0;
  for (double v : x) sum += v;
  return {sum, double(x.size()), x.back()};
}

farm_options options(std::int32_t workers, const std::string& program = "rule_worker") {
  farm_options o;
  o.program = program;
  o.workers = workers;
  return o;
}

// n vectors of k reals; vector i is i, i+1, ... (with `first` in front when
// given, which tells rule_worker what to do).
std::vector<double> batch(int n, int k, std::optional<double> first = std::nullopt,
                          std::function<double(int)> second = nullptr) {
  std::vector<double> x;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < k; ++j) {
      double v = 100.0 * i + j;
      if (j == 0 && first) v = *first;
      if (j == 1 && second) v = second(i);
      x.push_back(v);
    }
  return x;
}

void expect_answers(const std::vector<double>& x, int k, const farm::batch_result& r) {
  ASSERT_EQ(r.count, 3);
  const std::size_t n = x.size() / std::size_t(k);
  ASSERT_EQ(r.reals.size(), n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const auto want = rule(std::span<const double>(x).subspan(i * std::size_t(k), std::size_t(k)));
    EXPECT_EQ(std::vector<double>(r.reals.begin() + long(i * 3), r.reals.begin() + long(i * 3 + 3)),
              want)
        << "vector " << i;
  }
}

class FarmObject : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every case leaves no task behind, whatever it did.
    EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0) << pvm_daemon::other_task_names();
  }
};

// Answers that come back out of order land in the caller's order: later
// vectors are answered first.
TEST_F(FarmObject, KeepsTheBatchOrderWithAnswersOutOfOrder) {
  farm f(options(4));
  const auto x = batch(16, 5, -2.0, [](int i) { return double((16 - i) * 15); });
  expect_answers(x, 5, f.evaluate(x, 5));
  // And again in the same farm, with the order the other way round.
  const auto y = batch(16, 5, -2.0, [](int i) { return double(i * 15); });
  expect_answers(y, 5, f.evaluate(y, 5));
  EXPECT_EQ(f.live(), 4);
  // The farm writes no records: no fort.1 where this process works.
  EXPECT_FALSE(std::filesystem::exists("fort.1"));
}

// Past the specified limits: 60 workers (the task-id list allows 257) and
// 250 vectors of 20 reals in one batch (5000 reals).
TEST_F(FarmObject, RunsMoreWorkersAndVectorsThanTheSpecifiedLimits) {
  farm f(options(60));
  EXPECT_EQ(f.workers(), 60);
  const auto x = batch(250, 20);
  expect_answers(x, 20, f.evaluate(x, 20));
  EXPECT_EQ(f.live(), 60);
}

// Fewer vectors than workers: only those go out; an empty batch returns at
// once; the idle members serve the next batch as usual.
TEST_F(FarmObject, TakesFewerVectorsThanWorkersAndEmptyBatches) {
  farm f(options(8));
  const auto x = batch(3, 4);
  expect_answers(x, 4, f.evaluate(x, 4));
  const auto empty = f.evaluate({}, 4);
  EXPECT_EQ(empty.count, 0);
  EXPECT_TRUE(empty.reals.empty());
  const auto y = batch(11, 2);
  expect_answers(y, 2, f.evaluate(y, 2));
  f.stop();
  EXPECT_TRUE(f.stopped());
}

// Every failure is a farm_error with a message that names it; the process
// goes on, and the farm can be closed.
TEST_F(FarmObject, EveryMemberLostIsAnErrorAndStopsTheFarm) {
  farm f(options(3));
  const auto x = batch(5, 2, -1.0);
  try {
    f.evaluate(x, 2);
    FAIL() << "no farm_error";
  } catch (const farm_error& e) {
    // The first vector is lost with three members, or no member is left.
    const std::string m = e.what();
    EXPECT_TRUE(m.find("lost with three workers") != std::string::npos ||
                m.find("every worker of rule_worker was lost") != std::string::npos)
        << m;
    EXPECT_NE(m.find("the farm is stopped"), std::string::npos) << m;
  }
  EXPECT_TRUE(f.stopped());
  EXPECT_THROW(f.evaluate(batch(1, 2), 2), farm_error);
}

TEST_F(FarmObject, FailedSpawnIsAnErrorAndKillsTheStartedWorkers) {
  try {
    farm f(options(4, "no_such_worker"));
    FAIL() << "no farm_error";
  } catch (const farm_error& e) {
    EXPECT_EQ(std::string(e.what()).find("spawning no_such_worker failed for 4 of 4 workers"), 0u)
        << e.what();
  }
  // The process goes on: a farm of a program that exists opens now.
  farm g(options(2));
  const auto x = batch(2, 3);
  expect_answers(x, 3, g.evaluate(x, 3));
}

TEST_F(FarmObject, SecondFarmInOneProcessIsRefused) {
  {
    farm f(options(2));
    try {
      farm g(options(2));
      FAIL() << "no farm_error";
    } catch (const farm_error& e) {
      EXPECT_EQ(std::string(e.what()), "another farm is open in this process; close it first");
    }
    // The first is untouched.
    const auto x = batch(4, 2);
    expect_answers(x, 2, f.evaluate(x, 2));
  }
  farm h(options(2));
  EXPECT_EQ(h.live(), 2);
}

TEST_F(FarmObject, BadArgumentsAreErrors) {
  EXPECT_THROW(farm(options(0)), farm_error);
  EXPECT_THROW(farm(options(2, "")), farm_error);
  EXPECT_THROW(farm(options(2, "a name longer than thirty characters")), farm_error);
  farm f(options(2));
  const std::vector<double> x{1, 2, 3};
  EXPECT_THROW(f.evaluate(x, 2), farm_error);
  EXPECT_THROW(f.evaluate(x, 0), farm_error);
  // The farm still serves after refused arguments: nothing was sent.
  expect_answers(x, 3, f.evaluate(x, 3));
}

// Declared lengths: vectors of another length are refused before anything
// is sent, naming both; an empty batch has the declared answer length; an
// answer of another length stops the farm with a message naming both.
TEST_F(FarmObject, DeclaredLengthsAreKept) {
  farm_options o = options(2);
  o.k = 4;
  o.r = 3;
  {
    farm f(o);
    const auto x = batch(5, 4);
    expect_answers(x, 4, f.evaluate(x, 4));
    const auto empty = f.evaluate({}, 4);
    EXPECT_EQ(empty.count, 3);
    EXPECT_TRUE(empty.reals.empty());
    for (const int k : {2, 5, 20}) {
      try {
        f.evaluate(batch(4, k), k);
        ADD_FAILURE() << "k=" << k << ": no farm_error";
      } catch (const farm_error& e) {
        EXPECT_STREQ(e.what(), ("vectors of " + std::to_string(k) +
                                " reals where the farm declares k=4").c_str());
      }
    }
    expect_answers(x, 4, f.evaluate(x, 4));   // nothing was sent meanwhile
  }

  o.k = 0;
  o.r = 2;   // rule_worker answers with 3
  farm g(o);
  try {
    g.evaluate(batch(3, 5), 5);
    ADD_FAILURE() << "no farm_error";
  } catch (const farm_error& e) {
    EXPECT_NE(std::string(e.what()).find("answered with 3 reals where the farm declares r=2"),
              std::string::npos) << e.what();
  }
  EXPECT_TRUE(g.stopped());
  o.r = -1;
  EXPECT_THROW(farm{o}, farm_error);
}

// The interrupt check (^C in Python): polled while the batch waits; it
// kills every member, and the farm is stopped and can be closed.
TEST_F(FarmObject, InterruptKillsEveryMemberAndStopsTheFarm) {
  int polls = 0;
  farm_options o = options(3);
  o.interrupted = [&] { return ++polls == 3; };
  o.interrupt_period = std::chrono::milliseconds(20);
  farm f(o);
  const auto x = batch(4, 2, -3.0);
  EXPECT_THROW(f.evaluate(x, 2), farm_interrupted);
  EXPECT_EQ(polls, 3);
  EXPECT_TRUE(f.stopped());
  EXPECT_EQ(f.live(), 0);
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(20), 0) << pvm_daemon::other_task_names();
}

// The job time limit applies to the farm's batches: a member that holds a
// job too long is killed and its job goes to another one.
TEST_F(FarmObject, JobTimeLimitKillsAHangingMemberAndResendsItsJob) {
  farm_options o = options(2);
  o.settings.job_timeout = 0.5;
  farm f(o);
  // Vector 0 hangs wherever it goes: lost with three members, an error.
  auto x = batch(3, 2);
  x[0] = -3.0;
  try {
    f.evaluate(x, 2);
    FAIL() << "no farm_error";
  } catch (const farm_error& e) {
    const std::string m = e.what();
    EXPECT_TRUE(m.find("vector 0 (0-based) was lost with three workers") != std::string::npos ||
                m.find("every worker of rule_worker was lost") != std::string::npos)
        << m;
  }
}

// The journal through the farm: a batch evaluated again is answered from
// it, and nothing is written the second time; a file that is not a
// journal is refused before anything is spawned.
TEST_F(FarmObject, JournalAnswersARepeatedBatch) {
  const test_support::scratch_dir dir("farmjournal");
  farm_options o = options(3);
  o.settings.journal = (dir.path() / "search.journal").string();
  const auto x = batch(7, 4);
  {
    farm f(o);
    expect_answers(x, 4, f.evaluate(x, 4));
  }
  const auto size = std::filesystem::file_size(o.settings.journal);
  {
    farm f(o);
    expect_answers(x, 4, f.evaluate(x, 4));
  }
  // The second farm's own sync mark (its host and process id), no record.
  const std::string after = test_support::read_file(o.settings.journal);
  EXPECT_EQ(after.find("JREC", size), std::string::npos) << "a record was written again";
  EXPECT_EQ(after.substr(size, 4), "JSYN");

  // The workers of the farms closed end on their own.
  ASSERT_EQ(pvm_daemon::wait_no_other_tasks(20), 0) << pvm_daemon::other_task_names();
  const auto other = dir.path() / "notes.txt";
  std::ofstream(other) << "my notes\n";
  o.settings.journal = other.string();
  try {
    farm f(o);
    FAIL() << "no farm_error";
  } catch (const farm_error& e) {
    EXPECT_EQ(std::string(e.what()).find("plasma journal " + other.string() + ": is not a journal"),
              0u)
        << e.what();
  }
  EXPECT_EQ(pvm_daemon::other_tasks(), 0);
}

// The tasks of the virtual machine whose program is `name` (rule_worker,
// plasma_master_watch).
std::vector<int> tasks_of(const std::string& name = "rule_worker") {
  int ntask = 0;
  pvmtaskinfo* t = nullptr;
  std::vector<int> out;
  if (pvm_tasks(0, &ntask, &t) < 0) return out;
  for (int i = 0; i < ntask; ++i)
    if (t[i].ti_tid > 0 && t[i].ti_a_out != nullptr &&
        std::string(t[i].ti_a_out).find(name) != std::string::npos)
      out.push_back(t[i].ti_tid);
  return out;
}
std::vector<int> rule_workers() { return tasks_of("rule_worker"); }

// A farm process killed with SIGKILL mid-batch (or mid-stream), its members
// hanging on their jobs (rule_worker in pause() no longer hears of its
// parent's end): with end_with_master, the farm's default, its watcher ends
// every one of them and then itself; without it they are left running, as
// they always were.
TEST_F(FarmObject, AFarmProcessKilledMidBatchLeavesNoWorker) {
  constexpr int n = 4;
  const struct {
    bool end_with_master, stream;
  } cases[] = {{true, false}, {false, false}, {true, true}};
  for (const auto [end_with_master, stream] : cases) {
    SCOPED_TRACE(end_with_master ? "end_with_master" : "end_with_master off");
    SCOPED_TRACE(stream ? "stream" : "batch");
    const test_support::scratch_dir dir("farmkilled");
    std::vector<std::string> args{test_support::bin_dir() + "/farm_probe", std::to_string(n), "hang"};
    if (!end_with_master) args.push_back("keep");
    if (stream) args.push_back("stream");
    test_support::process p(args, dir.path());
    // The probe makes the file once every job is out and the batch waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(dir.path() / "waiting") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waiting = std::filesystem::exists(dir.path() / "waiting");
    kill(p.pid(), SIGKILL);
    const auto r = p.finish(std::chrono::seconds(60));
    ASSERT_TRUE(waiting) << "the batch never waited: " << r.out << r.err;
    EXPECT_EQ(r.signal, SIGKILL) << r.out << r.err;
    if (end_with_master) {
      EXPECT_EQ(pvm_daemon::wait_no_other_tasks(60), 0);
    } else {
      // Left behind, hanging: ended here, so that the next case starts clean.
      EXPECT_EQ(pvm_daemon::wait_other_tasks(n, 60), n) << pvm_daemon::other_task_names();
      for (const int tid : rule_workers()) pvm_kill(tid);
      ASSERT_EQ(pvm_daemon::wait_no_other_tasks(60), 0);
    }
  }
}

// A member killed in a batch is spawned again at once, in its slot and
// without a record (replace_lost, the farm's default), and takes jobs of
// that batch; without replace_lost the farm goes on with one fewer. The
// results are exact either way, and while the farm runs its watcher runs
// beside the members.
TEST_F(FarmObject, AMemberKilledInABatchIsReplacedAtOnce) {
  constexpr int n = 4;
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replace_lost" : "replace_lost off");
    // The last case's farm, members and watcher, all gone.
    ASSERT_EQ(pvm_daemon::wait_no_other_tasks(20), 0);
    farm_options o = options(n);
    o.settings.replace_lost = replace;
    // Polled while the batch waits: the first poll kills one member, which
    // holds a job then (every answer is 300 ms late).
    std::vector<int> before;
    int victim = 0;
    o.interrupted = [&] {
      if (victim == 0) {
        before = rule_workers();
        victim = before.at(0);
        pvm_kill(victim);
      }
      return false;
    };
    o.interrupt_period = std::chrono::milliseconds(20);
    farm f(o);
    EXPECT_EQ(rule_workers().size(), std::size_t(n)) << pvm_daemon::other_task_names();
    EXPECT_EQ(tasks_of("plasma_master_watch").size(), 1u) << pvm_daemon::other_task_names();
    const auto x = batch(2 * n, 3, -2.0, [](int) { return 300.0; });
    expect_answers(x, 3, f.evaluate(x, 3));
    ASSERT_NE(victim, 0);
    EXPECT_EQ(f.live(), replace ? n : n - 1);

    const auto y = batch(3 * n, 3);
    expect_answers(y, 3, f.evaluate(y, 3));
    const std::vector<int> after = rule_workers();
    EXPECT_EQ(std::count(after.begin(), after.end(), victim), 0);
    if (replace) {
      EXPECT_EQ(f.live(), n);
      EXPECT_EQ(after.size(), std::size_t(n));
    } else {
      EXPECT_EQ(f.live(), n - 1);
      EXPECT_EQ(after.size(), std::size_t(n - 1));
    }
    // The farm writes no records, a replacement's neither.
    EXPECT_FALSE(std::filesystem::exists("fort.1"));
  }
}

// Vector i of x (k reals each).
std::vector<double> vector_of(const std::vector<double>& x, int k, std::size_t i) {
  return {x.begin() + long(i) * k, x.begin() + long(i + 1) * k};
}

// Hands back every ticket of a stream: next() until nothing is pending.
std::map<farm::ticket, farm::finished> drain(farm& f) {
  std::map<farm::ticket, farm::finished> out;
  while (f.pending() > 0) {
    auto r = f.next(std::chrono::hours(1));
    if (!r) {
      ADD_FAILURE() << "next() came back empty with " << f.pending() << " pending";
      break;
    }
    EXPECT_EQ(out.count(r->id), 0u) << "ticket " << r->id << " handed back twice";
    out[r->id] = std::move(*r);
  }
  return out;
}

// A stream: vectors submitted while others are in flight (also from another
// thread while next() waits), answered out of order, each handed back once
// with its ticket. A vector that ends every member it is given fails its
// own ticket and nothing else, and the members it ended are spawned again
// while the stream runs (a replacement it ended before that one answered
// anything waits for the next batch); a vector dropped before it went out
// never comes back.
TEST_F(FarmObject, StreamHandsBackEveryTicketThroughDeaths) {
  farm_options o = options(4);
  farm f(o);
  EXPECT_FALSE(f.next(std::chrono::milliseconds(0)));   // nothing pending
  const int k = 3;
  const auto x = batch(24, k, -2.0, [](int i) { return double((i * 7) % 5) * 20.0; });
  std::vector<farm::ticket> tickets = f.submit(x, k);
  const std::vector<double> killer{-1.0, 0.0, 0.0};
  const farm::ticket lost = f.submit(killer);
  const farm::ticket dropped = f.submit(vector_of(x, k, 0));
  EXPECT_TRUE(f.cancel(dropped));
  EXPECT_FALSE(f.cancel(dropped));
  EXPECT_EQ(f.pending(), 25u);

  // The first results, then one more vector from another thread while this
  // one waits.
  std::map<farm::ticket, farm::finished> got;
  for (int i = 0; i < 3; ++i) {
    auto r = f.next(std::chrono::hours(1));
    ASSERT_TRUE(r);
    got[r->id] = std::move(*r);
  }
  const std::vector<double> late{5.0, 6.0, 7.0};
  farm::ticket late_ticket = 0;
  std::thread other([&] { late_ticket = f.submit(late); });
  for (auto& [t, r] : drain(f)) got[t] = std::move(r);
  other.join();
  EXPECT_FALSE(f.cancel(tickets[0]));

  ASSERT_EQ(got.size(), 26u);
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    const farm::finished& r = got.at(tickets[i]);
    EXPECT_EQ(r.error, "") << "vector " << i;
    EXPECT_EQ(r.reals, rule(vector_of(x, k, i))) << "vector " << i;
  }
  EXPECT_EQ(got.at(late_ticket).reals, rule(late));
  EXPECT_TRUE(got.at(lost).reals.empty());
  EXPECT_NE(got.at(lost).error.find("ticket " + std::to_string(lost) +
                                    " was lost with three workers"),
            std::string::npos)
      << got.at(lost).error;
  EXPECT_EQ(got.count(dropped), 0u);
  EXPECT_FALSE(f.stopped());
  EXPECT_GE(f.live(), 3);
  EXPECT_EQ(rule_workers().size(), std::size_t(f.live())) << pvm_daemon::other_task_names();

  const auto y = batch(9, k);
  expect_answers(y, k, f.evaluate(y, k));
  EXPECT_EQ(f.live(), 4);
}

// wake() makes a next() that waits return at once, empty.
TEST_F(FarmObject, WakeEndsAWaitingNext) {
  farm_options o = options(1);
  o.settings.replace_lost = false;   // its one member's end stops the farm
  farm f(o);
  const auto x = batch(1, 2, -3.0);   // hangs
  f.submit(x, 2);
  std::thread waker([&] { f.wake(); });
  EXPECT_FALSE(f.next(std::chrono::hours(1)));
  waker.join();
  EXPECT_EQ(f.pending(), 1u);
  // The hanging member ends with the farm's other members: killed, as an
  // interrupted farm kills them.
  for (const int tid : rule_workers()) pvm_kill(tid);
  EXPECT_THROW(f.next(std::chrono::hours(1)), farm_error);
  EXPECT_TRUE(f.stopped());
  EXPECT_EQ(f.pending(), 0u);
}

// The journal answers the vectors it holds at once: with the one member
// busy, next() hands them back without waiting.
TEST_F(FarmObject, JournalAnswersStreamTicketsAtOnce) {
  const test_support::scratch_dir dir("streamjournal");
  farm_options o = options(1);
  o.settings.journal = (dir.path() / "search.journal").string();
  const int k = 4;
  const auto known = batch(5, k);
  {
    farm f(o);
    expect_answers(known, k, f.evaluate(known, k));
  }
  farm f(o);
  // Busy until the next message comes (rule_worker's slow member 0).
  const std::vector<double> slow{-4.0, 1.0, 2.0, 3.0};
  const farm::ticket busy = f.submit(slow);
  const auto tickets = f.submit(known, k);
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    const auto r = f.next(std::chrono::milliseconds(0));
    ASSERT_TRUE(r) << "vector " << i << " was not answered at once";
    EXPECT_EQ(r->id, tickets[i]);
    EXPECT_EQ(r->reals, rule(vector_of(known, k, i)));
  }
  EXPECT_EQ(f.pending(), 1u);
  f.stop();   // the slow member answers and ends
  EXPECT_FALSE(f.next(std::chrono::milliseconds(0)));
  EXPECT_EQ(f.pending(), 0u);
  (void)busy;
}

// Backups: a member that answers only when told something else holds a job
// the batch waits for; with backups an idle member computes it too and the
// batch ends with the first answer. The slow member's late answer is
// dropped: later batches come out exact.
TEST_F(FarmObject, BackupsFinishABatchPastASlowMember) {
  farm_options o = options(2);
  o.settings.backups = true;
  farm f(o);
  const int k = 3;
  auto x = batch(2, k);
  x[0] = -4.0;   // vector 0 goes to member 0 first, the slow one
  expect_answers(x, k, f.evaluate(x, k));
  for (int round = 0; round < 2; ++round) {
    const auto y = batch(5, k);
    expect_answers(y, k, f.evaluate(y, k));
  }
  // A stream meets the same member.
  const std::vector<double> slow{-4.0, 8.0, 9.0};
  const auto t = f.submit(slow);
  const auto r = f.next(std::chrono::hours(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, t);
  EXPECT_EQ(r->reals, rule(slow));
}

// Past the 257 slots of a worker's task-id list: 260 members, told the list
// in blocks of 257 (the second block's workers know themselves by their
// place in it). The last member spawned, of the second block, is killed
// while it holds a job: its job goes to another, it is replaced while the
// batch runs (and may take jobs of it at once), and every answer is exact.
TEST_F(FarmObject, RunsMoreMembersThanATaskIdListHolds) {
  constexpr int n = 260;
  farm_options o = options(n);
  int victim = 0;
  o.interrupted = [&] {
    if (victim == 0) {
      const std::vector<int> w = rule_workers();
      victim = *std::max_element(w.begin(), w.end());
      pvm_kill(victim);
    }
    return false;
  };
  o.interrupt_period = std::chrono::milliseconds(20);
  farm f(o);
  ASSERT_EQ(rule_workers().size(), std::size_t(n)) << pvm_daemon::other_task_names();
  const auto x = batch(2 * n, 3, -2.0, [](int) { return 300.0; });
  expect_answers(x, 3, f.evaluate(x, 3));
  ASSERT_NE(victim, 0);
  EXPECT_EQ(f.live(), n);
  const auto y = batch(3 * n, 4);
  expect_answers(y, 4, f.evaluate(y, 4));
  EXPECT_EQ(f.live(), n);
  const std::vector<int> after = rule_workers();
  EXPECT_EQ(after.size(), std::size_t(n));
  EXPECT_EQ(std::count(after.begin(), after.end(), victim), 0);
}

// More workers than one daemon can serve: refused before anything is
// spawned, with the reason; the process goes on.
TEST_F(FarmObject, MoreWorkersThanTheDaemonServesAreRefusedBeforeAnySpawn) {
  try {
    farm f(options(497));
    FAIL() << "no farm_error";
  } catch (const farm_error& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("workers=497: the virtual machine's 1 host can start only"), std::string::npos) << m;
    EXPECT_NE(m.find("a PVM daemon serves at most 496 tasks"), std::string::npos) << m;
  }
  EXPECT_TRUE(rule_workers().empty());
  farm g(options(2));
  expect_answers(batch(2, 3), 3, g.evaluate(batch(2, 3), 3));
}

// No PVM running: a process whose PVM_TMP names an empty folder gets a
// farm_error, and goes on.
TEST(FarmObjectWithoutPvm, NoDaemonIsAnError) {
  const test_support::scratch_dir tmp("nopvm");
  const auto r = test_support::run({test_support::bin_dir() + "/farm_probe", "2"}, tmp.path(), 60,
                                   test_support::no_pvm_env(tmp.path().string()));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "farm_error: no PVM daemon to join: the local PVM daemon cannot be reached (start one "
            "first, e.g. with scripts/pvm-up)\nalive\n");
}

}  // namespace
