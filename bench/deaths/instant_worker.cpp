// Worker of the deaths benchmark: answers every job at once with two reals.
// Built twice: instant_worker receives through the layer (which also watches for its
// parent's end); instant_worker_plain (PLAIN_RECEIVE) receives its jobs with the
// bare pvm_recv the layer used before it watched the parent.
#include <pvm3.h>

#include "communicate/communicate.h"
#include "records/records.h"

using namespace communicate;

namespace {

#ifdef PLAIN_RECEIVE
const char* const group = "instant_worker_plain";
void receive_job(std::int32_t& istat) {
  pvm_recv(pvm_parent(), 2);
  pvm_upkint(&istat, 1, 1);
  if (istat == 0) return;
  pvm_upkint(&rcv_p, 1, 1);
  pvm_upkdouble(r8_frm_p.data(), rcv_p, 1);
}
#else
const char* const group = "instant_worker";
void receive_job(std::int32_t& istat) { x_rdat_p(2, istat); }
#endif

}  // namespace

int main() {
  x_rtids_p(1, name30::from(group));
  std::int32_t istat = 1;
  for (;;) {
    receive_job(istat);
    if (istat == 0) break;
    r8_frm_c(1) = r8_frm_p(1);
    r8_frm_c(2) = r8_frm_p(2);
    snd_p = 2;
    x_sdat_p(2);
  }
  pvm_exit();
  records::program_end();
}
