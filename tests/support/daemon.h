// A private one-machine PVM daemon for a test binary.
//
//   // one daemon for the whole binary:
//   ::testing::AddGlobalTestEnvironment(new test_support::pvm_environment);
//   test_support::pvm_environment::daemon()->run_dir()  // the tasks' wd=
//
// or by hand: test_support::pvm_daemon d; d.start(); ...; d.stop();
//
// The daemon itself, its folders and its watchdog are private_pvm's
// (private_pvm.h, shared with the benchmarks); pvm_daemon adds what a test
// needs: a failure when the daemon will not stop, the label check of the
// fast tier, and the tasks as PVM sees them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/private_pvm.h"

namespace test_support {

class pvm_daemon : public private_pvm {
 public:
  pvm_daemon() = default;
  ~pvm_daemon() { stop(); }

  // Starts the daemon; returns false (with the reason in error()) on failure.
  bool start(const std::string& program_dir = bin_dir());
  // Halts the daemon (its tasks end with it) and removes the folder; a
  // daemon that will not stop fails the test.
  void stop();

  // The number of tasks the virtual machine holds besides this process.
  static int other_tasks();
  // The tasks besides this process, one per line: task id, program, pid.
  static std::string other_task_names();
  // Waits (at most timeout_s) until the virtual machine holds no task but
  // this process; returns the number left. Tasks still there then are a
  // failure of the test, which names them. It returns as soon as the last
  // one has gone: the bound only has to hold on a loaded machine.
  static int wait_no_other_tasks(double timeout_s = 30);
  // Waits (at most timeout_s) until the virtual machine holds exactly n
  // tasks besides this process, and returns the number it holds then.
  static int wait_other_tasks(int n, double timeout_s = 30);
  // Waits (at most timeout_s) until the daemon has no task left, seen from
  // outside PVM; the tasks still there then fail the test, named, with
  // `what` ("workers ... still running <what>"). True when none is left.
  bool expect_no_tasks(const std::string& what = "", double timeout_s = 30) const;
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
