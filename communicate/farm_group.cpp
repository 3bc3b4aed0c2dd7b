// The master object's group (farm_group.h).
#include "farm_group.h"

#include <pvm3.h>

#include <algorithm>
#include <cstring>

#include "communicate/farm.h"
#include "lifecycle.h"

namespace communicate::detail {

namespace {

std::string name_of(const vm_host& h) { return std::string(h.name.trimmed()); }

}  // namespace

std::string pvm_error_text(int code) {
  switch (code) {
    case PvmNoHost: return "no such host";
    case PvmNoFile: return "no such file on that host's path (ep=)";
    case PvmDenied: return "permission denied";
    case PvmSysErr: return "the local PVM daemon cannot be reached";
    case PvmHostFail: return "the host failed";
    case PvmOutOfRes: return "out of resources";
    case PvmNoMem: return "out of memory";
    default: return "PVM error " + std::to_string(code);
  }
}

member_placement place_members(group_ops& ops, std::int32_t n) {
  member_placement plan;
  const std::int32_t status = ops.hosts(plan.hosts);
  if (status < 0 || plan.hosts.empty())
    throw farm_error("the virtual machine's hosts cannot be asked: " + pvm_error_text(status));
  if (plan.hosts.size() > std::size_t(max_hosts))
    throw farm_error("the virtual machine has " + std::to_string(plan.hosts.size()) +
                     " hosts, more than 256");

  // The own host first. Only as many characters as the shorter name has are
  // compared, so "alpha" and "alpha.lab" are one host (x_sp_c's rule).
  name30 mycomp;
  getcompname(mycomp);
  const int len = mycomp.len_trim();
  for (std::size_t i = 0; i < plan.hosts.size(); ++i) {
    const name30& comp = plan.hosts[i].name;
    const int lmin = std::min(comp.len_trim(), len);
    if (std::memcmp(mycomp.c, comp.c, std::size_t(lmin)) == 0) {
      std::rotate(plan.hosts.begin(), plan.hosts.begin() + std::ptrdiff_t(i), plan.hosts.end());
      break;
    }
  }

  // What each daemon can still take.
  const std::size_t nhost = plan.hosts.size();
  std::vector<std::int32_t> room(nhost);
  std::int64_t total = 0;
  for (std::size_t h = 0; h < nhost; ++h) {
    const std::int32_t running = std::max(ops.tasks_on(plan.hosts[h].dtid), 0);
    room[h] = std::max(max_tasks_per_daemon - running, 0);
    total += room[h];
  }
  if (total < n) {
    std::string detail;
    for (std::size_t h = 0; h < nhost && h < 8; ++h)
      detail += (h ? ", " : "") + name_of(plan.hosts[h]) + " " + std::to_string(room[h]);
    if (nhost > 8) detail += ", ...";
    throw farm_error("workers=" + std::to_string(n) + ": the virtual machine's " +
                     std::to_string(nhost) + (nhost == 1 ? " host" : " hosts") +
                     " can start only " + std::to_string(total) + " more tasks (" + detail +
                     "): a PVM daemon serves at most " + std::to_string(max_tasks_per_daemon) +
                     " tasks, as it keeps two open files for each and select() takes none "
                     "past 1023; add hosts or ask for fewer workers. Nothing was spawned");
  }

  // Member k on the next host of the rotation that has room.
  plan.host_of.resize(std::size_t(n));
  plan.count.assign(nhost, 0);
  plan.room = room;
  std::size_t h = 0;
  for (std::int32_t k = 0; k < n; ++k) {
    while (plan.count[h] >= room[h]) h = (h + 1) % nhost;
    plan.host_of[std::size_t(k)] = std::int32_t(h);
    ++plan.count[h];
    h = (h + 1) % nhost;
  }
  return plan;
}

namespace {

// Whether n tasks spread evenly over hosts with this room (one a host)
// keep within every host's: ceil(n / hosts) at most a host.
bool even_share_fits(const std::vector<std::int32_t>& room, std::size_t n) {
  if (room.empty()) return false;
  const std::size_t share = (n + room.size() - 1) / room.size();
  return std::all_of(room.begin(), room.end(),
                     [&](std::int32_t r) { return r >= 0 && std::size_t(r) >= share; });
}

// Starts up to n tasks of program side by side: requests without a host,
// which the master's daemon spreads over every host and has started on all
// of them at once, each no larger than what every host still has room for
// (room: one a host), so that no spread, even or not, takes a daemon past
// its room. Returns the tasks started, by host (an index into hosts); a
// task on a host not among them (added since) is ended. Stops at a request
// refused or one that did not start every task (a host without the
// program), keeping what it started.
std::vector<std::vector<std::int32_t>> spawn_side_by_side(group_ops& ops,
                                                          const std::string& program,
                                                          const std::vector<vm_host>& hosts,
                                                          std::vector<std::int32_t> room,
                                                          std::size_t n) {
  const std::size_t nhost = hosts.size();
  std::vector<std::vector<std::int32_t>> on(nhost);
  std::vector<std::int32_t> got;
  for (std::size_t asked = 0; asked < n;) {
    std::int32_t r = std::int32_t(n - asked);
    for (const std::int32_t left : room) r = std::min(r, left);
    if (r <= 0) break;
    got.assign(std::size_t(r), 0);
    const std::int32_t numt = ops.spawn_anywhere(program.c_str(), r, got.data());
    asked += std::size_t(r);
    if (numt < 0) break;
    for (const std::int32_t tid : got) {
      if (tid <= 0) continue;
      // A task on a host not asked about (added since) is ended.
      const std::int32_t dtid = ops.host_of(tid);
      std::size_t h = 0;
      while (h < nhost && hosts[h].dtid != dtid) ++h;
      if (h < nhost) {
        on[h].push_back(tid);
        --room[h];
      } else {
        ops.kill(tid);
      }
    }
    if (numt < r) break;
  }
  return on;
}

// Whether the daemon's even spread keeps to every host's room.
bool side_by_side(const member_placement& plan) {
  return plan.hosts.size() > 1 && even_share_fits(plan.room, plan.host_of.size());
}

// The requests without a host; fills ids[k] for the members it could
// place.
void spawn_spread(group_ops& ops, const std::string& program, const member_placement& plan,
                  std::vector<std::int32_t>& ids) {
  const std::size_t n = ids.size(), nhost = plan.hosts.size();
  const std::vector<std::vector<std::int32_t>> on =
      spawn_side_by_side(ops, program, plan.hosts, plan.room, n);
  // Each member a task of its own host, then the rest to those left.
  std::vector<std::size_t> next(nhost, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t h = std::size_t(plan.host_of[k]);
    if (next[h] < on[h].size()) ids[k] = on[h][next[h]++];
  }
  std::size_t h = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (ids[k] != 0) continue;
    while (h < nhost && next[h] == on[h].size()) ++h;
    if (h == nhost) break;
    ids[k] = on[h][next[h]++];
  }
}

}  // namespace

std::vector<std::int32_t> spawn_members(group_ops& ops, const std::string& program,
                                        const member_placement& plan) {
  const std::size_t n = plan.host_of.size();
  std::vector<std::int32_t> ids(n, 0);
  if (side_by_side(plan)) spawn_spread(ops, program, plan, ids);
  // The members still without a task, one request per host. A host's count
  // keeps to its room: the spread's tasks on it served its own members
  // first, so it got others' only when none of its own were left.
  std::vector<std::int32_t> got;
  std::int32_t failed = 0;
  std::string why;
  for (std::size_t h = 0; h < plan.hosts.size(); ++h) {
    std::int32_t c = 0;
    for (std::size_t k = 0; k < n; ++k) c += plan.host_of[k] == std::int32_t(h) && ids[k] == 0;
    if (c == 0) continue;
    got.assign(std::size_t(c), 0);
    const std::string where = name_of(plan.hosts[h]);
    const std::int32_t numt = ops.spawn(program.c_str(), where.c_str(), c, got.data());
    // A refused request writes no slot: each of its members gets its code.
    if (numt < 0) std::fill(got.begin(), got.end(), numt);
    std::size_t j = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (plan.host_of[k] != std::int32_t(h) || ids[k] != 0) continue;
      const std::int32_t id = got[j++];
      ids[k] = id;
      if (id <= 0 && failed++ == 0)
        why = " (the first on host " + where + ": " + pvm_error_text(id) + ")";
    }
  }
  if (failed > 0) {
    for (const std::int32_t id : ids)
      if (id > 0) ops.kill(id);
    throw farm_error("spawning " + program + " failed for " + std::to_string(failed) + " of " +
                     std::to_string(n) + " workers" + why + "; the workers started were killed");
  }
  return ids;
}

void send_member_lists(group_ops& ops, std::span<const std::int32_t> members, std::int32_t tag) {
  for (std::size_t first = 0; first < members.size(); first += std::size_t(max_members)) {
    const std::span<const std::int32_t> block = list_block(members, std::int32_t(first));
    ops.send_list(block, block, tag);
  }
}

}  // namespace communicate::detail
