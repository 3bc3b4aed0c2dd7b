#include "support/private_pvm.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <pvm3.h>

extern "C" int pvmmytid;

namespace test_support {

namespace {

std::string text_of(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

std::string source_dir() { return TEST_SUPPORT_SOURCE_DIR; }
std::string bin_dir() { return TEST_SUPPORT_BIN_DIR; }

std::vector<std::string> children_of(pid_t parent) {
  std::vector<std::string> children;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The name is in parentheses and may hold blanks and parentheses itself.
    const std::string stat = text_of(e.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
        ppid == parent && state != 'Z')
      children.push_back(pid + " " + stat.substr(open + 1, close - open - 1));
  }
  return children;
}

bool private_pvm::start(const std::string& program_dir, const char* prefix) {
  std::string templ = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(templ.data())) return fail("mkdtemp failed");
  dir_ = templ;
  std::filesystem::create_directories(run_dir());
  std::filesystem::create_directories(work_dir());
  setenv("PVM_ROOT", "/usr/lib/pvm3", 0);
  if (geteuid() == 0) setenv("PVM_ALLOW_ROOT", "1", 1);
  setenv("PVM_TMP", (state_dir() + "/tmp").c_str(), 1);
  const std::string cmd = source_dir() + "/scripts/pvm-up " + state_dir() + " " + program_dir +
                          " " + run_dir() + " > " + dir_ + "/pvm-up.log 2>&1";
  if (std::system(cmd.c_str()) != 0) return fail("pvm-up failed: " + text_of(dir_ + "/pvm-up.log"));
  running_ = true;
  start_watchdog();
  return true;
}

bool private_pvm::stop() {
  if (dir_.empty()) return true;
  bool ok = true;
  if (running_) {
    // Leave the virtual machine if this process had joined it (libpvm
    // keeps its own task id in pvmmytid, -1 until it joins).
    if (pvmmytid > 0) pvm_exit();
    const std::string cmd =
        source_dir() + "/scripts/pvm-down " + state_dir() + " > " + dir_ + "/pvm-down.log 2>&1";
    if (std::system(cmd.c_str()) != 0) ok = fail("pvm-down failed: " + text_of(dir_ + "/pvm-down.log"));
    running_ = false;
  }
  if (!getenv("PVM_TEST_KEEP")) std::filesystem::remove_all(dir_);
  dir_.clear();
  stop_watchdog();
  return ok;
}

std::vector<std::string> private_pvm::env() const {
  std::vector<std::string> e = {"PVM_ROOT=/usr/lib/pvm3", "PVM_TMP=" + state_dir() + "/tmp"};
  if (geteuid() == 0) e.push_back("PVM_ALLOW_ROOT=1");
  return e;
}

pid_t private_pvm::pid() const {
  pid_t daemon = 0;
  if (running_) std::ifstream(state_dir() + "/pvmd.pid") >> daemon;
  return daemon > 0 ? daemon : 0;
}

std::vector<std::string> private_pvm::wait_no_tasks(double timeout_s) const {
  const pid_t daemon = pid();
  if (daemon == 0) return {"no daemon process id in " + state_dir()};
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  std::vector<std::string> left = children_of(daemon);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = children_of(daemon);
  }
  return left;
}

// A program that crashes or is killed never reaches stop(). A small shell
// waits for the end of a pipe that only this process holds (close-on-exec,
// so no daemon or program inherits it) and then stops the daemon: nothing is
// left running whatever way the program ends.
void private_pvm::start_watchdog() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string script = "cat >/dev/null; " + source_dir() + "/scripts/pvm-down " +
                             state_dir() + " >/dev/null 2>&1" +
                             (getenv("PVM_TEST_KEEP") ? "" : "; rm -rf " + dir_);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);  // dup2 clears close-on-exec on the copy
    setsid();         // out of the caller's process group and its signals
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return;
  }
  watchdog_pid_ = pid;
  watch_fd_ = fds[1];
}

void private_pvm::stop_watchdog() {
  if (watch_fd_ < 0) return;
  close(watch_fd_);
  int st = 0;
  waitpid(watchdog_pid_, &st, 0);
  watch_fd_ = -1;
  watchdog_pid_ = -1;
}

bool private_pvm::fail(const std::string& why) {
  error_ = why;
  return false;
}

}  // namespace test_support
