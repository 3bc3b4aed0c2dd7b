// What the progress display costs: whole runs with each PLASMA_PROGRESS
// mode against off, on one private daemon whose worker answers at once (the
// case where the master's own work weighs most).
//   bench_progress [ROUNDS] [GENERATIONS] [instructions]
// Two runs: timing_driver (the example tables, one generation of 48) and
// subfort_probe GENERATIONS 48 GENERATIONS (default 20 generations of 48 on
// the same 48 workers), each with PLASMA_PROGRESS=off, =lines (standard
// error to a file) and =auto with standard error a pseudo-terminal (the
// status line). Modes take turns within each round. Figures: medians of the
// wall-clock time and of the master's processor time (user + system). After
// each run it waits until the daemon has no tasks left and fails, naming
// them, when some are still there after 10 s.
// With "instructions", every master runs under valgrind's callgrind, and the
// figure is the number of instructions the master executed: far steadier
// than times on a busy machine (no hardware counters needed).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::median;

enum mode_index { off, lines, status, modes };
const char* const mode_name[modes] = {"off", "lines", "status line"};
const char* const mode_value[modes] = {"PLASMA_PROGRESS=off", "PLASMA_PROGRESS=lines",
                                       "PLASMA_PROGRESS=auto"};

struct timed {
  double wall = 0.0, cpu = 0.0;
  double instructions = 0.0;
  bool ok = false;
};

bool count_instructions = false;

// The pseudo-terminal of the status-line runs; a thread reads what the
// display draws, as a terminal would.
struct pty {
  int master = -1;
  std::string slave;
  std::atomic<bool> stop{false};
  std::atomic<long> bytes{0};
  std::thread reader;

  bool open() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    slave = ptsname(master);
    winsize ws{};
    ws.ws_col = 120;
    ws.ws_row = 40;
    ioctl(master, TIOCSWINSZ, &ws);
    // Kept open here so that the master side never reads end-of-file
    // between runs.
    if (::open(slave.c_str(), O_RDWR | O_NOCTTY) < 0) return false;
    reader = std::thread([this] {
      char buf[4096];
      while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
          const ssize_t k = read(master, buf, sizeof buf);
          if (k > 0) bytes += k;
        }
      }
    });
    return true;
  }
  ~pty() {
    stop = true;
    if (reader.joinable()) reader.join();
  }
};

timed run(const std::vector<std::string>& argv, const fs::path& cwd, mode_index m, const pty& t) {
  timed r;
  bench::spawn_actions actions(cwd);
  if (m == status)
    posix_spawn_file_actions_addopen(actions.get(), 2, t.slave.c_str(), O_RDWR | O_NOCTTY, 0);
  else
    posix_spawn_file_actions_addopen(actions.get(), 2, (cwd / "bench.stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words;
  const fs::path vg_log = cwd / "callgrind.log";
  if (count_instructions)
    words = {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
             "--log-file=" + vg_log.string()};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<std::string> env;
  for (const std::string& e : bench::environment())
    if (!e.starts_with("PLASMA_PROGRESS=") && !e.starts_with("TERM=")) env.push_back(e);
  env.push_back(mode_value[m]);
  env.push_back("TERM=xterm");

  const bench::run_times ran = bench::run_timed(words, env, actions, std::chrono::minutes(3));
  if (!ran.ended) return r;
  r.wall = ran.wall;
  r.cpu = ran.cpu;
  r.ok = ran.ok;
  if (count_instructions) {
    // "==pid== Collected : N"
    std::ifstream f(vg_log);
    std::string line;
    r.ok = false;
    while (std::getline(f, line))
      if (const auto at = line.find("Collected : "); at != std::string::npos) {
        r.instructions = std::atof(line.c_str() + at + 12);
        r.ok = r.ok || r.instructions > 0;
      }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string gens = argc > 2 ? argv[2] : "20";
  count_instructions = argc > 3 && std::string(argv[3]) == "instructions";
  test_support::private_pvm pvm;
  if (!bench::start_daemon(pvm, WORKER_DIR, "bench_progress")) return 1;
  const fs::path state = pvm.work_dir();

  pty term;
  bool ok = term.open();
  if (!ok) std::fprintf(stderr, "bench_progress: no pseudo-terminal\n");

  struct program {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> wall[modes], cpu[modes], ins[modes];
  } programs[2] = {
      {"timing_driver, 1 generation", {TIMING_DRIVER}, {}, {}, {}},
      {"subfort_probe, generations of 48", {SUBFORT_PROBE, gens, "48", gens}, {}, {}, {}},
  };
  for (int r = 0; r < rounds && ok; ++r) {
    for (program& p : programs) {
      for (int k = 0; k < modes && ok; ++k) {
        const auto m = static_cast<mode_index>((r + k) % modes);
        const fs::path dir = state / ("r" + std::to_string(r) + "m" + std::to_string(m));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(PROJECT_SOURCE_DIR "/examples/seq_d.in", dir / "seq_d.in");
        fs::copy_file(PROJECT_SOURCE_DIR "/examples/seq_t.in", dir / "seq_t.in");
        const timed t = run(p.argv, dir, m, term);
        ok = t.ok;
        if (!ok) std::fprintf(stderr, "bench_progress: a %s run (%s) failed\n", p.name, mode_name[m]);
        if (ok) {
          p.wall[m].push_back(t.wall);
          p.cpu[m].push_back(t.cpu);
          p.ins[m].push_back(t.instructions);
          ok = bench::wait_idle(pvm, "bench_progress");
        }
      }
    }
  }

  if (!pvm.stop()) std::fprintf(stderr, "bench_progress: %s\n", pvm.error().c_str());
  if (!ok) return 1;

  std::printf("rounds: %d (medians, seconds); %ld bytes drawn on the pseudo-terminal\n", rounds,
              term.bytes.load());
  for (program& p : programs) {
    std::printf("%s%s\n", p.name, p.argv.size() > 1 ? (" (" + gens + ")").c_str() : "");
    const double w0 = median(p.wall[off]), c0 = median(p.cpu[off]), i0 = median(p.ins[off]);
    for (int m = 0; m < modes; ++m) {
      const double w = median(p.wall[m]), c = median(p.cpu[m]);
      if (count_instructions) {
        const double i = median(p.ins[m]);
        std::printf("  %-12s master instructions %12.0f (ratio to off %.4f)\n", mode_name[m], i,
                    i / i0);
      } else {
        std::printf("  %-12s wall %8.4f (ratio to off %.3f)   master cpu %7.4f (ratio to off %.3f)\n",
                    mode_name[m], w, w / w0, c, c / c0);
      }
    }
  }
  return 0;
}
