// Group-wide data and flag messages: one job per member with results placed
// by member, a flag to every member, and the one-member-at-a-time index
// handshake; master side (_c) and worker side (_p).
#include <pvm3.h>

#include <cstdint>

#include "communicate/communicate.h"
#include "group_checks.h"
#include "layer_state.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

void x_sdat_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& istat) {
  const std::int32_t ip = group_entry("x_sdat_c", exec);
  procinfo& g = p_info(ip);
  // Every member's slice must lie inside r8_frm_p before anything is sent, so
  // that no member gets a job the others do not.
  if (istat != 0 &&
      (snd_c < 0 || std::int64_t{g.nproc} * snd_c > std::int64_t{buffer_reals})) {
    records::end_with(1, {"ERROR x_sdat_c: data slices exceed r8_frm_p nproc=", g.nproc,
                          " snd_c=", snd_c});
  }
  std::int32_t flag = istat;
  for (std::int32_t i = 1; i <= g.nproc; ++i) {
    records::fbuff();
    info = pvm_initsend(0);
    info = pvm_pkint(&flag, 1, 1);
    if (istat != 0) {
      const std::int32_t j = (i - 1) * snd_c + 1;
      info = pvm_pkint(&snd_c, 1, 1);
      if (snd_c > 0) info = pvm_pkdouble(&r8_frm_p(j), snd_c, 1);
    }
    info = pvm_send(g.tids(i - 1), msgtype);
  }
}

void x_rdat_c(const std::int32_t& msgtype, const name30& exec) {
  const std::int32_t ip = group_entry("x_rdat_c", exec);
  const procinfo& g = p_info(ip);
  records::write_free(1, {"ip=", ip});
  records::write_free(1, {"p_info(ip)%nproc=", g.nproc});
  for (std::int32_t i = 1; i <= g.nproc; ++i) {
    info = receive_message(-1, msgtype);
    info = pvm_upkint(&who, 1, 1);
    info = pvm_upkint(&rcv_c, 1, 1);
    records::write_free(1, {"i=", i, "rcv from =", who, " rcv_c=", rcv_c, " info=", info});
    // The sender index inside the message decides where the result lands; one
    // that would land outside r8_frm_c is refused before anything is stored.
    if (who < 0 || rcv_c < 0 ||
        (std::int64_t{who} + 1) * rcv_c > std::int64_t{buffer_reals}) {
      records::end_with(1, {"ERROR x_rdat_c: result outside r8_frm_c rcv from =", who,
                            " rcv_c=", rcv_c});
    }
    const std::int32_t k = who * rcv_c + 1;
    if (rcv_c > 0) info = pvm_upkdouble(&r8_frm_c(k), rcv_c, 1);
  }
}

void x_sflg_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& flg) {
  const std::int32_t ip = group_entry("x_sflg_c", exec);
  const procinfo& g = p_info(ip);
  std::int32_t flag = flg;
  for (std::int32_t i = 0; i < g.nproc; ++i) {
    info = pvm_initsend(0);
    info = pvm_pkint(&flag, 1, 1);
    info = pvm_send(g.tids(i), msgtype);
  }
}

void x_riflg_c(const std::int32_t& msgtype, const name30& exec) {
  const std::int32_t ip = group_entry("x_riflg_c", exec);
  const procinfo& g = p_info(ip);
  std::int32_t igo = 1;
  for (std::int32_t i = 1; i <= g.nproc; ++i) {
    info = pvm_initsend(0);
    info = pvm_pkint(&igo, 1, 1);
    info = pvm_send(g.tids(i - 1), msgtype);
    info = receive_message(-1, msgtype);
    info = pvm_upkint(&who, 1, 1);
    records::write_free(1, {"who=", who});
  }
}

void x_rflg_p(const std::int32_t& msgtype, std::int32_t& flg) {
  info = receive_from_parent(msgtype, "x_rflg_p");
  info = pvm_upkint(&flg, 1, 1);
}

void x_riflg_p(const std::int32_t& msgtype) {
  info = receive_from_parent(msgtype, "x_riflg_p");
  std::int32_t igo = 0;
  info = pvm_upkint(&igo, 1, 1);
}

void x_siflg_p(const std::int32_t& msgtype) {
  info = pvm_initsend(0);
  info = pvm_pkint(&me, 1, 1);
  info = pvm_send(mptid, msgtype);
}

}  // namespace communicate
