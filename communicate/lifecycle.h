// The master's two opt-in guards around its workers' lives: no worker
// outlives a master that ended without stopping it (master_watch.cpp, with
// the program plasma_master_watch), and members lost in one generation are
// spawned again before the next (replace.cpp). See docs/worker-deaths.md.
// Private to the master's library: workers link none of it. The switches
// are master_settings' end_with_master and replace_lost (settings.h): the
// specified programs' from the environment (master_start.h), the master
// object's from its options.
#pragma once

#include <cstdint>

#include <span>

#include "communicate/communicate.h"
#include "group_ops.h"

namespace communicate::detail {

// ---- The watcher (master_watch.cpp) -------------------------------------------
// Tag of the master's word to its watcher that every group it spawned has
// had its stop notices; no message between tasks uses it.
constexpr std::int32_t watch_stand_down_tag = 0x7fff0003;

// x_sp_c, after its range check, before its first spawn of group `exec`:
// with `on`, makes sure a watcher runs (spawned by absolute path, on another host when there is one,
// else on the master's) and notes the group as running. A watcher that
// cannot be started ends the program (status 1, a line on standard error)
// before any member exists.
void start_master_watch(const name30& exec, bool on);
// The same for a master that must not end (the master object): false when
// no watcher could be started (the group is then not noted).
bool begin_master_watch(const name30& exec);
// x_cque_c, between generations: with `on`, a watcher that is gone (its
// host was lost) is started again; a failure is tried again next time.
void keep_master_watch(bool on);
// x_skflg_c, after the group's stop notices: once no group that x_sp_c
// spawned is left running, tells the watcher to end without doing anything,
// and asks its own daemon once, so that the word is not dropped should this
// process end right away. With settle false that round trip is the caller's
// (the master object ends its members' watch next, which makes one); true
// when the word went without it.
bool master_watch_stopped(const name30& exec, bool settle = true);
// The watcher program: its absolute path ("" when none is found).
const char* master_watch_program();

// ---- Replacing lost members (replace.cpp) -------------------------------------
// x_stids: the task-id list of the group in entry `from` went to the group in
// entry `to` with tag msgtype; a group's list sent to itself gives the tag
// its replacements get their list with (1 when it never went out so).
void note_tids_sent(std::int32_t msgtype, std::int32_t from, std::int32_t to);
// Before the first hand-out of a generation (pvm_transport::begin, for
// x_cque_c and the master object), once the group's watch is in place and
// the ends that came meanwhile are noted: with `on`, every
// member of the group in entry ip that is known to have ended is spawned
// again on the live host with the fewest live members of the group, told
// the group's task-id list (its new id in its old slot), registered in its
// slot and watched. With write_records (x_cque_c), one line per
// replacement on unit 1; the master object writes no records. A failed one
// is left for the next generation.
void replace_lost_members(std::int32_t ip, bool on, bool write_records = true,
                          group_ops& ops = pvm_group());
// The block of a group's task-id list that member k is told: the whole list
// for a group of up to 257 members; past that, the list in blocks of 257
// (members 0..256, 257..513, ...), k's own, so that every worker's list fits
// the layer's 257 slots and its member index is its place in its block.
std::span<const std::int32_t> list_block(std::span<const std::int32_t> members, std::int32_t k);

}  // namespace communicate::detail
