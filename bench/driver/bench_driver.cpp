// Whole-run benchmark: timing_driver (the example tables, 48 workers, one
// generation) against plain_master, the plainest C master doing the same 48
// spawns and 48 jobs, on one private daemon whose worker answers at once.
//   bench_driver [ROUNDS]
// Runs alternate between the two; after each run it waits until the daemon
// has no tasks left, so that no run pays for the previous one's workers, and
// fails (status 1, the tasks named) when some are still there after 10 s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::median;

using timed = bench::run_output;

// Runs program in cwd with standard output to a file; wall-clock seconds.
// Bounded: a run that hangs is killed after two minutes.
timed run(const std::string& program, const fs::path& cwd) {
  return bench::run_in({program}, cwd, {}, std::chrono::minutes(2));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  test_support::private_pvm pvm;
  if (!bench::start_daemon(pvm, WORKER_DIR, "bench_driver")) return 1;
  const fs::path state = pvm.work_dir();

  std::vector<double> driver_wall, driver_elaps, plain_wall, plain_spawn, plain_dispatch;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    for (int k = 0; k < 2 && ok; ++k) {
      const bool driver = (r + k) % 2 == 0;
      const fs::path dir = state / ("r" + std::to_string(r) + (driver ? "d" : "p"));
      fs::create_directories(dir);
      if (driver) {
        fs::copy_file(PROJECT_SOURCE_DIR "/examples/seq_d.in", dir / "seq_d.in");
        fs::copy_file(PROJECT_SOURCE_DIR "/examples/seq_t.in", dir / "seq_t.in");
        const timed t = run(TIMING_DRIVER, dir);
        const auto at = t.out.rfind("elaps time=");
        ok = t.ok && at != std::string::npos;
        if (ok) {
          driver_wall.push_back(t.wall);
          driver_elaps.push_back(std::atof(t.out.c_str() + at + 11));
        }
      } else {
        const timed t = run(PLAIN_MASTER, dir);
        double s = 0, d = 0;
        ok = t.ok && std::sscanf(t.out.c_str(), "spawn=%lf dispatch=%lf", &s, &d) == 2;
        if (ok) {
          plain_wall.push_back(t.wall);
          plain_spawn.push_back(s);
          plain_dispatch.push_back(d);
        }
      }
      const char* which = driver ? "timing_driver" : "plain_master";
      if (!ok) std::fprintf(stderr, "bench_driver: a %s run failed\n", which);
      // Tasks left would slow the next run, and show workers that never got
      // their stop notice.
      if (ok) ok = bench::wait_idle(pvm, "bench_driver", which);
    }
  }

  if (!pvm.stop()) std::fprintf(stderr, "bench_driver: %s\n", pvm.error().c_str());
  if (!ok) return 1;

  const double dw = median(driver_wall), pw = median(plain_wall);
  const double ps = median(plain_spawn), pd = median(plain_dispatch);
  std::printf("rounds: %d (medians, seconds)\n", rounds);
  std::printf("timing_driver whole run   %8.4f   (its own elaps time %.3f)\n", dw, median(driver_elaps));
  std::printf("plain_master whole run    %8.4f\n", pw);
  std::printf("ratio driver/plain        %8.3f\n", dw / pw);
  std::printf("plain_master spawning     %8.4f  (%.0f%% of spawn+dispatch)\n", ps, 100 * ps / (ps + pd));
  std::printf("plain_master dispatch     %8.4f  (%.0f%%)\n", pd, 100 * pd / (ps + pd));
  return 0;
}
