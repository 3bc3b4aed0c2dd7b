// Benchmark master through our layer: x_sp_c of 48 plain_worker and x_stids, then
// 50 generations of 48 jobs and 50 of 100 jobs through x_cque_c on that one
// group, then the stop notices. Prints on standard error, in seconds, the
// wall-clock time of each phase and the master's own processor time
// ("spawn S q48 S q100 S cpu_spawn S cpu_q48 S cpu_q100 S"); the layer's own
// lines go to fort.1 and standard output.
#include <time.h>

#include <chrono>
#include <cstdio>

#include "communicate/master.h"
#include "records/records.h"

using namespace communicate;
using clk = std::chrono::steady_clock;

namespace {
double since(clk::time_point t) { return std::chrono::duration<double>(clk::now() - t).count(); }
double cpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
}  // namespace

int main() {
  const name30 exec = name30::from("plain_worker");
  const std::int32_t nproc = 48, strt = 0, shft = 1, gens = 50;
  snd_c = 20;
  for (int i = 1; i <= 100 * 20; ++i) r8_frm_p(i) = i * 0.5;

  auto t = clk::now();
  double c = cpu();
  x_sp_c(exec, nproc, strt, shft);
  x_stids(1, exec, exec);
  const double spawn = since(t), cpu_spawn = cpu() - c;

  double q[2], cpu_q[2];
  const std::int32_t sizes[2] = {48, 100};
  for (int s = 0; s < 2; ++s) {
    t = clk::now();
    c = cpu();
    for (int g = 0; g < gens; ++g) x_cque_c(2, exec, sizes[s]);
    q[s] = since(t);
    cpu_q[s] = cpu() - c;
  }
  x_skflg_c(2, exec);
  std::fprintf(stderr, "spawn %.6f q48 %.6f q100 %.6f cpu_spawn %.6f cpu_q48 %.6f cpu_q100 %.6f\n",
               spawn, q[0], q[1], cpu_spawn, cpu_q[0], cpu_q[1]);
  records::program_end();
}
