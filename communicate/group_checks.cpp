// The checks shared by the group-addressed operations (group_checks.h).
#include "group_checks.h"

#include <cstdint>

#include "layer_state.h"
#include "records/records.h"

namespace communicate::detail {

std::int32_t group_entry(const char* routine, const name30& exec, int unit) {
  const std::int32_t ip = findelm(exec);
  require_group(ip, routine, exec, unit);
  return ip;
}

void require_group(std::int32_t ip, const char* routine, const name30& exec, int unit) {
  if (ip == 0) {
    // findelm has already said that the name is unknown; say who asked, so
    // the record points at the call to mend.
    records::end_with(unit, {"ERROR ", routine, ": group not registered ", exec});
  }
}

void check_member(const char* routine, std::int32_t ient, std::int32_t ip) {
  const std::int32_t nproc = p_info(ient).nproc;
  if (ip < 0 || ip >= nproc) {
    records::end_with(1, {"ERROR ", routine, ": member index outside the group ip=", ip,
                          " nproc=", nproc});
  }
}

}  // namespace communicate::detail
