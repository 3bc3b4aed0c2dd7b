// The progress display in whole runs of timing_driver against a private
// daemon whose spawns start mortal_kelp (tests/workers/: plain PVM, the
// results of known_results_kelp, and slow or dying members when told). The
// status line is seen on a real terminal: a tmux server of the test's own,
// whose pane is read with capture-pane, as a user's screen would show it.
// The tables are those of whole_run/, so every run is compared with the
// expected files of the whole-run cases.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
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
// the file "status" of its folder; the pane then stays open for reading
// until the server is killed, which the destructor does.
class terminal {
 public:
  terminal(const fs::path& dir, int width, int height, const std::string& command)
      : dir_(dir), socket_(dir / "tmux.sock") {
    const std::string shell = "cd '" + dir.string() + "' || exit 1; " + command +
                              "; echo $? > status; exec sleep 600";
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

// The shell words that start a program with the daemon's environment and ours.
std::string command_line(const std::vector<std::string>& env, const std::string& program) {
  std::string s = "env";
  for (const std::string& e : env) s += " '" + e + "'";
  return s + " '" + program + "'";
}

const std::regex status_results(R"(^generation 1/1  results (\d+)/48(.*)$)");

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

// Standard output and standard error on one terminal, as a user runs the
// program: while the members take their time the status line shows counts
// that rise; afterwards the screen holds exactly what the program prints,
// and nothing of the status line.
TEST_F(Progress, StatusLineOnATerminalLeavesTheScreenAsWithoutIt) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  const terminal t(scratch.path(), 150, 60, command_line(env("slow=0.5"), TIMING_DRIVER));
  ASSERT_TRUE(t.started()) << t.error();
  const auto screens = watch(t, 120s);
  ASSERT_TRUE(t.ended()) << "timing_driver still runs after 120 s";
  EXPECT_EQ(t.status(), 0);

  std::vector<int> counts;
  for (const auto& s : screens) {
    std::smatch m;
    for (const std::string& l : s)
      if (std::regex_match(l, m, status_results)) {
        const int n = std::stoi(m[1]);
        if (counts.empty() || counts.back() != n) counts.push_back(n);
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
// the record layer has the line wiped first.
TEST_F(ProgressEndsEarly, ARecordDuringAGenerationWipesTheLineFirst) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  // Candidate 7's job has x(2) = 49 with these tables; the members it
  // reaches end after their time.
  const terminal t(scratch.path(), 150, 60, command_line(env("slow=0.3 poison=49"), TIMING_DRIVER));
  ASSERT_TRUE(t.started()) << t.error();
  const auto screens = watch(t, 120s);
  ASSERT_TRUE(t.ended());
  EXPECT_EQ(t.status(), 0);
  bool shown = false;
  for (const auto& s : screens)
    for (const std::string& l : s) shown = shown || l.starts_with("generation 1/1  results ");
  EXPECT_TRUE(shown) << "no status line seen";
  const std::vector<std::string> screen = trimmed(t.screen());
  ASSERT_FALSE(screen.empty());
  EXPECT_TRUE(std::regex_match(screen.back(),
                               std::regex(R"(^ ERROR x_cque_c: job +\d+  lost with +\d+ +\d+ +\d+$)")))
      << screen.back();
  for (const std::string& l : screen) EXPECT_EQ(l.find("generation"), std::string::npos) << l;
}

// A master ended by a signal mid-generation (a batch system's TERM) takes
// its line with it and still ends by that signal.
TEST_F(ProgressEndsEarly, AMasterEndedByASignalWipesItsLineFirst) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  const terminal t(scratch.path(), 150, 60,
                   command_line(env("slow=2"), TIMING_DRIVER) + " & echo $! > pid; wait $!");
  ASSERT_TRUE(t.started()) << t.error();
  bool shown = false;
  for (int i = 0; i < 300 && !shown && !t.ended(); ++i) {
    for (const std::string& l : t.screen()) shown = shown || l.starts_with("generation 1/1  ");
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(shown) << "no status line seen";
  ASSERT_EQ(::kill(std::stoi(read_file(scratch.path() / "pid")), SIGTERM), 0);
  watch(t, 60s);
  ASSERT_TRUE(t.ended());
  EXPECT_EQ(t.status(), 128 + SIGTERM);
  const std::vector<std::string> screen = trimmed(t.screen());
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen.back(), " ntemp=           1") << "the table echo ends the screen";
  for (const std::string& l : screen) EXPECT_EQ(l.find("generation"), std::string::npos) << l;
}

// Standard output to a file, standard error a terminal of 40 columns: the
// status line is cut to fit (a wrapped line would show as a longer joined
// line), standard output and the files are the expected ones, and nothing
// stays on the screen.
TEST_F(Progress, NarrowTerminalGetsAShorterLineNeverAWrappedOne) {
  const scratch_dir scratch("progress");
  copy_tables(scratch.path());
  const terminal t(scratch.path(), 40, 10,
                   command_line(env("slow=0.3"), TIMING_DRIVER) + " > stdout.txt");
  ASSERT_TRUE(t.started()) << t.error();
  const auto screens = watch(t, 120s);
  ASSERT_TRUE(t.ended());
  EXPECT_EQ(t.status(), 0);

  int status_lines = 0;
  for (const auto& s : screens)
    for (const std::string& l : s) {
      EXPECT_LE(l.size(), 39u) << l;
      if (l.starts_with("generation 1/1  results ")) ++status_lines;
    }
  EXPECT_GT(status_lines, 0);
  EXPECT_EQ(trimmed(t.screen()), std::vector<std::string>{});
  for (const char* file : {"stdout", "fort.10", "fort.1"}) {
    EXPECT_EQ(compare_lines(read_lines(scratch.path() / (file == std::string("stdout")
                                                             ? "stdout.txt"
                                                             : file)),
                            expected_lines("default_run", file)),
              "")
        << file;
  }
  expect_no_tasks_left();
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
      "~" + stamp + R"(generation 1 of 1 begun: 48 jobs, 48 of 48 members alive on 1 host)",
      "~" + stamp + R"(member 30 \(task t[0-9a-f]+\) lost, holding job 31; 47 of 48 members alive)",
      "~" + stamp + R"(job 31 sent again, to member \d+ \(task t[0-9a-f]+\))",
      "~" + stamp + R"(generation 1 of 1 ended: 48 results in 0:0\d, 1 sent again, 1 member lost)",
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

// Several generations: each is counted against the number the driver gave.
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
                      "generation 1 of 3 begun", "generation 1 of 3 ended",
                      "generation 2 of 3 begun", "generation 2 of 3 ended",
                      "generation 3 of 3 begun", "generation 3 of 3 ended"}));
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
