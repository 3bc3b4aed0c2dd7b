/*
 * Starts a program with fork and execve, its output going to two files in a temporary folder, and
 * collects the result after a bounded wait. The constructor prepares the folder and all strings,
 * the child wires up its descriptors, and finish reaps the child and reads the files back. A
 * positive pid_ means a child is still to be reaped, which the destructor does before it deletes
 * the folder.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/scratch.h"

extern char** environ;

namespace test_support {

namespace {

std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> all = {"LSAN_OPTIONS=suppressions=" TEST_SUPPORT_LSAN_SUPPRESSIONS};
  all.insert(all.end(), extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // Names are compared up to '=', so PATH=/a replaces PATH=/b but leaves PATHS=/b alone.
    for (const auto& x : all) replaced = replaced || env_name(x) == env_name(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), all.begin(), all.end());
  return env;
}

}  // namespace

process::process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                 const std::vector<std::string>& env)
    : streams_(make_temp_dir("run")) {
  const std::string out = (streams_ / "stdout").string(), err = (streams_ / "stderr").string();
  // Copies made before the fork: the pointer arrays point into them, and the child need not
  // allocate memory.
  std::vector<std::string> envs = environment(env), args = argv;
  std::vector<char*> envp, argp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 tells a failed setup from the 127 of a failed execve.
    if (in < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
}

process::~process() {
  // A zero timeout reaps a child that has ended and kills one still running.
  if (pid_ > 0) finish(std::chrono::milliseconds(0));
  if (!streams_.empty()) std::filesystem::remove_all(streams_);
}

run_result process::finish(std::chrono::milliseconds timeout) {
  run_result r;
  if (pid_ <= 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  while (waitpid(pid_, &st, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() >= deadline) {
      r.timed_out = true;
      kill(pid_, SIGKILL);
      // Waits for the killed child so that it does not stay a zombie and st tells how it ended.
      waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A second finish now returns a default result, and the destructor cannot signal a reused
  // process id.
  pid_ = -1;
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  r.out = read_file(streams_ / "stdout");
  r.err = read_file(streams_ / "stderr");
  return r;
}

run_result run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               int timeout_s, const std::vector<std::string>& env) {
  return process(argv, cwd, env).finish(std::chrono::seconds(timeout_s));
}

long soft_open_files(int pid) {
  std::istringstream limits(read_file("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    // sizeof counts the ending zero, hence the -1; the first word after the label is the soft
    // limit.
    std::istringstream values(line.substr(sizeof "Max open files" - 1));
    std::string soft;
    values >> soft;
    if (soft == "unlimited") return -1;
    try {
      return std::stol(soft);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

}  // namespace test_support
