// The master's side of PLASMA_END_WITH_MASTER: before its first spawn the
// master starts plasma_master_watch on its own host, a task of ours that asks
// the daemon for the master's end. When the master ends before it has said
// that every group it spawned was stopped (SIGKILL, ^C, a crash, an error
// record, pvm_exit after a failed spawn), the watcher kills every task whose
// parent is the master, replacements included, and ends; on the word it ends
// at once. So no worker waits for a master that is gone, whatever the worker
// program, and the master's normal end is as without the watcher.
#include <pvm3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "layer_state.h"
#include "lifecycle.h"
#include "records/records.h"

#ifndef PLASMA_MASTER_WATCH_BUILT
#error "define PLASMA_MASTER_WATCH_BUILT and PLASMA_MASTER_WATCH_INSTALLED (the watcher's paths)"
#endif

namespace communicate::detail {

namespace {

std::int32_t watcher = 0;                 // the watcher's task id while it stands
indexed<name30, 1, nsize> running;        // groups spawned and not yet stopped
std::int32_t nrunning = 0;

bool executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// The daemon of this host has read everything this task sent before: a task
// that ends right after a send must not have it dropped with its connection.
void settle_with_own_daemon() {
  int ntask = 0;
  pvmtaskinfo* tasks = nullptr;
  info = pvm_tasks(pvm_tidtohost(pvm_mytid()), &ntask, &tasks);
}

}  // namespace

const char* master_watch_program() {
  // The build's own program first (the library in the build tree is the one
  // just built), then the installed one, then one beside the running master
  // (an installation that was moved).
  static const std::string path = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string beside = ec ? "" : (self.parent_path() / "plasma_master_watch").string();
    for (const std::string& p : {std::string(PLASMA_MASTER_WATCH_BUILT),
                                std::string(PLASMA_MASTER_WATCH_INSTALLED), beside})
      if (executable(p)) return p;
    return std::string();
  }();
  return path.c_str();
}

void start_master_watch(const name30& exec, bool on) {
  if (!on) return;
  bool known = false;
  for (std::int32_t i = 1; i <= nrunning; ++i) known = known || running(i) == exec;
  if (!known && nrunning < nsize) running(++nrunning) = exec;
  if (watcher != 0) return;
  const std::string path = master_watch_program();
  if (path.empty())
    records::end_fatal("PLASMA_END_WITH_MASTER=1: plasma_master_watch not found");
  // "." is this host: the path is known to be good here.
  std::int32_t tid = 0;
  const std::int32_t numt = pvm_spawn(const_cast<char*>(path.c_str()), nullptr, PvmTaskHost,
                                      const_cast<char*>("."), 1, &tid);
  if (numt != 1)
    records::end_fatal("PLASMA_END_WITH_MASTER=1: cannot start " + path + " (" +
                       std::to_string(numt < 0 ? numt : tid) + ")");
  watcher = tid;
}

void master_watch_stopped(const name30& exec) {
  for (std::int32_t i = 1; i <= nrunning; ++i) {
    if (!(running(i) == exec)) continue;
    for (std::int32_t k = i; k < nrunning; ++k) running(k) = running(k + 1);
    --nrunning;
    break;
  }
  if (nrunning > 0 || watcher == 0) return;
  info = pvm_initsend(PvmDataDefault);
  info = pvm_send(watcher, watch_stand_down_tag);
  watcher = 0;
  settle_with_own_daemon();
}

}  // namespace communicate::detail
