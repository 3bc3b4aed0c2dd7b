// The evaluation journal's costs and gains, on one private daemon whose
// worker is journal_kelp (tests/workers/, keeps only the contract):
//   bench_journal [ROUNDS]
// 1. Cost per result: journal_farm_master (4 workers answering at once,
//    20 generations of 100 new vectors) with and without a fresh journal;
//    the time spent in x_cque_c, runs alternating.
// 2. A whole timing_driver run (example tables, 48 workers answering at
//    once) with a fresh journal and without one, alternating.
// 3. A search of 10 generations of 48 candidates over the example tables
//    (search_driver), workers taking 0.5 s per job: jobs sent without and
//    with the journal, and the time of a second run with the journal in
//    place against the first.
// After each run it waits until the daemon has no task left, and fails
// (status 1, the tasks named) when some are still there after 10 s.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::median;

using timed = bench::run_output;

// Runs argv in cwd with standard output to a file and the given variables
// added to the environment; wall-clock seconds. Bounded: a run that hangs is
// killed after five minutes.
timed run(const std::vector<std::string>& args, const fs::path& cwd,
          const std::vector<std::string>& vars) {
  return bench::run_in(args, cwd, vars, std::chrono::minutes(5));
}

fs::path with_tables(const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy_file(PROJECT_SOURCE_DIR "/examples/seq_d.in", dir / "seq_d.in");
  fs::copy_file(PROJECT_SOURCE_DIR "/examples/seq_t.in", dir / "seq_t.in");
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  test_support::private_pvm pvm;
  if (!bench::start_daemon(pvm, WORKER_DIR, "bench_journal")) return 1;
  const fs::path state = pvm.work_dir();
  setenv("PVM_EXPORT", "JOURNAL_KELP", 1);
  bool ok = true;
  int serial = 0;
  const auto fresh = [&](const char* tag) { return state / (tag + std::to_string(++serial)); };
  const auto done = [&](const timed& t, const char* what) {
    if (!t.ok) std::fprintf(stderr, "bench_journal: a %s run failed\n", what);
    return t.ok && bench::wait_idle(pvm, "bench_journal", what);
  };

  // What the disk asks for one generation's sync: 100 records of the
  // journal's size appended, then fdatasync, as the journal does.
  std::vector<double> syncs;
  {
    const fs::path f = state / "sync-probe";
    const int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string record(236, 'r');
    for (int g = 0; g < 20 && fd >= 0; ++g) {
      for (int k = 0; k < 100; ++k)
        if (write(fd, record.data(), record.size()) < 0) break;
      const auto start = std::chrono::steady_clock::now();
      fdatasync(fd);
      syncs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (fd >= 0) close(fd);
  }

  // 1. The queue alone.
  constexpr int farm_gens = 20, farm_jobs = 100;
  std::vector<double> q_with, q_without, c_with, c_without;
  for (int r = 0; r < rounds && ok; ++r) {
    for (int k = 0; k < 2 && ok; ++k) {
      const bool journal = (r + k) % 2 == 0;
      const fs::path dir = fresh("farm");
      fs::create_directories(dir);
      std::vector<std::string> vars = {"JOURNAL_KELP="};
      if (journal) vars.push_back("PLASMA_JOURNAL=" + (dir / "journal").string());
      const timed t = run({FARM_MASTER, "4", std::to_string(farm_gens), std::to_string(farm_jobs)},
                          dir, vars);
      double q = 0;
      ok = done(t, "journal_farm_master") && t.out.find("queue=") != std::string::npos &&
           std::sscanf(t.out.c_str() + t.out.find("queue="), "queue=%lf", &q) == 1;
      if (!ok) std::fprintf(stderr, "bench_journal: journal_farm_master printed: %s\n", t.out.c_str());
      (journal ? q_with : q_without).push_back(q);
      (journal ? c_with : c_without).push_back(t.cpu);
    }
  }

  // 2. Whole timing_driver runs.
  std::vector<double> d_with, d_without;
  for (int r = 0; r < rounds && ok; ++r) {
    for (int k = 0; k < 2 && ok; ++k) {
      const bool journal = (r + k) % 2 == 0;
      const fs::path dir = with_tables(fresh("drv"));
      std::vector<std::string> vars = {"JOURNAL_KELP="};
      if (journal) vars.push_back("PLASMA_JOURNAL=" + (dir / "journal").string());
      const timed t = run({TIMING_DRIVER}, dir, vars);
      ok = done(t, "timing_driver");
      (journal ? d_with : d_without).push_back(t.wall);
    }
  }

  // 3. The search, once without the journal, then twice with it.
  std::size_t sent_without = 0, sent_first = 0, sent_second = 0, vectors = 0;
  double t_without = 0, t_first = 0, t_second = 0;
  const fs::path journal = state / "search.journal";
  const std::vector<std::string> search = {SEARCH_DRIVER, "10", "8", "50"};
  for (int k = 0; k < 3 && ok; ++k) {
    const fs::path dir = with_tables(fresh("search"));
    std::vector<std::string> vars = {"JOURNAL_KELP=delay=500 log=" + (dir / "sent").string()};
    if (k > 0) vars.push_back("PLASMA_JOURNAL=" + journal.string());
    const timed t = run(search, dir, vars);
    ok = done(t, "search_driver");
    const std::vector<std::string> sent = bench::lines_of(dir / "sent");
    (k == 0 ? sent_without : k == 1 ? sent_first : sent_second) = sent.size();
    (k == 0 ? t_without : k == 1 ? t_first : t_second) = t.wall;
    if (k == 0) vectors = std::set<std::string>(sent.begin(), sent.end()).size();
  }

  if (!pvm.stop()) std::fprintf(stderr, "bench_journal: %s\n", pvm.error().c_str());
  if (!ok) return 1;

  const double results = double(farm_gens) * farm_jobs;
  const double qw = median(q_with), qo = median(q_without);
  std::printf("rounds: %d (medians, seconds)\n", rounds);
  std::printf("queue alone, %d results on 4 workers: without %.4f, with %.4f, ratio %.3f\n",
              int(results), qo, qw, qw / qo);
  std::printf("  journal's cost per result: %.1f us (queue per result without it: %.1f us)\n",
              1e6 * (qw - qo) / results, 1e6 * qo / results);
  std::printf("  the master's processor time: without %.4f, with %.4f: %.1f us per result\n",
              median(c_without), median(c_with),
              1e6 * (median(c_with) - median(c_without)) / results);
  std::printf("  of which one fdatasync per generation: %.2f ms, %.1f us per result\n",
              1e3 * median(syncs), 1e6 * median(syncs) / farm_jobs);
  const double dw = median(d_with), dn = median(d_without);
  std::printf("timing_driver whole run: without %.4f, with a fresh journal %.4f, ratio %.3f\n", dn,
              dw, dw / dn);
  std::printf("search of 10 x 48 (0.5 s per job): distinct vectors %zu\n", vectors);
  std::printf("  without journal: %zu jobs sent, %.2f s\n", sent_without, t_without);
  std::printf("  with journal, first run: %zu jobs sent, %.2f s\n", sent_first, t_first);
  std::printf("  with journal, second run: %zu jobs sent, %.2f s (%.2f of the first)\n", sent_second,
              t_second, t_second / t_first);
  return 0;
}
