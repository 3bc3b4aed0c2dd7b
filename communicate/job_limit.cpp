// The job time limit (master_settings::job_timeout, PLASMA_JOB_TIMEOUT=SECONDS
// in the environment of the specified programs):
// a member that has held one job longer than that is killed. Its end then
// comes as the daemon's exit notice, like any other end, so the job queue
// handles it as a member that died: the job goes out again, the death is
// written, and the job's losses count toward the queue's limit.
//
// The limit listens to the queue and is its timer (queue_events.h): it notes when each
// member was given its job and asks to be woken at the earliest deadline, so
// the queue's receive stays one blocking receive bounded by that deadline.
// Unset, no observer is added and nothing is timed.
#include <pvm3.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "communicate/communicate.h"
#include "job_limit.h"
#include "layer_state.h"
#include "communicate/queue_events.h"
#include "records/records.h"

namespace communicate::detail {

namespace {

// A member that outlives its SIGTERM (one that catches it, or a process
// stuck where signals wait) gets SIGKILL this much later.
constexpr auto kill_grace = std::chrono::seconds(5);

class job_time_limit final : public queue_listener, public queue_timer {
 public:
  explicit job_time_limit(queue_clock::duration limit) : limit_(limit) {}

  void on_event(const queue_event& e) override {
    switch (e.kind) {
      case queue_event_kind::generation_begun:
      case queue_event_kind::generation_ended:
        members_.fill({});
        break;
      case queue_event_kind::job_sent:
      case queue_event_kind::job_resent:
        members_(e.member) = {queue_clock::now() + limit_, e.tid, false};
        break;
      case queue_event_kind::result_in:
      case queue_event_kind::member_lost:
        members_(e.member) = {};
        break;
      case queue_event_kind::job_answered:
        break;
    }
  }

  std::optional<queue_clock::time_point> wake_at() const override {
    std::optional<queue_clock::time_point> at;
    for (std::int32_t k = 0; k < max_members; ++k) {
      const member_clock& m = members_(k);
      if (m.tid != 0 && (!at || m.due < *at)) at = m.due;
    }
    return at;
  }

  void on_wake(queue_clock::time_point now) override {
    for (std::int32_t k = 0; k < max_members; ++k) {
      member_clock& m = members_(k);
      if (m.tid == 0 || m.due > now) continue;
      if (!m.killed) {
        // One line within 80 columns; the death line that follows names the job.
        records::write_free(1, {"x_cque_c: proc =", k, " tid=", m.tid, " killed: PLASMA_JOB_TIMEOUT"});
        records::fbuff();
        // A task that has ended meanwhile cannot be killed; its notice comes anyway.
        const int autoerr = pvm_setopt(PvmAutoErr, 0);
        info = pvm_kill(m.tid);
        pvm_setopt(PvmAutoErr, autoerr);
        m.killed = true;
        m.due = now + kill_grace;
      } else {
        const int autoerr = pvm_setopt(PvmAutoErr, 0);
        info = pvm_sendsig(m.tid, SIGKILL);
        pvm_setopt(PvmAutoErr, autoerr);
        m.tid = 0;  // the daemon's notice is all that is left to wait for
      }
    }
  }

 private:
  struct member_clock {
    queue_clock::time_point due{};
    std::int32_t tid = 0;   // 0: holds no timed job
    bool killed = false;
  };
  indexed<member_clock, 0, max_members - 1> members_{};
  queue_clock::duration limit_;
};

}  // namespace

void use_job_time_limit(std::optional<double> seconds) {
  static bool added = false;
  if (added || !seconds) return;
  added = true;
  // Beyond a year the limit never comes; capped so that deadlines stay in range.
  const double capped = std::min(*seconds, 365.0 * 24 * 3600);
  static job_time_limit limit(
      std::chrono::ceil<queue_clock::duration>(std::chrono::duration<double>(capped)));
  add_queue_listener(limit);
  add_queue_timer(limit);
}

}  // namespace communicate::detail
