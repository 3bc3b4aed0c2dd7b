// The progress display in whole runs of timing_driver against a private
// daemon whose spawns start mortal_kelp (tests/workers/: plain PVM, the
// results of known_results_kelp, and slow or dying members when told): only
// what takes the running program to show. What the lines say and how they
// fit a width is progress_view_test's, without a daemon. One case sees the
// status line as a user's screen shows it: a tmux server of the test's own,
// whose pane is read with capture-pane. The wipes before a record and at a
// signal are seen as bytes on a pseudo-terminal. The tables are those of
// whole_run/, so every run is compared with the expected files of the
// whole-run cases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

const fs::path cases_dir = fs::path(TEST_SOURCE_DIR) / "whole_run";

// The expected lines of one file of a whole-run case, with the host put in.
std::vector<std::string> expected_lines(const std::string& name, const char* file) {
  return read_expected_lines(cases_dir / name / file);
}

// As a terminal shows lines: trailing blanks off each line (a screen does
// not tell them from empty cells), and trailing empty lines off.
std::vector<std::string> trimmed(std::vector<std::string> lines) {
  for (std::string& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
    lines.pop_back();
  return lines;
}

void copy_tables(const fs::path& dir) {
  fs::copy_file(cases_dir / "tables" / "seq_d.in", dir / "seq_d.in");
  fs::copy_file(cases_dir / "tables" / "seq_t.in", dir / "seq_t.in");
}

// A tmux server of its own (its socket in a scratch folder) running one
// command in a pane of the given size. The command's exit status lands in
// the file "status" of its folder, whole (written aside, then renamed: the
// test may look the moment the file appears); the pane then stays open for
// reading until the server is killed, which the destructor does.
class terminal {
 public:
  terminal(const fs::path& dir, int width, int height, const std::string& command)
      : dir_(dir), socket_(dir / "tmux.sock") {
    const std::string shell = "cd '" + dir.string() + "' || exit 1; " + command +
                              "; echo $? > status.part; mv status.part status; exec sleep 600";
    const run_result r = tmux({"new-session", "-d", "-x", std::to_string(width), "-y",
                               std::to_string(height), shell});
    started_ = r.status == 0;
    error_ = r.err;
  }
  ~terminal() { tmux({"kill-server"}); }

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  bool ended() const { return fs::exists(dir_ / "status"); }
  int status() const { return std::stoi(read_file(dir_ / "status")); }

  // The pane's rows as they show now, history included; wrapped rows joined
  // into the line they came from (-J keeps trailing blanks: they go).
  std::vector<std::string> screen() const {
    std::vector<std::string> rows =
        lines_of(tmux({"capture-pane", "-p", "-J", "-S", "-", "-E", "-"}).out);
    for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    return rows;
  }

 private:
  run_result tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/tmux", "-S", socket_.string(), "-f", "/dev/null"});
    return run(args, dir_, 20);
  }

  fs::path dir_, socket_;
  bool started_ = false;
  std::string error_;
};

// A program with standard output and error on a pseudo-terminal of the
// test's own, 150 columns wide, read as raw bytes in the order written:
// what a terminal gets, carriage returns and erases included.
class on_pty {
 public:
  on_pty(const std::vector<std::string>& argv, const fs::path& cwd,
         const std::vector<std::string>& env) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave = ::ptsname(master_);
    winsize ws{};
    ws.ws_col = 150;
    ws.ws_row = 60;
    ::ioctl(master_, TIOCSWINSZ, &ws);
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    const int null = ::open("/dev/null", O_RDONLY);
    if (tty < 0 || null < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    ::close(master_);
    for (const std::string& e : env) {
      const auto eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  on_pty(const on_pty&) = delete;
  on_pty& operator=(const on_pty&) = delete;
  ~on_pty() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  pid_t pid() const { return pid_; }
  const std::string& bytes() const { return bytes_; }

  // Reads until text has come (true), the terminal's last writer has gone,
  // or timeout has passed.
  bool read_until(std::string_view text, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (bytes_.find(text) == std::string::npos) {
      if (closed_ || std::chrono::steady_clock::now() >= end) return false;
      read_some();
    }
    return true;
  }

  // Reads to the end of what is written, then the wait status (-1 when the
  // program has not ended within timeout; it is then killed).
  int finish(std::chrono::seconds timeout) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < end) read_some();
    int status = -1;
    if (!closed_) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return closed_ ? status : -1;
  }

 private:
  void read_some() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return;
    char buf[4096];
    const ssize_t k = ::read(master_, buf, sizeof buf);
    // Linux: EIO once no process holds the terminal any more.
    if (k <= 0)
      closed_ = true;
    else
      bytes_.append(buf, static_cast<std::size_t>(k));
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool closed_ = false;
  bool reaped_ = false;
  std::string bytes_;
};

// The status line being drawn, and wiped, as bytes on a terminal.
constexpr std::string_view status_drawn = "\rgeneration 0/1  ";
constexpr std::string_view wipe = "\r\033[K";

// The shell words that start a program with the daemon's environment and ours.
std::string command_line(const std::vector<std::string>& env, const std::string& program) {
  std::string s = "env";
  for (const std::string& e : env) s += " '" + e + "'";
  return s + " '" + program + "'";
}

const std::regex status_results(R"(^generation 0/1  results (\d+)/48(.*)$)");

constexpr char mortal_kelp_dir[] = MORTAL_KELP_DIR;
class Progress : public shared_daemon<mortal_kelp_dir> {
 protected:

  // The daemon's environment, the members told what DEATHS_KELP says.
  static std::vector<std::string> env(const std::string& deaths) {
    std::vector<std::string> e = daemon_->env();
    e.push_back("PVM_EXPORT=DEATHS_KELP");
    e.push_back("DEATHS_KELP=" + deaths);
    return e;
  }

  // Reads the pane every 100 ms until the command has ended (at most
  // timeout); returns every distinct screen seen.
  static std::vector<std::vector<std::string>> watch(const terminal& t, std::chrono::seconds timeout) {
    std::vector<std::vector<std::string>> seen;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!t.ended() && std::chrono::steady_clock::now() < end) {
      std::vector<std::string> s = t.screen();
      if (seen.empty() || s != seen.back()) seen.push_back(std::move(s));
      std::this_thread::sleep_for(100ms);
    }
    return seen;
  }

  // No worker is left waiting after a run.
  static void expect_no_tasks_left() {
    const std::vector<std::string> left = daemon_->wait_no_tasks(10);
    std::string named;
    for (const std::string& t : left) named += "\n  " + t;
    EXPECT_TRUE(left.empty()) << left.size() << " tasks left after the run:" << named;
  }
};

// Runs that end before the stop notices leave their workers waiting for
// jobs: a suite of their own, with a daemon of its own that ends them when
// it stops, so that the other cases still see every worker end.
class ProgressEndsEarly : public Progress {};

// Standard output and standard error on one terminal of 60 columns, as a
// user runs the program: while the members take their time the status line
// shows counts that rise, never wider than the terminal (read from the
// terminal itself; a wrapped line would show as a longer joined line);
// afterwards the screen holds exactly what the program prints, and nothing
// of the status line. The layouts themselves are progress_view_test's.
TEST_F(Progress, StatusLineOnATerminalLeavesTheScreenAsWithoutIt) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  const terminal t(scratch.path(), 60, 60, command_line(env("slow=0.5"), TIMING_DRIVER));
  ASSERT_TRUE(t.started()) << t.error();
  const auto screens = watch(t, 120s);
  ASSERT_TRUE(t.ended()) << "timing_driver still runs after 120 s";
  EXPECT_EQ(t.status(), 0);

  std::vector<int> counts;
  for (const auto& s : screens) {
    std::smatch m;
    for (const std::string& l : s) {
      if (l.starts_with("generation")) {
        EXPECT_LE(l.size(), 59u) << l;
      }
      if (std::regex_match(l, m, status_results)) {
        const int n = std::stoi(m[1]);
        if (counts.empty() || counts.back() != n) counts.push_back(n);
      }
    }
  }
  ASSERT_GE(counts.size(), 2u) << "status lines seen: " << counts.size();
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_GT(counts.back(), counts.front());

  EXPECT_EQ(compare_lines(trimmed(t.screen()), trimmed(expected_lines("default_run", "stdout"))),
            "")
      << "the screen after the run";
  EXPECT_EQ(compare_lines(read_lines(scratch.path() / "fort.10"),
                          expected_lines("default_run", "fort.10")),
            "");
  EXPECT_EQ(compare_lines(read_lines(scratch.path() / "fort.1"),
                          expected_lines("default_run", "fort.1")),
            "");
  expect_no_tasks_left();
}

// A record written while the line is shown (here the error that ends the
// run when one job has taken three members with it) lands on a clean line:
// the record layer has the line wiped first. Seen in the bytes on the
// terminal: after the last line drawn, a wipe before the record.
TEST_F(ProgressEndsEarly, ARecordDuringAGenerationWipesTheLineFirst) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  // Candidate 7's job has x(2) = 49 with these tables; the members it
  // reaches end after their time.
  on_pty t({TIMING_DRIVER}, scratch.path(), env("slow=0.3 poison=49"));
  const int status = t.finish(120s);
  ASSERT_TRUE(WIFEXITED(status)) << "timing_driver did not end by itself: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string& b = t.bytes();
  const auto record = b.find(" ERROR x_cque_c: job");
  ASSERT_NE(record, std::string::npos) << b;
  const auto drawn = b.rfind(status_drawn, record);
  ASSERT_NE(drawn, std::string::npos) << "no status line drawn before the record";
  const auto wiped = b.find(wipe, drawn);
  EXPECT_LT(wiped, record) << "the record follows the line it should have wiped";
  EXPECT_EQ(b.find(status_drawn, record), std::string::npos) << "a line drawn after the end";
}

// A master ended by a signal mid-generation (a batch system's TERM) takes
// its line with it and still ends by that signal: the handler's wipe is the
// last thing on the terminal.
TEST_F(ProgressEndsEarly, AMasterEndedByASignalWipesItsLineFirst) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  on_pty t({TIMING_DRIVER}, scratch.path(), env("slow=2"));
  ASSERT_TRUE(t.read_until(status_drawn, 60s)) << "no status line drawn: " << t.bytes();
  ASSERT_EQ(::kill(t.pid(), SIGTERM), 0);
  const int status = t.finish(60s);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(t.bytes().ends_with(wipe)) << t.bytes().substr(t.bytes().rfind('\r'));
}

// For a log: with standard error a file, a line when the generation begins
// and ends, one for the member killed and one for its job sent again; the
// outputs are those of the run without deaths (fort.1 gets its death line).
TEST_F(Progress, LinesForALogTellOfAMemberLostAndItsJobSentAgain) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  std::vector<std::string> e = env("slow=0.2 kill=30");
  e.push_back("PLASMA_PROGRESS=lines");
  const run_result r = run({TIMING_DRIVER}, scratch.path(), 120, e);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);

  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d progress: )";
  const std::vector<std::string> expected = {
      "~" + stamp + R"(generation 0 of 1 begun: 48 jobs, 48 of 48 members alive on 1 host)",
      "~" + stamp + R"(member 30 \(task t[0-9a-f]+\) lost, holding job 31; 47 of 48 members alive)",
      "~" + stamp + R"(job 31 sent again, to member \d+ \(task t[0-9a-f]+\))",
      "~" + stamp + R"(generation 0 of 1 ended: 48 results in 0:0\d, 1 sent again, 1 member lost)",
  };
  EXPECT_EQ(compare_lines(lines_of(r.err), expected), "") << r.err;

  EXPECT_EQ(compare_lines(lines_of(r.out), expected_lines("default_run", "stdout")), "");
  EXPECT_EQ(compare_lines(read_lines(scratch.path() / "fort.10"),
                          expected_lines("default_run", "fort.10")),
            "");
  std::vector<std::string> fort1 = read_lines(scratch.path() / "fort.1");
  const std::regex death(R"(^ x_cque_c: proc = +30  tid= +\d+  died holding job +31$)");
  const auto at = std::find_if(fort1.begin(), fort1.end(),
                               [&](const std::string& l) { return std::regex_match(l, death); });
  ASSERT_NE(at, fort1.end()) << "the death line in fort.1";
  fort1.erase(at);
  EXPECT_EQ(compare_lines(fort1, expected_lines("default_run", "fort.1")), "");
  expect_no_tasks_left();
}

// With the journal on, a generation whose jobs repeat one another sends
// fewer jobs than members are alive, and the line that it has begun still
// comes with the first hand-out, not with the first result: here every
// candidate is the same, the one job sent is held by its member for ever
// (stall=49, candidate 7's x(2)), so no result ever comes, and the line must
// be there. The master is then ended by the test.
TEST_F(ProgressEndsEarly, LinesTellAGenerationBegunBeforeAnyResult) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  std::vector<std::string> e = env("stall=49");
  e.push_back("PLASMA_PROGRESS=lines");
  e.push_back("PLASMA_JOURNAL=" + (scratch.path() / "journal").string());
  const fs::path err = scratch.path() / "err.txt";
  process master({"/bin/sh", "-c", "exec \"$0\" 1 48 1 '1:*=1,7' 2> err.txt", SUBFORT_PROBE},
                 scratch.path(), e);
  std::string said;
  for (int i = 0; i < 600 && said.find('\n') == std::string::npos; ++i) {
    said = fs::exists(err) ? read_file(err) : "";
    if (said.find('\n') == std::string::npos) std::this_thread::sleep_for(100ms);
  }
  ::kill(master.pid(), SIGTERM);
  const run_result r = master.finish(60s);
  EXPECT_EQ(r.signal, SIGTERM) << "the master ended before the test ended it";
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d progress: )";
  EXPECT_EQ(compare_lines(lines_of(read_file(err)),
                          {"~" + stamp +
                           R"(generation 0 of 1 begun: 48 jobs, 48 of 48 members alive on 1 host)"}),
            "")
      << "no line within 60 s while the one job sent is held";
}

// Several generations: each is counted against the number the driver gave,
// numbered as the report numbers them (gen= 0 for the first).
TEST_F(Progress, LinesNameEachGenerationOfMany) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  std::vector<std::string> e = env("");
  e.push_back("PLASMA_PROGRESS=lines");
  const run_result r = run({SUBFORT_PROBE, "3", "48", "3"}, scratch.path(), 120, e);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> said;
  const std::regex line(R"(^\S+ \S+ progress: (generation \d of \d \w+): .*$)");
  for (const std::string& l : lines_of(r.err)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << l;
    said.push_back(m[1]);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "generation 0 of 3 begun", "generation 0 of 3 ended",
                      "generation 1 of 3 begun", "generation 1 of 3 ended",
                      "generation 2 of 3 begun", "generation 2 of 3 ended"}));
  expect_no_tasks_left();
}

// A value the display does not know ends the program before the tables are
// read and anything is spawned: exit status 1 and the variable and value
// named on standard error.
TEST_F(Progress, ABadValueIsRefusedBeforeAnythingIsSpawned) {
  for (const char* value : {"bogus", "LINES", "on", "0", "lines "}) {
    SCOPED_TRACE(value);
    const scratch_dir scratch("progress");
    copy_tables(scratch.path());
    std::vector<std::string> e = env("");
    e.push_back(std::string("PLASMA_PROGRESS=") + value);
    const run_result r = run({TIMING_DRIVER}, scratch.path(), 60, e);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("PLASMA_PROGRESS=") + value + ": not one of auto, lines, off\n");
    EXPECT_EQ(r.out, " plsmzns=          10\n");
    EXPECT_FALSE(fs::exists(scratch.path() / "fort.1"));
    EXPECT_EQ(pvm_daemon::other_tasks(), 0);
  }
}

}  // namespace
