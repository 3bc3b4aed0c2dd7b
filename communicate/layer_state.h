// Private layer state, shared by the layer's own source files only. Not
// installed and not for worker programs: they reach it through the
// operations and accessors of communicate.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "communicate/communicate.h"

struct timeval;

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

// The members of the group in registry entry ip: the entry's own slots
// (tids(0..nproc-1)), or the list the group keeps outside the registry, for
// a group that may be larger than the entry's 257 slots (the master
// object's: its entry then holds its name, status 1 and no member).
std::span<std::int32_t> group_members(std::int32_t ip);
// The group in entry ip keeps its members in *list from now on (nullptr:
// in the entry again). The list must outlive the entry's use.
void keep_members_outside(std::int32_t ip, std::vector<std::int32_t>* list);

// ---- Tasks that end (watch.cpp; see docs/worker-deaths.md) --------------------
// Tags of the daemon's task-exit notices (pvm_notify, PvmTaskExit); no message
// between tasks uses them (the system's own tags are 1 and 2).
constexpr std::int32_t member_exit_tag = 0x7fff0001;
constexpr std::int32_t parent_exit_tag = 0x7fff0002;

// What is called for a watched member that has ended: entry ip, member k.
using ended_fn = void (*)(std::int32_t ip, std::int32_t k, std::int32_t tid);

// Master: asks the daemon for an exit notice of every member of the group in
// registry entry ip; once per group, again when the entry holds a new list.
void watch_members(std::int32_t ip, ended_fn ended);
// Master: member k of the watched group in entry ip has a new task in its
// slot (a replacement, already in the entry): that task is watched instead,
// alive, and the others' watches stand as they are.
void renew_member_watch(std::int32_t ip, std::int32_t k);
// Master: ends the watch of the group in entry ip (after its stop notices):
// its members' ends are no longer reported, and every notice for them that
// the daemon has sent is taken, without waiting, so none reaches the
// program's receives. A notice for a member of another watched group that
// comes meanwhile goes to `ended`. True when a watch was ended: the daemons
// were then asked once more and have read every message this task sent
// before.
bool unwatch_members(std::int32_t ip, ended_fn ended);
// Member k of the watched group in entry ip has ended.
bool member_dead(std::int32_t ip, std::int32_t k);
// Marks every watched member whose task id is tid as ended and calls
// ended(ip, k, tid) for each that was alive until now and whose list is
// still its entry's.
void note_exit(std::int32_t tid, ended_fn ended);
// Master: waits for the next message with tag msgtype from any task, or for a
// member's exit notice. Gives the buffer id (negative when the receive
// failed); `exited` is the ended task's id for a notice, 0 for a message.
std::int32_t receive_or_exit(const std::int32_t& msgtype, std::int32_t& exited);
// The same, waiting no longer than `wait`: 0 when nothing came in that time.
std::int32_t receive_or_exit_within(const std::int32_t& msgtype, std::int32_t& exited,
                                   std::chrono::microseconds wait);
// Master: the id in an exit notice that is already here, or 0; never waits.
std::int32_t queued_exit();
// pvm_recv(tid, msgtype), except that a wildcard never takes the layer's own
// notices: the receives of the layer that serve the program's own messages.
std::int32_t receive_message(std::int32_t tid, const std::int32_t& msgtype);

// Worker: waits for the next message with tag msgtype from the parent (mptid)
// and gives its buffer id. When the parent has ended, or the daemon is gone,
// nothing can come any more: one record naming `routine` on unit 1, the
// worker leaves PVM and the program ends.
std::int32_t receive_from_parent(const std::int32_t& msgtype, const char* routine);
// Worker: ends the watch of the parent (after the stop notice); its notice,
// if the daemon has sent one, is taken, so none reaches the program's receives.
void unwatch_parent();

// Every watch still standing when the process exits ends then, whichever way
// it exits: no notice waits unread when the task's connection closes.

// What the member watches (member_watch.cpp, in the master's library) share
// with the parent's watch (watch.cpp, in the layer). pvm_recv(tid, msgtype)
// that never takes the layer's notices by a wildcard; with with_exit, a
// notice with exit_tag is taken too, the ended task's id in `exited` (else
// 0). With a limit, pvm_trecv: 0 when nothing came in time.
std::int32_t receive_watching(std::int32_t tid, std::int32_t msgtype, bool with_exit,
                              std::int32_t exit_tag, std::int32_t& exited,
                              timeval* limit = nullptr);
// Before a new watch: forgets an earlier task's watches and makes sure this
// task's end at exit.
void note_watcher();
// This process is still the task that asked for the watches.
bool same_task();
// After a cancel: every daemon has read what this task sent before.
void settle_with_daemons();
// Notices are taken with the program's current message set aside.
int set_message_aside();
void take_message_back(int kept);
// The member watches' part in the two moments above: forget is called when
// an earlier task's watches are forgotten, end at exit.
struct member_watch_hooks {
  void (*forget)() = nullptr;
  void (*end)() = nullptr;
};
void set_member_watch_hooks(const member_watch_hooks& hooks);

// Kills the tasks in tids(0..nproc-1) (error codes of failed spawns
// included, quietly) and leaves PVM: shutdown without its end, for an ending
// that is not the normal one.
void kill_and_leave(const std::int32_t& nproc, const tid_list& tids);

}  // namespace communicate::detail
