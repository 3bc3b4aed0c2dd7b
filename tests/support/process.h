// Running a program as a process: standard input from /dev/null, standard
// output and error collected, a time bound, and how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct run_result {
  int status = -1;         // exit status, or -1 when it did not exit
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed by the time bound
  std::string out, err;    // standard output and standard error
};

// A program started in the background. env entries ("NAME=value") are added
// to this process's environment, replacing a variable of the same name.
// Every program gets the leak suppressions for PVM's own library.
class process {
 public:
  process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
          const std::vector<std::string>& env = {});
  process(const process&) = delete;
  process& operator=(const process&) = delete;
  ~process();  // kills it if it still runs

  pid_t pid() const { return pid_; }
  // Waits at most timeout for the end, then kills it; collects its output.
  run_result finish(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::filesystem::path streams_;
};

// Runs argv[0] (a path) with argv in cwd and waits at most timeout_s seconds.
run_result run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               int timeout_s = 60, const std::vector<std::string>& env = {});

// The soft limit of open files of a running process, from /proc/PID/limits:
// -1 when it is unlimited, 0 when it cannot be read.
long soft_open_files(int pid);

}  // namespace test_support
