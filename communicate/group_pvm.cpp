// The group operations over PVM (group_ops.h).
#include <pvm3.h>

#include "group_ops.h"
#include "pvm_join.h"
#include "layer_state.h"

namespace communicate::detail {

namespace {

// Carries out the group operations as direct libpvm calls on one object without data of its own. A
// message is built in libpvm's active send buffer, by pack or in send_stop, and the send that
// follows takes whatever is there, so nothing may open another buffer between the two. farm_group
// hands out this object unless use_group_ops has set another.
class pvm_group_ops final : public group_ops {
 public:
  // libpvm's own lines about a daemon it cannot reach are kept off the
  // screen: the caller reports the failure in words.
  std::int32_t join() override { return join_pvm_quietly(); }

  std::int32_t hosts(std::vector<vm_host>& out) override {
    // Cleared before pvm_config is asked, so a failure returns an empty list, not the hosts of an
    // earlier call.
    out.clear();
    int nhost = 0, narch = 0;
    pvmhostinfo* hostp = nullptr;
    info = pvm_config(&nhost, &narch, &hostp);
    if (info < 0) return info;
    out.reserve(std::size_t(nhost > 0 ? nhost : 0));
    for (int i = 0; i < nhost; ++i)
      out.push_back({hostp[i].hi_tid, name30::from(hostp[i].hi_name ? hostp[i].hi_name : "")});
    return info;
  }

  std::int32_t tasks_on(std::int32_t dtid) override {
    int ntask = 0;
    pvmtaskinfo* tasks = nullptr;
    // place_members raises the -1 of a failed query to 0, so such a host counts as having all 496
    // places free.
    return pvm_tasks(dtid, &ntask, &tasks) < 0 ? -1 : ntask;
  }

  std::int32_t spawn(const char* program, const char* where, std::int32_t count,
                     std::int32_t* tids) override {
    return pvm_spawn(const_cast<char*>(program), nullptr, PvmTaskHost, const_cast<char*>(where),
                     count, tids);
  }

  std::int32_t spawn_anywhere(const char* program, std::int32_t count,
                              std::int32_t* tids) override {
    return pvm_spawn(const_cast<char*>(program), nullptr, PvmTaskDefault, nullptr, count, tids);
  }

  std::int32_t host_of(std::int32_t tid) override { return pvm_tidtohost(tid); }

  std::int32_t send_list(std::span<const std::int32_t> list, std::span<const std::int32_t> to,
                         std::int32_t tag) override {
    pack(list);
    // Overwrites the packing statuses in info: the caller learns only how the multicast went.
    info = pvm_mcast(const_cast<int*>(to.data()), int(to.size()), tag);
    return info;
  }

  std::int32_t send_list_to(std::span<const std::int32_t> list, std::int32_t to,
                            std::int32_t tag) override {
    pack(list);
    info = pvm_send(to, tag);
    return info;
  }

  std::int32_t send_stop(std::int32_t tid, std::int32_t tag) override {
    std::int32_t istat = 0;
    info = pvm_initsend(PvmDataDefault);
    info = pvm_pkint(&istat, 1, 1);
    info = pvm_send(tid, tag);
    return info;
  }

  std::int32_t kill(std::int32_t tid) override { return info = pvm_kill(tid); }

 private:
  // The count goes first, then the ids: 7 and 9 are packed as 2, 7, 9. pvm_initsend drops anything
  // packed earlier.
  static void pack(std::span<const std::int32_t> list) {
    std::int32_t n = std::int32_t(list.size());
    info = pvm_initsend(PvmDataDefault);
    info = pvm_pkint(&n, 1, 1);
    info = pvm_pkint(const_cast<int*>(list.data()), n, 1);
  }
};

// Not owned: an object set here must outlive its use through farm_group.
group_ops* chosen = nullptr;

}  // namespace

group_ops& pvm_group() {
  static pvm_group_ops ops;
  return ops;
}

group_ops& farm_group() { return chosen != nullptr ? *chosen : pvm_group(); }
void use_group_ops(group_ops* ops) { chosen = ops; }

}  // namespace communicate::detail
