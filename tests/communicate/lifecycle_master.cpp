// Test master of PLASMA_END_WITH_MASTER and PLASMA_REPLACE_LOST: spawns N
// "kelp" workers (tests/workers/lifecycle_kelp.c), tells them their task ids
// (tag 1), runs GENS generations of N jobs through x_cque_c (job j of
// generation g: 20 reals, x(2) = 1000 g + j), writes every result on
// standard output (as integers: they are), then sends the stop notices. The tests run it as a process.
//
//   lifecycle_master N GENS [pause=G ...] [error=G]
//
// pause=G   after generation G: creates the file "paused<G>" and waits until a
//           file "go<G>" exists (the test acts between generations)
// error=G   after generation G: ends with an error record (status 0) before
//           any stop notice
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "communicate/master.h"
#include "records/records.h"

using namespace communicate;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const name30 exec = name30::from("kelp");
  const std::int32_t n = std::atoi(argv[1]);
  const int gens = std::atoi(argv[2]);
  std::set<int> pauses;
  int error_after = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("pause=", 0) == 0) pauses.insert(std::atoi(a.c_str() + 6));
    else if (a.rfind("error=", 0) == 0) error_after = std::atoi(a.c_str() + 6);
    else return 2;
  }
  snd_c = 20;
  x_sp_c(exec, n, 0, 1);
  x_stids(1, exec, exec);
  for (int g = 1; g <= gens; ++g) {
    for (int j = 1; j <= n; ++j)
      for (int p = 1; p <= 20; ++p) r8_frm_p((j - 1) * 20 + p) = p == 2 ? 1000.0 * g + j : p;
    x_cque_c(2, exec, n);
    for (int j = 1; j <= n; ++j)
      records::write_free(6, {"gen", g, " job", j,
                              static_cast<std::int32_t>(r8_frm_c((j - 1) * rcv_c + 1)),
                              static_cast<std::int32_t>(r8_frm_c((j - 1) * rcv_c + 2))});
    records::fbuff();
    if (g == error_after) records::end_with(6, {"ERROR lifecycle_master: stopped after gen", g});
    if (pauses.count(g) != 0) {
      std::ofstream("paused" + std::to_string(g)).put('\n');
      while (!std::filesystem::exists("go" + std::to_string(g))) usleep(10000);
    }
  }
  x_skflg_c(2, exec);
  records::program_end();
}
