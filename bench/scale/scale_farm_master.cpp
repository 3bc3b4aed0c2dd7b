// The master object at scale: opens a farm of N plain_worker (tests/workers/,
// answers every job at once) over every host of the running virtual machine,
// then evaluates G batches of J vectors of K reals. Prints one line:
//   workers N spawn S batch S results_per_s R cpu_us_per_result C
//   overhead_ms O maxrss_kb M hosts C1 C2 ...
// spawn: wall seconds to open the farm (spawns and task-id lists); batch: the
// median wall seconds of one batch; results_per_s: J / that median;
// cpu_us_per_result: the master's own processor time per result over the
// batches; overhead_ms: the median batch's time over one round of the
// workers (J/N rounds of zero-length jobs: all of it is overhead); maxrss_kb:
// the master's peak resident memory; hosts: the workers on each host, in
// the virtual machine's order.
//
//   scale_farm_master N [G [J [K]]]     (defaults: 10 batches, J = 4 N, K = 20)
#include <pvm3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "communicate/farm.h"

using clk = std::chrono::steady_clock;

namespace {
double since(clk::time_point t) { return std::chrono::duration<double>(clk::now() - t).count(); }
// The running plain_workers on each host, in the virtual machine's order.
std::string workers_by_host() {
  int nhost = 0, narch = 0, ntask = 0;
  pvmhostinfo* hosts = nullptr;
  pvmtaskinfo* tasks = nullptr;
  if (pvm_config(&nhost, &narch, &hosts) < 0) return "?";
  std::vector<int> dtid(std::size_t(nhost), 0), count(std::size_t(nhost), 0);
  for (int h = 0; h < nhost; ++h) dtid[std::size_t(h)] = hosts[h].hi_tid;
  if (pvm_tasks(0, &ntask, &tasks) < 0) return "?";
  for (int t = 0; t < ntask; ++t) {
    const char* a = tasks[t].ti_a_out ? tasks[t].ti_a_out : "";
    const char* base = std::strrchr(a, '/');
    if (std::strcmp(base ? base + 1 : a, "plain_worker") != 0) continue;
    for (int h = 0; h < nhost; ++h)
      if (dtid[std::size_t(h)] == tasks[t].ti_host) ++count[std::size_t(h)];
  }
  std::string out;
  for (const int c : count) out += " " + std::to_string(c);
  return out;
}

double cpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scale_farm_master N [G [J [K]]]\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int g = argc > 2 ? std::atoi(argv[2]) : 10;
  const int j = argc > 3 ? std::atoi(argv[3]) : 4 * n;
  const int k = argc > 4 ? std::atoi(argv[4]) : 20;
  try {
    communicate::farm_options o;
    o.program = "plain_worker";
    o.workers = n;
    auto t = clk::now();
    communicate::farm f(o);
    const double spawn = since(t);
    const std::string by_host = workers_by_host();
    std::vector<double> x(std::size_t(j) * std::size_t(k));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = double(i % 97) * 0.5;
    std::vector<double> batch;
    const double c = cpu();
    for (int b = 0; b < g; ++b) {
      t = clk::now();
      const auto r = f.evaluate(x, k);
      batch.push_back(since(t));
      if (r.reals.size() != std::size_t(j) * 2) {
        std::fprintf(stderr, "scale_farm_master: %zu reals back, not %d\n", r.reals.size(), 2 * j);
        return 1;
      }
    }
    const double cpu_all = cpu() - c;
    std::sort(batch.begin(), batch.end());
    const double med = batch[batch.size() / 2];
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    f.stop();
    std::printf(
        "workers %d spawn %.4f batch %.5f results_per_s %.0f cpu_us_per_result %.2f "
        "overhead_ms %.3f maxrss_kb %ld hosts%s\n",
        n, spawn, med, double(j) / med, cpu_all * 1e6 / (double(g) * double(j)),
        med * 1e3 / (double(j) / double(n)), ru.ru_maxrss, by_host.c_str());
  } catch (const communicate::farm_error& e) {
    std::fprintf(stderr, "scale_farm_master: %s\n", e.what());
    return 1;
  }
  return 0;
}
