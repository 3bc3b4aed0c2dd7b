// The worker's side of the job protocol: x_rdat_p and x_sdat_p. The
// master's side (the job queue x_cque_c and the stop notice x_skflg_c) is
// in the master's library (queue.cpp), which workers do not link.
//
// Job message:    flag (nonzero), count, count reals
// Stop notice:    flag 0
// Result message: sender's member index, count, count reals
//
// The worker's failures end the program with a record on unit 1.
#include <pvm3.h>

#include "communicate/communicate.h"
#include "layer_state.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

void x_rdat_p(const std::int32_t& msgtype, std::int32_t& istat) {
  // Ends the worker when its parent has ended: no job can come any more.
  info = receive_from_parent(msgtype, "x_rdat_p");
  info = pvm_upkint(&istat, 1, 1);
  // After the stop notice the parent's end is no longer news.
  if (istat == 0) {
    unwatch_parent();
    return;
  }
  std::int32_t count = 0;
  info = pvm_upkint(&count, 1, 1);
  if (count < 0 || count > buffer_reals)
    records::end_with(1, {"ERROR x_rdat_p: count out of range", count});
  rcv_p = count;
  info = pvm_upkdouble(r8_frm_p.data(), rcv_p, 1);
}

void x_sdat_p(const std::int32_t& msgtype) {
  if (snd_p < 0 || snd_p > buffer_reals)
    records::end_with(1, {"ERROR x_sdat_p: snd_p out of range", snd_p});
  info = pvm_initsend(PvmDataDefault);
  info = pvm_pkint(&me, 1, 1);
  info = pvm_pkint(&snd_p, 1, 1);
  info = pvm_pkdouble(r8_frm_c.data(), snd_p, 1);
  info = pvm_send(mptid, msgtype);
}

}  // namespace communicate
