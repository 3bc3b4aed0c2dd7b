// Task-id distribution, the worker's side: x_rtids_p. The master's
// x_stids is in the master's library (stids.cpp).
#include <pvm3.h>

#include "communicate/communicate.h"
#include "layer_state.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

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
