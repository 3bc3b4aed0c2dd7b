// The job queue's core without a daemon: a fake transport plays the members
// (each with a rule for what it does with its jobs) on a clock of its own,
// and the queue runs as x_cque_c and the master object run it. Tables of
// cases for the paths a daemon test reaches only by luck or not at all: the
// answered-count mismatch, chains of twins, the job time limit's SIGKILL for
// a member that outlives its SIGTERM; and the main paths (results out of
// order, a lost member's job sent again, the third loss of one job).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "job_limit.h"
#include "queue_core.h"

namespace {

using namespace communicate;
using namespace communicate::detail;
using std::chrono::seconds;
using kind = queue_failure::kind;

// What a member does with its jobs, one step per job it gets (the last step
// repeats).
struct step {
  enum class does { answer, die, hang, hang_past_term, wrong_index } what = does::answer;
  int after = 1;         // seconds until it answers or dies
  int count = 2;         // reals in its answer
  int index = 0;         // wrong_index: the sender index it puts in its answer
};
using plan = std::vector<step>;
step answer(int after, int count = 2) { return {step::does::answer, after, count}; }
step die(int after) { return {step::does::die, after}; }
step hang() { return {step::does::hang}; }
step hang_past_term() { return {step::does::hang_past_term}; }
step wrong_index(int index, int after = 1) { return {step::does::wrong_index, after, 2, index}; }

// The worker's rule: r reals from a job's reals (job k carries k and 10k).
std::vector<double> rule(std::span<const double> params, int count) {
  std::vector<double> r;
  for (int i = 0; i < count; ++i) r.push_back(params[0] * 100 + i);
  return r;
}

// Members as the queue sees them through its seam, on a simulated clock.
class fake_members final : public queue_transport {
 public:
  explicit fake_members(std::vector<plan> plans) : plans_(std::move(plans)) {
    for (std::size_t k = 0; k < plans_.size(); ++k) {
      tids_.push_back(0x40001 + std::int32_t(k));
      member_[tids_.back()] = k;
    }
    dead_.assign(plans_.size(), false);
    jobs_of_.assign(plans_.size(), 0);
  }

  // With a plan here, a member that has ended is spawned again in its slot
  // (a new task id, this plan) when the queue asks.
  std::optional<plan> replacement;

  std::span<const std::int32_t> tids() const { return tids_; }
  std::string log;   // what happened, in order, with the clock's seconds

  void begin(std::span<const std::int32_t>, ended_sink& sink) override { sink_ = &sink; }
  void end() override { sink_ = nullptr; }
  bool dead(std::int32_t m) const override { return dead_[std::size_t(m)]; }
  std::int32_t replace_lost() override {
    if (!replacement) return 0;
    std::int32_t back = 0;
    for (std::size_t m = 0; m < tids_.size(); ++m) {
      if (!dead_[m]) continue;
      tids_[m] = 0x50001 + std::int32_t(member_.size());
      member_[tids_[m]] = m;
      plans_[m] = *replacement;
      jobs_of_[m] = 0;
      dead_[m] = false;
      note("member " + std::to_string(m) + " back");
      ++back;
    }
    return back;
  }

  void send_job(std::int32_t tid, std::span<const double> params) override {
    const std::size_t m = member_of(tid);
    note("job " + std::to_string(int(params[0])) + " to " + std::to_string(m));
    const plan& p = plans_[m];
    const step s = p[std::min<std::size_t>(std::size_t(jobs_of_[m]++), p.size() - 1)];
    const auto at = now_ + seconds(s.after);
    switch (s.what) {
      case step::does::answer:
        post(at, {false, std::int32_t(m), tid, rule(params, s.count)});
        break;
      case step::does::wrong_index:
        post(at, {false, s.index, tid, rule(params, s.count)});
        break;
      case step::does::die:
        post(at, {true, std::int32_t(m), tid, {}});
        break;
      case step::does::hang:
        hangs_[tid] = false;
        break;
      case step::does::hang_past_term:
        hangs_[tid] = true;
        break;
    }
  }

  arrival receive(std::optional<std::chrono::microseconds> limit) override {
    if (mail_.empty() || (limit && mail_.begin()->first > now_ + *limit)) {
      if (!limit) {
        ADD_FAILURE() << "the queue would wait for ever";
        return {arrival::kind::failed, 0, -999};
      }
      now_ += *limit;
      return {arrival::kind::nothing};
    }
    auto it = mail_.begin();
    now_ = std::max(now_, it->first);
    const message msg = it->second;
    mail_.erase(it);
    if (msg.exit) {
      const std::size_t m = member_of(msg.tid);
      note("end of " + std::to_string(m));
      dead_[m] = true;
      if (sink_) sink_->member_ended(std::int32_t(m), msg.tid);
      return {arrival::kind::exit_notice};
    }
    current_ = msg.reals;
    return {arrival::kind::result, msg.who};
  }
  std::int32_t result_count() override { return std::int32_t(current_.size()); }
  void result_reals(std::span<double> into) override {
    std::copy_n(current_.begin(), into.size(), into.begin());
  }

  void kill(std::int32_t tid) override {
    note("SIGTERM to " + std::to_string(member_of(tid)));
    const auto h = hangs_.find(tid);
    if (h != hangs_.end() && h->second) return;   // it catches SIGTERM
    post(now_, {true, 0, tid, {}});
  }
  void signal(std::int32_t tid, int sig) override {
    note(std::string(sig == SIGKILL ? "SIGKILL" : "signal") + " to " +
         std::to_string(member_of(tid)));
    if (sig == SIGKILL) post(now_, {true, 0, tid, {}});
  }
  queue_clock::time_point now() const override { return now_; }

 private:
  struct message {
    bool exit;
    std::int32_t who;
    std::int32_t tid;
    std::vector<double> reals;
  };
  std::size_t member_of(std::int32_t tid) const { return member_.at(tid); }
  void post(queue_clock::time_point at, message m) {
    // Later messages of one moment come after earlier ones.
    mail_.emplace(at + std::chrono::nanoseconds(serial_++), std::move(m));
  }
  void note(const std::string& what) {
    const auto s = std::chrono::duration_cast<seconds>(now_ - queue_clock::time_point{}).count();
    log += std::to_string(s) + "s " + what + "\n";
  }

  std::vector<plan> plans_;
  std::vector<std::int32_t> tids_;
  std::map<std::int32_t, std::size_t> member_;   // every task id given, to its slot
  std::vector<bool> dead_;
  std::vector<int> jobs_of_;
  std::map<std::int32_t, bool> hangs_;   // hanging task -> catches SIGTERM
  std::multimap<queue_clock::time_point, message> mail_;
  std::vector<double> current_;
  queue_clock::time_point now_{};
  long serial_ = 0;
  ended_sink* sink_ = nullptr;
};

// Results laid out by job number as in r8_frm_c: job k's result of count
// reals at (k-1)*count, when it fits.
class buffer_results final : public result_slots {
 public:
  std::optional<std::span<double>> slot(std::int32_t job, std::int32_t count) override {
    if (count < 0 || std::size_t(job) * std::size_t(count) > reals.size()) return std::nullopt;
    return std::span<double>(reals).subspan(std::size_t(job - 1) * std::size_t(count),
                                            std::size_t(count));
  }
  std::vector<double> reals = std::vector<double>(1000, -1.0);
};

// A source that answers jobs by number: known (count reals of the rule) or
// the same as an earlier job.
class scripted_answers final : public answer_source {
 public:
  std::map<std::int32_t, job_answer> answers;
  job_answer answer(const name30&, std::int32_t job, std::span<const double> params,
                    std::span<double> result) override {
    const auto it = answers.find(job);
    if (it == answers.end()) return {};
    if (it->second.how == job_answer::kind::known) {
      const auto r = rule(params, it->second.count);
      std::copy(r.begin(), r.end(), result.begin());
    }
    return it->second;
  }
};

// The events, one line each.
class event_log final : public queue_listener {
 public:
  std::string text;
  void on_event(const queue_event& e) override {
    static const char* names[] = {"begun",  "answered", "sent",   "resent", "result",
                                  "lost",   "ended",    "backup", "dropped"};
    text += std::string(names[int(e.kind)]);
    if (e.job) text += " job " + std::to_string(e.job);
    if (e.member >= 0) text += " member " + std::to_string(e.member);
    text += " (" + std::to_string(e.results) + "/" + std::to_string(e.jobs) + " in, " +
            std::to_string(e.live) + " live, " + std::to_string(e.busy) + " busy)\n";
  }
};

struct queue_case {
  const char* name;
  std::vector<plan> members;
  std::int32_t jobs;
  bool extra_jobs = false;                          // x_cque_c's rules
  std::map<std::int32_t, job_answer> answers = {};  // from a source
  std::optional<int> time_limit = std::nullopt;     // seconds
  // Expected: the failure, and for a whole generation every job's result
  // (by the rule) at its slot; the log's lines that must appear in order.
  queue_failure expected = {};
  std::vector<std::string> log_has = {};
  std::vector<std::string> events_have = {};
  bool backups = false;
};

void PrintTo(const queue_case& c, std::ostream* os) { *os << c.name; }

queue_failure failure(kind how, std::int32_t job = 0, std::int32_t who = 0,
                      std::int32_t count = 0, std::int32_t expected = 0,
                      std::array<std::int32_t, 3> members = {}) {
  queue_failure f{how};
  f.job = job;
  f.who = who;
  f.count = count;
  f.expected = expected;
  f.members = members;
  return f;
}

const std::vector<queue_case> cases = {
    // Results come back in any order and land by job number; the next job
    // goes to whoever answered.
    {"results_out_of_order",
     {{answer(5), answer(1)}, {answer(1), answer(4)}, {answer(3)}},
     8,
     false,
     {},
     std::nullopt,
     {},
     {"0s job 1 to 0", "0s job 2 to 1", "0s job 3 to 2", "1s job 4 to 1", "3s job 5 to 2",
      "5s job 6 to 0"}},
    // A member lost holding a job: its job goes out again, first, to the
    // next member free; the others' jobs are untouched.
    {"lost_member_job_resent",
     {{answer(2)}, {die(1)}, {answer(3)}},
     5,
     false,
     {},
     std::nullopt,
     {},
     {"0s job 2 to 1", "1s end of 1", "2s job 2 to 0"},
     {"lost job 2 member 1 (0/5 in, 2 live, 2 busy)", "resent job 2 member 0"}},
    // In the drain a job given back goes to a member that is free already.
    {"lost_in_drain_goes_to_idle_member",
     {{answer(1)}, {die(3)}},
     2,
     false,
     {},
     std::nullopt,
     {},
     {"0s job 2 to 1", "3s end of 1", "3s job 2 to 0"}},
    // One job that takes every member it is given: the third loss ends.
    {"third_loss_ends",
     {{die(1)}, {answer(5), die(1)}, {answer(6), die(1)}, {answer(9)}},
     4,
     false,
     {},
     std::nullopt,
     failure(kind::job_lost, 1, 0, 0, 0, {0, 1, 2})},
    {"every_member_lost",
     {{die(1)}, {die(2)}},
     3,
     false,
     {},
     std::nullopt,
     failure(kind::no_member_left)},
    // A result with an index of no member holding a job: TRAP1 while jobs
    // wait, TRAP2 in the drain.
    {"foreign_index_steady_phase", {{wrong_index(7)}, {answer(3)}}, 4, true, {}, std::nullopt,
     failure(kind::trap1, 5, 7)},
    {"foreign_index_drain", {{answer(1), wrong_index(1)}, {answer(5)}}, 3, true, {}, std::nullopt,
     failure(kind::trap2, 4, 1)},
    // x_cque_c: fewer jobs than members, every member still gets one; its
    // result is looked for among jobs 1..ipsz+1 only.
    {"extra_job_past_ipsz", {{answer(1)}, {answer(1)}, {answer(1)}}, 2, true, {}, std::nullopt,
     {}, {"0s job 3 to 2"}},
    {"extra_job_beyond_ipsz_plus_one", {{answer(1)}, {answer(2)}, {answer(3)}, {answer(4)}}, 2,
     true, {}, std::nullopt, failure(kind::trap2, 3, 3)},
    // The master object: fewer jobs than members, the others wait.
    {"fewer_jobs_than_members", {{answer(1)}, {answer(1)}, {answer(1)}}, 2, false, {},
     std::nullopt, {}, {"0s job 1 to 0", "0s job 2 to 1"}},
    // Answers carry one count; a worker's result of another count fails.
    {"answered_count_mismatch",
     {{answer(1, 3)}},
     3,
     false,
     {{2, {job_answer::kind::known, 2, 0}}},
     std::nullopt,
     failure(kind::count_mismatch, 0, 0, 3, 2)},
    // A chain of twins: job 3 is the same as job 2, which is the same as job
    // 1; job 5 as job 3. Only jobs 1 and 4 go out, and job 1's result
    // answers 2, 3 and 5 when it comes.
    {"chain_of_twins",
     {{answer(2)}, {answer(1)}},
     5,
     false,
     {{2, {job_answer::kind::same_as, 0, 1}},
      {3, {job_answer::kind::same_as, 0, 2}},
      {5, {job_answer::kind::same_as, 0, 3}}},
     std::nullopt,
     {},
     {"0s job 1 to 0", "0s job 4 to 1"},
     {"begun (0/5 in", "result job 4 member 1", "result job 1 member 0 (2/5 in",
      "answered job 2 (3/5 in", "answered job 3 (4/5 in", "answered job 5 (5/5 in", "ended"}},
    // A twin of a job answered with a known result takes that result.
    {"twin_of_known_answer",
     {{answer(1)}},
     3,
     false,
     {{1, {job_answer::kind::known, 2, 0}}, {3, {job_answer::kind::same_as, 0, 1}}},
     std::nullopt,
     {},
     {"0s job 2 to 0"},
     {"answered job 1", "answered job 3", "sent job 2 member 0"}},
    // The job time limit: a member that holds a job too long gets SIGTERM;
    // one that outlives it gets SIGKILL five seconds later; its job goes to
    // another member.
    {"time_limit_sigterm",
     {{hang(), answer(1)}, {answer(2), answer(5)}},
     2,
     false,
     {},
     10,
     {},
     {"0s job 1 to 0", "10s SIGTERM to 0", "10s end of 0", "10s job 1 to 1"}},
    {"time_limit_escalates_to_sigkill",
     {{hang_past_term()}, {answer(2), answer(1)}},
     3,
     false,
     {},
     10,
     {},
     {"0s job 1 to 0", "10s SIGTERM to 0", "15s SIGKILL to 0", "15s end of 0", "15s job 1 to 1"}},
    // Backups: with no job left to send, a free member takes a copy of a
    // job that runs late (half as long again as the members' time, here
    // the 2 s member 2 took), the one sent first; the first answer is
    // taken. Before that, at 2 s, nothing is copied: the jobs may be about
    // to end.
    {"backup_answers_first",
     {{answer(10)}, {answer(4), answer(1)}, {answer(2), answer(1)}},
     3,
     false,
     {},
     std::nullopt,
     {},
     {"0s job 1 to 0", "0s job 3 to 2", "3s job 1 to 2"},
     {"result job 3 member 2", "backup job 1 member 2", "result job 2 member 1",
      "result job 1 member 2", "ended"},
     true},
    // A copy's holder lost: the job is not sent again, its first holder
    // goes on with it; the first holder lost: the copy goes on.
    {"backup_holder_lost",
     {{answer(10)}, {answer(1), die(1)}},
     2,
     false,
     {},
     std::nullopt,
     {},
     {"1s job 1 to 1", "2s end of 1"},
     {"backup job 1 member 1", "lost member 1 (", "result job 1 member 0", "ended"},
     true},
    {"first_holder_lost_copy_goes_on",
     {{die(5)}, {answer(1), answer(10)}},
     2,
     false,
     {},
     std::nullopt,
     {},
     {"1s job 1 to 1", "5s end of 0"},
     {"backup job 1 member 1", "lost member 0 (", "result job 1 member 1", "ended"},
     true},
};

class JobQueue : public ::testing::TestWithParam<queue_case> {};

TEST_P(JobQueue, RunsTheGeneration) {
  const queue_case& c = GetParam();
  fake_members members(c.members);
  const auto n = std::int32_t(c.members.size());
  const std::int32_t jobs = c.extra_jobs ? std::max(c.jobs, n) : c.jobs;
  // Job k carries k and 10k.
  std::vector<double> params;
  for (std::int32_t k = 1; k <= jobs; ++k) params.insert(params.end(), {double(k), 10.0 * k});
  // A job the same as an earlier one carries the same reals.
  for (const auto& [k, a] : c.answers)
    if (a.how == job_answer::kind::same_as)
      std::copy_n(params.begin() + 2 * (a.job - 1), 2, params.begin() + 2 * (k - 1));

  queue_parties parties;
  event_log events;
  scripted_answers answers;
  answers.answers = c.answers;
  parties.listeners.add(events);
  if (!c.answers.empty()) parties.sources.add(answers);
  std::optional<job_time_limit> limit;
  if (c.time_limit) {
    limit.emplace(job_time_limit::from_seconds(*c.time_limit), members, false);
    parties.listeners.add(*limit);
    parties.timers.add(*limit);
  }

  const auto jobs_held = static_cast<std::size_t>(jobs);
  std::vector<std::int32_t> jobline(jobs_held), twin(jobs_held), losses(jobs_held),
      lost_with(jobs_held * 3), held(static_cast<std::size_t>(n)), copy(jobs_held);
  std::vector<double> answer_room(16);
  const queue_storage storage{jobline, twin, losses, lost_with, held, answer_room, copy};
  buffer_results results;
  job_queue queue(members, parties, {c.extra_jobs, nullptr, c.backups});
  const name30 exec = name30::from("kelp");
  const queue_failure f =
      queue.run(exec, members.tids(), 1, params, 2, c.jobs, storage, results);

  SCOPED_TRACE("log:\n" + members.log + "events:\n" + events.text);
  EXPECT_EQ(f.how, c.expected.how);
  EXPECT_EQ(f.job, c.expected.job);
  EXPECT_EQ(f.who, c.expected.who);
  EXPECT_EQ(f.count, c.expected.count);
  EXPECT_EQ(f.expected, c.expected.expected);
  EXPECT_EQ(f.members, c.expected.members);
  if (!f) {
    // Every job's result is the rule's for its own reals.
    for (std::int32_t k = 1; k <= jobs; ++k) {
      const auto want = rule(std::span<const double>(params).subspan(std::size_t(k - 1) * 2, 2), 2);
      EXPECT_EQ(results.reals[std::size_t(k - 1) * 2], want[0]) << "job " << k;
      EXPECT_EQ(results.reals[std::size_t(k - 1) * 2 + 1], want[1]) << "job " << k;
    }
    EXPECT_EQ(queue.last_count(), 2);
  }
  // The lines expected appear in this order.
  auto in_order = [](const std::string& text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& l : lines) {
      const std::size_t p = text.find(l, at);
      if (p == std::string::npos) return "not found in order: " + l;
      at = p + l.size();
    }
    return std::string();
  };
  EXPECT_EQ(in_order(members.log, c.log_has), "");
  EXPECT_EQ(in_order(events.text, c.events_have), "");
}

INSTANTIATE_TEST_SUITE_P(Table, JobQueue, ::testing::ValuesIn(cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Members lost in one generation stay lost in the next one: they get no job,
// and the queue runs on those left.
TEST(JobQueueGenerations, LostMembersGetNoJobLater) {
  fake_members members({{die(1)}, {answer(1)}, {answer(1)}});
  queue_parties parties;
  std::vector<std::int32_t> jobline(4), twin(4), losses(4), lost_with(12), held(3);
  std::vector<double> answer_room(4);
  const queue_storage storage{jobline, twin, losses, lost_with, held, answer_room};
  std::vector<double> params{1, 10, 2, 20, 3, 30, 4, 40};
  job_queue queue(members, parties, {false, nullptr});
  const name30 exec = name30::from("kelp");
  buffer_results first;
  ASSERT_FALSE(queue.run(exec, members.tids(), 1, params, 2, 4, storage, first));
  members.log.clear();
  buffer_results second;
  ASSERT_FALSE(queue.run(exec, members.tids(), 2, params, 2, 4, storage, second));
  EXPECT_EQ(members.log.find("to 0"), std::string::npos) << members.log;
  EXPECT_EQ(first.reals, second.reals);
}

// A copy that lost the race is still computing when the next generation
// begins: its member gets no job until that late answer has come, which is
// dropped, and the new generation's results are its own.
TEST(JobQueueGenerations, ALateCopyIsDroppedInTheNextGeneration) {
  fake_members members({{answer(3), answer(1)}, {answer(1)}});
  queue_parties parties;
  event_log events;
  parties.listeners.add(events);
  std::vector<std::int32_t> jobline(4), twin(4), losses(4), lost_with(12), held(2), copy(4);
  std::vector<double> answer_room(4);
  const queue_storage storage{jobline, twin, losses, lost_with, held, answer_room, copy};
  job_queue queue(members, parties, {false, nullptr, true});
  const name30 exec = name30::from("kelp");
  std::vector<double> first{1, 10, 2, 20};
  buffer_results one;
  ASSERT_FALSE(queue.run(exec, members.tids(), 1, first, 2, 2, storage, one));
  std::vector<double> second{5, 50, 6, 60, 7, 70, 8, 80};
  buffer_results two;
  ASSERT_FALSE(queue.run(exec, members.tids(), 2, second, 2, 4, storage, two));
  SCOPED_TRACE("log:\n" + members.log + "events:\n" + events.text);
  for (std::size_t k = 0; k < 4; ++k) {
    const auto want = rule(std::span<const double>(second).subspan(k * 2, 2), 2);
    EXPECT_EQ(two.reals[k * 2], want[0]) << "job " << k + 1;
  }
  EXPECT_NE(members.log.find("2s job 5 to 1"), std::string::npos);
  EXPECT_NE(events.text.find("dropped member 0"), std::string::npos);
  EXPECT_NE(members.log.find("3s job 6 to 0"), std::string::npos);
}

// The stream: one generation served a step at a time, jobs added while
// others run.
struct stream_fixture {
  explicit stream_fixture(std::vector<plan> plans, bool backups = false)
      : members(std::move(plans)), queue(members, parties, {false, nullptr, backups}) {
    parties.listeners.add(events);
    held.resize(members.tids().size());
    answer_room.resize(4);
    queue.open(exec, members.tids(), 1, storage(), results, reals);
  }
  queue_storage storage() { return {jobline, twin, losses, lost_with, held, answer_room, copy}; }
  // Adds jobs carrying first, 10*first, first+1 ...
  queue_failure add(std::vector<int> firsts) {
    const std::size_t at = jobline.size();
    for (const int v : firsts) reals.of_job.push_back({double(v), 10.0 * v});
    for (auto* t : {&jobline, &twin, &losses, &copy}) t->resize(at + firsts.size());
    lost_with.resize(3 * (at + firsts.size()));
    queue.grow(storage());
    return queue.add(std::int32_t(firsts.size()));
  }
  // Steps until nothing is in flight.
  queue_failure run_out() {
    while (queue.busy()) {
      bool came = false;
      if (const queue_failure f = queue.step(std::chrono::seconds(1000), came)) return f;
    }
    return {};
  }
  struct book final : job_reals {
    std::vector<std::vector<double>> of_job;
    std::span<const double> of(std::int32_t job) const override { return of_job.at(std::size_t(job - 1)); }
  } reals;
  fake_members members;
  queue_parties parties;
  event_log events;
  job_queue queue;
  const name30 exec = name30::from("kelp");
  std::vector<std::int32_t> jobline, twin, losses, lost_with, held, copy;
  std::vector<double> answer_room;
  buffer_results results;
};

// A job that ends three members is given up alone: the others finish, and
// a job added later still goes out, to the member left.
TEST(JobQueueStream, GivesUpAJobLostWithThreeMembersAndGoesOn) {
  stream_fixture s({{die(1)}, {answer(5), die(1)}, {answer(5), die(1)}, {answer(20)}});
  ASSERT_FALSE(s.add({1, 2, 3, 4}));
  ASSERT_FALSE(s.run_out());
  const auto lost = s.queue.given_up();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].how, kind::job_lost);
  EXPECT_EQ(lost[0].job, 1);
  EXPECT_EQ(lost[0].members, (std::array<std::int32_t, 3>{0, 1, 2}));
  ASSERT_FALSE(s.add({5}));
  ASSERT_FALSE(s.run_out());
  SCOPED_TRACE("log:\n" + s.members.log + "events:\n" + s.events.text);
  for (const std::int32_t job : {2, 3, 4, 5})
    EXPECT_EQ(s.results.reals[std::size_t(job - 1) * 2], 100.0 * job) << "job " << job;
  EXPECT_NE(s.members.log.find("20s job 5 to 3"), std::string::npos);
  s.queue.close();
  EXPECT_NE(s.events.text.find("ended"), std::string::npos);
}

// A job never sent can be taken out; one that has gone out cannot. The
// last member lost with jobs left fails the stream.
TEST(JobQueueStream, DropsOnlyJobsNotSentAndFailsWithNoMemberLeft) {
  stream_fixture s({{answer(1), die(1)}});
  ASSERT_FALSE(s.add({1, 2, 3}));
  EXPECT_FALSE(s.queue.drop(1));
  EXPECT_TRUE(s.queue.drop(3));
  EXPECT_FALSE(s.queue.drop(3));
  EXPECT_EQ(s.run_out().how, kind::no_member_left);
  EXPECT_EQ(s.members.log.find("job 3 to"), std::string::npos) << s.members.log;
  s.queue.abandon();
}

// A job that another waits for (the same reals) stays: that job takes its
// result when it comes.
TEST(JobQueueStream, KeepsAJobThatATwinWaitsFor) {
  stream_fixture s({{answer(1)}});
  scripted_answers twins;
  twins.answers = {{3, {job_answer::kind::same_as, 0, 2}}};
  s.parties.sources.add(twins);
  ASSERT_FALSE(s.add({1, 2, 2}));
  EXPECT_FALSE(s.queue.drop(2));
  ASSERT_FALSE(s.run_out());
  EXPECT_EQ(s.results.reals[2], 200.0);
  EXPECT_EQ(s.results.reals[4], 200.0);
  EXPECT_EQ(s.members.log.find("job 2 to 0", s.members.log.find("job 2 to 0") + 1),
            std::string::npos)
      << s.members.log;
}

// A stream that never runs dry gets its lost members back at once: the
// replacement takes the job given back (and the next ones) while the
// others still run. Without replacement the stream goes on with
// fewer members, and a stream whose every member ended fails only when no
// replacement came.
TEST(JobQueueStream, LostMembersComeBackWhileTheStreamRuns) {
  {
    SCOPED_TRACE("replaced");
    stream_fixture s({{answer(1), die(2)}, {answer(10)}});
    s.members.replacement = plan{answer(1)};
    ASSERT_FALSE(s.add({1, 2, 3, 4, 5}));
    ASSERT_FALSE(s.run_out());
    SCOPED_TRACE("log:\n" + s.members.log + "events:\n" + s.events.text);
    for (const std::int32_t job : {1, 2, 3, 4, 5})
      EXPECT_EQ(s.results.reals[std::size_t(job - 1) * 2], 100.0 * job) << "job " << job;
    // Member 0 ends at 3 s holding job 3; back at once, it computes job 3
    // and then the rest while member 1 still holds job 2.
    EXPECT_NE(s.members.log.find("3s member 0 back\n3s job 3 to 0\n4s job 4 to 0\n5s job 5 to 0"),
              std::string::npos);
    s.queue.close();
  }
  {
    SCOPED_TRACE("not replaced");
    stream_fixture s({{answer(1), die(2)}, {answer(10)}});
    ASSERT_FALSE(s.add({1, 2, 3, 4, 5}));
    ASSERT_FALSE(s.run_out());
    SCOPED_TRACE("log:\n" + s.members.log);
    EXPECT_NE(s.members.log.find("10s job 3 to 1"), std::string::npos);
    s.queue.close();
  }
  {
    SCOPED_TRACE("a replacement that ends before it answers");
    // As on a host where the program cannot run: member 0's replacement
    // ends holding job 3, and is not spawned again in this stream; job 3
    // goes to member 1, and nothing is given up.
    stream_fixture s({{answer(1), die(2)}, {answer(10)}});
    s.members.replacement = plan{die(1)};
    ASSERT_FALSE(s.add({1, 2, 3, 4}));
    ASSERT_FALSE(s.run_out());
    SCOPED_TRACE("log:\n" + s.members.log);
    EXPECT_TRUE(s.queue.given_up().empty());
    for (const std::int32_t job : {1, 2, 3, 4})
      EXPECT_EQ(s.results.reals[std::size_t(job - 1) * 2], 100.0 * job) << "job " << job;
    EXPECT_NE(s.members.log.find("3s member 0 back\n3s job 3 to 0\n4s end of 0\n10s job 3 to 1"),
              std::string::npos);
    EXPECT_EQ(s.members.log.find("back", s.members.log.find("back") + 1), std::string::npos);
    s.queue.close();
  }
  {
    SCOPED_TRACE("every member lost, and back");
    stream_fixture s({{die(1)}});
    s.members.replacement = plan{answer(1)};
    ASSERT_FALSE(s.add({1, 2}));
    ASSERT_FALSE(s.run_out());
    EXPECT_EQ(s.results.reals[0], 100.0);
    EXPECT_EQ(s.results.reals[2], 200.0);
    s.queue.close();
  }
}

// Backups go only where they gain: members alike get no copy of a job
// about to end (a copy would hold its member for a whole job time, into
// the next generation); a member learnt to be slow has its job copied as
// soon as a member is free whose copy ends first.
// Three members with backups on, generations of jobs 1 to 3 (reals k,
// 10k), each checked against the rule.
struct backup_generations {
  explicit backup_generations(std::vector<plan> plans) : members(std::move(plans)) {
    parties.listeners.add(events);
  }
  void run(int generations) {
    for (int g = 1; g <= generations; ++g) {
      buffer_results results;
      ASSERT_FALSE(queue.run(name30::from("kelp"), members.tids(), g, params, 2, 3, storage, results));
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(results.reals[k * 2], 100.0 * double(k + 1));
    }
  }
  fake_members members;
  queue_parties parties;
  event_log events;
  std::vector<std::int32_t> jobline = std::vector<std::int32_t>(3), twin = jobline, losses = jobline,
                            lost_with = std::vector<std::int32_t>(9), held = jobline, copy = jobline;
  std::vector<double> answer_room = std::vector<double>(4);
  const queue_storage storage{jobline, twin, losses, lost_with, held, answer_room, copy};
  job_queue queue{members, parties, {false, nullptr, true}};
  std::vector<double> params{1, 10, 2, 20, 3, 30};
};

TEST(JobQueueBackups, CopyOnlyAJobExpectedToEndAfterTheCopy) {
  {
    SCOPED_TRACE("alike");
    backup_generations b({{answer(10)}, {answer(10)}, {answer(9)}});
    b.run(1);
    EXPECT_EQ(b.events.text.find("backup"), std::string::npos) << b.events.text;
  }
  {
    SCOPED_TRACE("one slow member");
    // Member 0 takes 6 s a job, the others 2 s. In generation 1 (0 to 5 s)
    // its job is copied once it runs late, at 3 s; its late answer (6 s)
    // tells its time. In generation 2 (5 to 9 s) its job is copied at once
    // when member 1 is free at 7 s; in generation 3 (9 to 13 s) member 1
    // takes job 3 itself, and member 0, free at 12 s, copies nothing: its
    // copy would end after the job.
    backup_generations b({{answer(6)}, {answer(2)}, {answer(2)}});
    b.run(3);
    const std::string& log = b.members.log;
    SCOPED_TRACE("log:\n" + log + "events:\n" + b.events.text);
    EXPECT_NE(log.find("3s job 1 to 1\n5s job 1 to 1\n5s job 2 to 2\n6s job 3 to 0\n7s job 3 to 1\n"
                       "9s job 1 to 1\n9s job 2 to 2\n11s job 3 to 1\n"),
              std::string::npos);
    EXPECT_EQ(log.find("to 0", log.find("11s")), std::string::npos);
  }
}

}  // namespace
