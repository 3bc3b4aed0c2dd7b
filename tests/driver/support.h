// Helpers of the whole-program tests: running a program as a process with a
// time bound, folders and files, line-by-line comparison, and a private PVM
// daemon whose spawns find the test worker.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace driver_test {

namespace fs = std::filesystem;

struct outcome {
  int status = -1;         // exit status, or -1 when it did not exit normally
  bool timed_out = false;
  std::string out, err;    // standard output and standard error
};

// Runs program with args in folder cwd, with the current environment plus
// extra ("NAME=value" entries override), killing it after timeout_s seconds.
outcome run(const std::string& program, const std::vector<std::string>& args,
            const fs::path& cwd, const std::vector<std::string>& extra, int timeout_s);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& text);
std::vector<std::string> lines_of(const std::string& text);

// A fresh, empty folder under the system's temporary folder; short enough for
// a PVM socket path.
fs::path fresh_dir(const std::string& tag);

// Expected lines: literal text, or a regular expression when it starts with '~';
// one that starts with "~~" matches all remaining lines, each ended by "\n".
// Returns "" when they match, else a description of the first difference.
std::string compare_lines(const std::vector<std::string>& actual,
                          const std::vector<std::string>& expected);

// printf into a std::string.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A private one-machine PVM daemon started with scripts/pvm-up; tasks it
// spawns are looked up in bindir and run in their own folder.
class private_pvm {
 public:
  bool up(const fs::path& bindir);
  void down();
  bool running() const { return !state_.empty(); }
  // Environment entries that make a program use this daemon.
  std::vector<std::string> env() const;
  // Waits at most timeout_s until the daemon has no task left; gives the
  // tasks still running then ("pid name" each), none when all have ended.
  std::vector<std::string> wait_no_tasks(double timeout_s) const;

 private:
  fs::path state_;
};

// Environment entries that point a program at an empty PVM_TMP of its own, so
// that it can never reach anyone's daemon.
std::vector<std::string> no_pvm_env(const fs::path& tmp);

}  // namespace driver_test
