// PLASMA_END_WITH_MASTER and PLASMA_REPLACE_LOST on a virtual machine of
// three hosts, with workers that keep only the contract and never watch
// their parent (tests/workers/lifecycle_kelp.c, installed as "kelp").
#include <signal.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "test_bed.h"

namespace {

using testbed::bin;
using testbed::lines_of;
using testbed::test_bed;
namespace fs = std::filesystem;

std::string host(int k) { return "tbhost" + std::to_string(k); }

bool wait_for(const std::function<bool()>& pred, int bound_s = 120) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

std::vector<std::string> lines_starting(const std::string& file, const std::string& word) {
  std::vector<std::string> out;
  for (auto& l : test_support::read_lines(file))
    if (l.rfind(word, 0) == 0) out.push_back(l);
  return out;
}

std::string comm(int pid) {
  auto c = test_support::read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

// The bed's processes that are not daemons, "pid name" each, once every one
// has ended or the bound is over.
std::vector<std::string> tasks_left_on_any_host(const test_bed& bed, int bound_s = 60) {
  std::vector<std::string> left;
  wait_for(
      [&] {
        left.clear();
        for (auto& h : bed.status())
          for (int pid : h.pids)
            if (!testbed::process_gone(pid) && comm(pid).rfind("pvmd", 0) != 0)
              left.push_back(h.name + " " + std::to_string(pid) + " " + comm(pid));
        return left.empty();
      },
      bound_s);
  return left;
}

// The host the watcher runs on, from the task list ("" when none runs).
std::string watcher_host(const test_bed& bed) {
  auto r = bed.exec(1, {bin("tb_probe"), "tasks"});
  for (auto& l : lines_of(r.out)) {
    const auto f = fields(l);
    if (f.size() == 4 && f[0] == "task" && f[3].find("plasma_master_watch") != std::string::npos)
      return f[2];
  }
  return "";
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += x + "\n";
  return s;
}

// A program run on host K of the bed in the background.
std::unique_ptr<test_support::process> start_on(const test_bed& bed, int k, const std::string& cwd,
                                                const std::vector<std::string>& cmd,
                                                const std::vector<std::string>& env) {
  std::vector<std::string> argv{testbed::script(), "-d", bed.dir(), "exec", std::to_string(k),
                                "--cwd", cwd, "--"};
  argv.insert(argv.end(), cmd.begin(), cmd.end());
  return std::make_unique<test_support::process>(argv, cwd, env);
}

std::vector<std::string> kelp_env(const std::string& words, const std::string& settings) {
  std::vector<std::string> e{"PVM_EXPORT=LIFECYCLE_KELP", "LIFECYCLE_KELP=" + words};
  std::istringstream in(settings);
  for (std::string s; in >> s;) e.push_back(s);
  return e;
}

// A master that ends without stopping its workers: with the setting, no
// worker is left on any host, also when what ends is the master's whole host
// (taken out of the virtual machine: the watcher runs on another host), and
// after the watcher's own host was lost (a new watcher is started at the next
// generation); without it the workers of the hosts that are left wait for
// ever.
TEST(EndWithMasterOnTheBed, NoWorkerIsLeftOnAnyHost) {
  test_bed bed("end_with_master");
  TESTBED_UP(bed, {"3", "--program", "kelp=" + std::string(LIFECYCLE_KELP)});
  struct end_case {
    std::string name;
    int master_host;
    bool host_lost;   // the master's host is taken out, else the master is killed
    bool setting;
    bool watcher_host_lost = false;   // first the watcher's host, mid-generation
  };
  const std::vector<end_case> cases{
      {"master on host 1 killed", 1, false, true},
      {"master on host 1 killed after its watcher's host was taken out", 1, false, true, true},
      {"master on host 2, its host taken out", 2, true, true},
      {"master on host 2, its host taken out", 2, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.setting ? " with" : " without") + " PLASMA_END_WITH_MASTER");
    if (n > 0) {
      bed.down();
      TESTBED_UP(bed, {"3", "--program", "kelp=" + std::string(LIFECYCLE_KELP)});
    }
    const std::string run = bed.make_run_dir("end" + std::to_string(++n));
    const std::string log = run + "/jobs.log";
    // Every worker holds its job for 3 s: mid-generation for a while.
    auto m = start_on(bed, c.master_host, run, {bin("lifecycle_master"), "24", "3"},
                      kelp_env("delay=3000 log=" + log, c.setting ? "PLASMA_END_WITH_MASTER=1" : ""));
    ASSERT_TRUE(wait_for([&] { return lines_starting(log, "job ").size() >= 24; }))
        << test_support::read_file(run + "/fort.1");
    if (c.watcher_host_lost) {
      // The watcher runs on another host than the master's; once that host
      // is gone, the next generation starts a new one on the host left.
      const std::string first = watcher_host(bed);
      ASSERT_TRUE(first == host(2) || first == host(3)) << first;
      auto del = bed.exec(1, {bin("tb_probe"), "delhost", first});
      ASSERT_EQ(del.out, "delhost " + first + " 0\n") << del.err;
      const std::string other = first == host(2) ? host(3) : host(2);
      ASSERT_TRUE(wait_for([&] { return watcher_host(bed) == other; }));
    }
    if (c.host_lost) {
      auto del = bed.exec(1, {bin("tb_probe"), "delhost", host(c.master_host)});
      ASSERT_EQ(del.out, "delhost " + host(c.master_host) + " 0\n") << del.err;
    } else {
      kill(m->pid(), SIGKILL);
    }
    const auto r = m->finish(std::chrono::seconds(120));
    ASSERT_FALSE(r.timed_out);
    if (!c.host_lost) {
      EXPECT_EQ(r.signal, SIGKILL);
    }

    const auto left = tasks_left_on_any_host(bed, c.setting ? 60 : 10);
    if (c.setting) {
      EXPECT_TRUE(left.empty()) << "still running:\n" << joined(left);
    } else {
      // The 16 workers of hosts 1 and 3 (those of host 2 end with its
      // daemon).
      int kelps = 0;
      for (auto& l : left) kelps += fields(l).at(2) == "kelp" ? 1 : 0;
      EXPECT_EQ(kelps, 16) << joined(left);
    }
  }
}

// Tables for subfort_probe: 10 values, 48 density rows and 1 temperature row.
void write_tables(const std::string& dir) {
  for (auto [file, rows] : {std::pair{"seq_d.in", 48}, std::pair{"seq_t.in", 1}}) {
    std::ofstream f(dir + "/" + file);
    f << "10\n1 2 3 4 5 6 7 8 9 10\n";
    for (int r = 0; r < rows; r++) f << r + 1 << " 2 3 4 5 6 7 8 9 10\n";
  }
}

std::string without_elapsed_time(const std::string& out) {
  return std::regex_replace(out, std::regex(R"( elaps time=.*\n)"), "");
}

// The host of each replacement, from fort.1: the spawn line before each
// "replaces" line.
std::vector<std::string> replacement_hosts(const std::vector<std::string>& fort1) {
  std::vector<std::string> out;
  const std::regex spawn(R"(^\s*prmhost\(1\)=\s*(\S+)\s*$)");
  std::string last;
  std::smatch m;
  for (auto& l : fort1) {
    if (std::regex_match(l, m, spawn)) last = m[1];
    if (l.find(" replaces tid=") != std::string::npos) out.push_back(last);
  }
  return out;
}

// A search of five generations on three hosts (subfort, as a search driver
// calls it): host 3 is taken out of the virtual machine in generation 2; the
// next generation runs with all 48 members again, on hosts 1 and 2. Host 3
// is added back in generation 3, four members on host 1 are killed, and
// their replacements go to host 3. The report is the undisturbed one.
TEST(ReplaceLostOnTheBed, AHostTakenAwayIsMadeUpForAndAHostBroughtBackTakesTheNextReplacements) {
  test_bed bed("replace_lost");
  TESTBED_UP(bed, {"3", "--program", "kelp=" + std::string(LIFECYCLE_KELP)});
  const std::vector<std::string> search{bin("subfort_probe"), "5", "48", "5"};

  const std::string ref = bed.make_run_dir("reference");
  write_tables(ref);
  auto reference = bed.exec(1, search, ref, 180);
  ASSERT_EQ(reference.status, 0) << reference.err;

  const std::string run = bed.make_run_dir("replace");
  const std::string log = run + "/jobs.log";
  write_tables(run);
  auto m = start_on(bed, 1, run, search,
                    kelp_env("delay=2500 log=" + log, "PLASMA_REPLACE_LOST=1 PLASMA_PROGRESS=lines"));
  // Generation 2 has begun: every member holds a job of it.
  ASSERT_TRUE(wait_for([&] { return lines_starting(log, "job ").size() > 48; }));
  auto del = bed.exec(1, {bin("tb_probe"), "delhost", host(3)});
  ASSERT_EQ(del.out, "delhost " + host(3) + " 0\n") << del.err;
  // Generation 3 has begun once its 16 replacements are in.
  const std::string fort1 = run + "/fort.1";
  ASSERT_TRUE(wait_for([&] { return replacement_hosts(test_support::read_lines(fort1)).size() >= 16; }));
  auto add = bed.exec(1, {bin("tb_probe"), "addhost", host(3)});
  ASSERT_EQ(add.status, 0) << add.err;
  ASSERT_TRUE(std::regex_match(add.out, std::regex("addhost " + host(3) + " \\d+\n"))) << add.out;
  // Four members of host 1 that hold jobs of generation 3.
  std::vector<int> victims;
  const auto jobs = lines_starting(log, "job ");
  for (std::size_t i = jobs.size(); i-- > 0 && victims.size() < 4;) {
    const auto f = fields(jobs[i]);
    const int pid = std::stoi(f.at(2));
    if (f.at(1) == "1" && std::find(victims.begin(), victims.end(), pid) == victims.end())
      victims.push_back(pid);
  }
  ASSERT_EQ(victims.size(), 4u);
  for (int pid : victims) kill(pid, SIGKILL);
  const auto r = m->finish(std::chrono::seconds(240));
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(without_elapsed_time(r.out), without_elapsed_time(reference.out));
  EXPECT_EQ(test_support::read_file(run + "/fort.10"), test_support::read_file(ref + "/fort.10"));

  const auto hosts = replacement_hosts(test_support::read_lines(fort1));
  ASSERT_EQ(hosts.size(), 20u) << test_support::read_file(fort1);
  std::map<std::string, int> first;
  for (int i = 0; i < 16; ++i) ++first[hosts[i]];
  EXPECT_EQ(first, (std::map<std::string, int>{{host(1), 8}, {host(2), 8}}));
  for (int i = 16; i < 20; ++i) EXPECT_EQ(hosts[i], host(3)) << "replacement " << i + 1;

  // What the master saw: all members again after each loss.
  const auto err = lines_of(r.err);
  std::vector<std::string> begun;
  const std::regex begin_line(R"(generation (\d) of 5 begun: 48 jobs, (\d+) of 48 members alive on (\d) hosts)");
  std::smatch g;
  for (auto& l : err)
    if (std::regex_search(l, g, begin_line)) begun.push_back(g[1].str() + ":" + g[2].str() + ":" + g[3].str());
  // (The display counts the evaluator's generations from 0.)
  EXPECT_EQ(begun, (std::vector<std::string>{"0:48:3", "1:48:3", "2:48:2", "3:48:3", "4:48:3"}))
      << r.err;
  EXPECT_EQ(tasks_left_on_any_host(bed), std::vector<std::string>{});
}

}  // namespace
