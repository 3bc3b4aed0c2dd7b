// A farm on the PVM it chooses (farm_options::pvm), run as a program of
// one's own (own_pvm_probe) with rule_worker, a worker that keeps only the
// contract on plain PVM: with no daemon running, automatic and private start
// a daemon of their own, spawn the program from its folder with the
// caller's working folder, and leave nothing (no daemon, no worker, no file
// or folder) once the farm is closed, the program is killed or interrupted;
// automatic joins a daemon that runs; a forked child never halts its
// parent's daemon.
//
// Each case gives its programs a PVM_TMP of its own, so what belongs to it is
// every process whose environment names that folder, and every file in it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::bin_dir;

const std::string probe = bin_dir() + "/own_pvm_probe";
const std::string worker = bin_dir() + "/rule_worker";
// rule_worker's answers to (1, 2) and (3, 4): sum, count, last.
const std::string answers = "ok 3 2 2 7 2 4\n";

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The processes whose environment says PVM_TMP=tmp or a folder in it (a
// private daemon's and its tasks'), "pid name" each, this one aside.
std::vector<std::string> processes_of(const std::string& tmp) {
  std::vector<std::string> found;
  const std::string entry = std::string(1, '\0') + "PVM_TMP=" + tmp;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid()))
      continue;
    const std::string env = '\0' + read_all(e.path() / "environ");
    const auto at = env.find(entry);
    if (at == std::string::npos || at + entry.size() >= env.size() ||
        (env[at + entry.size()] != '\0' && env[at + entry.size()] != '/'))
      continue;
    const std::string stat = read_all(e.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size() ||
        stat[close + 2] == 'Z')
      continue;
    found.push_back(pid + " " + stat.substr(open + 1, close - open - 1));
  }
  return found;
}

// Whether a process descends from this one.
bool from_this_process(const std::string& pid) {
  std::string p = pid;
  for (int depth = 0; depth < 64 && p != "0" && p != "1"; ++depth) {
    if (p == std::to_string(getpid())) return true;
    const std::string stat = read_all("/proc/" + p + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    rest >> state >> p;
  }
  return false;
}

// What is left of a PVM_TMP: its processes and its files.
std::vector<std::string> left_of(const std::string& tmp) {
  std::vector<std::string> left = processes_of(tmp);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) left.push_back("file " + e.path().string());
  return left;
}

// Waits until nothing is left of tmp; fails naming what is, after a bound
// that only a loaded machine comes near.
void expect_nothing_left(const std::string& tmp, const std::string& after) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> left = left_of(tmp);
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = left_of(tmp);
  }
  std::string named;
  for (const std::string& l : left) named += "\n  " + l;
  EXPECT_TRUE(left.empty()) << "left " << after << ":" << named;
}

// A PVM_TMP and a working folder for one run, and the environment that
// points a program at that PVM_TMP.
struct run_folders {
  test_support::scratch_dir tmp{"ownpvm"}, work{"ownwork"};
  std::vector<std::string> env(const std::string& extra = "") const {
    auto e = test_support::no_pvm_env(tmp.path().string());
    if (!extra.empty()) e.push_back(extra);
    return e;
  }
  std::string pvm_tmp() const { return tmp.path().string(); }
};

// No daemon runs: automatic and private start one for the farm's life, the
// program given as a path or found on PATH, and nothing is left after the
// farm is closed.
TEST(OwnPvm, WithoutADaemonAFarmStartsItsOwnAndLeavesNothing) {
  struct row {
    const char* choice;
    std::string program, path_var;
  };
  const char* path = std::getenv("PATH");
  for (const row& r : {row{"auto", worker, ""}, row{"private", "rule_worker",
                                                     "PATH=" + bin_dir() + ":" + (path ? path : "")}}) {
    SCOPED_TRACE(std::string(r.choice) + " " + r.program);
    const run_folders f;
    const auto out = test_support::run({probe, r.choice, r.program}, f.work.path(), 120,
                                       f.env(r.path_var));
    ASSERT_FALSE(out.timed_out);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "vmid set\n" + answers + "vmid after none\nalive\n") << out.err;
    EXPECT_EQ(out.err.find("libpvm"), std::string::npos) << out.err;
    expect_nothing_left(f.pvm_tmp(), "after the farm was closed");
  }
}

// The refusals before anything is started: no daemon for running, a program
// that cannot be found or run for a private daemon, a PVM_TMP too long for
// the private daemon's socket. libpvm says nothing.
TEST(OwnPvm, RefusalsStartNothing) {
  struct row {
    const char* choice;
    std::string program, words;
    std::string in_tmp;   // a folder made in PVM_TMP to be PVM_TMP instead
  };
  const std::string long_name(60, 'd');
  for (const row& r : {
           row{"running", "rule_worker",
               "no PVM daemon to join: the local PVM daemon cannot be reached", ""},
           row{"auto", "no_such_worker",
               "the worker program no_such_worker is not found on PATH; give its path", ""},
           row{"private", "./no_such_worker",
               "the worker program ./no_such_worker is not an executable file", ""},
           row{"private", "/tmp", "the worker program /tmp is not an executable file", ""},
           row{"private", worker, "is too long for a private PVM daemon: its socket, ", long_name},
       }) {
    SCOPED_TRACE(std::string(r.choice) + " " + r.program);
    const run_folders f;
    std::string tmp = f.pvm_tmp();
    if (!r.in_tmp.empty()) {
      tmp += "/" + r.in_tmp;
      ASSERT_TRUE(fs::create_directory(tmp));
    }
    auto env = test_support::no_pvm_env(tmp);
    env.push_back("PATH=/usr/bin:/bin");
    const auto out = test_support::run({probe, r.choice, r.program}, f.work.path(), 60, env);
    EXPECT_EQ(out.status, 0) << out.err;
    const std::string said = r.in_tmp.empty() ? r.words : "PVM_TMP " + tmp + " " + r.words;
    EXPECT_NE(out.out.find("farm_error: " + said), std::string::npos) << out.out;
    EXPECT_EQ(out.err, "");
    expect_nothing_left(tmp, "after a refusal");
  }
}

// Mid-batch, the workers run in the caller's working folder (wd=); the
// program killed, or interrupted by a signal it does not handle, leaves
// nothing: the keeper kills the daemon and ends the workers it had started.
// The daemon and its workers run with at most 1024 open files.
TEST(OwnPvm, AKilledOrInterruptedProgramLeavesNothing) {
  for (const int sig : {SIGKILL, SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const run_folders f;
    test_support::process p({probe, "private", worker, "hang"}, f.work.path(), f.env());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(f.work.path() / "waiting") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(f.work.path() / "waiting")) << "the batch never waited";
    // The daemon forks each task before it runs the program: wait for both.
    const auto worker_pids = [&] {
      std::vector<std::string> pids;
      for (const std::string& proc : processes_of(f.pvm_tmp()))
        if (proc.ends_with(" rule_worker")) pids.push_back(proc.substr(0, proc.find(' ')));
      return pids;
    };
    while (worker_pids().size() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto running = processes_of(f.pvm_tmp());
    std::string named;
    for (const std::string& proc : running) named += "\n  " + proc;
    SCOPED_TRACE("running:" + named);
    int workers = 0;
    for (const std::string& pid : worker_pids()) {
      ++workers;
      EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/cwd"), f.work.path()) << pid;
    }
    for (const std::string& proc : running) {
      if (std::stoi(proc) == p.pid()) continue;   // the program, not the daemon's
      const long open_files = test_support::soft_open_files(std::stoi(proc));
      if (open_files == 0 && !fs::exists("/proc/" + proc.substr(0, proc.find(' ')))) continue;
      EXPECT_GT(open_files, 0) << proc;
      EXPECT_LE(open_files, 1024) << proc;
    }
    EXPECT_EQ(workers, 2);
    kill(p.pid(), sig);
    const auto r = p.finish(std::chrono::seconds(60));
    EXPECT_EQ(r.signal, sig) << r.out << r.err;
    expect_nothing_left(f.pvm_tmp(), "after the program was ended by a signal");
  }
}

// A daemon runs: automatic joins it (its workers are that daemon's tasks and
// no daemon is started); private starts one of its own beside it all the
// same, and removes it, leaving the running one as it was.
TEST(OwnPvm, AutomaticJoinsARunningDaemonAndPrivateStartsItsOwn) {
  test_support::pvm_daemon d;
  ASSERT_TRUE(d.start(bin_dir())) << d.error();
  const std::string tmp = d.state_dir() + "/tmp";
  // What is not the running daemon's: its own process and its watchdog (a
  // child of this process) aside.
  const auto not_its = [&] {
    std::vector<std::string> left;
    for (const std::string& proc : left_of(tmp)) {
      const std::string pid = proc.substr(0, proc.find(' '));
      if (proc.starts_with("file ") ? proc.find("plasma-pvm") != std::string::npos
                                    : pid != std::to_string(d.pid()) && !from_this_process(pid))
        left.push_back(proc);
    }
    return left;
  };
  const test_support::scratch_dir work("ownwork");
  struct row {
    const char *choice, *program, *vmid;
  };
  for (const row& r : {row{"auto", "rule_worker", "none"}, row{"private", worker.c_str(), "set"}}) {
    SCOPED_TRACE(r.choice);
    const auto out = test_support::run({probe, r.choice, r.program}, work.path(), 120, d.env());
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, std::string("vmid ") + r.vmid + "\n" + answers + "vmid after none\nalive\n")
        << out.err;
    EXPECT_TRUE(d.expect_no_tasks("after the farm was closed"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!not_its().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(not_its(), std::vector<std::string>{});
  }
}

// A child forked while the private daemon runs lets go of its copy and ends;
// the parent's daemon still answers, and goes when the parent lets go.
TEST(OwnPvm, AForkedChildNeverHaltsItsParentsDaemon) {
  const run_folders f;
  const auto out = test_support::run({probe, "fork", worker}, f.work.path(), 120, f.env());
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "answers\nreleased, vmid none\n") << out.err;
  expect_nothing_left(f.pvm_tmp(), "after the parent let go");
}

}  // namespace
