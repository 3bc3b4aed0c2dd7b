// The master's side of the job protocol: the dynamic job queue x_cque_c and
// the stop notice x_skflg_c (the worker's side is in jobs.cpp), and the
// listeners, answer sources and timers that take part in x_cque_c's queue
// (queue_events.h).
//
// x_cque_c keeps the job protocol's limits: 100 jobs and members, and the
// layer's buffers of 10000 reals. Its queue is the core that the master
// object shares (queue_core.h), here over fixed tables and the layer's
// buffers; each failure the core reports ends the program with its record on
// standard output, like the traps.
#include <algorithm>
#include <array>

#include "communicate/master.h"
#include "communicate/queue_events.h"
#include "group_checks.h"
#include "group_ops.h"
#include "journal.h"
#include "layer_state.h"
#include "lifecycle.h"
#include "master_start.h"
#include "queue_core.h"
#include "queue_pvm.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

namespace {

// Who takes part in x_cque_c's queue.
queue_parties parties;

// A member that ended: one line on unit 1.
void death_line(std::int32_t k, std::int32_t tid, std::int32_t job) {
  if (job == 0) {
    records::write_free(1, {"x_cque_c: proc =", k, " tid=", tid, " died"});
  } else {
    records::write_free(1, {"x_cque_c: proc =", k, " tid=", tid, " died holding job", job});
  }
  records::fbuff();
}

void ended_elsewhere(std::int32_t ip, std::int32_t k, std::int32_t tid) {
  (void)ip;
  death_line(k, tid, 0);
}

// The tables of one generation, 100 jobs, and the room for an answer.
constexpr std::size_t jobs_held = max_jobs;
std::array<std::int32_t, jobs_held> jobline, twin, losses, held, copy;
std::array<std::int32_t, jobs_held * 3> lost_with;
real_buffer answer_buffer;

// Job k's result goes to r8_frm_c((k-1)*count+1 ..), when it fits there.
class layer_results final : public result_slots {
 public:
  std::optional<std::span<double>> slot(std::int32_t job, std::int32_t count) override {
    if (count < 0 || static_cast<long long>(job) * count > buffer_reals) return std::nullopt;
    return std::span<double>(r8_frm_c.data() + std::size_t(job - 1) * std::size_t(count),
                             std::size_t(count));
  }
};

std::int32_t generation = 0;   // x_cque_c calls so far

}  // namespace

namespace detail {

queue_transport& specified_transport() {
  static pvm_transport transport(0, &cm_rcv_c, death_line);
  return transport;
}

}  // namespace detail

void x_cque_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& ipsz) {
  // A master that never spawned through x_sp_c takes its settings here.
  start_specified_master();
  const std::int32_t ip = group_entry("x_cque_c", exec, 6);
  const procinfo& g = p_info(ip);
  const std::int32_t n = g.nproc;

  // Refused before the first send: cases that would wait for ever or reach
  // past the job table or r8_frm_p.
  if (n < 1) records::end_with(6, {"ERROR x_cque_c: empty group ", exec});
  if (n > max_jobs || ipsz > max_jobs)
    records::end_with(6, {"ERROR x_cque_c: over 100 jobs or members ipsz=", ipsz, " nproc=", n});
  const std::int32_t jobs_sent = std::max(ipsz, n);
  if (snd_c < 0 || static_cast<long long>(jobs_sent) * snd_c > buffer_reals)
    records::end_with(6, {"ERROR x_cque_c: jobs past r8_frm_p snd_c=", snd_c, " jobs=", jobs_sent});

  auto& transport = static_cast<pvm_transport&>(specified_transport());
  transport.serve(ip, msgtype);
  const master_settings& settings = environment_settings();
  transport.keep_members({settings.replace_lost, settings.end_with_master, true});
  static job_queue queue(transport, parties, {true, death_line, settings.backups});
  static layer_results results;
  const queue_storage storage{jobline, twin, losses, lost_with,
                              std::span<std::int32_t>(held).first(std::size_t(n)),
                              std::span<double>(answer_buffer.data(), buffer_reals),
                              settings.backups ? std::span<std::int32_t>(copy)
                                               : std::span<std::int32_t>()};
  ++generation;
  queue_failure f;
  try {
    f = queue.run(g.exec, std::span<const std::int32_t>(g.tids.data(), std::size_t(n)), generation,
                  std::span<const double>(r8_frm_p.data(), buffer_reals), snd_c, ipsz, storage,
                  results);
  } catch (const journal::refused& r) {
    // A record that could not be written or synced.
    records::end_fatal(r.what());
  }
  using kind = queue_failure::kind;
  switch (f.how) {
    case kind::none:
      break;
    case kind::no_member_left:
      records::end_with(6, {"ERROR x_cque_c: no member left alive in ", exec});
    case kind::receive_failed:
      records::end_with(6, {"ERROR x_cque_c: receive failed info=", f.status});
    case kind::trap1:
      records::end_with(6, {"ERROR TRAP1: x_cdat_c k=", f.job});
    case kind::trap2:
      records::end_with(6, {"ERROR TRAP2: x_cdat_c who=", f.who});
    case kind::job_lost:
      records::end_with(6, {"ERROR x_cque_c: job", f.job, " lost with", f.members[0], f.members[1],
                            f.members[2]});
    case kind::result_past:
      records::end_with(6, {"ERROR x_cque_c: result past r8_frm_c job=", f.job, " rcv_c=", f.count});
    case kind::count_mismatch:
      records::end_with(6, {"ERROR x_cque_c: result of", f.count, " reals, answered ones have",
                            f.expected});
  }
  if (queue.last_count() >= 0) rcv_c = queue.last_count();
}

bool add_queue_listener(queue_listener& l) { return parties.listeners.add(l); }
void remove_queue_listener(queue_listener& l) { parties.listeners.remove(l); }
bool add_answer_source(answer_source& s) { return parties.sources.add(s); }
void remove_answer_source(answer_source& s) { parties.sources.remove(s); }
bool add_queue_timer(queue_timer& t) { return parties.timers.add(t); }
void remove_queue_timer(queue_timer& t) { parties.timers.remove(t); }

bool add_queue_observer(queue_observer& o) {
  const bool full = (!parties.listeners.holds(o) && parties.listeners.count == max_observers) ||
                    (!parties.sources.holds(o) && parties.sources.count == max_observers) ||
                    (!parties.timers.holds(o) && parties.timers.count == max_observers);
  if (full) return false;
  parties.listeners.add(o);
  parties.sources.add(o);
  parties.timers.add(o);
  return true;
}

void remove_queue_observer(queue_observer& o) {
  parties.listeners.remove(o);
  parties.sources.remove(o);
  parties.timers.remove(o);
}

void x_skflg_c(const std::int32_t& msgtype, const name30& exec) {
  const std::int32_t ip = group_entry("x_skflg_c", exec, 6);
  const procinfo& g = p_info(ip);
  for (std::int32_t i = 0; i < g.nproc; ++i) {
    pvm_group().send_stop(g.tids(i), msgtype);
    records::write_free(6, {"Kill notice from proc =", i, " has been sent!"});
  }
  // The members end now; their ends are no longer news, and no notice of
  // them may wait unread, for the program's receives or at its end.
  unwatch_members(ip, ended_elsewhere);
  master_watch_stopped(exec);
}

}  // namespace communicate
