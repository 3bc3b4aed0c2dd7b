// What the benchmarks share: running a program and timing it, a private
// daemon (tests/support's private_pvm, the tests' own) and the wait until it
// has no task, medians, the text of a file.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/private_pvm.h"

namespace bench {

// File actions of a run in cwd with standard output to cwd/bench.stdout;
// more can be added to get() before the run.
class spawn_actions {
 public:
  explicit spawn_actions(const std::filesystem::path& cwd);
  ~spawn_actions();
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

struct run_times {
  double wall = 0.0;  // wall-clock seconds
  double cpu = 0.0;   // user and system seconds of the process itself
  bool ended = false; // spawned and ended within the limit
  bool ok = false;    // ended, with status 0
};

// Runs argv (argv[0] a path) with the given environment ("NAME=value"
// strings) and file actions, and waits for it; a run that is still going
// after limit is killed, and all its figures are then zero.
run_times run_timed(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    spawn_actions& actions, std::chrono::seconds limit);

// This process's environment, as "NAME=value" strings.
std::vector<std::string> environment();

// A run of argv in cwd with vars ("NAME=value") added to this process's
// environment, timed as run_timed does; out is its standard output, which
// goes to cwd/bench.stdout.
struct run_output : run_times {
  std::string out;
};
run_output run_in(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                  const std::vector<std::string>& vars, std::chrono::seconds limit);

// Starts a private daemon whose spawns find their programs in program_dir;
// false, with the reason on standard error after bench (the benchmark's
// name), when it does not start. The daemon's work_dir() is the
// benchmark's folder for its runs.
bool start_daemon(test_support::private_pvm& pvm, const char* program_dir, const char* bench);

// Waits at most 10 s until the daemon has no task left; false, with the
// tasks named on standard error, when some are still running then. The
// message starts with bench, the benchmark's name, and speaks of "a run",
// or of "a <after> run" when after is given.
bool wait_idle(const test_support::private_pvm& pvm, const char* bench,
               const char* after = nullptr);

// The median (the upper one of an even count); 0 for none.
double median(std::vector<double> v);

// The whole text of a file, and its lines; empty when it cannot be read.
std::string text_of(const std::filesystem::path& p);
std::vector<std::string> lines_of(const std::filesystem::path& p);

}  // namespace bench
