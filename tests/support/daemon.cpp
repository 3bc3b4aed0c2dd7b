/*
 * Runs a private PVM daemon for tests and turns its troubles into gtest failures. Tasks are looked
 * at in two ways: through libpvm, leaving out the calling process, and through wait_no_tasks,
 * which asks from outside PVM. The waits give up at a time limit and report what is left. The
 * environment at the end holds one daemon for a whole test binary, from SetUp to TearDown.
 */
#include "support/daemon.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <pvm3.h>

namespace test_support {

bool pvm_daemon::start(const std::string& program_dir) {
  // The fast tier must stay free of daemons: a test labelled so says it.
  if (std::getenv("TEST_SUPPORT_NO_DAEMON")) {
    return fail("this test is labelled nodaemon but starts a daemon: give its program "
                "LABEL daemon in add_test_program");
  }
  return private_pvm::start(program_dir);
}

void pvm_daemon::stop() {
  if (!private_pvm::stop()) ADD_FAILURE() << error();
}

int pvm_daemon::other_tasks() {
  int ntask = 0;
  pvmtaskinfo* t = nullptr;
  // -1 keeps a daemon that does not answer apart from one without tasks, so a wait for 0 goes on
  // polling instead of succeeding.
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

int pvm_daemon::wait_other_tasks(int n, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
  // Counted once before the deadline is looked at, so a timeout of 0 still gives a real count. The
  // loop waits for exactly n: a count above it is polled again just like one below.
  int now = other_tasks();
  while (now != n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = other_tasks();
  }
  return now;
}

int pvm_daemon::wait_no_other_tasks(double timeout_s) {
  const int n = wait_other_tasks(0, timeout_s);
  if (n != 0)
    ADD_FAILURE() << n << " tasks still running after " << timeout_s << " s:\n"
                  << other_task_names();
  return n;
}

bool pvm_daemon::expect_no_tasks(const std::string& what, double timeout_s) const {
  const std::vector<std::string> left = wait_no_tasks(timeout_s);
  if (left.empty()) return true;
  std::string named;
  for (const std::string& t : left) named += "\n  " + t;
  ADD_FAILURE() << left.size() << " workers still running " << timeout_s << " s " << what << ":"
                << named;
  return false;
}

std::vector<std::string> no_pvm_env(const std::string& tmp) {
  std::vector<std::string> e = {"PVM_ROOT=/usr/lib/pvm3", "PVM_TMP=" + tmp};
  if (geteuid() == 0) e.push_back("PVM_ALLOW_ROOT=1");
  return e;
}

void pvm_environment::SetUp() {
  daemon_ = &d_;
  // A failed assertion returns from SetUp, so the work folder is entered only once the daemon
  // runs.
  ASSERT_TRUE(d_.start()) << d_.error();
  if (enter_) {
    ASSERT_EQ(chdir(d_.work_dir().c_str()), 0);
  }
}

void pvm_environment::TearDown() {
  // The process leaves the work folder first, because stop removes the daemon's folder.
  if (enter_ && chdir("/") != 0) ADD_FAILURE() << "chdir";
  d_.stop();
  daemon_ = nullptr;
}

}  // namespace test_support
