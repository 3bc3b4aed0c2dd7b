// The evaluation journal in what our users run: timing_driver (48 candidates
// on 48 workers) killed with SIGKILL in the middle of its generation and run
// again, and a genetic search of several generations through subfort
// (search_driver) whose candidates repeat. The workers keep only the
// contract (journal_kelp, tests/workers/) and log every job they get, so the
// tests count the jobs actually sent.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

const std::regex elapsed(R"(^ elaps time=[ 0-9]{5}[0-9]\.[0-9]{3} secs$)");

struct whole_run {
  run_result o;
  std::vector<std::string> out, fort1;   // the elapsed-time line taken out
  std::string fort10;
  std::vector<std::string> sent;         // the jobs the workers got
};

std::vector<std::string> without_elapsed(const std::string& text) {
  std::vector<std::string> v;
  for (const std::string& l : lines_of(text))
    if (!std::regex_match(l, elapsed)) v.push_back(l);
  return v;
}

std::size_t distinct(const std::vector<std::string>& v) {
  return std::set<std::string>(v.begin(), v.end()).size();
}

constexpr char journal_kelp_dir[] = JOURNAL_KELP_DIR;
class JournalWholeRun : public shared_daemon<journal_kelp_dir> {
 protected:
  void TearDown() override { expect_no_tasks(); }

  static void expect_no_tasks() {
    const std::vector<std::string> left = daemon_->wait_no_tasks(10);
    std::string named;
    for (const std::string& t : left) named += "\n  " + t;
    EXPECT_TRUE(left.empty()) << left.size() << " workers still running:" << named;
  }

  // A fresh folder with the example tables.
  fs::path folder() {
    const fs::path dir = scratch_.path() / ("run" + std::to_string(++runs_));
    fs::create_directory(dir);
    fs::copy_file(fs::path(EXAMPLES_DIR) / "seq_t.in", dir / "seq_t.in");
    fs::copy_file(fs::path(EXAMPLES_DIR) / "seq_d.in", dir / "seq_d.in");
    return dir;
  }

  // The environment of a master: the daemon, the workers' settings and log,
  // and the journal unless it is "".
  std::vector<std::string> env(const fs::path& dir, const std::string& kelp,
                               const fs::path& journal) {
    std::vector<std::string> e = daemon_->env();
    e.push_back("PVM_EXPORT=JOURNAL_KELP");
    e.push_back("JOURNAL_KELP=" + kelp + " log=" + (dir / "sent").string());
    if (!journal.empty()) e.push_back("PLASMA_JOURNAL=" + journal.string());
    return e;
  }

  static whole_run outputs(const fs::path& dir, run_result o, bool wait = true) {
    // The log is whole once the workers have ended.
    if (wait) daemon_->wait_no_tasks(10);
    whole_run w;
    w.o = std::move(o);
    w.out = without_elapsed(w.o.out);
    w.fort1 = without_elapsed(read_file(dir / "fort.1"));
    w.fort10 = read_file(dir / "fort.10");
    w.sent = read_lines(dir / "sent");
    return w;
  }

  whole_run run_program(const std::vector<std::string>& argv, const fs::path& journal,
                        bool wait = true) {
    const fs::path dir = folder();
    return outputs(dir, run(argv, dir, 240, env(dir, "", journal)), wait);
  }

  static std::size_t journal_rows(const fs::path& journal) {
    const run_result l = run({PLASMA_JOURNAL_LISTER, journal.string()}, fs::current_path(), 30);
    const std::vector<std::string> lines = lines_of(l.out);
    return lines.empty() ? 0 : lines.size() - 1;
  }

  static void expect_same_report(const whole_run& w, const whole_run& ref) {
    EXPECT_EQ(compare_lines(w.out, ref.out), "") << "standard output";
    EXPECT_EQ(w.fort10, ref.fort10);
    EXPECT_EQ(compare_lines(w.fort1, ref.fort1), "") << "fort.1";
  }

  scratch_dir scratch_{"jwhole"};
  int runs_ = 0;
};

// The words of a tab-separated line, empty ones kept.
std::vector<std::string> columns(const std::string& line) {
  std::vector<std::string> c(1);
  for (const char ch : line) {
    if (ch == '\t')
      c.emplace_back();
    else
      c.back() += ch;
  }
  return c;
}

// plasma_journal --tables names, for each result of the search, the rows of
// the candidate that the report (fort.10) gives for its generation and job;
// with tables that give none of the vectors the two columns are empty; bad
// tables are refused.
void expect_rows_named(const fs::path& journal, const std::string& fort10) {
  std::map<std::pair<int, int>, std::pair<std::string, std::string>> candidates;
  int gen = -1;
  for (const std::string& line : lines_of(fort10)) {
    std::istringstream in(line);
    std::string first, t, d;
    in >> first;
    if (first == "gen=") {
      in >> gen;
    } else if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0])) && in >> t >> d) {
      candidates[{gen, std::stoi(first)}] = {t, d};
    }
  }
  ASSERT_EQ(candidates.size(), 6u * 48u);

  const fs::path examples(EXAMPLES_DIR);
  const run_result l = run({PLASMA_JOURNAL_LISTER, "--tables", (examples / "seq_d.in").string(),
                            (examples / "seq_t.in").string(), journal.string()},
                           fs::current_path(), 30);
  ASSERT_EQ(l.status, 0) << l.err;
  std::vector<std::string> lines = lines_of(l.out);
  ASSERT_GT(lines.size(), 1u);
  const std::vector<std::string> head = columns(lines[0]);
  ASSERT_EQ(head.size(), 29u);
  EXPECT_EQ(head[7], "temperature_row");
  EXPECT_EQ(head[8], "density_row");
  EXPECT_EQ(head[9], "x1");
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> c = columns(lines[k]);
    ASSERT_EQ(c.size(), 29u) << lines[k];
    const auto it = candidates.find({std::stoi(c[3]), std::stoi(c[4])});
    ASSERT_NE(it, candidates.end()) << lines[k];
    EXPECT_EQ(std::make_pair(c[7], c[8]), it->second) << lines[k];
  }

  const fs::path other = fs::path(TEST_SOURCE_DIR) / "whole_run" / "tables";
  const run_result none = run({PLASMA_JOURNAL_LISTER, "--tables", (other / "seq_d.in").string(),
                               (other / "seq_t.in").string(), journal.string()},
                              fs::current_path(), 30);
  ASSERT_EQ(none.status, 0) << none.err;
  lines = lines_of(none.out);
  ASSERT_GT(lines.size(), 1u);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> c = columns(lines[k]);
    ASSERT_EQ(c.size(), 29u) << lines[k];
    EXPECT_EQ(c[7] + c[8], "") << lines[k];
  }

  const run_result bad = run({PLASMA_JOURNAL_LISTER, "--tables", "no_such_table",
                              (examples / "seq_t.in").string(), journal.string()},
                             fs::current_path(), 30);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "plasma_journal: density table no_such_table: cannot open: No such file or directory\n");
}

// Workers take 0.1 s plus 0.06 s per member index, so results come in one
// by one. A second master on the same journal meanwhile is refused; the
// first is killed once 12 results are in its journal; the next run sends only the
// jobs whose results were not in, and reports as an undisturbed run.
TEST_F(JournalWholeRun, AMasterKilledAfterKResultsLosesNoneOfThem) {
  const whole_run ref = run_program({TIMING_DRIVER}, "");
  ASSERT_EQ(ref.o.status, 0) << ref.o.err;
  ASSERT_EQ(ref.sent.size(), 48u);
  const std::size_t vectors = distinct(ref.sent);

  const fs::path journal = scratch_.path() / "journal";
  const fs::path first_dir = folder();
  std::size_t k = 0;
  {
    process first({TIMING_DRIVER}, first_dir, env(first_dir, "delay=100 step=60", journal));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto rows_reach = [&](std::size_t n) {
      while ((k = journal_rows(journal)) < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return k >= n;
    };
    ASSERT_TRUE(rows_reach(1)) << "no result came in";

    const whole_run second = run_program({TIMING_DRIVER}, journal, false);
    EXPECT_EQ(second.o.status, 1);
    const std::vector<std::string> err = lines_of(second.o.err);
    ASSERT_EQ(err.size(), 1u) << second.o.err;
    EXPECT_NE(err[0].find("locked"), std::string::npos) << err[0];
    EXPECT_TRUE(second.fort1.empty()) << "the second master spawned";
    EXPECT_TRUE(second.sent.empty());

    ASSERT_TRUE(rows_reach(12)) << "the results did not come in";
    ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
    const run_result o = first.finish(std::chrono::seconds(10));
    EXPECT_EQ(o.signal, SIGKILL);
  }
  k = journal_rows(journal);
  ASSERT_LT(k, vectors) << "every result was in before the kill";
  // Its workers end when they learn that their master has gone.
  expect_no_tasks();

  const whole_run again = run_program({TIMING_DRIVER}, journal);
  EXPECT_EQ(again.o.status, 0);
  EXPECT_EQ(again.o.err, "");
  EXPECT_EQ(again.sent.size(), vectors - k);
  EXPECT_EQ(distinct(again.sent), again.sent.size());
  EXPECT_EQ(journal_rows(journal), vectors);
  expect_same_report(again, ref);
}

// Six generations of a converging search over the example tables (8 x 50
// candidates): without a journal many vectors are sent again; with one each
// is sent once, and a second run of the search sends nothing. All three
// write the same report.
TEST_F(JournalWholeRun, ASearchSendsNoVectorTwiceAndReportsAsWithout) {
  const std::vector<std::string> search = {SEARCH_DRIVER, "6", "8", "50"};
  const whole_run ref = run_program(search, "");
  ASSERT_EQ(ref.o.status, 0) << ref.o.err;
  ASSERT_EQ(ref.sent.size(), 6u * 48u);
  const std::size_t vectors = distinct(ref.sent);
  ASSERT_LT(vectors, ref.sent.size() * 2 / 3) << "the search hardly repeats itself";

  const fs::path journal = scratch_.path() / "journal";
  const whole_run first = run_program(search, journal);
  EXPECT_EQ(first.o.status, 0);
  EXPECT_EQ(first.o.err, "");
  EXPECT_EQ(first.sent.size(), vectors);
  EXPECT_EQ(distinct(first.sent), first.sent.size()) << "a vector sent twice";
  expect_same_report(first, ref);

  const whole_run again = run_program(search, journal);
  EXPECT_EQ(again.o.status, 0);
  EXPECT_EQ(again.o.err, "");
  EXPECT_TRUE(again.sent.empty()) << again.sent.size() << " jobs sent";
  expect_same_report(again, ref);
  EXPECT_EQ(journal_rows(journal), vectors);
  expect_rows_named(journal, first.fort10);
}

}  // namespace
