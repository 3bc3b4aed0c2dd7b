// Test master of the deaths tests: spawns N mortal_worker, runs GENS generations of
// IPSZ jobs through x_cque_c, writes every result on standard output, then
// sends the stop notices. The tests run it as a process.
//
//   deaths_master N IPSZ GENS [delay=MS] [hold=MS] [JOB:DELAY:MODE:MEMBER ...]
//
// delay=MS  every job's delay (mortal_worker's job layout), unless a JOB spec says
//           otherwise
// hold=MS   a pause between the spawn and the task-id list
// JOB:DELAY:MODE:MEMBER  job JOB's delay, mortal_worker mode and the member index
//           the mode is meant for (-1: every member); modes hold in the
//           first generation only
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "communicate/master.h"
#include "records/records.h"

using namespace communicate;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const name30 exec = name30::from("mortal_worker");
  const std::int32_t n = std::atoi(argv[1]), ipsz = std::atoi(argv[2]), gens = std::atoi(argv[3]);
  int delay = 0, hold = 0;
  snd_c = 5;
  const int jobs = ipsz > n ? ipsz : n;
  for (int j = 1; j <= jobs; ++j) r8_frm_p((j - 1) * 5 + 5) = -1;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("delay=", 0) == 0) {
      delay = std::atoi(a.c_str() + 6);
      for (int j = 1; j <= jobs; ++j) r8_frm_p((j - 1) * 5 + 3) = delay;
    } else if (a.rfind("hold=", 0) == 0) {
      hold = std::atoi(a.c_str() + 5);
    } else {
      int job = 0, d = 0, mode = 0, member = -1;
      if (std::sscanf(a.c_str(), "%d:%d:%d:%d", &job, &d, &mode, &member) != 4) return 2;
      if (job < 1 || job > jobs) return 2;
      r8_frm_p((job - 1) * 5 + 3) = d;
      r8_frm_p((job - 1) * 5 + 4) = mode;
      r8_frm_p((job - 1) * 5 + 5) = member;
    }
  }

  x_sp_c(exec, n, 0, 1);
  if (hold > 0) usleep(hold * 1000);
  x_stids(1, exec, exec);
  for (int g = 0; g < gens; ++g) {
    for (int j = 1; j <= jobs; ++j) {
      r8_frm_p((j - 1) * 5 + 1) = j + 1000 * g;
      r8_frm_p((j - 1) * 5 + 2) = 0.5 * j;
    }
    x_cque_c(2, exec, ipsz);
    for (int j = 1; j <= jobs; ++j) r8_frm_p((j - 1) * 5 + 4) = 0;
    for (int j = 1; j <= ipsz; ++j)
      records::write_free(6, {"job", j, r8_frm_c((j - 1) * rcv_c + 1), r8_frm_c((j - 1) * rcv_c + 2)});
  }
  x_skflg_c(2, exec);
  records::program_end();
}
