// The job queue's core (queue_core.h): the dynamic job queue of the job
// protocol, one generation at a time. Every live member gets a job first;
// each result frees its sender, who gets the next job while there is one; a
// member that ends gives its job back, which goes out again before any new
// one; then the last result of every live member. Observers (queue_events.h)
// are told what happens, may answer jobs before they go out, and may be
// woken while the queue waits.
#include "queue_core.h"

#include <algorithm>

namespace communicate::detail {

namespace {

// jobline(job): -1 not handed out, member index while outstanding, -2 done,
// -3 answered by an earlier job of the generation (twin(job)) whose result
// it takes when that comes.
constexpr std::int32_t not_sent = -1;
constexpr std::int32_t done = -2;
constexpr std::int32_t awaits_twin = -3;

// The third loss of one job ends the generation: that job would only take
// more members with it.
constexpr std::int32_t max_losses = 3;

}  // namespace

std::span<const double> job_queue::params_of(std::int32_t job) const {
  if (job < 1) return {};
  // An empty job still points into the caller's reals, as PVM is given it.
  if (snd_ <= 0) return params_.first(0);
  return params_.subspan(std::size_t(job - 1) * std::size_t(snd_), std::size_t(snd_));
}

void job_queue::emit(queue_event_kind kind, std::int32_t job, std::int32_t member,
                     std::int32_t tid, std::span<const double> result) {
  if (parties_.listeners.count == 0) return;
  queue_event e{};
  e.kind = kind;
  e.exec = exec_;
  e.generation = generation_;
  e.job = job;
  e.member = member;
  e.tid = tid;
  e.jobs = last_job_;
  e.results = results_in_;
  e.members = std::int32_t(tids_.size());
  e.live = live_;
  e.busy = outstanding_;
  e.resent = resent_;
  e.lost = lost_;
  e.params = params_of(job);
  e.result = result;
  for (std::int32_t i = 0; i < parties_.listeners.count; ++i)
    parties_.listeners.at[std::size_t(i)]->on_event(e);
}

std::optional<queue_clock::time_point> job_queue::next_wake() const {
  std::optional<queue_clock::time_point> at;
  for (std::int32_t i = 0; i < parties_.timers.count; ++i) {
    const auto w = parties_.timers.at[std::size_t(i)]->wake_at();
    if (w && (!at || *w < *at)) at = w;
  }
  return at;
}

// The next result or exit notice. With no wake-up asked for, the one plain
// blocking receive; otherwise waits no longer than the earliest wake-up, and
// wakes the timers whose time has come, until something arrives.
queue_transport::arrival job_queue::wait_for_message() {
  using arrival = queue_transport::arrival;
  for (;;) {
    const auto at = next_wake();
    if (!at) return transport_.receive(std::nullopt);
    auto now = transport_.now();
    if (*at > now) {
      const auto wait = std::chrono::ceil<std::chrono::microseconds>(*at - now);
      const arrival a = transport_.receive(wait);
      if (a.how != arrival::kind::nothing) return a;
      now = transport_.now();
    }
    for (std::int32_t i = 0; i < parties_.timers.count; ++i) {
      queue_timer* t = parties_.timers.at[std::size_t(i)];
      const auto w = t->wake_at();
      if (w && *w <= now) t->on_wake(now);
    }
  }
}

// A lost job goes out again before the next new one, lowest number first;
// answered jobs are passed over.
std::int32_t job_queue::next_job() {
  if (requeued_ > 0) {
    for (std::int32_t k = 1; k <= jobindex_; ++k)
      if (jobline(k) == not_sent) {
        --requeued_;
        return k;
      }
  }
  while (jobline(++jobindex_) != not_sent) {
  }
  --fresh_;
  return jobindex_;
}

// Offers jobs 1..ipsz to the sources, in job order. A known result goes
// straight into its slot; a job whose reals an earlier job of this
// generation carries waits for that job's result. Answers are announced
// once the generation has begun.
void job_queue::offer_jobs() {
  for (std::int32_t k = 1; k <= ipsz_; ++k) {
    using kind = job_answer::kind;
    job_answer a{};
    for (std::int32_t i = 0; i < parties_.sources.count && a.how == kind::unknown; ++i)
      a = parties_.sources.at[std::size_t(i)]->answer(*exec_, k, params_of(k), s_.answer);
    if (a.how == kind::same_as && a.job >= 1 && a.job < k) {
      std::int32_t t = a.job;
      while (jobline(t) == awaits_twin) t = twin(t);
      if (jobline(t) == not_sent) {
        jobline(k) = awaits_twin;
        twin(k) = t;
        ++answered_;
        continue;
      }
      // Its twin is answered already: the same result.
      const auto from = results_->slot(t, fixed_count_);
      if (!from) continue;
      a = {kind::known, fixed_count_, 0};
      std::copy(from->begin(), from->end(), s_.answer.begin());
    }
    if (a.how != kind::known || a.count < 0 || std::size_t(a.count) > s_.answer.size()) continue;
    if (fixed_count_ >= 0 && a.count != fixed_count_) continue;
    const auto into = results_->slot(k, a.count);
    if (!into) continue;
    fixed_count_ = a.count;
    std::copy_n(s_.answer.begin(), a.count, into->begin());
    jobline(k) = done;
    ++answered_;
  }
}

// Jobs waiting for job's result take it now.
bool job_queue::twins_take(std::int32_t job, std::int32_t count) {
  for (std::int32_t k = job + 1; k <= ipsz_; ++k) {
    if (jobline(k) != awaits_twin || twin(k) != job) continue;
    const auto into = results_->slot(k, count);
    if (!into) {
      failure_ = {queue_failure::kind::result_past};
      failure_.job = k;
      failure_.count = count;
      return false;
    }
    const auto from = results_->slot(job, count);
    std::copy(from->begin(), from->end(), into->begin());
    jobline(k) = done;
    ++results_in_;
    emit(queue_event_kind::job_answered, k, -1, 0, *into);
  }
  return true;
}

void job_queue::hand_out(std::int32_t member) {
  const bool again = requeued_ > 0;
  const std::int32_t job = next_job();
  const std::int32_t tid = tids_[std::size_t(member)];
  transport_.send_job(tid, params_of(job));
  jobline(job) = member;
  held(member) = job;
  ++outstanding_;
  if (again) ++resent_;
  emit(again ? queue_event_kind::job_resent : queue_event_kind::job_sent, job, member, tid);
}

// The job whose result member `who` carries: the job it holds, when that is
// among the jobs looked at (1..ipsz+1 for x_cque_c); 0 when none. Negative
// indices (the table's own markers) and indices past the group never match.
std::int32_t job_queue::job_of(std::int32_t who) const {
  if (who < 0 || who >= std::int32_t(tids_.size())) return 0;
  const std::int32_t job = held(who);
  const std::int32_t last = rules_.extra_jobs ? std::min(ipsz_ + 1, s_.jobs()) : ipsz_;
  return job >= 1 && job <= last ? job : 0;
}

// A member has ended. A job it held goes back to the queue as if it had
// never been sent; its third loss fails the generation.
void job_queue::member_ended(std::int32_t member, std::int32_t tid) {
  if (failure_ || !serving_) return;
  const std::int32_t job = held(member);
  if (rules_.death_line != nullptr) rules_.death_line(member, tid, job);
  --live_;
  ++lost_;
  if (job == 0) {
    emit(queue_event_kind::member_lost, 0, member, tid);
    return;
  }
  held(member) = 0;
  --outstanding_;
  jobline(job) = not_sent;
  emit(queue_event_kind::member_lost, job, member, tid);
  const std::int32_t n = ++s_.losses[std::size_t(job - 1)];
  s_.lost_with[std::size_t((job - 1) * max_losses + n - 1)] = member;
  if (n == max_losses) {
    failure_ = {queue_failure::kind::job_lost};
    failure_.job = job;
    for (std::size_t i = 0; i < 3; ++i)
      failure_.members[i] = s_.lost_with[std::size_t((job - 1) * max_losses) + i];
    return;
  }
  ++requeued_;
}

queue_failure job_queue::run(const name30& exec, std::span<const std::int32_t> tids,
                             std::int32_t generation, std::span<const double> params,
                             std::int32_t snd, std::int32_t ipsz, const queue_storage& storage,
                             result_slots& results) {
  using arrival = queue_transport::arrival;
  exec_ = &exec;
  tids_ = tids;
  generation_ = generation;
  params_ = params;
  snd_ = snd;
  ipsz_ = ipsz;
  s_ = storage;
  results_ = &results;
  const auto n = std::int32_t(tids.size());

  results_in_ = 0;
  resent_ = 0;
  lost_ = 0;
  last_job_ = 0;
  jobindex_ = 0;
  requeued_ = 0;
  outstanding_ = 0;
  answered_ = 0;
  fixed_count_ = -1;
  worker_results_ = 0;
  last_count_ = -1;
  failure_ = {};
  std::fill(s_.held.begin(), s_.held.end(), 0);
  live_ = 0;
  for (std::int32_t i = 0; i < n; ++i) live_ += transport_.dead(i) ? 0 : 1;

  // Members that ended since the last generation get no job in this one.
  struct serving_guard {
    job_queue& q;
    ~serving_guard() {
      q.serving_ = false;
      q.transport_.end();
    }
  } guard{*this};
  serving_ = true;
  transport_.begin(tids, *this);
  // What begin() did (ends noted, members spawned again in their slots) is
  // in the transport's view of who is alive.
  live_ = 0;
  for (std::int32_t i = 0; i < n; ++i) live_ += transport_.dead(i) ? 0 : 1;

  std::fill(s_.jobline.begin(), s_.jobline.end(), not_sent);
  std::fill(s_.twin.begin(), s_.twin.end(), 0);
  std::fill(s_.losses.begin(), s_.losses.end(), 0);
  if (parties_.sources.count > 0) offer_jobs();
  // Every live member gets one job first, whatever ipsz is (x_cque_c). Once
  // some jobs are answered, only the caller's other jobs go out: the extra
  // jobs past ipsz would carry reals nobody asked about.
  last_job_ = answered_ > 0 || !rules_.extra_jobs ? ipsz : std::max(ipsz, live_);
  fresh_ = last_job_ - answered_;
  emit(queue_event_kind::generation_begun);
  if (answered_ > 0) {
    for (std::int32_t k = 1; k <= ipsz; ++k) {
      if (jobline(k) != done) continue;
      ++results_in_;
      emit(queue_event_kind::job_answered, k, -1, 0, *results.slot(k, fixed_count_));
    }
  }

  // First hand-out: member i gets job i+1 while all are alive and no job
  // was answered.
  for (std::int32_t i = 0; i < n && job_waiting(); ++i)
    if (!transport_.dead(i)) hand_out(i);

  // Each result frees its sender, who gets the next job while there is one;
  // a member that ends gives its job back. Then the last result of every
  // live member.
  while (outstanding_ > 0 || job_waiting()) {
    if (live_ == 0) return {queue_failure::kind::no_member_left};
    const arrival a = wait_for_message();
    if (a.how == arrival::kind::failed) {
      queue_failure f{queue_failure::kind::receive_failed};
      f.status = a.status;
      return f;
    }
    if (failure_) return failure_;

    if (a.how == arrival::kind::exit_notice) {
      // In the drain a job given back goes to a member that is free now.
      for (std::int32_t i = 0; i < n && job_waiting(); ++i)
        if (held(i) == 0 && !transport_.dead(i)) hand_out(i);
      continue;
    }

    const std::int32_t who = a.who;
    // A result that outlived its sender: its job has gone out again.
    if (who >= 0 && who < n && transport_.dead(who)) continue;
    const std::int32_t job = job_of(who);
    if (job == 0) {
      queue_failure f{job_waiting() ? queue_failure::kind::trap1 : queue_failure::kind::trap2};
      f.job = ipsz + 1;
      f.who = who;
      return f;
    }
    jobline(job) = done;
    --outstanding_;
    held(who) = 0;

    const std::int32_t count = transport_.result_count();
    last_count_ = count;
    const auto into = count >= 0 ? results.slot(job, count) : std::nullopt;
    if (!into) {
      queue_failure f{queue_failure::kind::result_past};
      f.job = job;
      f.count = count;
      return f;
    }
    if (fixed_count_ >= 0 && count != fixed_count_) {
      queue_failure f{queue_failure::kind::count_mismatch};
      f.count = count;
      f.expected = fixed_count_;
      return f;
    }
    transport_.result_reals(*into);
    ++results_in_;
    ++worker_results_;
    emit(queue_event_kind::result_in, job, who, tids[std::size_t(who)], *into);
    if (answered_ > 0 && !twins_take(job, count)) return failure_;

    // The next job always goes to the member whose result has just arrived.
    if (job_waiting()) hand_out(who);
  }
  // Every result was answered: the count is theirs.
  if (worker_results_ == 0 && fixed_count_ >= 0) last_count_ = fixed_count_;
  emit(queue_event_kind::generation_ended);
  return {};
}

}  // namespace communicate::detail
