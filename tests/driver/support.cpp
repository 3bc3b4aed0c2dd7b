/*
 * Runs programs under test with a chosen environment and a time limit, compares their output with
 * expected lines, and starts and stops a private PVM daemon through the project's scripts. run
 * collects output in a temporary directory from fresh_dir and reads it back with read_file. The
 * PVM methods share state_, the daemon's directory: up sets it, env and wait_no_tasks build on it,
 * and down clears it, so those two belong between a successful up and down.
 */
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace driver_test {

namespace {

// An entry without '=' is returned whole, since find then gives npos and substr takes everything.
std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

// Output goes to files, not pipes, so a child that writes a lot can't block while the parent
// merely polls for its end. After a timeout or death by a signal, status keeps the default it has
// in outcome.
outcome run(const std::string& program, const std::vector<std::string>& args,
            const fs::path& cwd, const std::vector<std::string>& extra, int timeout_s) {
  outcome o;
  const fs::path out = fresh_dir("out");
  const std::string out_path = (out / "stdout").string();
  const std::string err_path = (out / "stderr").string();

  std::vector<std::string> env;
  std::vector<std::string> extra_all = {"LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS};
  extra_all.insert(extra_all.end(), extra.begin(), extra.end());
  // Inherited entries that are about to be set again are dropped; otherwise the name would occur
  // twice and getenv would normally find the inherited value first.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool overridden = false;
    for (const auto& x : extra_all) overridden = overridden || env_name(x) == env_name(entry);
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), extra_all.begin(), extra_all.end());
  // Both arrays hold pointers into env, prog and a, so these strings must not change or move
  // before execve. Everything is built ahead of the fork to leave the child little more than
  // system calls.
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = program;
  argv.push_back(prog.data());
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int fo = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers copied from the parent. Status 126 means the
    // set-up failed, 127 that execve did.
    if (in < 0 || fo < 0 || fe < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(fo, 1);
    dup2(fe, 2);
    execve(prog.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int wstatus = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL can't be caught, so the blocking waitpid that follows collects the child and
      // leaves no zombie.
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      o.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!o.timed_out && WIFEXITED(wstatus)) o.status = WEXITSTATUS(wstatus);
  o.out = read_file(out_path);
  o.err = read_file(err_path);
  fs::remove_all(out);
  return o;
}

// A file that can't be opened gives an empty string, just as an empty file does; wait_no_tasks
// relies on this for processes that vanish.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// "a\nb" gives "a" and "b<no line end>", so a missing final newline shows up in comparisons. "a\n"
// gives only "a", and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// mkdtemp replaces the X's in place and creates the directory. The result is an empty path on
// failure; removal is left to the caller.
fs::path fresh_dir(const std::string& tag) {
  std::string templ = (fs::temp_directory_path() / ("drv-" + tag + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

// Returns an empty string on a match, else a description of the first difference. An expected line
// starting with "~" is a regular expression for one whole line; "~~" covers all remaining lines
// and ends the comparison.
std::string compare_lines(const std::vector<std::string>& actual,
                          const std::vector<std::string>& expected) {
  const std::size_t n = std::max(actual.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Tested before the length of actual matters, so the pattern may also match no lines at all.
    // Each joined line ends in "\n", which "." doesn't match: "~~(.*\n)*" accepts any rest.
    if (i < expected.size() && expected[i].starts_with("~~")) {
      std::string rest;
      for (std::size_t k = i; k < actual.size(); ++k) rest += actual[k] + "\n";
      if (std::regex_match(rest, std::regex(expected[i].substr(2)))) return "";
      return fmt("lines %zu on:\n%s\n  do not match [%s]", i + 1, rest.c_str(),
                 expected[i].c_str() + 2);
    }
    const std::string a = i < actual.size() ? actual[i] : "<missing>";
    const std::string e = i < expected.size() ? expected[i] : "<none>";
    // The size checks make an absent line fail even if the other side holds the placeholder text
    // itself.
    const bool ok = i < actual.size() && i < expected.size() &&
                    (e.starts_with("~") ? std::regex_match(a, std::regex(e.substr(1))) : a == e);
    if (!ok) {
      return fmt("line %zu of %zu (expected %zu):\n  got      [%s]\n  expected [%s]", i + 1,
                 actual.size(), expected.size(), a.c_str(), e.c_str());
    }
  }
  return "";
}

// Text beyond 4095 characters is cut off, which can shorten the long listings of compare_lines.
std::string fmt(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

bool private_pvm::up(const fs::path& bindir) {
  state_ = fresh_dir("pvm");
  const std::string cmd = std::string(PROJECT_SOURCE_DIR "/scripts/pvm-up ") + state_.string() +
                          " " + bindir.string() + " " + (state_ / "wd").string();
  if (std::system(cmd.c_str()) != 0) {
    // Clearing state_ after a failed start turns a later down into a no-op.
    fs::remove_all(state_);
    state_.clear();
    return false;
  }
  return true;
}

void private_pvm::down() {
  if (state_.empty()) return;
  const std::string cmd = std::string(PROJECT_SOURCE_DIR "/scripts/pvm-down ") + state_.string();
  // The directory is kept if the stop script fails, but state_ is cleared either way, so a second
  // call does nothing.
  if (std::system(cmd.c_str()) == 0) fs::remove_all(state_);
  state_.clear();
}

std::vector<std::string> private_pvm::env() const {
  std::vector<std::string> e = {"PVM_ROOT=/usr/lib/pvm3", "PVM_TMP=" + (state_ / "tmp").string()};
  if (geteuid() == 0) e.push_back("PVM_ALLOW_ROOT=1");
  return e;
}

// Returns the tasks still running at the deadline, empty if all have ended. A missing process id
// gives one line of text, so it can't pass for success.
std::vector<std::string> private_pvm::wait_no_tasks(double timeout_s) const {
  // The daemon's tasks are its child processes.
  pid_t daemon = 0;
  std::ifstream(state_ / "pvmd.pid") >> daemon;
  if (daemon <= 0) return {"no daemon process id in " + state_.string()};
  const auto tasks = [daemon] {
    std::vector<std::string> t;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string pid = e.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_file(e.path() / "stat");
      // The process name stands in parentheses and may contain ")" itself, hence the last one:
      // "812 (a) b) S 700" gives name "a) b", state S, parent 700. Zombies are left out below,
      // having already ended.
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
  // The first scan comes before any waiting, so even a timeout of 0 reports the current tasks.
  std::vector<std::string> left = tasks();
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = tasks();
  }
  return left;
}

// Same settings as private_pvm::env, but with PVM_TMP in the caller's directory and no daemon
// started here.
std::vector<std::string> no_pvm_env(const fs::path& tmp) {
  std::vector<std::string> e = {"PVM_ROOT=/usr/lib/pvm3", "PVM_TMP=" + tmp.string()};
  if (geteuid() == 0) e.push_back("PVM_ALLOW_ROOT=1");
  return e;
}

}  // namespace driver_test
