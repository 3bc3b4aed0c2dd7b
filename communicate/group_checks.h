// Checks shared by the group-addressed operations of the layer (group-wide
// messages, generic send/receive, task ids and the job queue). A failed
// check writes one record naming the routine and the offending value (to
// unit 1 unless said otherwise), and ends the program, so that no operation
// ever works on an entry, a member slot or a buffer position that does not
// exist.
#pragma once

#include <cstdint>

#include "communicate/communicate.h"

namespace communicate::detail {

// The registry index of group exec. When findelm finds none (0, after its
// own record) the caller's routine is named in a second record, on unit
// `unit`, and the program ends.
std::int32_t group_entry(const char* routine, const name30& exec, int unit = 1);

// The same end for an index ip that findelm(exec) gave earlier: for a caller
// that looks up more than one group before it checks them.
void require_group(std::int32_t ip, const char* routine, const name30& exec, int unit = 1);

// Ends the program unless 0 <= ip < nproc of entry ient.
void check_member(const char* routine, std::int32_t ient, std::int32_t ip);

}  // namespace communicate::detail
