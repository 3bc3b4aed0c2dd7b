// The job time limit (job_limit.cpp). Private to the master's library (and
// its daemon-free tests).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "communicate/queue_events.h"
#include "queue_core.h"

namespace communicate::detail {

// A member that has held one job longer than the limit is killed (SIGTERM
// through the daemon); one that outlives it gets SIGKILL kill_grace later.
// Its end then comes as any member's end does, so the queue gives its job to
// another member. It listens to the queue and is its timer: it asks to be
// woken at the earliest deadline, so the queue's receive stays one blocking
// receive bounded by that deadline.
class job_time_limit final : public queue_listener, public queue_timer {
 public:
  static constexpr auto kill_grace = std::chrono::seconds(5);

  // tasks: how members are killed and what time it is. write_lines: a line
  // on unit 1 for each member killed (the specified programs).
  job_time_limit(queue_clock::duration limit, queue_transport& tasks, bool write_lines)
      : limit_(limit), tasks_(tasks), write_lines_(write_lines) {}

  void on_event(const queue_event& e) override;
  std::optional<queue_clock::time_point> wake_at() const override;
  void on_wake(queue_clock::time_point now) override;

  // A limit in seconds as a duration; beyond a year it never comes, so it is
  // capped there and deadlines stay in range.
  static queue_clock::duration from_seconds(double seconds);

 private:
  struct member_clock {
    queue_clock::time_point due{};
    std::int32_t tid = 0;   // 0: holds no timed job
    bool killed = false;
  };
  std::vector<member_clock> members_;   // by member index, grown as members get jobs
  queue_clock::duration limit_;
  queue_transport& tasks_;
  bool write_lines_;
};

// For the specified programs: with a limit (seconds, positive), x_cque_c's
// queue kills a member that holds one job longer; nothing (nullopt) changes
// nothing. Called once, by start_specified_master (master_start.h).
void use_job_time_limit(std::optional<double> seconds);

// The transport of x_cque_c's queue (queue.cpp).
queue_transport& specified_transport();

}  // namespace communicate::detail
