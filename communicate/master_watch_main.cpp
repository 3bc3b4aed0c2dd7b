// plasma_master_watch: spawned by a master under PLASMA_END_WITH_MASTER=1 on
// the master's own host (communicate/master_watch.cpp). It asks the daemon
// for its parent's end and waits. The master's word that every group it
// spawned was stopped ends it at once. When the master ends first, every task
// whose parent is the master is sent SIGTERM, and SIGKILL after 5 s if it is
// still there; then the watcher ends. When its daemon is gone it ends too.
// It writes nothing.
#include <pvm3.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

namespace {

// Tags of the layer's own (communicate/lifecycle.h, layer_state.h use
// 0x7fff0001..0x7fff0003).
constexpr int stand_down_tag = 0x7fff0003;
constexpr int master_exit_tag = 0x7fff0004;
constexpr int child_exit_tag = 0x7fff0005;
constexpr auto grace = std::chrono::seconds(5);

std::vector<int> children_of(int master, int me) {
  std::vector<int> out;
  int ntask = 0;
  pvmtaskinfo* tasks = nullptr;
  if (pvm_tasks(0, &ntask, &tasks) < 0) return out;
  for (int i = 0; i < ntask; ++i)
    if (tasks[i].ti_ptid == master && tasks[i].ti_tid != me) out.push_back(tasks[i].ti_tid);
  return out;
}

// Takes the exit notices of `tids` until all have come or the grace is over;
// those that came are taken off the list.
void wait_ends(std::vector<int>& tids) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + grace;
  while (!tids.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - clock::now());
    if (left.count() <= 0) return;
    timeval limit{static_cast<time_t>(left.count() / 1000000),
                  static_cast<suseconds_t>(left.count() % 1000000)};
    if (pvm_trecv(-1, child_exit_tag, &limit) <= 0) return;
    int tid = 0;
    pvm_upkint(&tid, 1, 1);
    tids.erase(std::remove(tids.begin(), tids.end(), tid), tids.end());
  }
}

}  // namespace

int main() {
  const int me = pvm_mytid();
  if (me < 0) return 1;
  pvm_setopt(PvmAutoErr, 0);
  int master = pvm_parent();
  // A master that has ended already is reported at once.
  if (master < 0 || pvm_notify(PvmTaskExit, master_exit_tag, 1, &master) < 0) {
    pvm_exit();
    return 1;
  }
  for (;;) {
    const int bufid = pvm_recv(-1, -1);
    // The daemon is gone, and with it this host's tasks: nothing to do.
    if (bufid < 0) return 0;
    int bytes = 0, tag = 0, src = 0;
    pvm_bufinfo(bufid, &bytes, &tag, &src);
    if (tag == stand_down_tag && src == master) {
      pvm_exit();
      return 0;
    }
    int ended = 0;
    if (tag == master_exit_tag && pvm_upkint(&ended, 1, 1) >= 0 && ended == master) break;
  }
  std::vector<int> children = children_of(master, me);
  if (!children.empty()) {
    // A child that has ended already is reported at once.
    pvm_notify(PvmTaskExit, child_exit_tag, static_cast<int>(children.size()), children.data());
    for (const int tid : children) pvm_kill(tid);
    wait_ends(children);
    for (const int tid : children) pvm_sendsig(tid, SIGKILL);
    wait_ends(children);
  }
  pvm_exit();
  return 0;
}
