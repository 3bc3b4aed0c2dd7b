// A worker that keeps the worker contract and answers every job with where
// it ran: fitness = its member index, figure number = the number of its test
// bed host (TESTBED_HOST, inherited from its daemon; 0 off the test bed).
// The placement tests install it in the hosts' ep folders under the name
// "kelp", the worker that the master spawns.
#include <cstdlib>

#include <pvm3.h>

#include "communicate/communicate.h"
#include "records/records.h"

int main() {
  using namespace communicate;
  const char* number = std::getenv("TESTBED_HOST");
  const double host = number ? std::atof(number) : 0.0;
  const name30 exec = name30::from("kelp");
  x_rtids_p(1, exec);
  for (;;) {
    std::int32_t istat = 0;
    x_rdat_p(2, istat);
    if (istat == 0) break;
    snd_p = 2;
    r8_frm_c(1) = get_me();
    r8_frm_c(2) = host;
    x_sdat_p(2);
  }
  pvm_exit();
  records::program_end();
}
