// The master object's group: any number of members, spawned on every host
// of the virtual machine side by side (or one host after another where a
// host is short of room), and its task-id list in blocks that fit a
// worker's 257 slots. Private to the master's library and
// its tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "group_ops.h"

namespace communicate::detail {

// Where a farm's members go: the hosts from the own host on, in the virtual
// machine's order, and how many members each host takes. Member k goes to
// the k-th host of the rotation (as x_sp_c places its members with strt 0
// and shft 1), passing over hosts whose daemon is full.
struct member_placement {
  std::vector<vm_host> hosts;          // own host first
  std::vector<std::int32_t> host_of;   // member k's host, an index into hosts
  std::vector<std::int32_t> count;     // members per host
  std::vector<std::int32_t> room;      // tasks each host's daemon can still take
};

// Plans n members (n >= 1) over the hosts that ops knows, each daemon
// taking no more than max_tasks_per_daemon tasks in all (those running now
// counted). Throws farm_error, before anything is spawned, when the hosts
// cannot be asked or cannot take n more tasks.
member_placement place_members(group_ops& ops, std::int32_t n);

// Spawns the members as planned. On several hosts, when every host has
// room for an even share, first in requests without a host, which the
// master's daemon spreads evenly over the hosts and starts on all of them
// at once, each request no larger than every host's room left (so that no
// spread, even or not, takes a daemon past its room); each member then
// takes a task of its own host where there is one, and of a host that got
// more than its share where not. Whatever those requests did not start (all
// of it on one host; a task that failed) is asked of each host in turn with
// that host's count, the own host first. Member k's task id is ids[k].
// Throws farm_error after killing every task it started when any member
// could not be started on its host.
std::vector<std::int32_t> spawn_members(group_ops& ops, const std::string& program,
                                        const member_placement& plan);

// The task-id list to every member: one multicast per block of up to 257
// (list_block, lifecycle.h); for a farm of up to 257 members, one multicast
// of the whole list, as x_stids sends it.
void send_member_lists(group_ops& ops, std::span<const std::int32_t> members, std::int32_t tag);

}  // namespace communicate::detail
