// The master side of a spawn on the test bed: x_sp_c(exec, nproc, strt,
// shft) as the dispatch calls it, then one line per member naming the host
// its task runs on ("member K HOST"), read back from PVM. The members are
// killed and the program leaves the virtual machine before it ends, so a
// test can run several spawns on one bed.
//
//   tb_spawner EXEC NPROC STRT SHFT
#include <cstdio>
#include <cstdlib>
#include <string>

#include <pvm3.h>

#include "communicate/master.h"
#include "layer_state.h"
#include "records/records.h"

int main(int argc, char** argv) {
  using namespace communicate;
  if (argc != 5) {
    std::fprintf(stderr, "usage: tb_spawner EXEC NPROC STRT SHFT\n");
    return 2;
  }
  const name30 exec = name30::from(argv[1]);
  const std::int32_t nproc = std::atoi(argv[2]), strt = std::atoi(argv[3]),
                     shft = std::atoi(argv[4]);
  x_sp_c(exec, nproc, strt, shft);

  int nhost = 0, narch = 0;
  pvmhostinfo* hosts = nullptr;
  pvm_config(&nhost, &narch, &hosts);
  const auto& group = detail::p_info(findelm(exec));
  std::printf("members %d\n", group.nproc);
  for (int k = 0; k < group.nproc; k++) {
    const int daemon = pvm_tidtohost(group.tids(k));
    std::string host = "?";
    for (int h = 0; h < nhost; h++)
      if (hosts[h].hi_tid == daemon) host = hosts[h].hi_name;
    std::printf("member %d %s\n", k, host.c_str());
  }
  std::fflush(stdout);
  for (int k = 0; k < group.nproc; k++) pvm_kill(group.tids(k));
  pvm_exit();
  records::program_end();
}
