// The job queue's transport over PVM (queue_core.h's seam), for x_cque_c
// and the master object. Private to the master's library.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "queue_core.h"

namespace communicate::detail {

class pvm_transport final : public queue_transport {
 public:
  // msgtype: the tag of jobs and results. count_into: where a result's count
  // is unpacked (x_cque_c: rcv_c). death_lines: the lines on unit 1 for
  // members that end (x_cque_c's; the master object writes none).
  pvm_transport(std::int32_t msgtype, std::int32_t* count_into,
                void (*death_line)(std::int32_t member, std::int32_t tid, std::int32_t job))
      : msgtype_(msgtype), count_into_(count_into), death_line_(death_line) {}

  // The group in registry entry ip is the one the next generations serve.
  // With members_only, a result whose sender is not a member of the group
  // is dropped (the master object: a member it killed may have answered
  // first); x_cque_c takes it, as the job protocol says, and traps.
  void serve(std::int32_t ip, std::int32_t msgtype, bool members_only = false) {
    ip_ = ip;
    msgtype_ = msgtype;
    members_only_ = members_only;
  }

  // What begin() does beyond watching the members (PLASMA_REPLACE_LOST and
  // PLASMA_END_WITH_MASTER, lifecycle.h): members lost since the last
  // generation spawned again in their slots, with their lines on unit 1
  // when write_records (x_cque_c; the master object writes none), and a
  // watcher that was lost started again.
  struct member_care {
    bool replace_lost = false;
    bool keep_watcher = false;
    bool write_records = false;
  };
  void keep_members(member_care care) { care_ = care; }

  void begin(std::span<const std::int32_t> tids, ended_sink& sink) override;
  void end() override;
  bool dead(std::int32_t member) const override;
  std::int32_t replace_lost() override;
  void send_job(std::int32_t tid, std::span<const double> params) override;
  arrival receive(std::optional<std::chrono::microseconds> limit) override;
  std::int32_t result_count() override;
  void result_reals(std::span<double> into) override;
  void kill(std::int32_t tid) override;
  void signal(std::int32_t tid, int sig) override;

  // Whether libpvm was called for anything but a receive since the last
  // receive. Any call of libpvm may read what has come from the daemon into
  // libpvm's own queue, where a wait on its sockets does not see it: a
  // caller that waits on them receives once more first.
  bool called_since_receive() const { return other_calls_; }

  // The watch callback of members that end while no generation of theirs
  // is served: their line, if this transport writes lines.
  static void ended_elsewhere(std::int32_t ip, std::int32_t k, std::int32_t tid);

 private:
  static void ended(std::int32_t ip, std::int32_t k, std::int32_t tid);

  std::int32_t msgtype_;
  std::int32_t* count_into_;
  void (*death_line_)(std::int32_t, std::int32_t, std::int32_t);
  std::int32_t ip_ = 0;
  bool members_only_ = false;
  member_care care_;
  std::span<const std::int32_t> tids_;
  ended_sink* sink_ = nullptr;   // while a generation is served
  std::unordered_map<std::int32_t, std::int32_t> sender_;   // task id -> member (members_only)
  bool other_calls_ = false;
};

}  // namespace communicate::detail
