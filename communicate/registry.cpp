// The process-group registry p_info and the read-only accessors.
//
// newelm and findelm answer 0 when they have no entry to give (after their
// error record); every caller takes 0 as "no such entry" and never indexes
// p_info with it, so no access leaves entries 1..50.
#include <algorithm>

#include "communicate/communicate.h"
#include "layer_state.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

void initp_info() {
  for (int i = 1; i <= nsize; ++i) {
    procinfo& e = p_info(i);
    e.exec = name30::from("xxx");
    e.status = 0;
    e.nproc = 0;
    e.tids.fill(0);
  }
}

std::int32_t newelm() {
  for (int i = 1; i <= nsize; ++i)
    if (p_info(i).status == 0) return i;
  records::write_free(1, {"ERROR newelm: no more new elements"});
  records::fbuff();
  return 0;
}

std::int32_t findelm(const name30& exec) {
  for (int i = 1; i <= nsize; ++i)
    if (p_info(i).exec == exec) return i;
  records::write_free(1, {"ERROR findelm: p_info index corr. to exec not found"});
  records::fbuff();
  return 0;
}

void add2p_info(const name30& exec, const std::int32_t& nproc, const tid_list& tids) {
  if (ifst == 1) {
    initp_info();
    ifst = 0;
  }
  // A count the entry cannot hold is refused before an entry is taken, so
  // neither the caller's list nor the entry is read or written past slot 256.
  if (nproc < 0 || nproc > max_members) {
    records::write_free(1, {"ERROR add2p_info: nproc out of range", nproc});
    records::fbuff();
    return;
  }
  const std::int32_t i = newelm();
  if (i == 0) return;  // registry full: newelm has written its record
  procinfo& e = p_info(i);
  e.status = 1;
  e.exec = exec;
  e.nproc = nproc;
  for (int k = tid_list::first; k <= tid_list::last; ++k) e.tids(k) = k < nproc ? tids(k) : 0;
}

namespace detail {

namespace {
indexed<std::vector<std::int32_t>*, 1, nsize> outside{};
}  // namespace

std::span<std::int32_t> group_members(std::int32_t ip) {
  if (ip < 1 || ip > nsize) return {};
  if (outside(ip) != nullptr) return std::span<std::int32_t>(*outside(ip));
  procinfo& e = p_info(ip);
  return std::span<std::int32_t>(e.tids.data(), std::size_t(std::clamp(e.nproc, 0, max_members)));
}

void keep_members_outside(std::int32_t ip, std::vector<std::int32_t>* list) {
  if (ip >= 1 && ip <= nsize) outside(ip) = list;
}

}  // namespace detail

std::int32_t get_nproc(const name30& exec) {
  const std::int32_t i = findelm(exec);
  return i == 0 ? 0 : p_info(i).nproc;
}

std::int32_t get_me() { return me; }
std::int32_t get_mytid() { return mytid; }
fixed_text<10> get_cmytid() { return cmytid; }

}  // namespace communicate
