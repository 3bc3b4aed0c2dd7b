// The job queue alone, for the journal's cost per result: spawns NPROC
// workers of "kelp", then GENS generations of JOBS jobs of 20 reals, every
// vector new, so the journal (when PLASMA_JOURNAL is set) answers nothing and
// writes every result. Prints the seconds spent in x_cque_c.
//   journal_farm_master NPROC GENS JOBS
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "communicate/master.h"
#include "records/records.h"

using namespace communicate;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const name30 exec = name30::from("kelp");
  const std::int32_t nproc = std::atoi(argv[1]);
  const int gens = std::atoi(argv[2]);
  const std::int32_t jobs = std::atoi(argv[3]);
  x_sp_c(exec, nproc, 0, 1);
  x_stids(1, exec, exec);
  double queue = 0.0;
  for (int g = 1; g <= gens; ++g) {
    snd_c = 20;
    for (int j = 1; j <= jobs; ++j)
      for (int i = 1; i <= 20; ++i) r8_frm_p((j - 1) * 20 + i) = g * 1000.0 + j + i / 64.0;
    const auto start = std::chrono::steady_clock::now();
    x_cque_c(2, exec, jobs);
    queue += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  x_skflg_c(2, exec);
  std::printf("queue=%.6f\n", queue);
  records::program_end();
}
