// kelp: the demo worker. Takes its group's task-id list (tag 1), then
// evaluates one parameter vector per job (tag 2) until the stop notice,
// answering each job with its fitness and figure number.
#include <pvm3.h>

#include <cstdlib>
#include <string_view>

#include "communicate/communicate.h"
#include "kelp/plasma_model.h"
#include "records/records.h"

using namespace communicate;

int main() {
  const name30 exec = name30::from("kelp");

  // With KELP_OUTDIR set (spawned tasks get it when the spawner lists it in
  // PVM_EXPORT), every task writes its records to kelp_std<task id> there.
  // A blank value would end the task, and the master would wait for it for
  // ever, so only a folder name starts it.
  if (const char* dir = std::getenv("KELP_OUTDIR");
      dir != nullptr && std::string_view(dir).find_first_not_of(' ') != std::string_view::npos)
    myinit(exec, name30::from("parent"), fixed_text<70>::from("KELP_OUTDIR"));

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
