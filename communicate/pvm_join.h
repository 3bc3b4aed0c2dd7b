// Joining PVM for the master object. Private to the master's library.
#pragma once

namespace communicate::detail {

// pvm_mytid(), with libpvm's own lines on standard error about a daemon it
// cannot reach (its socket file missing, a connection refused) kept off the
// screen when the join fails: the caller then reports the failure in words.
// Whatever else reached standard error meanwhile is written there after.
int join_pvm_quietly();

}  // namespace communicate::detail
