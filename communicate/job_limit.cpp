// The job time limit (job_limit.h): master_settings::job_timeout, which the
// specified programs take from PLASMA_JOB_TIMEOUT=SECONDS. A member that has
// held one job longer than that is killed. Its end then comes as the
// daemon's exit notice, like any other end, so the job queue handles it as a
// member that died: the job goes out again, the death is written, and the
// job's losses count toward the queue's limit. Unset, nothing is added to
// the queue and nothing is timed.
#include "job_limit.h"

#include <signal.h>

#include <algorithm>

#include "communicate/communicate.h"
#include "records/records.h"

namespace communicate::detail {

void job_time_limit::on_event(const queue_event& e) {
  const bool member = e.member >= 0;
  if (member && std::size_t(e.member) >= members_.size()) members_.resize(std::size_t(e.member) + 1);
  switch (e.kind) {
    case queue_event_kind::generation_begun:
    case queue_event_kind::generation_ended:
      std::fill(members_.begin(), members_.end(), member_clock{});
      break;
    case queue_event_kind::job_sent:
    case queue_event_kind::job_resent:
    case queue_event_kind::backup_sent:
      if (member) members_[std::size_t(e.member)] = {tasks_.now() + limit_, e.tid, false};
      break;
    case queue_event_kind::result_in:
    case queue_event_kind::member_lost:
    case queue_event_kind::copy_dropped:
      if (member) members_[std::size_t(e.member)] = {};
      break;
    case queue_event_kind::job_answered:
      break;
  }
}

std::optional<queue_clock::time_point> job_time_limit::wake_at() const {
  std::optional<queue_clock::time_point> at;
  for (const member_clock& m : members_)
    if (m.tid != 0 && (!at || m.due < *at)) at = m.due;
  return at;
}

void job_time_limit::on_wake(queue_clock::time_point now) {
  for (std::size_t k = 0; k < members_.size(); ++k) {
    member_clock& m = members_[k];
    if (m.tid == 0 || m.due > now) continue;
    if (!m.killed) {
      if (write_lines_) {
        // One line within 80 columns; the death line that follows names the job.
        records::write_free(1, {"x_cque_c: proc =", std::int32_t(k), " tid=", m.tid,
                                " killed: PLASMA_JOB_TIMEOUT"});
        records::fbuff();
      }
      tasks_.kill(m.tid);
      m.killed = true;
      m.due = now + kill_grace;
    } else {
      tasks_.signal(m.tid, SIGKILL);
      m.tid = 0;  // the daemon's notice is all that is left to wait for
    }
  }
}

queue_clock::duration job_time_limit::from_seconds(double seconds) {
  const double capped = std::min(seconds, 365.0 * 24 * 3600);
  return std::chrono::ceil<queue_clock::duration>(std::chrono::duration<double>(capped));
}

void use_job_time_limit(std::optional<double> seconds) {
  if (!seconds) return;
  static job_time_limit limit(job_time_limit::from_seconds(*seconds), specified_transport(), true);
  add_queue_listener(limit);
  add_queue_timer(limit);
}

}  // namespace communicate::detail
