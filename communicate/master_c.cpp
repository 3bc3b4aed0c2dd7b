// The C faces (master_c.h) of the master's calls, which live in the
// master's library: cmpshft, x_sp_c, x_stids, x_cque_c and x_skflg_c. The
// Fortran module communicate_master calls these too.
#include "communicate/master_c.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "communicate/master.h"

using namespace communicate;

namespace {

name30 name(const char* s) { return name30::from(s == nullptr ? std::string_view{} : s); }

}  // namespace

extern "C" {

void cm_cmpshft(char array[][30], std::int32_t ishft, std::int32_t ncomp) {
  static host_list hosts;
  std::memcpy(hosts.data(), array, sizeof hosts);
  cmpshft(hosts, ishft, ncomp);
  std::memcpy(array, hosts.data(), sizeof hosts);
}

void cm_x_sp_c(const char* exec, std::int32_t nproc, std::int32_t strt, std::int32_t shft) {
  x_sp_c(name(exec), nproc, strt, shft);
}

void cm_x_stids(std::int32_t msgtype, const char* whosinfo, const char* where,
                const std::int32_t* itm_info, const std::int32_t* itm_where) {
  std::optional<std::int32_t> info, at;
  if (itm_info != nullptr) info = *itm_info;
  if (itm_where != nullptr) at = *itm_where;
  x_stids(msgtype, name(whosinfo), name(where), info, at);
}

void cm_x_cque_c(std::int32_t msgtype, const char* exec, std::int32_t ipsz) {
  x_cque_c(msgtype, name(exec), ipsz);
}

void cm_x_skflg_c(std::int32_t msgtype, const char* exec) { x_skflg_c(msgtype, name(exec)); }

}  // extern "C"
