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
// A stream's job lost with three members, or dropped before it went out.
constexpr std::int32_t gave_up = -4;

// The third loss of one job ends the generation: that job would only take
// more members with it.
constexpr std::int32_t max_losses = 3;

}  // namespace

std::span<const double> job_queue::params_of(std::int32_t job) const {
  if (job < 1) return {};
  if (reals_ != nullptr) return reals_->of(job);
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
  std::optional<queue_clock::time_point> at = copy_check_;
  for (std::int32_t i = 0; i < parties_.timers.count; ++i) {
    const auto w = parties_.timers.at[std::size_t(i)]->wake_at();
    if (w && (!at || *w < *at)) at = w;
  }
  return at;
}

void job_queue::wake_timers(queue_clock::time_point now) {
  for (std::int32_t i = 0; i < parties_.timers.count; ++i) {
    queue_timer* t = parties_.timers.at[std::size_t(i)];
    const auto w = t->wake_at();
    if (w && *w <= now) t->on_wake(now);
  }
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
    wake_timers(now);
    if (copy_check_ && *copy_check_ <= now) send_backups();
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

bool job_queue::is_free(std::int32_t m) const {
  return held(m) == 0 && !stale_[std::size_t(m)] && !transport_.dead(m);
}

// Offers jobs from..to to the sources, in job order. A known result goes
// straight into its slot; a job whose reals an earlier job of this
// generation carries waits for that job's result. Answers are announced
// once the generation has begun.
void job_queue::offer_jobs(std::int32_t from, std::int32_t to) {
  for (std::int32_t k = from; k <= to; ++k) {
    using kind = job_answer::kind;
    job_answer a{};
    for (std::int32_t i = 0; i < parties_.sources.count && a.how == kind::unknown; ++i)
      a = parties_.sources.at[std::size_t(i)]->answer(*exec_, k, params_of(k), s_.answer);
    if (a.how == kind::same_as && a.job >= 1 && a.job < k) {
      std::int32_t t = a.job;
      while (jobline(t) == awaits_twin) t = twin(t);
      if (jobline(t) == gave_up) continue;
      if (jobline(t) != done) {
        jobline(k) = awaits_twin;
        twin(k) = t;
        ++answered_;
        ++twins_waiting_;
        continue;
      }
      // Its twin is answered already: the same result.
      const auto from_slot = results_->slot(t, fixed_count_);
      if (!from_slot) continue;
      a = {kind::known, fixed_count_, 0};
      std::copy(from_slot->begin(), from_slot->end(), s_.answer.begin());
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
  for (std::int32_t k = job + 1; k <= ipsz_ && twins_waiting_ > 0; ++k) {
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
    --twins_waiting_;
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
  sent_order_[std::size_t(member)] = ++sends_;
  if (rules_.backups) sent_at_[std::size_t(member)] = transport_.now();
  ++outstanding_;
  if (again) ++resent_;
  emit(again ? queue_event_kind::job_resent : queue_event_kind::job_sent, job, member, tid);
}

void job_queue::hand_out_free() {
  const auto n = std::int32_t(tids_.size());
  for (std::int32_t i = 0; i < n && job_waiting(); ++i)
    if (is_free(i)) hand_out(i);
  send_backups();
}

// Backups: with no job waiting, each free member takes a copy of the job
// expected to end last, when the copy would end before it. A job is
// expected to end when its holder's time has passed since it was sent (a
// member's time: the mean of what its jobs took, halved in with each new
// one; a member without answers yet has the mean of the others'); a job
// whose holder has run half as long again as that is late, and is
// expected to end last (the one sent first among late ones). A copy of a
// job about to end would only hold its member for a whole job time: where
// the members are alike, none is sent. Nothing is copied before any answer
// has come. When a free member was left without a copy, the queue looks
// again when the next holder turns late.
void job_queue::send_backups() {
  copy_check_.reset();
  if (!rules_.backups || job_waiting() || outstanding_ == 0) return;
  const auto n = std::int32_t(tids_.size());
  queue_clock::duration sum{};
  std::int64_t known = 0;
  for (std::int32_t m = 0; m < n; ++m)
    if (takes_[std::size_t(m)] > queue_clock::duration::zero()) {
      sum += takes_[std::size_t(m)];
      ++known;
    }
  if (known == 0) return;
  const auto takes = [&](std::int32_t m) {
    const auto t = takes_[std::size_t(m)];
    return t > queue_clock::duration::zero() ? t : sum / known;
  };
  const auto now = transport_.now();
  constexpr auto late = queue_clock::time_point::max();
  for (std::int32_t m = 0; m < n; ++m) {
    if (!is_free(m)) continue;
    std::int32_t pick = -1;
    auto pick_end = queue_clock::time_point::min();
    std::optional<queue_clock::time_point> turns_late;
    for (std::int32_t h = 0; h < n; ++h) {
      const std::int32_t job = held(h);
      if (job < 1 || jobline(job) != h || copy(job) != 0) continue;
      const auto t = takes(h);
      const auto sent = sent_at_[std::size_t(h)];
      auto end = late;
      if (now - sent < t + t / 2) {
        end = sent + t;
        const auto at = sent + t + t / 2;
        if (!turns_late || at < *turns_late) turns_late = at;
      }
      if (pick < 0 || end > pick_end ||
          (end == pick_end && sent_order_[std::size_t(h)] < sent_order_[std::size_t(pick)])) {
        pick = h;
        pick_end = end;
      }
    }
    if (pick < 0) return;
    if (pick_end != late && now + takes(m) >= pick_end) {
      if (turns_late && (!copy_check_ || *turns_late < *copy_check_)) copy_check_ = turns_late;
      continue;
    }
    const std::int32_t job = held(pick);
    const std::int32_t tid = tids_[std::size_t(m)];
    transport_.send_job(tid, params_of(job));
    held(m) = job;
    copy(job) = m + 1;
    sent_order_[std::size_t(m)] = ++sends_;
    sent_at_[std::size_t(m)] = now;
    ++copies_;
    emit(queue_event_kind::backup_sent, job, m, tid);
  }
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

// A stream's job lost with three members: given up with the jobs that wait
// for its result.
void job_queue::give_up(std::int32_t job) {
  jobline(job) = gave_up;
  given_up_.push_back(failure_);
  for (std::int32_t k = job + 1; k <= ipsz_ && twins_waiting_ > 0; ++k) {
    if (jobline(k) != awaits_twin || twin(k) != job) continue;
    jobline(k) = gave_up;
    --twins_waiting_;
    queue_failure f = failure_;
    f.job = k;
    given_up_.push_back(f);
  }
  failure_ = {};
}

// A member has ended. A job it held goes back to the queue as if it had
// never been sent, unless a copy of it still runs; its third loss fails the
// generation (gives the job up, in a stream).
void job_queue::member_ended(std::int32_t member, std::int32_t tid) {
  if (failure_ || !serving_) return;
  const std::int32_t job = held(member);
  if (rules_.death_line != nullptr) rules_.death_line(member, tid, job);
  --live_;
  ++lost_;
  // A replacement that ended before its first answer waits for another
  // loss or the next stream.
  if (stream_ && !untried_[std::size_t(member)]) replace_due_ = true;
  untried_[std::size_t(member)] = 0;
  takes_[std::size_t(member)] = {};   // a replacement in its slot is another task
  if (stale_[std::size_t(member)]) {
    // Its copy had lost the race already.
    stale_[std::size_t(member)] = false;
    emit(queue_event_kind::member_lost, 0, member, tid);
    return;
  }
  if (job == 0) {
    emit(queue_event_kind::member_lost, 0, member, tid);
    return;
  }
  held(member) = 0;
  const std::int32_t n = ++s_.losses[std::size_t(job - 1)];
  if (n <= max_losses) s_.lost_with[std::size_t((job - 1) * max_losses + n - 1)] = member;
  bool still_runs = false;
  if (rules_.backups && copy(job) != 0) {
    // One of two holders: the other goes on with it.
    still_runs = true;
    --copies_;
    if (jobline(job) == member) jobline(job) = copy(job) - 1;
    copy(job) = 0;
  } else {
    --outstanding_;
    jobline(job) = not_sent;
  }
  emit(queue_event_kind::member_lost, still_runs ? 0 : job, member, tid);
  if (n >= max_losses && !still_runs) {
    failure_ = {queue_failure::kind::job_lost};
    failure_.job = job;
    for (std::size_t i = 0; i < 3; ++i)
      failure_.members[i] = s_.lost_with[std::size_t((job - 1) * max_losses) + i];
    if (stream_) give_up(job);
    return;
  }
  if (!still_runs) ++requeued_;
}

void job_queue::start(const name30& exec, std::span<const std::int32_t> tids,
                      std::int32_t generation, const queue_storage& storage,
                      result_slots& results) {
  exec_ = &exec;
  tids_ = tids;
  generation_ = generation;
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
  copies_ = 0;
  twins_waiting_ = 0;
  answered_ = 0;
  fixed_count_ = -1;
  worker_results_ = 0;
  last_count_ = -1;
  failure_ = {};
  replace_due_ = false;
  given_up_.clear();
  std::fill(s_.held.begin(), s_.held.end(), 0);
  if (stale_.size() < tids.size()) {
    stale_.resize(tids.size(), 0);
    sent_order_.resize(tids.size(), 0);
    sent_at_.resize(tids.size());
    takes_.resize(tids.size());
  }
  untried_.assign(tids.size(), 0);
  copy_check_.reset();
  std::fill(s_.jobline.begin(), s_.jobline.end(), not_sent);
  std::fill(s_.twin.begin(), s_.twin.end(), 0);
  std::fill(s_.losses.begin(), s_.losses.end(), 0);
  std::fill(s_.copy.begin(), s_.copy.end(), 0);

  // Members that ended since the last generation get no job in this one.
  serving_ = true;
  transport_.begin(tids, *this);
  // What begin() did (ends noted, members spawned again in their slots) is
  // in the transport's view of who is alive.
  live_ = 0;
  for (std::int32_t i = 0; i < n; ++i) live_ += transport_.dead(i) ? 0 : 1;
}

// Backups: what member m's jobs take, the newest answer weighing half.
void job_queue::learn_time(std::int32_t m) {
  if (!rules_.backups) return;
  auto& t = takes_[std::size_t(m)];
  const auto took = std::max(transport_.now() - sent_at_[std::size_t(m)], queue_clock::duration(1));
  t = t > queue_clock::duration::zero() ? (t + took) / 2 : took;
}

// One message: a member's end, or a result.
queue_failure job_queue::take(const queue_transport::arrival& a) {
  using arrival = queue_transport::arrival;
  const auto n = std::int32_t(tids_.size());
  if (a.how == arrival::kind::failed) {
    queue_failure f{queue_failure::kind::receive_failed};
    f.status = a.status;
    return f;
  }
  if (failure_) return failure_;

  if (a.how == arrival::kind::exit_notice) {
    // In the drain a job given back goes to a member that is free now.
    hand_out_free();
    return {};
  }

  const std::int32_t who = a.who;
  // A result that outlived its sender: its job has gone out again.
  if (who >= 0 && who < n && transport_.dead(who)) return {};
  // A copy that lost the race: dropped, and its member free again.
  if (who >= 0 && who < n && stale_[std::size_t(who)]) {
    stale_[std::size_t(who)] = false;
    learn_time(who);   // late, but it tells how long this member takes
    emit(queue_event_kind::copy_dropped, 0, who, tids_[std::size_t(who)]);
    hand_out_free();
    return {};
  }
  const std::int32_t job = job_of(who);
  if (job == 0) {
    queue_failure f{job_waiting() ? queue_failure::kind::trap1 : queue_failure::kind::trap2};
    f.job = ipsz_ + 1;
    f.who = who;
    return f;
  }
  if (rules_.backups && copy(job) != 0) {
    // The other holder's copy has lost the race.
    const std::int32_t other = jobline(job) == who ? copy(job) - 1 : jobline(job);
    held(other) = 0;
    stale_[std::size_t(other)] = true;
    copy(job) = 0;
    --copies_;
  }
  jobline(job) = done;
  --outstanding_;
  held(who) = 0;
  untried_[std::size_t(who)] = 0;
  learn_time(who);

  const std::int32_t count = transport_.result_count();
  last_count_ = count;
  const auto into = count >= 0 ? results_->slot(job, count) : std::nullopt;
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
  emit(queue_event_kind::result_in, job, who, tids_[std::size_t(who)], *into);
  if (twins_waiting_ > 0 && !twins_take(job, count)) return failure_;

  // The next job always goes to the member whose result has just arrived.
  if (job_waiting()) hand_out(who);
  send_backups();
  return {};
}

queue_failure job_queue::run(const name30& exec, std::span<const std::int32_t> tids,
                             std::int32_t generation, std::span<const double> params,
                             std::int32_t snd, std::int32_t ipsz, const queue_storage& storage,
                             result_slots& results) {
  params_ = params;
  snd_ = snd;
  reals_ = nullptr;
  stream_ = false;
  ipsz_ = ipsz;
  struct serving_guard {
    job_queue& q;
    ~serving_guard() {
      if (!q.serving_) return;
      q.serving_ = false;
      q.transport_.end();
    }
  } guard{*this};
  start(exec, tids, generation, storage, results);
  const auto n = std::int32_t(tids.size());

  if (parties_.sources.count > 0) offer_jobs(1, ipsz);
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
  // was answered. A member whose copy of a job lost the race gets its job
  // once that copy's result has come.
  for (std::int32_t i = 0; i < n && job_waiting(); ++i)
    if (is_free(i)) hand_out(i);
  send_backups();

  // Each result frees its sender, who gets the next job while there is one;
  // a member that ends gives its job back. Then the last result of every
  // live member.
  while (outstanding_ > 0 || job_waiting()) {
    if (live_ == 0) return {queue_failure::kind::no_member_left};
    const queue_failure f = take(wait_for_message());
    if (f) return f;
  }
  // Every result was answered: the count is theirs.
  if (worker_results_ == 0 && fixed_count_ >= 0) last_count_ = fixed_count_;
  emit(queue_event_kind::generation_ended);
  return {};
}

void job_queue::open(const name30& exec, std::span<const std::int32_t> tids,
                     std::int32_t generation, const queue_storage& storage, result_slots& results,
                     const job_reals& reals) {
  reals_ = &reals;
  stream_ = true;
  ipsz_ = 0;
  start(exec, tids, generation, storage, results);
  emit(queue_event_kind::generation_begun);
}

queue_failure job_queue::add(std::int32_t jobs) {
  const std::int32_t from = ipsz_ + 1;
  ipsz_ += jobs;
  last_job_ = ipsz_;
  for (std::int32_t k = from; k <= ipsz_; ++k) {
    jobline(k) = not_sent;
    twin(k) = 0;
    s_.losses[std::size_t(k - 1)] = 0;
    if (!s_.copy.empty()) copy(k) = 0;
  }
  const std::int32_t answered_before = answered_;
  if (parties_.sources.count > 0) offer_jobs(from, ipsz_);
  fresh_ += jobs - (answered_ - answered_before);
  for (std::int32_t k = from; k <= ipsz_ && answered_ > answered_before; ++k) {
    if (jobline(k) != done) continue;
    ++results_in_;
    emit(queue_event_kind::job_answered, k, -1, 0, *results_->slot(k, fixed_count_));
  }
  replace_lost();
  if (live_ == 0 && job_waiting()) return {queue_failure::kind::no_member_left};
  hand_out_free();
  return {};
}

queue_failure job_queue::step(std::chrono::microseconds limit, bool& came) {
  using arrival = queue_transport::arrival;
  came = false;
  const arrival a = transport_.receive(limit);
  if (a.how == arrival::kind::nothing) {
    const auto now = transport_.now();
    wake_timers(now);
    if (copy_check_ && *copy_check_ <= now) send_backups();
    if (failure_ && stream_) return std::exchange(failure_, {});
  } else {
    came = true;
    const queue_failure f = take(a);
    if (f) return f;
  }
  replace_lost();
  if (busy() && live_ == 0) return {queue_failure::kind::no_member_left};
  return {};
}

// A stream does not wait for the next generation to get its lost members
// back: once one has ended, the transport spawns it again between two
// messages, and a member that came back takes a job waiting at once. One
// try per loss: when no host takes it, the next loss (or the next stream)
// tries again. A replacement that ends before its first answer asks for no
// other (untried_): where the program cannot run, the stream goes on with
// those left rather than losing the jobs it hands to the new tasks.
void job_queue::replace_lost() {
  if (!replace_due_) return;
  replace_due_ = false;
  const auto n = std::int32_t(tids_.size());
  std::vector<std::int32_t> lost;
  for (std::int32_t i = 0; i < n; ++i)
    if (transport_.dead(i)) lost.push_back(i);
  if (lost.empty() || transport_.replace_lost() <= 0) return;
  for (const std::int32_t i : lost)
    if (!transport_.dead(i)) untried_[std::size_t(i)] = 1;
  live_ = 0;
  for (std::int32_t i = 0; i < n; ++i) live_ += transport_.dead(i) ? 0 : 1;
  hand_out_free();
}

void job_queue::close() {
  if (!serving_) return;
  emit(queue_event_kind::generation_ended);
  abandon();
}

void job_queue::abandon() {
  if (!serving_) return;
  serving_ = false;
  transport_.end();
  reals_ = nullptr;
  stream_ = false;
}

bool job_queue::drop(std::int32_t job) {
  if (!serving_ || job <= jobindex_ || job > ipsz_ || jobline(job) != not_sent) return false;
  // Jobs that wait for its result keep it.
  for (std::int32_t k = job + 1; k <= ipsz_ && twins_waiting_ > 0; ++k)
    if (jobline(k) == awaits_twin && twin(k) == job) return false;
  jobline(job) = gave_up;
  --fresh_;
  return true;
}

}  // namespace communicate::detail
