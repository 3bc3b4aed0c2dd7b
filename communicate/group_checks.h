// Checks shared by the group-addressed operations of the layer (group-wide
// messages and generic send/receive). A failed check writes one record to
// unit 1 naming the routine and the offending value, and ends the program,
// so that no operation ever works on an entry, a member slot or a buffer
// position that does not exist.
#pragma once

#include <cstdint>

#include "communicate/communicate.h"

namespace communicate::detail {

// The registry index of group exec. When findelm finds none (0, after its
// own record) the caller's routine is named in a second record and the
// program ends.
std::int32_t group_entry(const char* routine, const name30& exec);

// Ends the program unless 0 <= ip < nproc of entry ient.
void check_member(const char* routine, std::int32_t ient, std::int32_t ip);

}  // namespace communicate::detail
