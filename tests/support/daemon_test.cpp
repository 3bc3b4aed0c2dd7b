// The private daemon of scripts/pvm-up and pvm-down, through the test
// support that every module's tests use (daemon.h).
#include <pvm3.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"

namespace {

bool process_gone(int pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // "pid (name) S ...": a zombie has ended already.
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

int daemon_pid(const test_support::pvm_daemon& d) {
  return std::stoi(test_support::read_file(d.state_dir() + "/pvmd.pid"));
}

TEST(PvmDaemon, StopsWithItsTasksAndLeavesNothing) {
  test_support::pvm_daemon d;
  ASSERT_TRUE(d.start()) << d.error();
  const int pid = daemon_pid(d);
  EXPECT_FALSE(process_gone(pid));
  EXPECT_NE(test_support::read_file(d.state_dir() + "/hostfile")
                .find("* ep=" + test_support::bin_dir() + " wd=" + d.run_dir()),
            std::string::npos);

  // A task of the daemon, then the daemon halted under it.
  int tid = 0;
  char arg[] = "60";
  char* argv[] = {arg, nullptr};
  ASSERT_EQ(pvm_spawn(const_cast<char*>("/bin/sleep"), argv, PvmTaskDefault, nullptr, 1, &tid), 1)
      << tid;
  int ntask = 0;
  pvmtaskinfo* t = nullptr;
  ASSERT_GE(pvm_tasks(0, &ntask, &t), 0);
  int task_pid = 0;
  for (int i = 0; i < ntask; ++i)
    if (t[i].ti_tid == tid) task_pid = t[i].ti_pid;
  ASSERT_GT(task_pid, 0);
  // Its tasks start with at most 1024 open files: each spawn closes every
  // descriptor number up to the limit, and the daemon can use no more.
  const long open_files = test_support::soft_open_files(task_pid);
  EXPECT_GT(open_files, 0);
  EXPECT_LE(open_files, 1024);

  const std::string dir = d.dir();
  d.stop();
  EXPECT_TRUE(process_gone(pid));
  // Bounded generously for a loaded machine: the loop ends when the task has.
  for (int i = 0; i < 3000 && !process_gone(task_pid); ++i) usleep(10000);
  EXPECT_TRUE(process_gone(task_pid));
  struct stat st;
  EXPECT_NE(stat(dir.c_str(), &st), 0) << "folder left behind";
}

// A test binary that dies without its teardown still leaves nothing behind.
TEST(PvmDaemon, IsStoppedWhenTheTestProcessDies) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    test_support::pvm_daemon d;
    if (!d.start()) _exit(1);
    const std::string report = d.dir() + " " + test_support::read_file(d.state_dir() + "/pvmd.pid");
    if (write(fds[1], report.data(), report.size()) < 0) _exit(1);
    _exit(0);  // no stop(): as if the binary had crashed
  }
  close(fds[1]);
  char buf[512] = {};
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int st = 0;
  waitpid(child, &st, 0);
  ASSERT_GT(n, 0);
  std::string dir;
  int pid = 0;
  std::istringstream(buf) >> dir >> pid;
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 3000 && !(process_gone(pid) && !std::filesystem::exists(dir)); ++i)
    usleep(10000);
  EXPECT_TRUE(process_gone(pid)) << "daemon still running";
  EXPECT_FALSE(std::filesystem::exists(dir)) << "folder left behind";
}

TEST(PvmDaemon, DownIsHarmlessTwiceAndRefusesLongStatePaths) {
  test_support::pvm_daemon d;
  ASSERT_TRUE(d.start()) << d.error();
  const std::string down = test_support::source_dir() + "/scripts/pvm-down " + d.state_dir();
  EXPECT_EQ(std::system((down + " >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(std::system((down + " >/dev/null 2>&1").c_str()), 0);
  d.stop();

  const std::string long_dir = "/tmp/" + std::string(90, 'x');
  const std::string up = test_support::source_dir() + "/scripts/pvm-up " + long_dir + " /bin " +
                         long_dir + "/run >/dev/null 2>&1";
  EXPECT_NE(std::system(up.c_str()), 0);
  std::filesystem::remove_all(long_dir);
}

}  // namespace
