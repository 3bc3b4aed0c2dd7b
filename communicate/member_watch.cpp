// The master's watch of the members of every group its job queue serves
// (watch.cpp holds the receives and the daemon connection it shares with a
// worker's watch of its parent; docs/worker-deaths.md). Part of the
// master's library: a worker program links none of it.
#include <pvm3.h>
#include <sys/time.h>

#include <algorithm>
#include <span>
#include <vector>

#include "communicate/communicate.h"
#include "layer_state.h"

namespace communicate::detail {

namespace {

// What the daemon was asked to watch for the group in each registry entry:
// the member list as it was then, and which of those members have ended.
struct watched_group {
  std::int32_t nproc = -1;   // -1: nothing watched for this entry
  std::vector<std::int32_t> tids;
  std::vector<char> dead;
};
indexed<watched_group, 1, nsize> watched;

// The entry still holds the list that is watched (a registry entry can be
// filled anew, and then its old notices must not count for the new list).
bool current(std::int32_t ip) {
  const watched_group& w = watched(ip);
  if (w.nproc < 0 || p_info(ip).status != 1) return false;
  const std::span<const std::int32_t> members = group_members(ip);
  return std::size_t(w.nproc) == members.size() &&
         std::equal(members.begin(), members.end(), w.tids.begin());
}

// Ends the watches of the entries marked in `ending` (all entries when
// ip_only is 0, else entry ip_only): the daemon forgets them and answers with
// a notice for every member still running, and every notice that is here
// then is taken. A notice for a member of another watched group counts for
// that group, through `ended`. True when a watch was cancelled (and the
// daemons asked after it).
bool end_member_watches(std::int32_t ip_only, ended_fn ended) {
  indexed<bool, 1, nsize> ending;
  ending.fill(false);
  bool cancelled = false;
  for (std::int32_t ip = 1; ip <= nsize; ++ip) {
    watched_group& w = watched(ip);
    if (w.nproc < 0 || (ip_only != 0 && ip != ip_only)) continue;
    ending(ip) = true;
    info = pvm_notify(PvmTaskExit | PvmNotifyCancel, member_exit_tag, w.nproc, w.tids.data());
    cancelled |= info >= 0;
  }
  if (cancelled) settle_with_daemons();
  // Never a blocking receive: a notice the program took with a receive of
  // its own is not coming again.
  const int kept = set_message_aside();
  for (;;) {
    std::int32_t tid = 0;
    info = pvm_nrecv(-1, member_exit_tag);
    if (info <= 0) break;
    info = pvm_upkint(&tid, 1, 1);
    bool counted = false;
    for (std::int32_t ip = 1; ip <= nsize && !counted; ++ip) {
      if (!ending(ip)) continue;
      watched_group& w = watched(ip);
      for (std::int32_t k = 0; k < w.nproc && !counted; ++k)
        if (w.tids[std::size_t(k)] == tid && !w.dead[std::size_t(k)]) {
          w.dead[std::size_t(k)] = true;
          counted = true;
        }
    }
    if (!counted && ended != nullptr) note_exit(tid, ended);
  }
  take_message_back(kept);
  for (std::int32_t ip = 1; ip <= nsize; ++ip)
    if (ending(ip)) watched(ip).nproc = -1;
  return cancelled;
}

// The layer's hooks: an earlier task's watches are forgotten, and at exit
// every watch still standing ends.
void forget_all() {
  for (std::int32_t ip = 1; ip <= nsize; ++ip) watched(ip).nproc = -1;
}
void end_all() { end_member_watches(0, nullptr); }

}  // namespace

void watch_members(std::int32_t ip, ended_fn ended) {
  set_member_watch_hooks({forget_all, end_all});
  note_watcher();
  if (current(ip)) return;
  // The entry holds a new list: the old one is no longer watched.
  if (watched(ip).nproc >= 0) end_member_watches(ip, ended);
  watched_group& w = watched(ip);
  const std::span<const std::int32_t> members = group_members(ip);
  w.nproc = std::int32_t(members.size());
  w.tids.assign(members.begin(), members.end());
  w.dead.assign(members.size(), 0);
  // A member that has ended already is reported at once.
  info = pvm_notify(PvmTaskExit, member_exit_tag, w.nproc, w.tids.data());
}

void renew_member_watch(std::int32_t ip, std::int32_t k) {
  watched_group& w = watched(ip);
  if (w.nproc < 0 || k < 0 || k >= w.nproc) return;
  const std::span<const std::int32_t> members = group_members(ip);
  if (std::size_t(k) >= members.size()) return;
  w.tids[std::size_t(k)] = members[std::size_t(k)];
  w.dead[std::size_t(k)] = 0;
  // The old task has ended and its notice is in: nothing of it is pending.
  info = pvm_notify(PvmTaskExit, member_exit_tag, 1, &w.tids[std::size_t(k)]);
}

bool unwatch_members(std::int32_t ip, ended_fn ended) {
  if (watched(ip).nproc < 0 || !same_task()) return false;
  return end_member_watches(ip, ended);
}

bool member_dead(std::int32_t ip, std::int32_t k) {
  // Asked for every result and every member of every generation: only
  // member k's slot is compared (a list filled anew holds new task ids), so
  // the cost does not grow with the group.
  const watched_group& w = watched(ip);
  if (k < 0 || k >= w.nproc || !w.dead[std::size_t(k)] || p_info(ip).status != 1) return false;
  const std::span<const std::int32_t> members = group_members(ip);
  return members.size() == std::size_t(w.nproc) && members[std::size_t(k)] == w.tids[std::size_t(k)];
}

void note_exit(std::int32_t tid, ended_fn ended) {
  for (std::int32_t ip = 1; ip <= nsize; ++ip) {
    watched_group& w = watched(ip);
    // A list that is no longer the entry's is marked, but its ends are no
    // longer news.
    const bool reported = current(ip);
    for (std::int32_t k = 0; k < w.nproc; ++k)
      if (w.tids[std::size_t(k)] == tid && !w.dead[std::size_t(k)]) {
        w.dead[std::size_t(k)] = 1;
        if (reported) ended(ip, k, tid);
      }
  }
}

std::int32_t receive_or_exit(const std::int32_t& msgtype, std::int32_t& exited) {
  return receive_watching(-1, msgtype, true, member_exit_tag, exited);
}

std::int32_t receive_or_exit_within(const std::int32_t& msgtype, std::int32_t& exited,
                                   std::chrono::microseconds wait) {
  if (wait.count() < 0) wait = std::chrono::microseconds{0};
  timeval limit{static_cast<time_t>(wait.count() / 1000000),
                static_cast<suseconds_t>(wait.count() % 1000000)};
  return receive_watching(-1, msgtype, true, member_exit_tag, exited, &limit);
}

std::int32_t queued_exit() {
  std::int32_t tid = 0;
  info = pvm_nrecv(-1, member_exit_tag);
  if (info > 0) info = pvm_upkint(&tid, 1, 1);
  return tid;
}

}  // namespace communicate::detail
