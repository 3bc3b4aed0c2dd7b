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
  std::size_t h = 0;
  for (std::int32_t k = 0; k < n; ++k) {
    while (plan.count[h] >= room[h]) h = (h + 1) % nhost;
    plan.host_of[std::size_t(k)] = std::int32_t(h);
    ++plan.count[h];
    h = (h + 1) % nhost;
  }
  return plan;
}

std::vector<std::int32_t> spawn_members(group_ops& ops, const std::string& program,
                                        const member_placement& plan) {
  const std::size_t n = plan.host_of.size();
  std::vector<std::int32_t> ids(n, 0);
  std::vector<std::int32_t> got;
  std::int32_t failed = 0;
  std::string why;
  for (std::size_t h = 0; h < plan.hosts.size(); ++h) {
    const std::int32_t c = plan.count[h];
    if (c == 0) continue;
    got.assign(std::size_t(c), 0);
    const std::string where = name_of(plan.hosts[h]);
    const std::int32_t numt = ops.spawn(program.c_str(), where.c_str(), c, got.data());
    // A refused request writes no slot: each of its members gets its code.
    if (numt < 0) std::fill(got.begin(), got.end(), numt);
    std::size_t j = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (plan.host_of[k] != std::int32_t(h)) continue;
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
