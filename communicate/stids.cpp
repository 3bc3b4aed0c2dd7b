// Task-id distribution, the master's side: x_stids (the worker's x_rtids_p
// is in the layer, tids.cpp).
#include <span>

#include "communicate/master.h"
#include "group_checks.h"
#include "group_ops.h"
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
    pvm_group().send_list(std::span(src.tids.data(), std::size_t(src.nproc)),
                          std::span(dst.tids.data(), std::size_t(dst.nproc)), msgtype);
    note_tids_sent(msgtype, a, b);
    return;
  }
  if (*itm_info < 0 || *itm_info >= src.nproc || *itm_where < 0 || *itm_where >= dst.nproc)
    records::end_with(1, {"ERROR x_stids: member index out of range", *itm_info, *itm_where});
  pvm_group().send_list_to(std::span(&src.tids(*itm_info), 1), dst.tids(*itm_where), msgtype);
}

}  // namespace communicate
