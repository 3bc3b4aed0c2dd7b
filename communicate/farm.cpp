// The master object (farm.h): a farm of workers that a program owns. It
// spawns through the spawn loop x_sp_c uses, registers its group in the
// layer's registry (so that the watch of members that end serves it as it
// serves x_cque_c), and runs each batch through the queue's core over storage
// of the batch's own size. Nothing here ends the process: every failure is
// a farm_error, and the farm writes no records (no fort.1, nothing on
// standard output).
#include "communicate/farm.h"

#include <pvm3.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "job_limit.h"
#include "journal.h"
#include "layer_state.h"
#include "lifecycle.h"
#include "progress.h"
#include "pvm_join.h"
#include "queue_core.h"
#include "queue_pvm.h"
#include "spawn_group.h"

namespace communicate {

using namespace detail;

namespace {

constexpr std::int32_t tids_tag = 1;
constexpr std::int32_t job_tag = 2;

bool farm_open = false;          // one farm per process
std::int32_t farm_entry = 0;     // the registry entry farms use, once taken

// A name as a person can read it: control bytes as \xHH.
std::string printable(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
      continue;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string pvm_error_text(int code) {
  switch (code) {
    case PvmNoHost: return "no such host";
    case PvmNoFile: return "no such file on that host's path (ep=)";
    case PvmDenied: return "permission denied";
    case PvmSysErr: return "the local PVM daemon cannot be reached";
    case PvmHostFail: return "the host failed";
    case PvmOutOfRes: return "out of resources";
    case PvmNoMem: return "out of memory";
    default: return "PVM error " + std::to_string(code);
  }
}

// libpvm's own messages on standard error are kept back while the farm
// works: its failures come back as farm_errors.
struct quiet_pvm {
  int old = pvm_setopt(PvmAutoErr, 0);
  ~quiet_pvm() { pvm_setopt(PvmAutoErr, old); }
};

// The batch's results, laid out by vector: one count for all of them,
// fixed by the first result or answer.
class batch_slots final : public result_slots {
 public:
  explicit batch_slots(std::int32_t jobs) : jobs_(jobs) {}
  std::optional<std::span<double>> slot(std::int32_t job, std::int32_t count) override {
    if (count_ < 0) {
      count_ = count;
      reals_.assign(std::size_t(jobs_) * std::size_t(count), 0.0);
    }
    if (count != count_) return std::nullopt;
    return std::span<double>(reals_).subspan(std::size_t(job - 1) * std::size_t(count),
                                             std::size_t(count));
  }
  std::int32_t count() const { return count_; }
  std::vector<double>& reals() { return reals_; }

 private:
  std::int32_t jobs_;
  std::int32_t count_ = -1;
  std::vector<double> reals_;
};

// The interrupt check: polled about every period while a batch waits.
class interrupt_check final : public queue_timer {
 public:
  interrupt_check(std::function<bool()> check, std::chrono::milliseconds period)
      : check_(std::move(check)), period_(std::max(period, std::chrono::milliseconds(1))) {}
  void arm() { next_ = queue_clock::now() + period_; }
  std::optional<queue_clock::time_point> wake_at() const override { return next_; }
  void on_wake(queue_clock::time_point now) override {
    next_ = now + period_;
    if (check_()) throw farm_interrupted("the batch was interrupted; every worker was killed and the farm is stopped");
  }

 private:
  std::function<bool()> check_;
  std::chrono::milliseconds period_;
  queue_clock::time_point next_{};
};

}  // namespace

struct farm::state {
  // The process that made the farm. A child forked from it shares its
  // connection to the daemon (the same socket, the same task id): anything
  // the child sent, received or ended there would be its parent's. So in a
  // child no path acts on the members (see farm.h).
  pid_t owner = getpid();
  bool in_owner() const { return getpid() == owner; }
  farm_options options;
  name30 exec;
  std::int32_t n = 0;
  tid_list tids{};   // as spawned; the group's entry holds them after, replacements included
  bool stopped = false;
  std::int32_t batches = 0;
  std::int32_t count_in = 0;   // a result's count, as unpacked
  pvm_transport transport{job_tag, &count_in, nullptr};
  queue_parties parties;
  std::unique_ptr<queue_observer> journal;
  std::optional<job_time_limit> limit;
  std::optional<interrupt_check> interrupt;

  const procinfo& group() const { return p_info(farm_entry); }
  std::int32_t tid(std::int32_t k) const { return group().tids(k); }
  std::int32_t live() const {
    std::int32_t l = 0;
    for (std::int32_t k = 0; k < n; ++k) l += member_dead(farm_entry, k) ? 0 : 1;
    return l;
  }

  // Every member still running is killed, the watch of them ended, and the
  // watcher told that it is no longer needed.
  void kill_all() {
    if (!in_owner()) return;
    quiet_pvm quiet;
    for (std::int32_t k = 0; k < n; ++k)
      if (!member_dead(farm_entry, k)) info = pvm_kill(tid(k));
    unwatch_members(farm_entry, pvm_transport::ended_elsewhere);
    watch_stopped();
    stopped = true;
  }

  void watch_stopped() const {
    if (options.settings.end_with_master) master_watch_stopped(exec);
  }
};

farm::farm(farm_options options) {
  if (farm_open) throw farm_error("another farm is open in this process; close it first");
  auto s = std::make_unique<state>();
  s->options = std::move(options);
  const farm_options& o = s->options;
  // A NUL would cut the name the spawn sees; a blank would be cut off the
  // group's name.
  if (o.program.empty() || o.program.size() > std::size_t(name30::width) ||
      o.program.find_first_of(std::string_view(" \t\n\r\v\f\0", 7)) != std::string::npos)
    throw farm_error("the worker program's name \"" + printable(o.program) +
                     "\" must be 1 to 30 characters without blanks or NUL bytes");
  if (o.workers < 1 || o.workers > max_members)
    throw farm_error("workers=" + std::to_string(o.workers) + ": a farm has 1 to " +
                     std::to_string(max_members) + " workers");
  if (o.settings.job_timeout && !(*o.settings.job_timeout > 0))
    throw farm_error("job_timeout must be a positive number of seconds");
  s->exec = name30::from(o.program);
  s->n = o.workers;

  quiet_pvm quiet;
  if (const int mytid = join_pvm_quietly(); mytid < 0)
    throw farm_error("no PVM daemon to join: " + pvm_error_text(mytid) +
                     " (start one first, e.g. with scripts/pvm-up)");

  // The journal is checked and locked before anything is spawned.
  if (!o.settings.journal.empty()) {
    try {
      s->journal = journal::open_for_farm(o.settings.journal);
    } catch (const journal::refused& r) {
      throw farm_error(r.what());
    }
  }

  // With end_with_master, a watcher task ends the members when this process
  // ends without stopping the farm (killed, crashed): started before the
  // first spawn, so no member is ever without it, and told to go when the
  // farm fails to start after all.
  struct watch_guard {
    const state* s = nullptr;
    ~watch_guard() {
      if (s != nullptr) s->watch_stopped();
    }
  } watch;
  if (o.settings.end_with_master) {
    if (!begin_master_watch(s->exec))
      throw farm_error(std::string("end_with_master: cannot start plasma_master_watch (") +
                       (*master_watch_program() != '\0' ? master_watch_program() : "not found") + ")");
    watch.s = s.get();
  }

  std::vector<name30> where(std::size_t(s->n));
  const spawn_outcome out = spawn_across_hosts(s->exec, s->n, 0, 1, s->tids, false, where);
  switch (out.how) {
    case spawn_outcome::kind::host_query_failed:
      throw farm_error("the virtual machine's hosts cannot be asked: " + pvm_error_text(out.status));
    case spawn_outcome::kind::too_many_hosts:
      throw farm_error("the virtual machine has " + std::to_string(out.status) +
                       " hosts, more than 256");
    case spawn_outcome::kind::some_failed: {
      std::string why;
      std::int32_t failed = 0;
      for (std::int32_t k = 0; k < s->n; ++k) {
        if (s->tids(k) > 0) {
          info = pvm_kill(s->tids(k));
          continue;
        }
        if (failed++ == 0)
          why = " (the first on host " + std::string(where[std::size_t(k)].trimmed()) + ": " +
                pvm_error_text(s->tids(k)) + ")";
      }
      throw farm_error("spawning " + o.program + " failed for " + std::to_string(failed) + " of " +
                       std::to_string(s->n) + " workers" + why + "; the workers started were killed");
    }
    case spawn_outcome::kind::spawned:
      break;
  }

  // The group's entry: the one earlier farms of this process used, else a
  // free one. Entries are never freed, so a process that opens farm after
  // farm keeps to one.
  if (farm_entry == 0) {
    if (ifst == 1) {
      initp_info();
      ifst = 0;
    }
    for (std::int32_t ip = 1; ip <= nsize && farm_entry == 0; ++ip)
      if (p_info(ip).status == 0) farm_entry = ip;
    if (farm_entry == 0) {
      for (std::int32_t k = 0; k < s->n; ++k) info = pvm_kill(s->tids(k));
      throw farm_error("the layer's registry of 50 groups is full; the workers were killed");
    }
  }
  procinfo& e = p_info(farm_entry);
  e.exec = s->exec;
  e.status = 1;
  e.nproc = s->n;
  e.tids = s->tids;
  s->transport.serve(farm_entry, job_tag, true);
  // Lost members spawned again before each batch, without records; the
  // watcher, if it was lost with its host, started again.
  s->transport.keep_members({o.settings.replace_lost, o.settings.end_with_master, false});

  // The task-id list, to every member at once (tag 1), as x_stids sends it.
  info = pvm_initsend(PvmDataDefault);
  info = pvm_pkint(&s->n, 1, 1);
  info = pvm_pkint(s->tids.data(), s->n, 1);
  info = pvm_mcast(s->tids.data(), s->n, tids_tag);
  note_tids_sent(tids_tag, farm_entry, farm_entry);

  // Who takes part in this farm's queue: its own journal, time limit,
  // progress display and interrupt check, from its settings alone.
  if (s->journal) {
    s->parties.listeners.add(*s->journal);
    s->parties.sources.add(*s->journal);
  }
  if (o.settings.job_timeout) {
    s->limit.emplace(job_time_limit::from_seconds(*o.settings.job_timeout), s->transport, false);
    s->parties.listeners.add(*s->limit);
    s->parties.timers.add(*s->limit);
  }
  progress::attach(o.settings.progress, s->parties);
  if (o.interrupted) {
    s->interrupt.emplace(o.interrupted, o.interrupt_period);
    s->parties.timers.add(*s->interrupt);
  }
  farm_open = true;
  watch.s = nullptr;
  state_ = std::move(s);
}

farm::~farm() {
  if (!state_) return;
  // A forked child's copy is let go without a word to the daemon.
  if (!state_->in_owner()) {
    farm_open = false;
    return;
  }
  stop();
  progress::detach(state_->parties);
  farm_open = false;
}

farm::batch_result farm::evaluate(std::span<const double> x, std::int32_t k) {
  state& s = *state_;
  if (!s.in_owner())
    throw farm_error("this farm belongs to process " + std::to_string(s.owner) +
                     "; a forked child cannot use it (open a farm in a process of its own)");
  if (s.stopped) throw farm_error("the farm is stopped");
  if (k < 1) throw farm_error("k=" + std::to_string(k) + ": a vector has at least one real");
  if (x.size() % std::size_t(k) != 0)
    throw farm_error(std::to_string(x.size()) + " reals are not a whole number of vectors of " +
                     std::to_string(k));
  if (x.size() / std::size_t(k) > std::size_t(INT32_MAX / 3))
    throw farm_error("a batch of " + std::to_string(x.size() / std::size_t(k)) + " vectors is too large");
  const auto jobs = std::int32_t(x.size() / std::size_t(k));
  if (jobs == 0) return {};
  if (s.journal)
    if (const auto too_long = journal::lengths_refused(std::size_t(k), std::size_t(std::max(s.options.r, 0))))
      throw farm_error("plasma journal " + s.options.settings.journal + ": " + *too_long +
                       "; nothing was sent");

  // With settings.replace_lost, members lost since the last batch are
  // spawned again at the start of the queue's run (pvm_transport::begin,
  // once the group's watch is in place), in their slots of the group's entry.
  quiet_pvm quiet;
  const auto jobs_held = static_cast<std::size_t>(jobs);
  std::vector<std::int32_t> jobline(jobs_held), twin(jobs_held), losses(jobs_held),
      lost_with(jobs_held * 3), held(static_cast<std::size_t>(s.n));
  std::vector<double> answer(static_cast<std::size_t>(buffer_reals));
  const queue_storage storage{jobline, twin, losses, lost_with, held, answer};
  batch_slots results(jobs);
  job_queue queue(s.transport, s.parties, {false, nullptr});
  if (s.interrupt) s.interrupt->arm();
  queue_failure f;
  try {
    f = queue.run(s.group().exec,
                  std::span<const std::int32_t>(s.group().tids.data(), std::size_t(s.n)),
                  ++s.batches, x, k, jobs, storage, results);
  } catch (const journal::refused& r) {
    s.kill_all();
    throw farm_error(std::string(r.what()) + "; every worker was killed and the farm is stopped");
  } catch (...) {
    // farm_interrupted, or whatever the interrupt check itself threw: the
    // members may hold jobs whose answers nobody would take.
    s.kill_all();
    throw;
  }
  if (f) {
    std::string why;
    using kind = queue_failure::kind;
    switch (f.how) {
      case kind::none:
        break;
      case kind::no_member_left:
        why = "every worker of " + s.options.program + " was lost";
        break;
      case kind::receive_failed:
        why = "receiving from the workers failed: " + pvm_error_text(f.status);
        break;
      case kind::trap1:
      case kind::trap2:
        why = "a worker broke the job protocol: a result carries member index " +
              std::to_string(f.who) + ", which holds no job";
        break;
      case kind::job_lost:
        why = "vector " + std::to_string(f.job - 1) + " (0-based) was lost with three workers (" +
              std::to_string(f.members[0]) + ", " + std::to_string(f.members[1]) + ", " +
              std::to_string(f.members[2]) + "): it ends every worker it is given";
        break;
      case kind::result_past:
        why = "results of different lengths: vector " + std::to_string(f.job - 1) +
              " (0-based) was answered with " + std::to_string(f.count) + " reals, others with " +
              std::to_string(results.count());
        break;
      case kind::count_mismatch:
        why = "a worker answered with " + std::to_string(f.count) +
              " reals where the journal's answers have " + std::to_string(f.expected);
        break;
    }
    s.kill_all();
    throw farm_error(why + "; the farm is stopped");
  }
  batch_result r;
  r.count = std::max(results.count(), 0);
  r.reals = std::move(results.reals());
  return r;
}

void farm::stop() noexcept {
  if (!state_ || state_->stopped || !state_->in_owner()) return;
  state& s = *state_;
  quiet_pvm quiet;
  std::int32_t istat = 0;
  for (std::int32_t k = 0; k < s.n; ++k) {
    if (member_dead(farm_entry, k)) continue;
    info = pvm_initsend(PvmDataDefault);
    info = pvm_pkint(&istat, 1, 1);
    info = pvm_send(s.tid(k), job_tag);
  }
  // Their ends are no longer news; no notice of them may wait unread.
  unwatch_members(farm_entry, pvm_transport::ended_elsewhere);
  s.watch_stopped();
  s.stopped = true;
}

const std::string& farm::program() const { return state_->options.program; }
std::int32_t farm::workers() const { return state_->n; }
std::int32_t farm::live() const {
  return state_->stopped || !state_->in_owner() ? 0 : state_->live();
}
bool farm::stopped() const { return state_->stopped; }

}  // namespace communicate
