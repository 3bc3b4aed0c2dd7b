// What the job queue does, seen from outside: the one place where a journal,
// a progress display or a job time limit takes part in it. There are three
// ways to take part, one small interface each:
//
//   queue_listener  is told every event (jobs sent, results in, members
//                   lost, jobs sent again, generations begun and ended);
//   answer_source   may answer a job before it goes out, which changes what
//                   the queue sends;
//   queue_timer     is woken at a time of its choosing while the queue waits.
//
// queue_observer takes all three parts at once (with defaults that take no
// answer and ask no wake-up).
//
// The queue itself stays the plain loop of the job protocol. With nothing
// added it behaves, sends and receives exactly as without this header:
// nothing is timed and every receive is the plain blocking one. Listeners,
// sources and timers run on the master's one thread, inside x_cque_c,
// between its PVM calls; they must not send or receive on the queue's tag
// themselves. Those added here serve x_cque_c; the master object (farm.h)
// takes its own from its settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "communicate/communicate.h"

namespace communicate {

using queue_clock = std::chrono::steady_clock;

enum class queue_event_kind : std::int32_t {
  generation_begun,   // x_cque_c has checked its arguments; nothing sent yet
  job_answered,       // a source answered a job: it is not sent (see answer())
  job_sent,           // a job went to a member for the first time
  job_resent,         // a job given back by a lost member went to another member
  result_in,          // a result arrived and is stored in its job's slot
  member_lost,        // a member ended (job: the job it held, 0 for none)
  generation_ended,   // every job has its result; x_cque_c is about to return
  // With backups (master_settings::backups) only:
  backup_sent,        // a copy of a running job went to an idle member too
  copy_dropped,       // a copy's result came after its job had one; it was dropped
};

// One event. The counts are those after the event; spans stay valid only
// for the call of on_event.
struct queue_event {
  queue_event_kind kind;
  const name30* exec = nullptr;      // the group's registered name
  std::int32_t generation = 0;       // x_cque_c calls (farm: batches) so far, 1 for the first
  std::int32_t job = 0;              // job number (1-based), 0 when none
  std::int32_t member = -1;          // member index, -1 when none
  std::int32_t tid = 0;              // the member's task id, 0 when none
  std::int32_t jobs = 0;             // jobs of this generation (results expected)
  std::int32_t results = 0;          // results stored or answered so far
  std::int32_t members = 0;          // members of the group
  std::int32_t live = 0;             // members alive
  std::int32_t busy = 0;             // members holding a job
  std::int32_t resent = 0;           // jobs sent again so far in this generation
  std::int32_t lost = 0;             // members lost so far in this generation
  std::span<const double> params;    // job_*, result_in: the job's reals (snd_c of them)
  std::span<const double> result;    // job_answered, result_in: its result (rcv_c reals)
};

// Told every event, in the order the listeners were added.
class queue_listener {
 public:
  virtual ~queue_listener() = default;
  virtual void on_event(const queue_event& e) = 0;
};

// What a source answers for one job.
struct job_answer {
  enum class kind : std::int32_t { unknown, known, same_as };
  kind how = kind::unknown;
  std::int32_t count = 0;   // known: reals copied into result
  std::int32_t job = 0;     // same_as: the earlier job
};

// Before a generation's jobs go out, each job (in job order) is offered to
// the sources in the order they were added, until one answers. A source
// that knows the result of these exact reals for the group's program copies
// it into `result` and returns {known, count} (count at most
// result.size()); one that has seen the same reals in an earlier job of this
// generation may return {same_as, 0, that job}: the job is not sent and
// takes the earlier job's result when it comes. {unknown} leaves the job to
// the workers. Jobs 1..ipsz are offered, all before generation_begun; known
// answers are announced (job_answered) right after it. Once any job is
// answered, the first hand-out's extra jobs past ipsz are not sent.
class answer_source {
 public:
  virtual ~answer_source() = default;
  virtual job_answer answer(const name30& exec, std::int32_t job, std::span<const double> params,
                            std::span<double> result) = 0;
};

// While the queue waits for a message it wakes no later than the earliest
// wake_at of its timers and calls on_wake on those whose time has come;
// none (nullopt) leaves the wait a plain blocking receive. Asked again
// before every wait.
class queue_timer {
 public:
  virtual ~queue_timer() = default;
  virtual std::optional<queue_clock::time_point> wake_at() const = 0;
  virtual void on_wake(queue_clock::time_point now) = 0;
};

// All three parts at once, for a helper that needs more than one.
class queue_observer : public queue_listener, public answer_source, public queue_timer {
 public:
  using job_answer = communicate::job_answer;
  job_answer answer(const name30& exec, std::int32_t job, std::span<const double> params,
                    std::span<double> result) override {
    (void)exec, (void)job, (void)params, (void)result;
    return {};
  }
  std::optional<queue_clock::time_point> wake_at() const override { return std::nullopt; }
  void on_wake(queue_clock::time_point now) override { (void)now; }
};

// At most max_observers of each part at once; one is added once (adding it
// again does nothing) and must be removed before it is destroyed. Adding
// more than max_observers returns false and adds nothing.
constexpr int max_observers = 8;
bool add_queue_listener(queue_listener& l);
void remove_queue_listener(queue_listener& l);
bool add_answer_source(answer_source& s);
void remove_answer_source(answer_source& s);
bool add_queue_timer(queue_timer& t);
void remove_queue_timer(queue_timer& t);
// All three parts of o; false (and nothing added) when any part is full.
bool add_queue_observer(queue_observer& o);
void remove_queue_observer(queue_observer& o);

}  // namespace communicate
