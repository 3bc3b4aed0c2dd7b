// A user's own master on the layer, for the journal's tests: it spawns its
// group and calls x_cque_c once per generation, as a search driver would.
//
//   journal_master EXEC NPROC NIN SIZES [own-spawn]
//
// With own-spawn the master starts its workers with pvm_spawn and registers
// them itself, as a master that never calls x_sp_c does.
// SIZES is a comma-separated list of job counts, one per generation. Job j
// of generation g carries NIN reals x(i) = v + i/8 with v = (j-1 + 3(g-1))
// mod 5 + 1: jobs repeat within a generation and from one generation to the
// next. Every job of the job buffer is filled, also those past a
// generation's count. Prints each generation's results and rcv_c, then
// sends the stop notices.
#include <pvm3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "communicate/master.h"
#include "records/records.h"

using namespace communicate;

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const name30 exec = name30::from(argv[1]);
  const std::int32_t nproc = std::atoi(argv[2]);
  const std::int32_t nin = std::atoi(argv[3]);
  std::int32_t sizes[100];
  int gens = 0;
  for (char* s = std::strtok(argv[4], ","); s && gens < 100; s = std::strtok(nullptr, ","))
    sizes[gens++] = std::atoi(s);

  if (argc == 6) {
    static tid_list tids;
    const std::string name(exec.trimmed());
    for (int k = 0; k < nproc; ++k)
      if (pvm_spawn(const_cast<char*>(name.c_str()), nullptr, PvmTaskDefault, nullptr, 1,
                    &tids(k)) != 1)
        return 1;
    add2p_info(exec, nproc, tids);
  } else {
    x_sp_c(exec, nproc, 0, 1);
  }
  x_stids(1, exec, exec);
  for (int g = 1; g <= gens; ++g) {
    snd_c = nin;
    for (int j = 1; j * nin <= buffer_reals && j <= max_jobs; ++j) {
      const double v = (j - 1 + 3 * (g - 1)) % 5 + 1;
      for (int i = 1; i <= nin; ++i) r8_frm_p((j - 1) * nin + i) = v + i / 8.0;
    }
    x_cque_c(2, exec, sizes[g - 1]);
    for (int j = 1; j <= sizes[g - 1]; ++j)
      records::write_free(6, {"gen", g, " job", j, r8_frm_c((j - 1) * rcv_c + 1),
                              r8_frm_c((j - 1) * rcv_c + 2)});
    records::write_free(6, {"rcv_c=", rcv_c});
  }
  x_skflg_c(2, exec);
  records::program_end();
}
