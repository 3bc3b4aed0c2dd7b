// Test worker of the farm tests, speaking through the layer's worker side: it
// echoes its job's first two reals with what it knows of its group.
//
// Job reals: [1] a, [2] b, [3] delay in ms before answering, [4] mode,
// [5] a forged sender index (mode 2).
// Result reals: a, b, me, the nproc it registered for its group, and 1 when
// its registered list holds its own task id at slot me (else 0).
// Modes: 0 answer once; 1 answer twice (a stray result); 2 answer once with
// the sender index [5] instead of me; 3 answer with 10000 reals.
#include <pvm3.h>
#include <unistd.h>

#include "communicate/communicate.h"
#include "layer_state.h"
#include "records/records.h"

using namespace communicate;

int main() {
  const name30 exec = name30::from("echo_worker");
  x_rtids_p(1, exec);
  const std::int32_t ip = findelm(exec);
  const double own_list_ok =
      ip != 0 && detail::p_info(ip).tids(get_me()) == get_mytid() ? 1.0 : 0.0;

  std::int32_t istat = 1;
  for (;;) {
    x_rdat_p(2, istat);
    if (istat == 0) break;
    const double a = r8_frm_p(1), b = r8_frm_p(2);
    const int delay_ms = rcv_p >= 3 ? static_cast<int>(r8_frm_p(3)) : 0;
    const int mode = rcv_p >= 4 ? static_cast<int>(r8_frm_p(4)) : 0;
    if (delay_ms > 0) usleep(delay_ms * 1000);

    r8_frm_c(1) = a;
    r8_frm_c(2) = b;
    r8_frm_c(3) = get_me();
    r8_frm_c(4) = get_nproc(exec);
    r8_frm_c(5) = own_list_ok;
    snd_p = 5;
    if (mode == 2) {
      // A result with someone else's sender index, on the wire as x_sdat_p
      // would send it.
      std::int32_t forged = static_cast<std::int32_t>(r8_frm_p(5));
      pvm_initsend(PvmDataDefault);
      pvm_pkint(&forged, 1, 1);
      pvm_pkint(&snd_p, 1, 1);
      pvm_pkdouble(r8_frm_c.data(), snd_p, 1);
      pvm_send(pvm_parent(), 2);
      continue;
    }
    if (mode == 3) snd_p = buffer_reals;
    if (mode == 4) snd_p = buffer_reals + 1;
    x_sdat_p(2);
    if (mode == 1) x_sdat_p(2);
  }
  pvm_exit();
  records::program_end();
}
