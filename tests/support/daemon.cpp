#include "support/daemon.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <thread>

#include <pvm3.h>

#include "support/files.h"

extern "C" int pvmmytid;

namespace test_support {

std::string source_dir() { return TEST_SUPPORT_SOURCE_DIR; }
std::string bin_dir() { return TEST_SUPPORT_BIN_DIR; }

bool pvm_daemon::start(const std::string& program_dir) {
  // The fast tier must stay free of daemons: a test labelled so says it.
  if (std::getenv("TEST_SUPPORT_NO_DAEMON")) {
    return fail("this test is labelled nodaemon but starts a daemon: give its program "
                "LABEL daemon in add_test_program");
  }
  char templ[] = "/tmp/pvmd-XXXXXX";
  if (!mkdtemp(templ)) return fail("mkdtemp failed");
  dir_ = templ;
  std::filesystem::create_directories(run_dir());
  std::filesystem::create_directories(work_dir());
  setenv("PVM_ROOT", "/usr/lib/pvm3", 0);
  if (geteuid() == 0) setenv("PVM_ALLOW_ROOT", "1", 1);
  setenv("PVM_TMP", (state_dir() + "/tmp").c_str(), 1);
  const std::string cmd = source_dir() + "/scripts/pvm-up " + state_dir() + " " + program_dir +
                          " " + run_dir() + " > " + dir_ + "/pvm-up.log 2>&1";
  if (std::system(cmd.c_str()) != 0) return fail("pvm-up failed: " + read_file(dir_ + "/pvm-up.log"));
  running_ = true;
  start_watchdog();
  return true;
}

void pvm_daemon::stop() {
  if (dir_.empty()) return;
  if (running_) {
    // Leave the virtual machine if this process had joined it (libpvm
    // keeps its own task id in pvmmytid, -1 until it joins).
    if (pvmmytid > 0) pvm_exit();
    const std::string cmd =
        source_dir() + "/scripts/pvm-down " + state_dir() + " > " + dir_ + "/pvm-down.log 2>&1";
    if (std::system(cmd.c_str()) != 0)
      ADD_FAILURE() << "pvm-down failed: " << read_file(dir_ + "/pvm-down.log");
    running_ = false;
  }
  if (!getenv("PVM_TEST_KEEP")) std::filesystem::remove_all(dir_);
  dir_.clear();
  stop_watchdog();
}

std::vector<std::string> pvm_daemon::env() const {
  std::vector<std::string> e = {"PVM_ROOT=/usr/lib/pvm3", "PVM_TMP=" + state_dir() + "/tmp"};
  if (geteuid() == 0) e.push_back("PVM_ALLOW_ROOT=1");
  return e;
}

int pvm_daemon::other_tasks() {
  int ntask = 0;
  pvmtaskinfo* t = nullptr;
  if (pvm_tasks(0, &ntask, &t) < 0) return -1;
  const int mine = pvm_mytid();
  int n = 0;
  for (int i = 0; i < ntask; ++i)
    if (t[i].ti_tid != mine) ++n;
  return n;
}

std::string pvm_daemon::other_task_names() {
  int ntask = 0;
  pvmtaskinfo* t = nullptr;
  if (pvm_tasks(0, &ntask, &t) < 0) return "  (the daemon does not answer)\n";
  std::ostringstream s;
  const int mine = pvm_mytid();
  for (int i = 0; i < ntask; ++i)
    if (t[i].ti_tid != mine)
      s << "  tid " << t[i].ti_tid << " " << (t[i].ti_a_out ? t[i].ti_a_out : "?") << " pid "
        << t[i].ti_pid << "\n";
  return s.str();
}

int pvm_daemon::wait_no_other_tasks(double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
  int n = other_tasks();
  while (n != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = other_tasks();
  }
  if (n != 0)
    ADD_FAILURE() << n << " tasks still running after " << timeout_s << " s:\n"
                  << other_task_names();
  return n;
}

std::vector<std::string> pvm_daemon::wait_no_tasks(double timeout_s) const {
  // The daemon's tasks are its child processes.
  pid_t daemon = 0;
  std::ifstream(state_dir() + "/pvmd.pid") >> daemon;
  if (daemon <= 0) return {"no daemon process id in " + state_dir()};
  const auto tasks = [daemon] {
    std::vector<std::string> t;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = e.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_file(e.path() / "stat");
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      char state = 0;
      long ppid = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
          ppid == daemon && state != 'Z')
        t.push_back(pid + " " + stat.substr(open + 1, close - open - 1));
    }
    return t;
  };
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  std::vector<std::string> left = tasks();
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = tasks();
  }
  return left;
}

// A test binary that crashes or is killed by a time-out never reaches
// stop(). A small shell waits for the end of a pipe that only this process
// holds (close-on-exec, so no daemon or program inherits it) and then stops
// the daemon: nothing is left running whatever way the binary ends.
void pvm_daemon::start_watchdog() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string script = "cat >/dev/null; " + source_dir() + "/scripts/pvm-down " +
                             state_dir() + " >/dev/null 2>&1" +
                             (getenv("PVM_TEST_KEEP") ? "" : "; rm -rf " + dir_);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);  // dup2 clears close-on-exec on the copy
    setsid();         // out of the test's process group and its signals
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

void pvm_daemon::stop_watchdog() {
  if (watch_fd_ < 0) return;
  close(watch_fd_);
  int st = 0;
  waitpid(watchdog_pid_, &st, 0);
  watch_fd_ = -1;
  watchdog_pid_ = -1;
}

bool pvm_daemon::fail(const std::string& why) {
  error_ = why;
  return false;
}

std::vector<std::string> no_pvm_env(const std::string& tmp) {
  std::vector<std::string> e = {"PVM_ROOT=/usr/lib/pvm3", "PVM_TMP=" + tmp};
  if (geteuid() == 0) e.push_back("PVM_ALLOW_ROOT=1");
  return e;
}

void pvm_environment::SetUp() {
  daemon_ = &d_;
  ASSERT_TRUE(d_.start()) << d_.error();
  if (enter_) {
    ASSERT_EQ(chdir(d_.work_dir().c_str()), 0);
  }
}

void pvm_environment::TearDown() {
  if (enter_ && chdir("/") != 0) ADD_FAILURE() << "chdir";
  d_.stop();
  daemon_ = nullptr;
}

}  // namespace test_support
