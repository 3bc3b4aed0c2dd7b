// PLASMA_REPLACE_LOST: between generations, every member of the group that
// is known to have ended is spawned again, so that a search of days does not
// go on with fewer workers after a crash or the loss of a host. The new task
// takes the old one's slot: it is told the group's task-id list with its own
// id in that slot (its member index), as the first members were, and is
// watched like them. Its host is the live host of the virtual machine, as it
// is now (hosts added since the start count), with the fewest live members
// of the group; the first such host in configuration order on a tie.
//
// Unit 1 gets (x_cque_c; the master object writes no records), per replacement, the spawn line of x_sp_c and then one line:
//   prmhost(1)= <host>
//   x_cque_c: proc =<member index> tid=<new task id> replaces tid=<old task id>
// and for a spawn that failed, before the next host is tried (when every
// host has refused, the member is tried again at the next generation):
//   prmhost(1)= <host>
//   x_cque_c: proc =<member index> not replaced info=<PVM status>
#include <pvm3.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "group_ops.h"
#include "layer_state.h"
#include "lifecycle.h"
#include "records/records.h"

namespace communicate::detail {

namespace {

// The tag each entry's list went to its own members with (0: never).
indexed<std::int32_t, 1, nsize> list_tag{};
constexpr std::int32_t default_list_tag = 1;

// A field's text without trailing blanks, zero-terminated, for PVM.
struct c_name {
  char s[name30::width + 1];
  explicit c_name(const name30& n) {
    const int len = n.len_trim();
    std::memcpy(s, n.c, static_cast<std::size_t>(len));
    s[len] = '\0';
  }
};

// The live hosts and how many live members of the group each holds.
struct host_load {
  std::int32_t dtid;
  name30 name;
  std::int32_t members;
  bool refused;   // refused the spawn of the member being replaced
};

}  // namespace

void note_tids_sent(std::int32_t msgtype, std::int32_t from, std::int32_t to) {
  if (from == to && from >= 1 && from <= nsize) list_tag(from) = msgtype;
}

void replace_lost_members(std::int32_t ip, bool on, bool write_records, group_ops& ops) {
  if (!on) return;
  const std::span<std::int32_t> members = group_members(ip);
  const auto n = std::int32_t(members.size());
  bool any = false;
  for (std::int32_t k = 0; k < n && !any; ++k) any = member_dead(ip, k);
  if (!any) return;

  std::vector<vm_host> vm;
  if (ops.hosts(vm) < 0 || vm.empty()) return;
  std::vector<host_load> hosts;
  for (std::size_t i = 0; i < std::min(vm.size(), std::size_t(max_hosts)); ++i)
    hosts.push_back({vm[i].dtid, vm[i].name, 0, false});
  for (std::int32_t k = 0; k < n; ++k) {
    if (member_dead(ip, k)) continue;
    const std::int32_t dtid = ops.host_of(members[std::size_t(k)]);
    for (auto& h : hosts)
      if (h.dtid == dtid) ++h.members;
  }

  const std::int32_t tag = list_tag(ip) != 0 ? list_tag(ip) : default_list_tag;
  c_name task(p_info(ip).exec);
  // A spawn that fails is recorded on unit 1; libpvm need not say it too.
  const int autoerr = pvm_setopt(PvmAutoErr, 0);
  for (std::int32_t k = 0; k < n; ++k) {
    if (!member_dead(ip, k)) continue;
    // A host that refuses the spawn (the program missing there) is passed
    // over for this member; when every host refused, the next generation
    // tries again.
    for (auto& h : hosts) h.refused = false;
    for (;;) {
      host_load* h = nullptr;
      for (auto& c : hosts)
        if (!c.refused && (h == nullptr || c.members < h->members)) h = &c;
      if (h == nullptr) break;
      if (write_records) {
        records::write_free(1, {"prmhost(1)= ", h->name});
        records::fbuff();
      }
      c_name where(h->name);
      std::int32_t tid = 0;
      const std::int32_t numt = ops.spawn(task.s, where.s, 1, &tid);
      if (numt != 1) {
        if (write_records) {
          records::write_free(1, {"x_cque_c: proc =", k, " not replaced info=", numt < 0 ? numt : tid});
          records::fbuff();
        }
        h->refused = true;
        continue;
      }
      const std::int32_t old = members[std::size_t(k)];
      members[std::size_t(k)] = tid;
      renew_member_watch(ip, k);
      ++h->members;
      // The new task is told its block of the list (the whole list, for a
      // group of up to 257), its own id in its slot.
      ops.send_list_to(list_block(members, k), tid, tag);
      if (write_records) {
        records::write_free(1, {"x_cque_c: proc =", k, " tid=", tid, " replaces tid=", old});
        records::fbuff();
      }
      break;
    }
  }
  pvm_setopt(PvmAutoErr, autoerr);
}

std::span<const std::int32_t> list_block(std::span<const std::int32_t> members, std::int32_t k) {
  const std::size_t first = std::size_t(k / max_members) * std::size_t(max_members);
  return members.subspan(first, std::min(members.size() - first, std::size_t(max_members)));
}

}  // namespace communicate::detail
