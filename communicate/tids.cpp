// Task-id distribution: the master's x_stids and the worker's x_rtids_p.
#include <pvm3.h>

#include "communicate/communicate.h"
#include "group_checks.h"
#include "layer_state.h"
#include "lifecycle.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

void x_stids(const std::int32_t& msgtype, const name30& whosinfo, const name30& where) {
  x_stids(msgtype, whosinfo, where, std::nullopt, std::nullopt);
}

void x_stids(const std::int32_t& msgtype, const name30& whosinfo, const name30& where,
             std::optional<std::int32_t> itm_info, std::optional<std::int32_t> itm_where) {
  const std::int32_t a = findelm(whosinfo);
  const std::int32_t b = findelm(where);
  if (itm_info.has_value() != itm_where.has_value())
    records::end_with(1, {"ERROR x_stds: Both optional entries NOT present"});
  // Without both groups there is no list to send and nobody to send it to.
  require_group(a, "x_stids", whosinfo);
  require_group(b, "x_stids", where);

  const procinfo& src = p_info(a);
  const procinfo& dst = p_info(b);
  if (!itm_info) {
    info = pvm_initsend(PvmDataDefault);
    info = pvm_pkint(const_cast<int*>(&src.nproc), 1, 1);
    info = pvm_pkint(const_cast<int*>(src.tids.data()), src.nproc, 1);
    info = pvm_mcast(const_cast<int*>(dst.tids.data()), dst.nproc, msgtype);
    note_tids_sent(msgtype, a, b);
    return;
  }
  if (*itm_info < 0 || *itm_info >= src.nproc || *itm_where < 0 || *itm_where >= dst.nproc)
    records::end_with(1, {"ERROR x_stids: member index out of range", *itm_info, *itm_where});
  std::int32_t one = 1;
  info = pvm_initsend(PvmDataDefault);
  info = pvm_pkint(&one, 1, 1);
  info = pvm_pkint(const_cast<int*>(&src.tids(*itm_info)), 1, 1);
  info = pvm_send(dst.tids(*itm_where), msgtype);
}

void x_rtids_p(const std::int32_t& msgtype, const name30& exec) {
  static tid_list thslyrstids;
  std::int32_t nproc = 0;

  mptid = pvm_parent();
  mytid = pvm_mytid();
  records::write_free(1, {"mptid=", mptid});
  records::fbuff();
  // A task that no PVM task spawned has nobody to wait for.
  if (mptid < 0) records::end_with(1, {"ERROR x_rtids_p: no parent task"});

  // Ends the worker when its parent has ended before sending the list.
  info = receive_from_parent(msgtype, "x_rtids_p");
  info = pvm_upkint(&nproc, 1, 1);
  // The list has 257 slots; a larger count is refused before unpacking.
  if (nproc < 0 || nproc > max_members)
    records::end_with(1, {"ERROR x_rtids_p: count out of range", nproc});
  thslyrstids.fill(0);
  info = pvm_upkint(thslyrstids.data(), nproc, 1);

  for (int i = 0; i < nproc; ++i)
    if (thslyrstids(i) == mytid) me = i;
  records::write_free(1, {"me=", me});
  records::fbuff();
  add2p_info(exec, nproc, thslyrstids);
}

}  // namespace communicate
