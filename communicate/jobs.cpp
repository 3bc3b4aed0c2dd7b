// The job protocol: the master's dynamic job queue x_cque_c and stop notice
// x_skflg_c, and the worker's x_rdat_p and x_sdat_p.
//
// Job message:    flag (nonzero), count, count reals
// Stop notice:    flag 0
// Result message: sender's member index, count, count reals
//
// The master's failures end the program with a record on standard output,
// like its traps; the worker's with a record on unit 1.
#include <pvm3.h>

#include <algorithm>

#include "communicate/communicate.h"
#include "group_checks.h"
#include "journal.h"
#include "layer_state.h"
#include "lifecycle.h"
#include "communicate/queue_events.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

namespace {

// The observers of the queue (queue_events.h), in the order they were added.
indexed<queue_observer*, 1, max_observers> observers{};
std::int32_t observer_count = 0;
std::int32_t generation = 0;   // x_cque_c calls so far

// jobline(job): -1 not handed out, member index while outstanding, -2 done,
// -3 answered by an earlier job of the generation (twin(job)) whose result
// it takes when that comes.
constexpr std::int32_t not_sent = -1;
constexpr std::int32_t done = -2;
constexpr std::int32_t awaits_twin = -3;
indexed<std::int32_t, 1, max_jobs> jobline;
indexed<std::int32_t, 1, max_jobs> twin;

// Job jobindex (1-based) goes out straight from its slice of r8_frm_p.
void send_job(const std::int32_t& msgtype, std::int32_t tid, std::int32_t jobindex) {
  static std::int32_t istat = 1;
  const std::int32_t j = (jobindex - 1) * snd_c + 1;
  info = pvm_initsend(PvmDataDefault);
  info = pvm_pkint(&istat, 1, 1);
  info = pvm_pkint(&snd_c, 1, 1);
  info = pvm_pkdouble(r8_frm_p.data() + (j - 1), snd_c, 1);
  info = pvm_send(tid, msgtype);
}

// The job whose result member `who` carries: the first entry among
// 1..ipsz+1 that names the member; 0 when none does. Entries past the
// table's end and negative indices (the table's own markers) never match.
std::int32_t job_of(std::int32_t who, std::int32_t ipsz) {
  if (who < 0) return 0;
  const std::int32_t last = std::min(ipsz + 1, max_jobs);
  for (std::int32_t k = 1; k <= last; ++k)
    if (jobline(k) == who) return k;
  return 0;
}

// One generation's bookkeeping besides jobline: the job each member holds
// (0 for none), and for each job how often it was lost with an ending member
// and with which members.
constexpr std::int32_t max_losses = 3;
indexed<std::int32_t, 0, max_jobs - 1> held;
indexed<std::int32_t, 1, max_jobs> losses;
indexed<std::int32_t, 1, max_jobs * max_losses> lost_with;

// The generation being run, for the exit notices that arrive during it.
std::int32_t serving = 0;     // registry entry of the group, 0 outside x_cque_c
std::int32_t jobindex = 0;    // the highest job handed out so far
std::int32_t last_job = 0;    // jobs of the generation
std::int32_t fresh = 0;       // jobs never handed out and not answered
std::int32_t requeued = 0;    // lost jobs waiting to go out again
std::int32_t outstanding = 0; // jobs held by live members
std::int32_t live = 0;        // members alive

bool job_waiting() { return requeued > 0 || fresh > 0; }

// Results stored, jobs sent again and members lost in this generation, and
// the generation's group, for the events.
std::int32_t results = 0;
std::int32_t resent = 0;
std::int32_t lost = 0;
std::int32_t members = 0;
const name30* serving_exec = nullptr;

// Tells every observer; the counts are the queue's own at this moment.
void emit(queue_event_kind kind, std::int32_t job = 0, std::int32_t member = -1,
          std::int32_t tid = 0, std::span<const double> result = {}) {
  if (observer_count == 0) return;
  queue_event e{};
  e.kind = kind;
  e.exec = serving_exec;
  e.generation = generation;
  e.job = job;
  e.member = member;
  e.tid = tid;
  e.jobs = last_job;
  e.results = results;
  e.members = members;
  e.live = live;
  e.busy = outstanding;
  e.resent = resent;
  e.lost = lost;
  if (job > 0 && snd_c > 0) e.params = {r8_frm_p.data() + (job - 1) * snd_c, std::size_t(snd_c)};
  e.result = result;
  for (std::int32_t i = 1; i <= observer_count; ++i) observers(i)->on_event(e);
}

// The earliest wake-up any observer asks for, if one does.
std::optional<queue_clock::time_point> next_wake() {
  std::optional<queue_clock::time_point> at;
  for (std::int32_t i = 1; i <= observer_count; ++i) {
    const auto w = observers(i)->wake_at();
    if (w && (!at || *w < *at)) at = w;
  }
  return at;
}

// The next result or exit notice. With no wake-up asked for, the one plain
// blocking receive; otherwise waits no longer than the earliest wake-up, and
// wakes the observers whose time has come, until something arrives.
std::int32_t wait_for_message(const std::int32_t& msgtype, std::int32_t& exited) {
  for (;;) {
    const auto at = next_wake();
    if (!at) return receive_or_exit(msgtype, exited);
    auto now = queue_clock::now();
    if (*at > now) {
      const auto wait = std::chrono::ceil<std::chrono::microseconds>(*at - now);
      const std::int32_t bufid = receive_or_exit_within(msgtype, exited, wait);
      if (bufid != 0) return bufid;
      now = queue_clock::now();
    }
    for (std::int32_t i = 1; i <= observer_count; ++i) {
      const auto w = observers(i)->wake_at();
      if (w && *w <= now) observers(i)->on_wake(now);
    }
  }
}

// A lost job goes out again before the next new one, lowest number first;
// answered jobs are passed over.
std::int32_t next_job() {
  if (requeued > 0) {
    for (std::int32_t k = 1; k <= jobindex; ++k)
      if (jobline(k) == not_sent) {
        --requeued;
        return k;
      }
  }
  while (jobline(++jobindex) != not_sent) {
  }
  --fresh;
  return jobindex;
}

// Answers to jobs before they are sent (queue_observer::answer), and the
// result count they carry (-1 while none): results laid out by job number
// must all have one count.
std::int32_t answered = 0;
std::int32_t answered_count = -1;
std::int32_t worker_results = 0;   // results that came from members
real_buffer answer_buffer;

// Job k's result slot, for results of count reals.
std::span<double> slot(std::int32_t k, std::int32_t count) {
  return {r8_frm_c.data() + std::size_t(k - 1) * std::size_t(count), std::size_t(count)};
}

bool fits(std::int32_t k, std::int32_t count) {
  return count >= 0 && static_cast<long long>(k) * count <= buffer_reals;
}

// Offers jobs 1..ipsz to the observers, in job order. A known result goes
// straight into its slot; a job whose reals an earlier job of this
// generation carries waits for that job's result. Answers are announced
// once the generation has begun.
void offer_jobs(const name30& exec, std::int32_t ipsz) {
  for (std::int32_t k = 1; k <= ipsz; ++k) {
    const std::span<const double> params{r8_frm_p.data() + std::size_t(k - 1) * std::size_t(snd_c),
                                         std::size_t(snd_c)};
    using kind = queue_observer::job_answer::kind;
    queue_observer::job_answer a{};
    const std::span<double> into(answer_buffer.data(), buffer_reals);
    for (std::int32_t i = 1; i <= observer_count && a.how == kind::unknown; ++i)
      a = observers(i)->answer(exec, k, params, into);
    if (a.how == kind::same_as && a.job >= 1 && a.job < k) {
      std::int32_t t = a.job;
      while (jobline(t) == awaits_twin) t = twin(t);
      if (jobline(t) == not_sent) {
        jobline(k) = awaits_twin;
        twin(k) = t;
        ++answered;
        continue;
      }
      // Its twin is answered already: the same result.
      a = {kind::known, answered_count, 0};
      std::copy_n(slot(t, answered_count).begin(), answered_count, answer_buffer.data());
    }
    if (a.how != kind::known || a.count < 0 || a.count > buffer_reals || !fits(k, a.count)) continue;
    if (answered_count >= 0 && a.count != answered_count) continue;
    answered_count = a.count;
    std::copy_n(answer_buffer.data(), a.count, slot(k, a.count).begin());
    jobline(k) = done;
    ++answered;
  }
}

// Jobs waiting for job's result take it now.
void twins_take(std::int32_t job, std::int32_t ipsz) {
  for (std::int32_t k = job + 1; k <= ipsz; ++k) {
    if (jobline(k) != awaits_twin || twin(k) != job) continue;
    if (!fits(k, rcv_c))
      records::end_with(6, {"ERROR x_cque_c: result past r8_frm_c job=", k, " rcv_c=", rcv_c});
    std::copy_n(slot(job, rcv_c).begin(), rcv_c, slot(k, rcv_c).begin());
    jobline(k) = done;
    ++results;
    emit(queue_event_kind::job_answered, k, -1, 0, slot(k, rcv_c));
  }
}

void hand_out(const std::int32_t& msgtype, const procinfo& g, std::int32_t member) {
  const bool again = requeued > 0;
  const std::int32_t job = next_job();
  send_job(msgtype, g.tids(member), job);
  jobline(job) = member;
  held(member) = job;
  ++outstanding;
  if (again) ++resent;
  emit(again ? queue_event_kind::job_resent : queue_event_kind::job_sent, job, member,
       g.tids(member));
}

// A member has ended: one line on unit 1. A job it held goes back to the
// queue as if it had never been sent; the third loss of one job ends the
// program, since that job would only take more members with it.
void member_ended(std::int32_t ip, std::int32_t k, std::int32_t tid) {
  const std::int32_t job = ip == serving ? held(k) : 0;
  if (job == 0) {
    records::write_free(1, {"x_cque_c: proc =", k, " tid=", tid, " died"});
  } else {
    records::write_free(1, {"x_cque_c: proc =", k, " tid=", tid, " died holding job", job});
  }
  records::fbuff();
  if (ip != serving) return;
  --live;
  ++lost;
  if (job == 0) {
    emit(queue_event_kind::member_lost, 0, k, tid);
    return;
  }
  held(k) = 0;
  --outstanding;
  jobline(job) = not_sent;
  emit(queue_event_kind::member_lost, job, k, tid);
  const std::int32_t n = ++losses(job);
  lost_with((job - 1) * max_losses + n) = k;
  if (n == max_losses) {
    const std::int32_t* m = &lost_with((job - 1) * max_losses + 1);
    records::end_with(6, {"ERROR x_cque_c: job", job, " lost with", m[0], m[1], m[2]});
  }
  ++requeued;
}

}  // namespace

void x_cque_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& ipsz) {
  // A master that never spawned through x_sp_c opens its journal here.
  journal::open_from_environment();
  use_job_time_limit();
  const std::int32_t ip = group_entry("x_cque_c", exec, 6);
  const procinfo& g = p_info(ip);
  const std::int32_t n = g.nproc;

  // Refused before the first send: cases that would wait for ever or reach
  // past jobline or r8_frm_p.
  if (n < 1) records::end_with(6, {"ERROR x_cque_c: empty group ", exec});
  if (n > max_jobs || ipsz > max_jobs)
    records::end_with(6, {"ERROR x_cque_c: over 100 jobs or members ipsz=", ipsz, " nproc=", n});
  const std::int32_t jobs_sent = std::max(ipsz, n);
  if (snd_c < 0 || static_cast<long long>(jobs_sent) * snd_c > buffer_reals)
    records::end_with(6, {"ERROR x_cque_c: jobs past r8_frm_p snd_c=", snd_c, " jobs=", jobs_sent});

  // Members that ended since the last generation get no job in this one.
  watch_members(ip, member_ended);
  ++generation;
  serving = ip;
  serving_exec = &g.exec;
  members = n;
  results = 0;
  resent = 0;
  lost = 0;
  last_job = 0;
  held.fill(0);
  for (std::int32_t tid = queued_exit(); tid != 0; tid = queued_exit()) note_exit(tid, member_ended);
  replace_lost_members(ip, lifecycle_from_environment().replace_lost);
  keep_master_watch(lifecycle_from_environment().end_with_master);
  live = 0;
  for (std::int32_t i = 0; i < n; ++i) live += member_dead(ip, i) ? 0 : 1;

  jobline.fill(not_sent);
  twin.fill(0);
  losses.fill(0);
  jobindex = 0;
  requeued = 0;
  outstanding = 0;
  answered = 0;
  answered_count = -1;
  worker_results = 0;
  if (observer_count > 0) offer_jobs(exec, ipsz);
  // Every live member gets one job first, whatever ipsz is. Once some jobs
  // are answered, only the caller's other jobs go out: the extra jobs past
  // ipsz would carry reals nobody asked about.
  last_job = answered > 0 ? ipsz : std::max(ipsz, live);
  fresh = last_job - answered;
  emit(queue_event_kind::generation_begun);
  if (answered > 0) {
    for (std::int32_t k = 1; k <= ipsz; ++k) {
      if (jobline(k) != done) continue;
      ++results;
      emit(queue_event_kind::job_answered, k, -1, 0, slot(k, answered_count));
    }
  }

  // First hand-out: member i gets job i+1 while all are alive and no job
  // was answered.
  for (std::int32_t i = 0; i < n && job_waiting(); ++i)
    if (!member_dead(ip, i)) hand_out(msgtype, g, i);

  // Each result frees its sender, who gets the next job while there is one;
  // a member that ends gives its job back. Then the last result of every
  // live member.
  while (outstanding > 0 || job_waiting()) {
    if (live == 0) records::end_with(6, {"ERROR x_cque_c: no member left alive in ", exec});
    std::int32_t exited = 0;
    info = wait_for_message(msgtype, exited);
    if (info < 0) records::end_with(6, {"ERROR x_cque_c: receive failed info=", info});

    if (exited != 0) {
      note_exit(exited, member_ended);
      // In the drain a job given back goes to a member that is free now.
      for (std::int32_t i = 0; i < n && job_waiting(); ++i)
        if (held(i) == 0 && !member_dead(ip, i)) hand_out(msgtype, g, i);
      continue;
    }

    info = pvm_upkint(&who, 1, 1);
    // A result that outlived its sender: its job has gone out again.
    if (who >= 0 && who < n && member_dead(ip, who)) continue;
    const std::int32_t job = job_of(who, ipsz);
    if (job == 0) {
      if (job_waiting()) records::end_with(6, {"ERROR TRAP1: x_cdat_c k=", ipsz + 1});
      records::end_with(6, {"ERROR TRAP2: x_cdat_c who=", who});
    }
    jobline(job) = done;
    --outstanding;
    held(who) = 0;

    info = pvm_upkint(&rcv_c, 1, 1);
    if (rcv_c < 0 || static_cast<long long>(job) * rcv_c > buffer_reals)
      records::end_with(6, {"ERROR x_cque_c: result past r8_frm_c job=", job, " rcv_c=", rcv_c});
    if (answered_count >= 0 && rcv_c != answered_count)
      records::end_with(6, {"ERROR x_cque_c: result of", rcv_c, " reals, answered ones have",
                            answered_count});
    const std::int32_t j = (job - 1) * rcv_c + 1;
    info = pvm_upkdouble(r8_frm_c.data() + (j - 1), rcv_c, 1);
    ++results;
    ++worker_results;
    emit(queue_event_kind::result_in, job, who, g.tids(who),
         {r8_frm_c.data() + (j - 1), std::size_t(rcv_c)});
    if (answered > 0) twins_take(job, ipsz);

    // The next job always goes to the member whose result has just arrived.
    if (job_waiting()) hand_out(msgtype, g, who);
  }
  // Every result was answered: the count is theirs.
  if (worker_results == 0 && answered_count >= 0) rcv_c = answered_count;
  emit(queue_event_kind::generation_ended);
  serving = 0;
  serving_exec = nullptr;
}

bool add_queue_observer(queue_observer& o) {
  for (std::int32_t i = 1; i <= observer_count; ++i)
    if (observers(i) == &o) return true;
  if (observer_count == max_observers) return false;
  observers(++observer_count) = &o;
  return true;
}

void remove_queue_observer(queue_observer& o) {
  for (std::int32_t i = 1; i <= observer_count; ++i) {
    if (observers(i) != &o) continue;
    for (std::int32_t k = i; k < observer_count; ++k) observers(k) = observers(k + 1);
    observers(observer_count--) = nullptr;
    return;
  }
}

void x_skflg_c(const std::int32_t& msgtype, const name30& exec) {
  const std::int32_t ip = group_entry("x_skflg_c", exec, 6);
  const procinfo& g = p_info(ip);
  std::int32_t istat = 0;
  for (std::int32_t i = 0; i < g.nproc; ++i) {
    info = pvm_initsend(PvmDataDefault);
    info = pvm_pkint(&istat, 1, 1);
    info = pvm_send(g.tids(i), msgtype);
    records::write_free(6, {"Kill notice from proc =", i, " has been sent!"});
  }
  // The members end now; their ends are no longer news, and no notice of
  // them may wait unread, for the program's receives or at its end.
  unwatch_members(ip, member_ended);
  master_watch_stopped(exec);
}

void x_rdat_p(const std::int32_t& msgtype, std::int32_t& istat) {
  // Ends the worker when its parent has ended: no job can come any more.
  info = receive_from_parent(msgtype, "x_rdat_p");
  info = pvm_upkint(&istat, 1, 1);
  // After the stop notice the parent's end is no longer news.
  if (istat == 0) {
    unwatch_parent();
    return;
  }
  std::int32_t count = 0;
  info = pvm_upkint(&count, 1, 1);
  if (count < 0 || count > buffer_reals)
    records::end_with(1, {"ERROR x_rdat_p: count out of range", count});
  rcv_p = count;
  info = pvm_upkdouble(r8_frm_p.data(), rcv_p, 1);
}

void x_sdat_p(const std::int32_t& msgtype) {
  if (snd_p < 0 || snd_p > buffer_reals)
    records::end_with(1, {"ERROR x_sdat_p: snd_p out of range", snd_p});
  info = pvm_initsend(PvmDataDefault);
  info = pvm_pkint(&me, 1, 1);
  info = pvm_pkint(&snd_p, 1, 1);
  info = pvm_pkdouble(r8_frm_c.data(), snd_p, 1);
  info = pvm_send(mptid, msgtype);
}

}  // namespace communicate
