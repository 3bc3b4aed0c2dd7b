// The master object (farm.h): a farm of workers that a program owns. It
// spawns through the spawn loop x_sp_c uses, registers its group in the
// layer's registry (so that the watch of members that end serves it as it
// serves x_cque_c), and runs each batch through the queue's core over storage
// of the batch's own size. Nothing here ends the process: every failure is
// a farm_error, and the farm writes no records (no fort.1, nothing on
// standard output).
#include "communicate/farm.h"

#include <poll.h>
#include <pvm3.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "job_limit.h"
#include "journal.h"
#include "layer_state.h"
#include "lifecycle.h"
#include "own_pvm.h"
#include "progress.h"
#include "pvm_join.h"
#include "queue_core.h"
#include "queue_pvm.h"
#include "farm_group.h"
#include "group_ops.h"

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

// libpvm's own messages on standard error are kept back while the farm
// works: its failures come back as farm_errors.
struct quiet_pvm {
  int old = pvm_setopt(PvmAutoErr, 0);
  ~quiet_pvm() { pvm_setopt(PvmAutoErr, old); }
};

// What a queue failure tells the farm's caller: one entry per kind.
struct failure_facts {
  const std::string& program;
  std::string job;       // the failing job: "vector 3 (0-based)" of a batch, "ticket 17"
  std::int32_t others;   // result_past: the count the other results have
  std::int32_t declared = 0;   // result_past: the farm's declared r, when one is
};
using failure_text = std::string (*)(const queue_failure&, const failure_facts&);
constexpr std::array<std::pair<queue_failure::kind, failure_text>, 7> failure_texts{{
    {queue_failure::kind::no_member_left,
     [](const queue_failure&, const failure_facts& w) {
       return "every worker of " + w.program + " was lost";
     }},
    {queue_failure::kind::receive_failed,
     [](const queue_failure& f, const failure_facts&) {
       return "receiving from the workers failed: " + pvm_error_text(f.status);
     }},
    {queue_failure::kind::trap1,
     [](const queue_failure& f, const failure_facts&) {
       return "a worker broke the job protocol: a result carries member index " +
              std::to_string(f.who) + ", which holds no job";
     }},
    {queue_failure::kind::trap2,
     [](const queue_failure& f, const failure_facts&) {
       return "a worker broke the job protocol: a result carries member index " +
              std::to_string(f.who) + ", which holds no job";
     }},
    {queue_failure::kind::job_lost,
     [](const queue_failure& f, const failure_facts& w) {
       return w.job + " was lost with three workers (" +
              std::to_string(f.members[0]) + ", " + std::to_string(f.members[1]) + ", " +
              std::to_string(f.members[2]) + "): it ends every worker it is given";
     }},
    {queue_failure::kind::result_past,
     [](const queue_failure& f, const failure_facts& w) {
       if (w.declared > 0)
         return w.job + " was answered with " + std::to_string(f.count) +
                " reals where the farm declares r=" + std::to_string(w.declared);
       return "results of different lengths: " + w.job + " was answered with " +
              std::to_string(f.count) + " reals, others with " + std::to_string(w.others);
     }},
    {queue_failure::kind::count_mismatch,
     [](const queue_failure& f, const failure_facts&) {
       return "a worker answered with " + std::to_string(f.count) +
              " reals where the journal's answers have " + std::to_string(f.expected);
     }},
}};

std::string failure_message(const queue_failure& f, const failure_facts& w) {
  for (const auto& [how, text] : failure_texts)
    if (how == f.how) return text(f, w);
  return "the job queue failed";
}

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
  std::unique_ptr<own_pvm> own_daemon;   // first: halted after all the rest is done
  // The process that made the farm. A child forked from it shares its
  // connection to the daemon (the same socket, the same task id): anything
  // the child sent, received or ended there would be its parent's. So in a
  // child no path acts on the members (see farm.h).
  pid_t owner = getpid();
  bool in_owner() const { return getpid() == owner; }
  farm_options options;
  name30 exec;
  std::int32_t n = 0;
  group_ops* ops = nullptr;
  // Member k's task id, replacements included: the group's list, which its
  // registry entry points to (keep_members_outside).
  std::vector<std::int32_t> members;
  bool stopped = false;
  std::int32_t batches = 0;
  std::int32_t count_in = 0;   // a result's count, as unpacked
  pvm_transport transport{job_tag, &count_in, nullptr};
  queue_parties parties;
  std::unique_ptr<queue_observer> journal;
  std::optional<job_time_limit> limit;
  std::optional<interrupt_check> interrupt;

  // The stream: one generation of the queue, open while vectors are queued
  // or in flight, to which submit() and evaluate() add jobs. Only the thread
  // driving it (next() or evaluate()) touches the queue, with `lock` held
  // except while it waits; submit, cancel and pending take the lock.
  struct stream_book final : job_reals, result_slots, queue_listener {
    state& s;
    explicit stream_book(state& owner) : s(owner) {}
    std::span<const double> of(std::int32_t job) const override {
      const auto it = s.job_reals_of.find(job);
      return it == s.job_reals_of.end() ? std::span<const double>() : it->second;
    }
    std::optional<std::span<double>> slot(std::int32_t job, std::int32_t count) override {
      auto& r = s.slots[job];
      r.resize(std::size_t(count));
      return std::span<double>(r);
    }
    void on_event(const queue_event& e) override {
      if (e.kind == queue_event_kind::result_in || e.kind == queue_event_kind::job_answered)
        s.job_done(e.job, std::vector<double>(e.result.begin(), e.result.end()), {});
    }
  };
  mutable std::mutex lock;
  int wake_fd = -1;
  std::atomic<bool> woken{false};
  std::atomic<bool> driving{false};
  std::atomic<std::size_t> unfinished{0};   // tickets not yet handed back
  ticket tickets = 0;                       // the last ticket given
  struct queued {
    ticket id;
    std::vector<double> reals;
  };
  std::deque<queued> inbox;                 // submitted, not yet in the queue
  stream_book book{*this};
  std::optional<job_queue> queue;
  std::vector<std::int32_t> jobline, twin, losses, lost_with, held, copy;
  std::vector<double> answer;
  std::unordered_map<std::int32_t, std::vector<double>> job_reals_of, slots;
  std::unordered_map<std::int32_t, ticket> ticket_of;
  std::unordered_map<ticket, std::int32_t> job_of;
  std::vector<std::int32_t> done_jobs;
  std::deque<finished> ready;               // finished, for next()
  // The batch evaluate() runs: its tickets, results and the first failure.
  struct batch_run {
    ticket first = 0, last = 0;
    std::int32_t count = -1;
    std::int64_t left = 0;
    std::vector<double> reals;
    std::optional<std::pair<queue_failure, std::int64_t>> failed;
  };
  std::optional<batch_run> batch;

  queue_storage storage() {
    return {jobline, twin, losses, lost_with, held, answer, copy};
  }

  // Room for `jobs` jobs in the queue's tables.
  void make_room(std::int32_t jobs) {
    if (std::int32_t(jobline.size()) >= jobs) return;
    const std::size_t size = std::max(std::size_t(jobs), jobline.size() * 2);
    jobline.resize(size);
    twin.resize(size);
    losses.resize(size);
    lost_with.resize(size * 3);
    if (options.settings.backups) copy.resize(size);
    queue->grow(storage());
  }

  void open_stream() {
    if (queue->is_open()) return;
    jobline.clear();
    twin.clear();
    losses.clear();
    lost_with.clear();
    copy.clear();
    queue->open(exec, std::span<const std::int32_t>(members),
                ++batches, storage(), book, book);
  }

  // Adds vectors to the open stream: (ticket, reals) each.
  queue_failure add_jobs(std::deque<queued>& jobs) {
    if (jobs.empty()) return {};
    open_stream();
    const std::int32_t first = queue->jobs() + 1;
    make_room(first - 1 + std::int32_t(jobs.size()));
    std::int32_t job = first;
    for (queued& q : jobs) {
      ticket_of[job] = q.id;
      job_of[q.id] = job;
      job_reals_of[job] = std::move(q.reals);
      ++job;
    }
    const auto count = std::int32_t(jobs.size());
    jobs.clear();
    return queue->add(count);
  }

  void job_done(std::int32_t job, std::vector<double> reals, std::string error) {
    const auto it = ticket_of.find(job);
    if (it == ticket_of.end()) return;
    const ticket t = it->second;
    done_jobs.push_back(job);
    if (batch && t >= batch->first && t <= batch->last) {
      const std::int64_t i = std::int64_t(t - batch->first);
      --batch->left;
      if (!error.empty() || batch->failed) return;
      if (batch->count < 0) {
        batch->count = std::int32_t(reals.size());
        batch->reals.assign(std::size_t(batch->last - batch->first + 1) * reals.size(), 0.0);
      }
      if (std::int32_t(reals.size()) != batch->count) {
        queue_failure f{queue_failure::kind::result_past};
        f.job = job;
        f.count = std::int32_t(reals.size());
        batch->failed = {f, i};
        return;
      }
      std::copy(reals.begin(), reals.end(), batch->reals.begin() + i * batch->count);
      return;
    }
    // An answer of another length than the declared one fails its ticket.
    if (error.empty() && options.r > 0 && std::int32_t(reals.size()) != options.r) {
      queue_failure f{queue_failure::kind::result_past};
      f.count = std::int32_t(reals.size());
      error = failure_message(f, {options.program, "ticket " + std::to_string(t), 0, options.r});
      reals.clear();
    }
    ready.push_back({t, std::move(reals), std::move(error)});
  }

  // After the queue's work: jobs given up fail their tickets; what finished
  // jobs kept is let go.
  void settle() {
    for (const queue_failure& f : queue->given_up()) {
      const auto it = ticket_of.find(f.job);
      if (it == ticket_of.end()) continue;
      const ticket t = it->second;
      const bool batched = batch && t >= batch->first && t <= batch->last;
      if (batched && !batch->failed) batch->failed = {f, std::int64_t(t - batch->first)};
      job_done(f.job, {}, failure_message(f, {options.program, "ticket " + std::to_string(t), 0, options.r}));
    }
    for (const std::int32_t job : done_jobs) {
      const auto t = ticket_of.find(job);
      if (t != ticket_of.end()) {
        job_of.erase(t->second);
        ticket_of.erase(t);
      }
      job_reals_of.erase(job);
      slots.erase(job);
    }
    done_jobs.clear();
  }

  // A failure of the whole farm: every member killed, every ticket lost.
  [[noreturn]] void fail(const queue_failure& f, std::string job = {}, std::int32_t others = 0) {
    if (job.empty() && ticket_of.count(f.job) != 0)
      job = "ticket " + std::to_string(ticket_of.at(f.job));
    const std::string why = failure_message(f, {options.program, job, others, options.r});
    kill_all();
    throw farm_error(why + "; the farm is stopped");
  }

  // Runs the stream until done() holds, the deadline passes, or (wakeable)
  // wake() is called; returns at once when nothing is queued or in flight.
  // Called with `held_lock` locked; it is unlocked while this waits, on
  // PVM's sockets and wake_fd together.
  void drive(std::unique_lock<std::mutex>& held_lock, const std::function<bool()>& done,
             std::optional<queue_clock::time_point> deadline, bool wakeable) {
    quiet_pvm quiet;
    try {
      for (;;) {
        if (const queue_failure f = add_jobs(inbox)) fail(f);
        settle();
        // Whatever has come already, libpvm's own queue included: a step
        // that sent (a copy, a replacement) may have read a result into it,
        // so the steps go on until one neither took nor sent anything.
        for (bool came = true;
             (came || transport.called_since_receive()) && !done() && queue->is_open();) {
          if (const queue_failure f = queue->step(std::chrono::microseconds(0), came)) fail(f);
          settle();
        }
        if (queue->is_open() && !queue->busy() && inbox.empty()) queue->close();
        if (done() || !queue->is_open()) return;
        if (wakeable && woken.exchange(false)) return;
        auto at = queue->next_wake();
        if (deadline && (!at || *deadline < *at)) at = deadline;
        int timeout = -1;
        if (at) {
          const auto now = queue_clock::now();
          if (deadline && *deadline <= now) return;
          timeout = *at <= now ? 0 : int(std::min<std::int64_t>(
                                         std::chrono::ceil<std::chrono::milliseconds>(*at - now).count(),
                                         24 * 3600 * 1000));
        }
        int* fds = nullptr;
        const int nfds = std::max(pvm_getfds(&fds), 0);
        std::vector<pollfd> wait_on(std::size_t(nfds) + 1);
        for (int i = 0; i < nfds; ++i) wait_on[std::size_t(i)] = {fds[i], POLLIN, 0};
        wait_on.back() = {wake_fd, POLLIN, 0};
        held_lock.unlock();
        ::poll(wait_on.data(), wait_on.size(), timeout);
        std::uint64_t signals = 0;
        if ((wait_on.back().revents & POLLIN) != 0) (void)!::read(wake_fd, &signals, sizeof signals);
        held_lock.lock();
        if (stopped) return;
      }
    } catch (const journal::refused& r) {
      kill_all();
      throw farm_error(std::string(r.what()) + "; every worker was killed and the farm is stopped");
    } catch (const farm_interrupted&) {
      kill_all();
      throw;
    } catch (const farm_error&) {
      throw;   // fail() has killed every member
    } catch (...) {
      // farm_interrupted, or whatever the interrupt check itself threw: the
      // members may hold jobs whose answers nobody would take.
      kill_all();
      throw;
    }
  }

  // Every ticket not yet handed back is lost.
  void forget_stream() {
    if (queue) queue->abandon();
    inbox.clear();
    ready.clear();
    job_reals_of.clear();
    slots.clear();
    ticket_of.clear();
    job_of.clear();
    done_jobs.clear();
    unfinished = 0;
  }

  std::int32_t tid(std::int32_t k) const { return members[std::size_t(k)]; }
  std::int32_t live() const {
    std::int32_t l = 0;
    for (std::int32_t k = 0; k < n; ++k) l += member_dead(farm_entry, k) ? 0 : 1;
    return l;
  }

  // Every member still running is killed, the watch of them ended, and the
  // watcher told that it is no longer needed.
  void kill_all() {
    if (!in_owner()) return;
    forget_stream();
    quiet_pvm quiet;
    for (std::int32_t k = 0; k < n; ++k)
      if (!member_dead(farm_entry, k)) ops->kill(tid(k));
    end_watches();
    stopped = true;
  }

  ~state() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void watch_stopped() const {
    if (options.settings.end_with_master) master_watch_stopped(exec);
  }

  // Once every member is stopped or killed: the watcher's word, then the end
  // of the members' watch, whose round trip with the daemons also has them
  // read the word (one round trip where there were two; at a close the
  // daemon is busy ending the members, and each took up to 15 ms). Their
  // ends are no longer news; no notice of them may wait unread.
  void end_watches() const {
    const bool word = options.settings.end_with_master && master_watch_stopped(exec, false);
    if (!unwatch_members(farm_entry, pvm_transport::ended_elsewhere) && word) settle_with_daemons();
  }
};

farm::farm(farm_options options) {
  if (farm_open) throw farm_error("another farm is open in this process; close it first");
  auto s = std::make_unique<state>();
  s->options = std::move(options);
  const farm_options& o = s->options;
  // On a daemon of its own the farm spawns a program given as a path by its
  // base name, from the path's folder (own_pvm.h).
  const bool own_daemon = wants_own_pvm(o.pvm);
  const std::string name = own_daemon ? own_pvm_name(o.program) : o.program;
  // A NUL would cut the name the spawn sees; a blank would be cut off the
  // group's name.
  if (name.empty() || name.size() > std::size_t(name30::width) ||
      name.find_first_of(std::string_view(" \t\n\r\v\f\0", 7)) != std::string::npos ||
      o.program.find('\0') != std::string::npos)
    throw farm_error("the worker program's name \"" + printable(name) +
                     "\" must be 1 to 30 characters without blanks or NUL bytes");
  if (o.workers < 1)
    throw farm_error("workers=" + std::to_string(o.workers) + ": a farm has at least 1 worker");
  if (o.settings.job_timeout && !(*o.settings.job_timeout > 0))
    throw farm_error("job_timeout must be a positive number of seconds");
  if (o.k < 0 || o.r < 0)
    throw farm_error("k=" + std::to_string(o.k) + ", r=" + std::to_string(o.r) +
                     ": declared lengths are at least 1 (0: not declared)");
  s->exec = name30::from(name);
  s->n = o.workers;
  s->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake_fd < 0) throw farm_error("cannot make the farm's wake-up descriptor (eventfd)");
  s->ops = &farm_group();
  group_ops& ops = *s->ops;

  if (own_daemon) s->own_daemon = own_pvm::start(o.program);
  quiet_pvm quiet;
  // Asked before joining, so that libpvm has no daemon to complain of on
  // standard error (the fake group of the daemon-free tests needs none).
  if (!own_daemon && &ops == &pvm_group() && !pvm_daemon_answers())
    throw farm_error("no PVM daemon to join: " + pvm_error_text(PvmSysErr) +
                     " (start one first, e.g. with scripts/pvm-up)");
  if (const int mytid = ops.join(); mytid < 0)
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

  // Where the members go, checked before anything is spawned (the watcher
  // included): every daemon must have room for its share.
  const member_placement plan = place_members(ops, s->n);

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

  // Side by side on every host where each has room, else host by host.
  s->members = spawn_members(ops, o.program, plan);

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
      for (const std::int32_t id : s->members) ops.kill(id);
      throw farm_error("the layer's registry of 50 groups is full; the workers were killed");
    }
  }
  procinfo& e = p_info(farm_entry);
  e.exec = s->exec;
  e.status = 1;
  e.nproc = 0;
  e.tids.fill(0);
  keep_members_outside(farm_entry, &s->members);
  s->transport.serve(farm_entry, job_tag, true);
  // Lost members spawned again before each batch, without records; the
  // watcher, if it was lost with its host, started again.
  s->transport.keep_members({o.settings.replace_lost, o.settings.end_with_master, false});

  // The task-id list, to every member at once (tag 1), as x_stids sends it;
  // past 257 members, each block of 257 its own.
  send_member_lists(ops, s->members, tids_tag);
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
  // Results are handed back after every other listener (the journal first)
  // has had them.
  s->parties.listeners.add(s->book);
  s->queue.emplace(s->transport, s->parties, queue_rules{false, nullptr, o.settings.backups});
  s->held.assign(std::size_t(s->n), 0);
  s->answer.assign(std::size_t(buffer_reals), 0.0);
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
  keep_members_outside(farm_entry, nullptr);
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
  if (s.options.k != 0 && k != s.options.k)
    throw farm_error("vectors of " + std::to_string(k) + " reals where the farm declares k=" +
                     std::to_string(s.options.k));
  if (x.size() % std::size_t(k) != 0)
    throw farm_error(std::to_string(x.size()) + " reals are not a whole number of vectors of " +
                     std::to_string(k));
  if (x.size() / std::size_t(k) > std::size_t(INT32_MAX / 3))
    throw farm_error("a batch of " + std::to_string(x.size() / std::size_t(k)) + " vectors is too large");
  const auto jobs = std::int32_t(x.size() / std::size_t(k));
  if (jobs == 0) return {s.options.r, {}};
  if (s.journal)
    if (const auto too_long = journal::lengths_refused(std::size_t(k), std::size_t(std::max(s.options.r, 0))))
      throw farm_error("plasma journal " + s.options.settings.journal + ": " + *too_long +
                       "; nothing was sent");

  // A batch is a stream that waits for all its vectors; results of tickets
  // that finish meanwhile are kept for next().
  if (s.driving.exchange(true)) throw farm_error("the farm is driven by next() on another thread");
  struct driving_guard {
    state& s;
    ~driving_guard() {
      s.batch.reset();
      s.driving = false;
    }
  } driving{s};
  std::unique_lock<std::mutex> held_lock(s.lock);
  state::batch_run& b = s.batch.emplace();
  b.first = s.tickets + 1;
  b.last = s.tickets + ticket(jobs);
  b.left = jobs;
  if (s.options.r > 0) {   // a declared count is fixed from the start
    b.count = s.options.r;
    b.reals.assign(std::size_t(jobs) * std::size_t(s.options.r), 0.0);
  }
  s.tickets = b.last;
  for (std::int32_t i = 0; i < jobs; ++i)
    s.inbox.push_back({b.first + ticket(i),
                       std::vector<double>(x.begin() + std::ptrdiff_t(i) * k,
                                           x.begin() + std::ptrdiff_t(i + 1) * k)});
  if (s.interrupt) s.interrupt->arm();
  s.drive(held_lock, [&] { return b.left == 0 || b.failed.has_value(); }, std::nullopt, false);
  if (b.failed) {
    const auto& [f, vector] = *b.failed;
    s.fail(f, "vector " + std::to_string(vector) + " (0-based)", b.count);
  }
  if (b.left != 0) throw farm_error("the farm is stopped");
  batch_result r;
  r.count = std::max(b.count, 0);
  r.reals = std::move(b.reals);
  return r;
}

std::vector<farm::ticket> farm::submit(std::span<const double> x, std::int32_t k) {
  state& s = *state_;
  if (!s.in_owner())
    throw farm_error("this farm belongs to process " + std::to_string(s.owner) +
                     "; a forked child cannot use it (open a farm in a process of its own)");
  if (k < 1) throw farm_error("k=" + std::to_string(k) + ": a vector has at least one real");
  if (s.options.k != 0 && k != s.options.k)
    throw farm_error("vectors of " + std::to_string(k) + " reals where the farm declares k=" +
                     std::to_string(s.options.k));
  if (s.journal)
    if (const auto too_long = journal::lengths_refused(std::size_t(k), std::size_t(std::max(s.options.r, 0))))
      throw farm_error("plasma journal " + s.options.settings.journal + ": " + *too_long +
                       "; nothing was sent");
  if (x.empty() || x.size() % std::size_t(k) != 0)
    throw farm_error(std::to_string(x.size()) + " reals are not a whole number (at least one) of vectors of " +
                     std::to_string(k));
  const std::size_t n = x.size() / std::size_t(k);
  std::vector<ticket> given;
  given.reserve(n);
  {
    std::lock_guard<std::mutex> held_lock(s.lock);
    if (s.stopped) throw farm_error("the farm is stopped");
    for (std::size_t i = 0; i < n; ++i) {
      given.push_back(++s.tickets);
      s.inbox.push_back({given.back(), std::vector<double>(x.begin() + std::ptrdiff_t(i * std::size_t(k)),
                                                           x.begin() + std::ptrdiff_t((i + 1) * std::size_t(k)))});
    }
    s.unfinished += n;
  }
  const std::uint64_t one = 1;
  (void)!::write(s.wake_fd, &one, sizeof one);
  return given;
}

std::optional<farm::finished> farm::next(std::chrono::milliseconds wait) {
  state& s = *state_;
  if (!s.in_owner())
    throw farm_error("this farm belongs to process " + std::to_string(s.owner) +
                     "; a forked child cannot use it (open a farm in a process of its own)");
  if (s.driving.exchange(true)) throw farm_error("the farm is driven by another thread");
  struct driving_guard {
    state& s;
    ~driving_guard() { s.driving = false; }
  } driving{s};
  std::unique_lock<std::mutex> held_lock(s.lock);
  auto hand_back = [&]() -> std::optional<finished> {
    if (s.ready.empty()) return std::nullopt;
    finished f = std::move(s.ready.front());
    s.ready.pop_front();
    --s.unfinished;
    return f;
  };
  if (!s.ready.empty()) return hand_back();
  if (s.stopped || s.unfinished == 0) return std::nullopt;
  if (s.interrupt) s.interrupt->arm();
  s.drive(held_lock, [&] { return !s.ready.empty(); },
          queue_clock::now() + std::max(wait, std::chrono::milliseconds(0)), true);
  return hand_back();
}

void farm::wake() noexcept {
  state& s = *state_;
  s.woken = true;
  const std::uint64_t one = 1;
  (void)!::write(s.wake_fd, &one, sizeof one);
}

bool farm::cancel(ticket t) noexcept {
  state& s = *state_;
  std::lock_guard<std::mutex> held_lock(s.lock);
  const auto queued = std::find_if(s.inbox.begin(), s.inbox.end(),
                                   [&](const state::queued& q) { return q.id == t; });
  bool dropped = false;
  if (queued != s.inbox.end()) {
    s.inbox.erase(queued);
    dropped = true;
  } else if (const auto j = s.job_of.find(t); j != s.job_of.end() && s.queue->drop(j->second)) {
    s.done_jobs.push_back(j->second);
    dropped = true;
  }
  if (dropped) --s.unfinished;
  return dropped;
}

std::size_t farm::pending() const noexcept { return state_->unfinished; }

void farm::stop() noexcept {
  if (!state_ || state_->stopped || !state_->in_owner()) return;
  state& s = *state_;
  std::lock_guard<std::mutex> held_lock(s.lock);
  if (s.stopped) return;
  // Tickets not yet handed back are lost; a next() waiting returns.
  s.forget_stream();
  const std::uint64_t one = 1;
  (void)!::write(s.wake_fd, &one, sizeof one);
  quiet_pvm quiet;
  for (std::int32_t k = 0; k < s.n; ++k)
    if (!member_dead(farm_entry, k)) s.ops->send_stop(s.tid(k), job_tag);
  s.end_watches();
  s.stopped = true;
}

const std::string& farm::program() const { return state_->options.program; }
std::int32_t farm::workers() const { return state_->n; }
std::int32_t farm::live() const {
  return state_->stopped || !state_->in_owner() ? 0 : state_->live();
}
bool farm::stopped() const { return state_->stopped; }

}  // namespace communicate
