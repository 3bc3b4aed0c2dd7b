// Test support: a private one-machine PVM daemon for one test binary, and a
// bounded way to run a program and collect what it wrote.
//
//   #include "support/pvm_daemon.h"        (link target pvm_test_support)
//
//   // one daemon for the whole binary (in main, or with a static pointer):
//   ::testing::AddGlobalTestEnvironment(new test_support::pvm_environment);
//   test_support::pvm_environment::daemon()->run_dir()  // workers' wd
//
// or by hand: test_support::pvm_daemon d; d.start(); ...; d.stop();
//
// start() makes a fresh folder /tmp/pvmd.XXXXXX, runs scripts/pvm-up with the
// build's program folder as ep= and <folder>/run as wd=, and exports
// PVM_TMP (and PVM_ALLOW_ROOT as root) into this process, so that this process
// and every program it starts talk to that daemon. stop() leaves PVM if this
// process had joined it, runs scripts/pvm-down and removes the folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pvm3.h>

#ifndef PVM_TEST_SOURCE_DIR
#error "link the target pvm_test_support"
#endif

extern "C" int pvmmytid;

namespace test_support {

inline std::string source_dir() { return PVM_TEST_SOURCE_DIR; }
inline std::string bin_dir() { return PVM_TEST_BIN_DIR; }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

struct run_result {
  int status = -1;        // exit status, or -1 when killed by a signal
  int signal = 0;         // the signal that ended it
  bool timed_out = false;
  std::string out, err;   // standard output and standard error
};

// Runs argv[0] (a path) in cwd with standard input from /dev/null; standard
// output and error go to files beside it (name.stdout / name.stderr in cwd)
// and are read back. The program is killed after timeout_s seconds.
inline run_result run(const std::vector<std::string>& argv, const std::string& cwd,
                      int timeout_s = 60) {
  run_result r;
  const std::string base = cwd + "/" + std::filesystem::path(argv.at(0)).filename().string();
  const std::string out = base + ".stdout", err = base + ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int st = 0;
  for (;;) {
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

class pvm_daemon {
 public:
  pvm_daemon() = default;
  pvm_daemon(const pvm_daemon&) = delete;
  pvm_daemon& operator=(const pvm_daemon&) = delete;
  ~pvm_daemon() { stop(); }

  // Starts the daemon; returns false (with the reason in error()) on failure.
  bool start() {
    char templ[] = "/tmp/pvmd.XXXXXX";
    if (!mkdtemp(templ)) return fail("mkdtemp failed");
    dir_ = templ;
    std::filesystem::create_directories(run_dir());
    std::filesystem::create_directories(work_dir());
    setenv("PVM_ROOT", "/usr/lib/pvm3", 0);
    if (geteuid() == 0) setenv("PVM_ALLOW_ROOT", "1", 1);
    setenv("PVM_TMP", (state_dir() + "/tmp").c_str(), 1);
    const std::string cmd = source_dir() + "/scripts/pvm-up " + state_dir() + " " + bin_dir() +
                            " " + run_dir() + " > " + dir_ + "/pvm-up.log 2>&1";
    if (std::system(cmd.c_str()) != 0) return fail("pvm-up failed: " + read_file(dir_ + "/pvm-up.log"));
    running_ = true;
    start_watchdog();
    return true;
  }

  // Halts the daemon (its tasks end with it) and removes the folder.
  void stop() {
    if (dir_.empty()) return;
    if (running_) {
      // Leave the virtual machine if this process had joined it (libpvm
      // keeps its own task id in pvmmytid, -1 until it joins).
      if (pvmmytid > 0) pvm_exit();
      const std::string cmd = source_dir() + "/scripts/pvm-down " + state_dir() + " > " + dir_ +
                              "/pvm-down.log 2>&1";
      if (std::system(cmd.c_str()) != 0)
        ADD_FAILURE() << "pvm-down failed: " << read_file(dir_ + "/pvm-down.log");
      running_ = false;
    }
    if (!getenv("PVM_TEST_KEEP")) std::filesystem::remove_all(dir_);
    dir_.clear();
    stop_watchdog();
  }

  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }
  std::string state_dir() const { return dir_ + "/s"; }
  // Working folder of spawned tasks (wd=).
  std::string run_dir() const { return dir_ + "/run"; }
  // A folder of this process's own, for a master's fort.* files.
  std::string work_dir() const { return dir_ + "/work"; }

  // The number of tasks the virtual machine holds besides this process.
  static int other_tasks() {
    int ntask = 0;
    pvmtaskinfo* t = nullptr;
    if (pvm_tasks(0, &ntask, &t) < 0) return -1;
    int mine = pvm_mytid(), n = 0;
    for (int i = 0; i < ntask; ++i)
      if (t[i].ti_tid != mine) ++n;
    return n;
  }

  // The tasks besides this process, one per line: task id, program, pid.
  static std::string other_task_names() {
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

  // Waits (at most timeout_s) until the virtual machine holds no task but
  // this process; returns the number left. Tasks still there then are a
  // failure of the test, which names them.
  static int wait_no_other_tasks(double timeout_s = 10) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
    int n = other_tasks();
    while (n != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      n = other_tasks();
    }
    if (n != 0) ADD_FAILURE() << n << " tasks still running after " << timeout_s << " s:\n" << other_task_names();
    return n;
  }

 private:
  // A test binary that crashes or is killed by a time-out never reaches
  // stop(). A small shell waits for the end of a pipe that only this process
  // holds (close-on-exec, so no daemon or program inherits it) and then
  // stops the daemon: nothing is left running whatever way the binary ends.
  void start_watchdog() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string script = "cat >/dev/null; " + source_dir() + "/scripts/pvm-down " +
                               state_dir() + " >/dev/null 2>&1" +
                               (getenv("PVM_TEST_KEEP") ? "" : "; rm -rf " + dir_);
    pid_t pid = fork();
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
  void stop_watchdog() {
    if (watch_fd_ < 0) return;
    close(watch_fd_);
    int st = 0;
    waitpid(watchdog_pid_, &st, 0);
    watch_fd_ = -1;
    watchdog_pid_ = -1;
  }

  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }
  std::string dir_, error_;
  bool running_ = false;
  pid_t watchdog_pid_ = -1;
  int watch_fd_ = -1;
};

// One daemon for the whole test binary. With enter_work_dir the process
// works in the daemon's work folder while it runs, so that a master's own
// fort.* files land there.
class pvm_environment : public ::testing::Environment {
 public:
  explicit pvm_environment(bool enter_work_dir = false) : enter_(enter_work_dir) {}
  void SetUp() override {
    daemon_ = &d_;
    ASSERT_TRUE(d_.start()) << d_.error();
    if (enter_) {
      ASSERT_EQ(chdir(d_.work_dir().c_str()), 0);
    }
  }
  void TearDown() override {
    if (enter_ && chdir("/") != 0) ADD_FAILURE() << "chdir";
    d_.stop();
    daemon_ = nullptr;
  }
  static pvm_daemon* daemon() { return daemon_; }

 private:
  pvm_daemon d_;
  bool enter_;
  static inline pvm_daemon* daemon_ = nullptr;
};

}  // namespace test_support
