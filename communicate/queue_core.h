// The job queue's core: one generation of the dynamic job queue, shared by
// x_cque_c and the master object (farm.h). Private to the master's library
// (and its daemon-free tests).
//
// It holds a generation's state in one object over storage its caller
// gives (x_cque_c: fixed tables of 100 jobs and the layer's buffers; the
// farm: as many as a batch has), reaches PVM only through queue_transport,
// and reports a failure as a value (queue_failure) that carries the items of
// the record x_cque_c writes for it, so that each caller ends in its own way.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "communicate/communicate.h"
#include "communicate/queue_events.h"

namespace communicate::detail {

// Who takes part in one queue, each kind in the order added.
template <typename T>
struct party_list {
  std::array<T*, max_observers> at{};
  std::int32_t count = 0;

  bool holds(const T& x) const {
    for (std::int32_t i = 0; i < count; ++i)
      if (at[std::size_t(i)] == &x) return true;
    return false;
  }
  bool add(T& x) {
    if (holds(x)) return true;
    if (count == max_observers) return false;
    at[std::size_t(count++)] = &x;
    return true;
  }
  void remove(const T& x) {
    for (std::int32_t i = 0; i < count; ++i) {
      if (at[std::size_t(i)] != &x) continue;
      for (std::int32_t k = i; k + 1 < count; ++k) at[std::size_t(k)] = at[std::size_t(k + 1)];
      at[std::size_t(--count)] = nullptr;
      return;
    }
  }
};

struct queue_parties {
  party_list<queue_listener> listeners;
  party_list<answer_source> sources;
  party_list<queue_timer> timers;
};

// Told of a member of the served group that has ended (queue_transport).
class ended_sink {
 public:
  virtual ~ended_sink() = default;
  virtual void member_ended(std::int32_t member, std::int32_t tid) = 0;
};

// The seam between the queue and PVM: the least the queue needs of it.
class queue_transport {
 public:
  virtual ~queue_transport() = default;

  // A generation over the group whose member k has task id tids[k] begins:
  // members that ended since the last one are told to `sink` (and are
  // dead() from then on); a member spawned again in its slot here is alive
  // again (its new id in tids[k]). end() follows, however the generation
  // ends.
  virtual void begin(std::span<const std::int32_t> tids, ended_sink& sink) = 0;
  virtual void end() = 0;
  virtual bool dead(std::int32_t member) const = 0;

  // A stream's members that have ended, spawned again in their slots now,
  // between two messages (their new ids in the tids given to begin());
  // how many came back. A transport that replaces no one returns 0.
  virtual std::int32_t replace_lost() { return 0; }

  // Sends a job message (flag 1, count, the reals) to the task.
  virtual void send_job(std::int32_t tid, std::span<const double> params) = 0;

  struct arrival {
    enum class kind { result, exit_notice, nothing, failed };
    kind how = kind::nothing;
    std::int32_t who = 0;      // result: the sender index it carries
    std::int32_t status = 0;   // failed: the receive's status
  };
  // Waits for a result or an exit notice; with a limit, no longer than it
  // (nothing, when nothing came). The members that an exit notice ends are
  // told to the sink given to begin() before this returns. After a result,
  // result_count() and then result_reals() take the rest of it.
  virtual arrival receive(std::optional<std::chrono::microseconds> limit) = 0;
  virtual std::int32_t result_count() = 0;
  virtual void result_reals(std::span<double> into) = 0;

  // For the job time limit.
  virtual void kill(std::int32_t tid) = 0;
  virtual void signal(std::int32_t tid, int sig) = 0;
  virtual queue_clock::time_point now() const { return queue_clock::now(); }
};

// Where results go: job k's slot for a result of `count` reals (count >= 0),
// or nothing when it does not fit.
class result_slots {
 public:
  virtual ~result_slots() = default;
  virtual std::optional<std::span<double>> slot(std::int32_t job, std::int32_t count) = 0;
};

// A failure, with the items of the record x_cque_c writes for it (in order).
struct queue_failure {
  enum class kind {
    none,
    no_member_left,   // "ERROR x_cque_c: no member left alive in ", exec
    receive_failed,   // "ERROR x_cque_c: receive failed info=", status
    trap1,            // "ERROR TRAP1: x_cdat_c k=", job (ipsz+1)
    trap2,            // "ERROR TRAP2: x_cdat_c who=", who
    job_lost,         // "ERROR x_cque_c: job", job, " lost with", members[0..2]
    result_past,      // "ERROR x_cque_c: result past r8_frm_c job=", job, " rcv_c=", count
    count_mismatch,   // "ERROR x_cque_c: result of", count, " reals, answered ones have", expected
  };
  kind how = kind::none;
  std::int32_t job = 0;
  std::int32_t who = 0;
  std::int32_t count = 0;
  std::int32_t expected = 0;
  std::int32_t status = 0;
  std::array<std::int32_t, 3> members{};
  explicit operator bool() const { return how != kind::none; }
};

// What differs between the queue's two callers.
struct queue_rules {
  // x_cque_c: every live member gets a job in the first hand-out, past ipsz
  // too (its data follows the caller's), and a result is looked for among
  // jobs 1..ipsz+1 only. The farm: jobs 1..ipsz and no others.
  bool extra_jobs = true;
  // x_cque_c: the line on unit 1 for a member that ended (job 0 for none).
  void (*death_line)(std::int32_t member, std::int32_t tid, std::int32_t job) = nullptr;
  // Backups for stragglers (master_settings::backups): once no job waits
  // to go out, a member that is free gets a copy of the job expected to end
  // last, when the copy would end sooner (see send_backups). The first
  // result is taken; the other holder's result is dropped when it comes,
  // and that member gets no job before it comes (also in the next
  // generation).
  bool backups = false;
};

// A generation's storage, given by the caller. Per job (jobs() entries):
// jobline, twin, losses, 3 * lost_with, and with backups copy. Per member:
// held.
struct queue_storage {
  std::span<std::int32_t> jobline, twin, losses, lost_with, held;
  std::span<double> answer;   // room for one answer
  std::span<std::int32_t> copy = {};   // backups: 1 + the member holding a copy, 0 for none
  std::int32_t jobs() const { return std::int32_t(jobline.size()); }
};

// The reals of a stream's jobs (job_queue::open), each job its own.
class job_reals {
 public:
  virtual ~job_reals() = default;
  virtual std::span<const double> of(std::int32_t job) const = 0;
};

class job_queue final : private ended_sink {
 public:
  job_queue(queue_transport& transport, queue_parties& parties, queue_rules rules)
      : transport_(transport), parties_(parties), rules_(rules) {}

  // Runs one generation: jobs 1..ipsz, job k's reals params[(k-1)*snd ..],
  // over the group exec whose member k is tids[k]; results go to `results`.
  // `generation` is told in the events. The storage must hold
  // max(ipsz, tids.size()) jobs with extra_jobs, else ipsz, and
  // tids.size() members; params as many jobs' reals.
  queue_failure run(const name30& exec, std::span<const std::int32_t> tids,
                    std::int32_t generation, std::span<const double> params, std::int32_t snd,
                    std::int32_t ipsz, const queue_storage& storage, result_slots& results);

  // After run: the count of the last result received (or answered, when
  // none was received); -1 when there was none.
  std::int32_t last_count() const { return last_count_; }

  // A stream (the master object): one generation served a step at a time,
  // to which jobs are added while it runs. open() begins it with no job;
  // add() appends jobs (the storage, given again with grow() first, must
  // hold them), offers them to the sources and hands them to free members;
  // step() takes what has come and wakes the timers whose time has come;
  // close() ends the generation once busy() is false, abandon() at any time
  // (the members are killed or stopped). A job lost with three members does
  // not fail a stream: it is given up (given_up() lists it, with its
  // failure) and the stream goes on; every other failure ends it.
  void open(const name30& exec, std::span<const std::int32_t> tids, std::int32_t generation,
            const queue_storage& storage, result_slots& results, const job_reals& reals);
  void grow(const queue_storage& storage) { s_ = storage; }
  queue_failure add(std::int32_t jobs);
  // Waits no longer than `limit` for a message; true in `came` when one came.
  queue_failure step(std::chrono::microseconds limit, bool& came);
  bool busy() const { return outstanding_ > 0 || job_waiting() || copies_ > 0; }
  bool is_open() const { return serving_; }
  void close();
  void abandon();
  // Takes a job that has never been sent out of the stream; false when it
  // is running, done, waits for another job's result or has jobs waiting
  // for its own.
  bool drop(std::int32_t job);
  std::vector<queue_failure> given_up() { return std::exchange(given_up_, {}); }
  std::int32_t jobs() const { return ipsz_; }
  std::optional<queue_clock::time_point> next_wake() const;

 private:
  void member_ended(std::int32_t member, std::int32_t tid) override;
  void emit(queue_event_kind kind, std::int32_t job = 0, std::int32_t member = -1,
            std::int32_t tid = 0, std::span<const double> result = {});
  queue_transport::arrival wait_for_message();
  void wake_timers(queue_clock::time_point now);
  void start(const name30& exec, std::span<const std::int32_t> tids, std::int32_t generation,
             const queue_storage& storage, result_slots& results);
  queue_failure take(const queue_transport::arrival& a);
  std::int32_t next_job();
  bool job_waiting() const { return requeued_ > 0 || fresh_ > 0; }
  bool is_free(std::int32_t m) const;
  std::span<const double> params_of(std::int32_t job) const;
  void offer_jobs(std::int32_t from, std::int32_t to);
  bool twins_take(std::int32_t job, std::int32_t count);
  void hand_out(std::int32_t member);
  void hand_out_free();
  void send_backups();
  void learn_time(std::int32_t m);
  void give_up(std::int32_t job);
  void replace_lost();
  std::int32_t job_of(std::int32_t who) const;
  std::int32_t& jobline(std::int32_t k) const { return s_.jobline[std::size_t(k - 1)]; }
  std::int32_t& twin(std::int32_t k) const { return s_.twin[std::size_t(k - 1)]; }
  std::int32_t& copy(std::int32_t k) const { return s_.copy[std::size_t(k - 1)]; }
  std::int32_t& held(std::int32_t m) const { return s_.held[std::size_t(m)]; }

  queue_transport& transport_;
  queue_parties& parties_;
  queue_rules rules_;

  // The generation being run.
  const name30* exec_ = nullptr;
  std::span<const std::int32_t> tids_;
  std::int32_t generation_ = 0;
  std::span<const double> params_;
  std::int32_t snd_ = 0;
  const job_reals* reals_ = nullptr;   // a stream's jobs
  std::int32_t ipsz_ = 0;
  queue_storage s_;
  result_slots* results_ = nullptr;
  bool serving_ = false;
  bool stream_ = false;

  std::int32_t jobindex_ = 0;     // the highest job handed out so far
  std::int32_t last_job_ = 0;     // jobs of the generation
  std::int32_t fresh_ = 0;        // jobs never handed out and not answered
  std::int32_t requeued_ = 0;     // lost jobs waiting to go out again
  std::int32_t outstanding_ = 0;  // jobs held by live members
  std::int32_t copies_ = 0;       // backups: copies held besides them
  std::int32_t twins_waiting_ = 0;
  std::int32_t live_ = 0;         // members alive
  std::int32_t results_in_ = 0;   // results stored or answered
  std::int32_t resent_ = 0;
  std::int32_t lost_ = 0;
  std::int32_t answered_ = 0;
  std::int32_t fixed_count_ = -1;   // the one count results must have, once known
  std::int32_t worker_results_ = 0;
  std::int32_t last_count_ = -1;
  bool replace_due_ = false;   // a stream's member has ended since the last try
  // Per member: spawned again in this stream and no answer from it yet. Its
  // end asks for no replacement: a host where the program cannot run would
  // otherwise take the replacement, and the job given back, again and again.
  std::vector<char> untried_;
  queue_failure failure_;   // a failure found inside member_ended
  std::vector<queue_failure> given_up_;
  // Backups: the order jobs went to members in, and the members whose copy
  // lost the race and still computes it (across generations).
  // Per member, sized to the group when a generation begins (a farm's group
  // may be larger than the layer's 257 slots); kept across generations, so
  // that a late copy is still known as one in the next.
  std::vector<std::uint64_t> sent_order_;
  std::vector<char> stale_;
  std::uint64_t sends_ = 0;
  // Backups: when each member was last sent a job, and the time its jobs
  // take, learnt from its answers (zero: not known); when the queue looks
  // again for a job that has run well past its time.
  std::vector<queue_clock::time_point> sent_at_;
  std::vector<queue_clock::duration> takes_;
  std::optional<queue_clock::time_point> copy_check_;
};

}  // namespace communicate::detail
