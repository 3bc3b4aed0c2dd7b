// The master object: a farm of workers that a program of one's own owns, for
// search drivers in C++ and for the Python module. It runs batches through
// the same job queue as x_cque_c (worker deaths, jobs sent again, the
// journal, the job time limit and the progress display all apply), with
// none of x_cque_c's limits of 100 jobs and 10000 reals, and it never ends
// the process: every failure is a farm_error. It writes no record (no fort.1,
// nothing on standard output); only the progress display, when asked for,
// writes to standard error. Its settings are the value given, never the
// environment.
//
// The workers keep the worker contract: the task-id list with tag 1, jobs
// (flag, count, count reals) with tag 2, results (member index, count,
// count reals) with tag 2, the stop notice (flag 0) with tag 2.
//
// One farm at a time per process (PVM gives a process one task id, and the
// layer's registry and watches are per process).
//
// A farm belongs to the process that made it. A child forked from that
// process shares its connection to the daemon, so nothing the child does
// reaches the members: evaluate() throws farm_error there, stop(), the
// destructor and the child's exit do nothing to the members (live() is 0),
// and program() and workers() read as in the parent. A child that needs
// workers of its own execs a program that makes its own farm.
//
// With settings.journal, vectors and results are at most journal::max_reals
// (10000) reals long: evaluate() refuses longer vectors (and a longer
// declared r) before anything is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "communicate/settings.h"

namespace communicate {

class farm_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// evaluate() was cut short by the interrupt check (^C in Python): every
// member has been killed and the farm is stopped.
class farm_interrupted : public farm_error {
 public:
  using farm_error::farm_error;
};

// What a farm's settings start from: progress off, no journal, no time
// limit, and (unlike the specified programs, whose switches are off unless
// set) end_with_master and replace_lost on.
inline master_settings farm_settings() {
  master_settings s;
  s.end_with_master = true;
  s.replace_lost = true;
  return s;
}

// Which PVM a farm works on.
enum class pvm_choice {
  running,     // the daemon that runs for this user (PVM_TMP); farm_error when none runs
  private_daemon,  // a one-host daemon of the farm's own, started for it and halted
                   // when it closes (or its process ends)
  automatic,   // the running one when there is one, else a private one
};

struct farm_options {
  std::string program;          // the worker executable, spawned by name (ep= of each
                                // host): 1 to 30 characters, no blanks
  std::int32_t workers = 48;    // at least 1, and no more than the hosts' daemons
                                // serve (496 tasks each, those running counted)
  pvm_choice pvm = pvm_choice::running;
  // Declared lengths (0: not declared): every vector must have k reals and
  // every answer r reals; anything else is refused with a message naming both.
  std::int32_t k = 0;
  std::int32_t r = 0;
  master_settings settings = farm_settings();   // journal, progress, time limit ...
  // Polled while a batch waits for results, about every interrupt_period
  // (only when set): returning true interrupts the batch (farm_interrupted).
  // It runs on the thread that called evaluate(); whatever it throws is
  // handled as an interrupt too (every member killed), then passed on.
  std::function<bool()> interrupted;
  std::chrono::milliseconds interrupt_period{100};
};

class farm {
 public:
  // Spawns the workers across the virtual machine's hosts (member k on the
  // k-th host from the own one, as x_sp_c places them; one spawn request
  // per host), registers the group under the program's name and multicasts its
  // task-id list (tag 1; past 257 workers, each block of 257 its own, so a
  // worker's member index is its place in its block).
  // With settings.end_with_master it first starts the watcher task
  // plasma_master_watch, which ends the members if this process ends
  // without stopping the farm (stop(), and every path that kills the
  // members, tell it to end). Throws farm_error when PVM is not running, the
  // options are out of range, the journal is refused, the watcher cannot be
  // started, the hosts' daemons cannot take the workers (before anything is
  // spawned), a spawn fails (the tasks started are killed) or another farm
  // is open in this process.
  explicit farm(farm_options options);
  // Stops the farm (stop()) when it has not been stopped; never throws.
  ~farm();
  farm(const farm&) = delete;
  farm& operator=(const farm&) = delete;

  // Evaluates n = x.size() / k vectors of k reals each (vector i at
  // x[i*k .. i*k+k-1]) and returns their results in the caller's order: row
  // i of the result the answer to vector i, r reals each (r as the workers
  // answer; every result of one batch must have the same count). An empty
  // batch returns at once ({0, {}}). Throws farm_error on bad arguments
  // (nothing is sent then, and the farm goes on), on a farm already
  // stopped, and when every member is lost, a vector is lost with three
  // members, results differ in length, the journal cannot be written, or a
  // worker breaks the protocol: each of those kills every member and stops
  // the farm. farm_interrupted as above. With settings.replace_lost, a
  // member lost is spawned again in its slot as soon as its end is known,
  // while the batch or stream runs (when every host refuses the spawn, the
  // next loss or the next batch tries again).
  struct batch_result {
    std::int32_t count = 0;          // r: reals per result
    std::vector<double> reals;       // n * r reals, row-major
  };
  batch_result evaluate(std::span<const double> x, std::int32_t k);

  // Results as they come. A vector submitted is sent as soon as a member is
  // free; next() hands back whichever result is finished first, with the
  // ticket its submit() gave. Every guarantee of a batch holds for each
  // submitted vector (deaths and jobs sent again, the journal, the job time
  // limit, replacement of lost members, the interrupt check, progress).
  using ticket = std::uint64_t;

  // Queues n = x.size() / k vectors of k reals (n >= 1) and returns their
  // tickets, in order. Safe to call from any thread, also while another
  // thread waits in next(). Throws farm_error on bad arguments or a stopped
  // farm (nothing is queued then).
  std::vector<ticket> submit(std::span<const double> x, std::int32_t k);
  ticket submit(std::span<const double> x) { return submit(x, std::int32_t(x.size())).front(); }

  struct finished {
    ticket id = 0;
    std::vector<double> reals;   // the answer; empty when error is set
    std::string error;           // this vector alone failed (e.g. it ended three
                                 // members); the farm goes on
  };
  // Sends queued vectors to free members, takes results, and returns the
  // next finished one, waiting at most `wait`: nothing when none finished in
  // that time, when nothing is queued or in flight, or when wake() was
  // called. One thread at a time. A failure of the whole farm (every member
  // lost, a worker breaking the protocol, the journal) throws farm_error:
  // every ticket not yet handed back is then lost and the farm is stopped.
  std::optional<finished> next(std::chrono::milliseconds wait);

  // Makes a next() that waits return at once. Safe from any thread.
  void wake() noexcept;
  // Drops a queued vector that no member holds yet: true when it was dropped
  // (its ticket will never finish), false when it is running or done. Safe
  // from any thread.
  bool cancel(ticket t) noexcept;
  // Vectors queued or in flight, not yet handed back by next().
  std::size_t pending() const noexcept;

  // Sends every live member its stop notice (the members end on their own);
  // a second call does nothing. Never throws.
  void stop() noexcept;

  const std::string& program() const;
  std::int32_t workers() const;       // members of the group
  std::int32_t live() const;          // members alive now (0 once stopped)
  bool stopped() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace communicate
