// Spawning a group of workers across the hosts of the virtual machine: the
// loop that x_sp_c and the master object share. Private to the master's
// library.
#pragma once

#include <cstdint>
#include <span>

#include "communicate/communicate.h"

namespace communicate::detail {

struct spawn_outcome {
  enum class kind {
    spawned,              // numtot == nproc
    host_query_failed,    // status: pvm_config's result (or the host count, when 0)
    too_many_hosts,       // status: the host count
    some_failed,          // numtot < nproc; the failed slots hold PVM's error codes
  };
  kind how = kind::spawned;
  std::int32_t status = 0;
  std::int32_t numtot = 0;   // tasks started
};

// Spawns nproc (0..257) tasks of exec, one pvm_spawn per task, on the hosts
// in turn from this host, rotated by strt first and by shft after every
// spawn: member k's id (or its spawn's error code) in tids(k), the host it
// was asked of in spawned_on[k] when spawned_on is that long. Every spawn is
// attempted, even after one has failed. With `write_records`, x_sp_c's
// records go to unit 1 as it writes them. Kills nothing and registers
// nothing: the caller decides.
spawn_outcome spawn_across_hosts(const name30& exec, std::int32_t nproc, std::int32_t strt,
                                 std::int32_t shft, tid_list& tids, bool write_records,
                                 std::span<name30> spawned_on = {});

}  // namespace communicate::detail
