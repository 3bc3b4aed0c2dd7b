// What tests and benchmarks share, without GoogleTest: a private one-machine
// PVM daemon, and a daemon's tasks seen from outside PVM.
//
//   test_support::private_pvm d;
//   if (!d.start(program_dir, "my-bench")) { ... d.error() ... }
//   ... d.work_dir(), d.wait_no_tasks(10) ...
//   d.stop();
//
// start() makes a fresh folder /tmp/<prefix>-XXXXXX, runs scripts/pvm-up with
// program_dir as ep= and <folder>/run as wd=, and exports PVM_TMP (and
// PVM_ALLOW_ROOT as root) into this process, so that this process and every
// program it starts talk to that daemon. stop() leaves PVM if this process
// had joined it, runs scripts/pvm-down and removes the folder; a watchdog
// does the same when the process dies before stop(). PVM_TEST_KEEP keeps the
// folder. Tests use it through pvm_daemon (daemon.h), which reports to
// GoogleTest.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// The checkout, and the build's program folder.
std::string source_dir();
std::string bin_dir();

// The children of a process that have not ended, "pid name" each: a
// daemon's tasks, seen from /proc.
std::vector<std::string> children_of(pid_t parent);

class private_pvm {
 public:
  private_pvm() = default;
  private_pvm(const private_pvm&) = delete;
  private_pvm& operator=(const private_pvm&) = delete;
  ~private_pvm() { stop(); }

  // Starts the daemon; returns false (with the reason in error()) on failure.
  bool start(const std::string& program_dir = bin_dir(), const char* prefix = "pvmd");
  // Halts the daemon (its tasks end with it) and removes the folder; false,
  // with the reason in error(), when the daemon would not stop.
  bool stop();
  bool running() const { return running_; }

  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }
  std::string state_dir() const { return dir_ + "/s"; }
  // Working folder of spawned tasks (wd=).
  std::string run_dir() const { return dir_ + "/run"; }
  // A folder of this process's own, for a master's fort.* files.
  std::string work_dir() const { return dir_ + "/work"; }
  // Environment entries that point a program at this daemon.
  std::vector<std::string> env() const;
  // The daemon's process id; 0 when none runs.
  pid_t pid() const;

  // Waits at most timeout_s until the daemon has no task left, seen from
  // outside PVM (its child processes); gives the tasks still running then
  // ("pid name" each), none when all have ended. It returns as soon as the
  // last one has gone, so a bound generous for a loaded machine costs
  // nothing when all is well.
  std::vector<std::string> wait_no_tasks(double timeout_s) const;

 protected:
  bool fail(const std::string& why);

 private:
  void start_watchdog();
  void stop_watchdog();

  std::string dir_, error_;
  bool running_ = false;
  pid_t watchdog_pid_ = -1;
  int watch_fd_ = -1;
};

}  // namespace test_support
