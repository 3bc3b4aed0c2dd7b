/*
 * Runs programs as timed child processes and gathers what they print and cost. spawn_actions sets
 * the child's folder and output file, run_timed starts the child and polls it until it ends or the
 * limit passes, and run_in joins the two and reads the output back. The figures mean something
 * only when ended is true, and ok further requires exit status 0, so death by a signal leaves it
 * false.
 */
#include "support/bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

spawn_actions::spawn_actions(const fs::path& cwd) {
  posix_spawn_file_actions_init(&fa_);
  // File actions are carried out in the order added, so the open below happens after the change of
  // folder; cwd must be absolute, or its path would be looked up again from inside itself.
  posix_spawn_file_actions_addchdir_np(&fa_, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa_, 1, (cwd / "bench.stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

spawn_actions::~spawn_actions() { posix_spawn_file_actions_destroy(&fa_); }

run_times run_timed(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    spawn_actions& actions, std::chrono::seconds limit) {
  run_times t;
  // posix_spawn takes pointers to writable text, hence the copies; the pointers are collected once
  // these vectors are full, because growth could move the strings.
  std::vector<std::string> arg_text = argv, env_text = env;
  std::vector<char*> args, envp;
  for (std::string& a : arg_text) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), envp.data()) != 0) return t;
  int status = 0;
  rusage ru{};
  // Bounded: a run that hangs is killed.
  for (;;) {
    // wait4 reports the usage of this one child, while getrusage for children would add up all the
    // runs waited for so far.
    if (wait4(pid, &status, WNOHANG, &ru) == pid) break;
    if (std::chrono::steady_clock::now() - start > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return t;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  t.ended = true;
  t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return t;
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

run_output run_in(const std::vector<std::string>& argv, const fs::path& cwd,
                  const std::vector<std::string>& vars, std::chrono::seconds limit) {
  // vars go in front because glibc's getenv returns the first match, so they win over inherited
  // values of the same name.
  std::vector<std::string> env = vars;
  for (const std::string& e : environment()) env.push_back(e);
  spawn_actions actions(cwd);
  run_output r;
  static_cast<run_times&>(r) = run_timed(argv, env, actions, limit);
  r.out = text_of(cwd / "bench.stdout");
  return r;
}

bool start_daemon(test_support::private_pvm& pvm, const char* program_dir, const char* bench) {
  if (pvm.start(program_dir, bench)) return true;
  std::fprintf(stderr, "%s: %s\n", bench, pvm.error().c_str());
  return false;
}

bool wait_idle(const test_support::private_pvm& pvm, const char* bench, const char* after) {
  const std::vector<std::string> left = pvm.wait_no_tasks(10);
  if (left.empty()) return true;
  std::fprintf(stderr, "%s: %zu tasks still running 10 s after a %s%srun:\n", bench, left.size(),
               after ? after : "", after ? " " : "");
  for (const std::string& t : left) std::fprintf(stderr, "  %s\n", t.c_str());
  return false;
}

double median(std::vector<double> v) {
  // Sorts its own copy, leaving the caller's order alone: 4, 1, 3, 2 becomes 1, 2, 3, 4 and index
  // 4 / 2 = 2 gives 3.
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string text_of(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> v;
  std::ifstream f(p);
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

}  // namespace bench
