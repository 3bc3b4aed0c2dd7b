// Test master that serves two groups one after the other: 4 mortal_worker, one
// generation, their stop notices; once they have ended, 4 plain_worker (plain
// PVM, the contract only), one generation, their stop notices. After the
// second group has ended too it counts the messages left in its queue with a
// plain wildcard receive and writes " left over=" and the count on standard
// output. The tests run it as a process.
#include <pvm3.h>
#include <unistd.h>

#include <cstring>

#include "communicate/master.h"
#include "records/records.h"

using namespace communicate;

namespace {

// Waits (at most 20 s) until no task of the executable runs any more.
void wait_ended(const char* exec) {
  for (int t = 0; t < 1000; ++t) {
    int ntask = 0, running = 0;
    pvmtaskinfo* ti = nullptr;
    if (pvm_tasks(0, &ntask, &ti) < 0) return;
    for (int i = 0; i < ntask; ++i)
      running += ti[i].ti_a_out != nullptr && std::strstr(ti[i].ti_a_out, exec) != nullptr;
    if (running == 0) return;
    usleep(20000);
  }
}

void serve(const char* name) {
  const name30 exec = name30::from(name);
  const std::int32_t n = 4;
  x_sp_c(exec, n, 0, 1);
  x_stids(1, exec, exec);
  x_cque_c(2, exec, n);
  x_skflg_c(2, exec);
  wait_ended(name);
}

}  // namespace

int main() {
  // mortal_worker's job layout: a, b, delay, mode, the member the mode is for.
  snd_c = 5;
  for (int j = 1; j <= 4; ++j) r8_frm_p((j - 1) * 5 + 5) = -1;
  serve("mortal_worker");
  serve("plain_worker");
  std::int32_t left = 0;
  while (pvm_nrecv(-1, -1) > 0) ++left;
  records::write_free(6, {"left over=", left});
  records::program_end();
}
