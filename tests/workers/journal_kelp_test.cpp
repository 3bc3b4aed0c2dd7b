// journal_kelp, the worker of the journal's tests, ends when its master
// ends: also when the master is killed while it is still spawning, before
// any worker has its task-id list. Workers left waiting would outlive every
// test run that kills a master.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pvm3.h>

#include "support/daemon.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

constexpr char journal_kelp_dir[] = JOURNAL_KELP_DIR;

class JournalKelp : public shared_daemon<journal_kelp_dir> {
 protected:
  void TearDown() override { daemon_->expect_no_tasks("after the case"); }

  // Waits until the daemon runs a task; false when none comes within 60 s.
  static bool wait_for_a_task() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (children_of(daemon_->pid()).empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

// A master of a few lines, forked from the test: it spawns 16 workers,
// says so, and is killed before it sends anything.
TEST_F(JournalKelp, EndsWhenItsMasterIsKilledBeforeTheTaskIdList) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t master = fork();
  ASSERT_GE(master, 0);
  if (master == 0) {
    close(ready[0]);
    int tids[16];
    int n = pvm_spawn(const_cast<char*>("kelp"), nullptr, PvmTaskDefault, nullptr, 16, tids);
    if (write(ready[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  int spawned = 0;
  const bool told = read(ready[0], &spawned, sizeof spawned) == static_cast<ssize_t>(sizeof spawned);
  close(ready[0]);
  kill(master, SIGKILL);
  int status = 0;
  waitpid(master, &status, 0);
  ASSERT_TRUE(told) << "the master ended before it had spawned";
  ASSERT_EQ(spawned, 16);
  daemon_->expect_no_tasks("after their master was killed");
}

// timing_driver, killed as soon as its first worker runs: in the middle of
// its 48 spawns.
TEST_F(JournalKelp, EndsWhenTimingDriverIsKilledWhileSpawning) {
  const scratch_dir dir("spawning");
  fs::copy_file(fs::path(EXAMPLES_DIR) / "seq_t.in", dir.path() / "seq_t.in");
  fs::copy_file(fs::path(EXAMPLES_DIR) / "seq_d.in", dir.path() / "seq_d.in");
  process master({TIMING_DRIVER}, dir.path(), daemon_->env());
  ASSERT_TRUE(wait_for_a_task()) << "no worker was spawned";
  ASSERT_EQ(kill(master.pid(), SIGKILL), 0);
  EXPECT_EQ(master.finish(std::chrono::seconds(30)).signal, SIGKILL);
  daemon_->expect_no_tasks("after their master was killed");
}

}  // namespace
