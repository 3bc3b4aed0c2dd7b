// Private layer state, shared by the layer's own source files only. Not
// installed and not for worker programs: they reach it through the
// operations and accessors of communicate.h.
#pragma once

#include <cstdint>

#include "communicate/communicate.h"

namespace communicate::detail {

extern indexed<procinfo, 1, nsize> p_info;
extern std::int32_t ifst;     // 1 until the registry has been initialised
extern std::int32_t mytid;
extern std::int32_t mptid;
extern fixed_text<10> cmytid;
extern std::int32_t me;
extern std::int32_t who;
extern std::int32_t info;     // status of the most recent PVM call
extern std::int32_t pkset;    // 1 while a typed-packing send buffer is open

}  // namespace communicate::detail
