// kelp: the demo worker. Takes its group's task-id list (tag 1), then
// evaluates one parameter vector per job (tag 2) until the stop notice,
// answering each job with its fitness and figure number.
#include <pvm3.h>

#include "communicate/communicate.h"
#include "kelp/plasma_model.h"
#include "records/records.h"

using namespace communicate;

int main() {
  const name30 exec = name30::from("kelp");

  // Task start-up with a per-task output file goes here, before the first
  // exchange, when the environment names an output folder.

  x_rtids_p(1, exec);
  std::int32_t istat = 1;
  for (;;) {
    x_rdat_p(2, istat);
    if (istat == 0) break;
    const kelp::fit f = kelp::evaluate(r8_frm_p.data(), rcv_p);
    r8_frm_c(1) = f.fitness;
    r8_frm_c(2) = f.figure_number;
    snd_p = 2;
    x_sdat_p(2);
  }
  pvm_exit();
  records::program_end();
}
