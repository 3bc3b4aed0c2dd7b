// A private one-machine PVM daemon for a test binary.
//
//   // one daemon for the whole binary:
//   ::testing::AddGlobalTestEnvironment(new test_support::pvm_environment);
//   test_support::pvm_environment::daemon()->run_dir()  // the tasks' wd=
//
// or by hand: test_support::pvm_daemon d; d.start(); ...; d.stop();
//
// start() makes a fresh folder /tmp/pvmd-XXXXXX, runs scripts/pvm-up with a
// program folder as ep= (the build's bin/ unless told otherwise) and
// <folder>/run as wd=, and exports PVM_TMP (and PVM_ALLOW_ROOT as root) into
// this process, so that this process and every program it starts talk to
// that daemon. stop() leaves PVM if this process had joined it, runs
// scripts/pvm-down and removes the folder. PVM_TEST_KEEP keeps the folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

// The checkout, and the build's program folder.
std::string source_dir();
std::string bin_dir();

class pvm_daemon {
 public:
  pvm_daemon() = default;
  pvm_daemon(const pvm_daemon&) = delete;
  pvm_daemon& operator=(const pvm_daemon&) = delete;
  ~pvm_daemon() { stop(); }

  // Starts the daemon; returns false (with the reason in error()) on failure.
  bool start(const std::string& program_dir = bin_dir());
  // Halts the daemon (its tasks end with it) and removes the folder.
  void stop();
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

  // The number of tasks the virtual machine holds besides this process.
  static int other_tasks();
  // The tasks besides this process, one per line: task id, program, pid.
  static std::string other_task_names();
  // Waits (at most timeout_s) until the virtual machine holds no task but
  // this process; returns the number left. Tasks still there then are a
  // failure of the test, which names them.
  static int wait_no_other_tasks(double timeout_s = 10);
  // Waits at most timeout_s until the daemon has no task left, seen from
  // outside PVM (its child processes); gives the tasks still running then
  // ("pid name" each), none when all have ended.
  std::vector<std::string> wait_no_tasks(double timeout_s) const;

 private:
  void start_watchdog();
  void stop_watchdog();
  bool fail(const std::string& why);

  std::string dir_, error_;
  bool running_ = false;
  pid_t watchdog_pid_ = -1;
  int watch_fd_ = -1;
};

// Environment entries that point a program at an empty PVM_TMP of its own, so
// that it can never reach anyone's daemon.
std::vector<std::string> no_pvm_env(const std::string& tmp);

// One daemon for the whole test binary. With enter_work_dir the process
// works in the daemon's work folder while it runs, so that a master's own
// fort.* files land there.
class pvm_environment : public ::testing::Environment {
 public:
  explicit pvm_environment(bool enter_work_dir = false) : enter_(enter_work_dir) {}
  void SetUp() override;
  void TearDown() override;
  static pvm_daemon* daemon() { return daemon_; }

 private:
  pvm_daemon d_;
  bool enter_;
  static inline pvm_daemon* daemon_ = nullptr;
};

// A test suite whose cases share one private daemon, started before its
// first case with program_dir as ep= and halted after its last (daemon_).
// Base is the gtest fixture to derive from; program_dir is a char array of
// namespace scope, such as
//   constexpr char kelp_dir[] = KELP_DIR;
//   class Runs : public test_support::shared_daemon<kelp_dir> {};
template <const char* program_dir, class Base = ::testing::Test>
class shared_daemon : public Base {
 protected:
  static void SetUpTestSuite() {
    daemon_ = new pvm_daemon;
    ASSERT_TRUE(daemon_->start(program_dir)) << daemon_->error();
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  static inline pvm_daemon* daemon_ = nullptr;
};

}  // namespace test_support
