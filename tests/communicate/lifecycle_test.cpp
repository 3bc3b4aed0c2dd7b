// PLASMA_END_WITH_MASTER and PLASMA_REPLACE_LOST against a real daemon, with
// lifecycle_master and workers that keep only the contract and never watch
// their parent (tests/workers/lifecycle_kelp.c, built as "kelp"). Each case
// has a daemon of its own, whose ep= folder holds that worker, so a case
// that leaves workers behind (as the system does without the settings) is
// cleaned up by halting it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using test_support::pvm_daemon;
using test_support::read_file;
using test_support::read_lines;

constexpr char master[] = LIFECYCLE_MASTER;
constexpr char kelp_dir[] = LIFECYCLE_KELP_DIR;

// Waits for pred, polling, at most `bound`; false when it never held.
bool wait_for(const std::function<bool()>& pred, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> lines_starting(const fs::path& file, const std::string& word) {
  std::vector<std::string> out;
  for (auto& l : read_lines(file))
    if (l.rfind(word, 0) == 0) out.push_back(l);
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += x + "\n";
  return s;
}

// One case's daemon and folder: the worker's own program folder as ep=.
struct bed {
  pvm_daemon d;
  fs::path work;
  fs::path log() const { return work / "jobs.log"; }
  bool up(const std::string& name, const std::string& ep = kelp_dir) {
    if (!d.start(ep)) return false;
    work = fs::path(d.work_dir()) / name;
    fs::create_directories(work);
    return true;
  }
  std::vector<std::string> env(const std::string& settings, const std::string& kelp_words) const {
    std::vector<std::string> e = d.env();
    e.push_back("PVM_EXPORT=LIFECYCLE_KELP");
    e.push_back("LIFECYCLE_KELP=" + kelp_words + " log=" + log().string());
    std::istringstream in(settings);
    for (std::string s; in >> s;) e.push_back(s);
    return e;
  }
};

// ---- No worker outlives its master ---------------------------------------------

enum class moment { spawning, mid_generation, between_generations, error_record };

struct end_case {
  std::string name;
  moment when;
  int signal;     // sent to the master at that moment (0: it ends by itself)
  bool setting;   // PLASMA_END_WITH_MASTER=1
};

std::string describe(const end_case& c) {
  return c.name + (c.setting ? " with" : " without") + " PLASMA_END_WITH_MASTER";
}

TEST(EndWithMaster, NoWorkerOutlivesAMasterThatEndsWithoutStoppingThem) {
  constexpr int n = 24;
  const std::vector<end_case> cases{
      {"SIGKILL while spawning", moment::spawning, SIGKILL, true},
      {"SIGKILL mid-generation", moment::mid_generation, SIGKILL, true},
      {"SIGKILL between generations", moment::between_generations, SIGKILL, true},
      {"SIGINT mid-generation", moment::mid_generation, SIGINT, true},
      {"error record", moment::error_record, 0, true},
      {"SIGKILL mid-generation", moment::mid_generation, SIGKILL, false},
      {"SIGINT mid-generation", moment::mid_generation, SIGINT, false},
      {"error record", moment::error_record, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c));
    bed b;
    ASSERT_TRUE(b.up("end")) << b.d.error();
    // Workers that hold every job for ten minutes: only a kill ends them.
    const bool slow = c.when == moment::mid_generation || c.when == moment::spawning;
    std::vector<std::string> args{master, std::to_string(n), "2"};
    if (c.when == moment::between_generations) args.push_back("pause=1");
    if (c.when == moment::error_record) args.push_back("error=1");
    test_support::process m(args, b.work,
                            b.env(c.setting ? "PLASMA_END_WITH_MASTER=1" : "",
                                  slow ? "delay=600000" : "delay=0"));
    bool reached = true;
    switch (c.when) {
      case moment::spawning:
        reached = wait_for([&] {
          return lines_starting(b.work / "fort.1", " prmhost(1)=").size() >= 2;
        });
        break;
      case moment::mid_generation:
        reached = wait_for([&] { return lines_starting(b.log(), "job ").size() >= n; });
        break;
      case moment::between_generations:
        reached = wait_for([&] { return fs::exists(b.work / "paused1"); });
        break;
      case moment::error_record:
        break;
    }
    ASSERT_TRUE(reached) << "the master never got there; fort.1:\n" << read_file(b.work / "fort.1");
    if (c.signal != 0) kill(m.pid(), c.signal);
    const auto r = m.finish(std::chrono::seconds(120));
    ASSERT_FALSE(r.timed_out);
    if (c.signal != 0) {
      EXPECT_EQ(r.signal, c.signal) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(" ERROR lifecycle_master: stopped after gen"), std::string::npos) << r.out;
    }

    const int started = static_cast<int>(lines_starting(b.log(), "start ").size());
    if (c.setting) {
      // The watcher and every worker end: bounded generously, never a sleep.
      const auto left = b.d.wait_no_tasks(60);
      EXPECT_TRUE(left.empty()) << "still running:\n" << joined(left);
    } else {
      // As the system is: every worker that had started is still waiting or
      // computing, and nothing of ours was started beside them.
      ASSERT_TRUE(wait_for([&] { return b.d.wait_no_tasks(0).size() >= static_cast<size_t>(n); }));
      const auto left = b.d.wait_no_tasks(0);
      EXPECT_EQ(left.size(), static_cast<size_t>(n)) << joined(left);
      for (auto& t : left) EXPECT_EQ(fields(t).at(1), "kelp") << t;
      EXPECT_EQ(started, n);
    }
    b.d.stop();
  }
}

// The normal end is the system's own: the same standard output and fort.1
// with the setting as without, the watcher gone with the workers.
TEST(EndWithMaster, ANormalEndIsAsWithoutTheSetting) {
  std::string out[2], fort1[2];
  for (int on = 0; on < 2; ++on) {
    bed b;
    ASSERT_TRUE(b.up("normal")) << b.d.error();
    const auto r = test_support::run({master, "12", "3"}, b.work, 120,
                                     b.env(on ? "PLASMA_END_WITH_MASTER=1" : "", "delay=0"));
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    out[on] = r.out;
    fort1[on] = read_file(b.work / "fort.1");
    const auto left = b.d.wait_no_tasks(60);
    EXPECT_TRUE(left.empty()) << "still running:\n" << joined(left);
  }
  EXPECT_EQ(out[1], out[0]);
  // fort.1 holds task ids, which differ from run to run: compare without them.
  const std::regex tid(R"(\d{6,})");
  EXPECT_EQ(std::regex_replace(fort1[1], tid, "T"), std::regex_replace(fort1[0], tid, "T"));
  EXPECT_EQ(std::count(out[0].begin(), out[0].end(), '\n'), 36 + 12);
}

TEST(EndWithMaster, AValueOtherThanZeroOrOneIsRefusedBeforeAnySpawn) {
  for (const std::string name : {"PLASMA_END_WITH_MASTER", "PLASMA_REPLACE_LOST"}) {
    bed b;
    ASSERT_TRUE(b.up("refused")) << b.d.error();
    const auto r = test_support::run({master, "4", "1"}, b.work, 60, b.env(name + "=yes", ""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, name + "=yes: not one of 0, 1\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(b.log()));
    EXPECT_TRUE(b.d.wait_no_tasks(0).empty());
  }
}

// ---- Lost members are replaced -------------------------------------------------

// Member 2 is killed holding its first job (job 3); before generation 2 the worker
// program is missing from ep=, so its replacement fails and the generation
// runs without it; before generation 3 it is back, and member 2 is spawned
// again, learns its old index and takes jobs. The results are exact.
TEST(ReplaceLost, ALostMemberIsSpawnedAgainInItsSlotAndAFailureIsRetried) {
  constexpr int n = 6;
  bed b;
  const fs::path ep = fs::path(test_support::bin_dir()).parent_path() / "lifecycle_ep";
  fs::remove_all(ep);
  fs::create_directories(ep);
  fs::copy_file(fs::path(kelp_dir) / "kelp", ep / "kelp");
  ASSERT_TRUE(b.up("replace", ep.string())) << b.d.error();
  test_support::process m({master, std::to_string(n), "3", "pause=1", "pause=2"}, b.work,
                          b.env("PLASMA_REPLACE_LOST=1", "hold=1003"));
  std::string held;
  ASSERT_TRUE(wait_for([&] {
    for (auto& l : lines_starting(b.log(), "job "))
      if (fields(l).at(4) == "2") held = l;
    return !held.empty();
  }));
  const auto old = fields(held);
  kill(std::stoi(old.at(2)), SIGKILL);
  ASSERT_TRUE(wait_for([&] { return fs::exists(b.work / "paused1"); }));
  fs::remove(ep / "kelp");
  std::ofstream(b.work / "go1").put('\n');
  ASSERT_TRUE(wait_for([&] { return fs::exists(b.work / "paused2"); }));
  fs::copy_file(fs::path(kelp_dir) / "kelp", ep / "kelp");
  std::ofstream(b.work / "go2").put('\n');
  const auto r = m.finish(std::chrono::seconds(120));
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;

  // Every job of every generation answered exactly: fitness x(2), figure
  // number the sum of p * x(p).
  const auto out = test_support::lines_of(r.out);
  int results = 0;
  for (auto& l : out) {
    const auto f = fields(l);
    if (f.size() != 6 || f[0] != "gen") continue;
    const int g = std::stoi(f[1]), j = std::stoi(f[3]);
    const double x2 = 1000.0 * g + j;
    EXPECT_DOUBLE_EQ(std::stod(f[4]), x2) << l;
    EXPECT_DOUBLE_EQ(std::stod(f[5]), 2870 - 4 + 2 * x2) << l;
    ++results;
  }
  EXPECT_EQ(results, 3 * n);

  // fort.1: the death, the failed replacement, the spawn line and the
  // replacement, in that order.
  const auto fort1 = read_lines(b.work / "fort.1");
  std::vector<std::string> tail;
  const std::regex interesting(R"(died|replace|prmhost)");
  for (auto& l : fort1)
    if (std::regex_search(l, interesting)) tail.push_back(l);
  ASSERT_EQ(tail.size(), n + 5u) << joined(fort1);
  const std::string host = fields(tail[0]).at(1);
  EXPECT_TRUE(std::regex_match(tail[n], std::regex(R"( x_cque_c: proc =\s+2  tid=\s+)" + old.at(3) +
                                                   R"(  died holding job\s+3)")))
      << tail[n];
  EXPECT_EQ(tail[n + 1], tail[0]) << "the spawn line, as x_sp_c writes it";
  EXPECT_TRUE(std::regex_match(tail[n + 2], std::regex(R"( x_cque_c: proc =\s+2  not replaced info=\s+-7)")))
      << tail[n + 2];
  EXPECT_EQ(tail[n + 3], tail[0]);
  std::smatch m2;
  ASSERT_TRUE(std::regex_match(tail[n + 4], m2,
                               std::regex(R"( x_cque_c: proc =\s+2  tid=\s+(\d+)  replaces tid=\s+)" +
                                          old.at(3))))
      << tail[n + 4];
  const std::string fresh = m2[1];

  // The new task learnt index 2 from its list and took jobs in generation 3
  // only (x(2) 3001..3006).
  bool served = false;
  for (auto& l : lines_starting(b.log(), "job ")) {
    const auto f = fields(l);
    if (f.at(3) != fresh) continue;
    EXPECT_EQ(f.at(4), "2") << l;
    EXPECT_GT(std::stod(f.at(5)), 3000) << l;
    served = true;
  }
  EXPECT_TRUE(served) << read_file(b.log());
  const auto left = b.d.wait_no_tasks(60);
  EXPECT_TRUE(left.empty()) << "still running:\n" << joined(left);
  b.d.stop();
  fs::remove_all(ep);
}

}  // namespace
