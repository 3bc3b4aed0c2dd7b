// The master's side of PLASMA_END_WITH_MASTER: before its first spawn the
// master starts plasma_master_watch, a task of ours that asks the daemon for
// the master's end, on another host when there is one (so that the loss of
// the master's whole host is seen as its end too). When the master ends before it has said
// that every group it spawned was stopped (SIGKILL, ^C, a crash, an error
// record, pvm_exit after a failed spawn), the watcher kills every task whose
// parent is the master, replacements included, and ends; on the word it ends
// at once. So no worker waits for a master that is gone, whatever the worker
// program, and the master's normal end is as without the watcher.
#include <dlfcn.h>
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

// Starts the watcher: on another host when the virtual machine has one, so
// that the loss of the master's own host (its daemon gone) is seen too, else
// (one host, or the program not at that path there) on the master's own
// host, where the path is known to be good. True when it runs.
bool spawn_watcher() {
  const std::string path = master_watch_program();
  if (path.empty()) return false;
  char* file = const_cast<char*>(path.c_str());
  char* here = const_cast<char*>(".");
  std::int32_t tid = 0, numt = 0;
  std::int32_t nhost = 0, narch = 0;
  pvmhostinfo* hostp = nullptr;
  const int autoerr = pvm_setopt(PvmAutoErr, 0);
  if (pvm_config(&nhost, &narch, &hostp) >= 0 && nhost > 1)
    numt = pvm_spawn(file, nullptr, PvmTaskHost | PvmHostCompl, here, 1, &tid);
  if (numt != 1) numt = pvm_spawn(file, nullptr, PvmTaskHost, here, 1, &tid);
  pvm_setopt(PvmAutoErr, autoerr);
  if (numt == 1) watcher = tid;
  return numt == 1;
}

}  // namespace

const char* master_watch_program() {
  // The build's own program first (the library in the build tree is the one
  // just built), then the installed one, then one beside the running master
  // (an installation that was moved), then one beside the shared object this
  // code was loaded with (the Python package's compiled half, which pip
  // installs with the watcher beside it).
  static const std::string path = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string beside = ec ? "" : (self.parent_path() / "plasma_master_watch").string();
    Dl_info object{};
    const std::string beside_object =
        dladdr(reinterpret_cast<void*>(&master_watch_program), &object) != 0 &&
                object.dli_fname != nullptr && object.dli_fname[0] == '/'
            ? (std::filesystem::path(object.dli_fname).parent_path() / "plasma_master_watch").string()
            : "";
    for (const std::string& p : {std::string(PLASMA_MASTER_WATCH_BUILT),
                                std::string(PLASMA_MASTER_WATCH_INSTALLED), beside, beside_object})
      if (executable(p)) return p;
    return std::string();
  }();
  return path.c_str();
}

bool begin_master_watch(const name30& exec) {
  bool known = false;
  for (std::int32_t i = 1; i <= nrunning; ++i) known = known || running(i) == exec;
  if (!known && nrunning < nsize) running(++nrunning) = exec;
  if (watcher != 0 || spawn_watcher()) return true;
  // Nothing is spawned after a refusal: the group is not running.
  if (!known) master_watch_stopped(exec);
  return false;
}

void start_master_watch(const name30& exec, bool on) {
  if (!on || begin_master_watch(exec)) return;
  records::end_fatal(std::string("PLASMA_END_WITH_MASTER=1: cannot start plasma_master_watch (") +
                     (*master_watch_program() ? master_watch_program() : "not found") + ")");
}

void keep_master_watch(bool on) {
  if (!on || nrunning == 0) return;
  // A watcher on a host that was lost is started again elsewhere; one that
  // cannot be is tried again at the next generation.
  if (watcher != 0 && pvm_pstat(watcher) == PvmOk) return;
  watcher = 0;
  spawn_watcher();
}

bool master_watch_stopped(const name30& exec, bool settle) {
  for (std::int32_t i = 1; i <= nrunning; ++i) {
    if (!(running(i) == exec)) continue;
    for (std::int32_t k = i; k < nrunning; ++k) running(k) = running(k + 1);
    --nrunning;
    break;
  }
  if (nrunning > 0 || watcher == 0) return false;
  info = pvm_initsend(PvmDataDefault);
  info = pvm_send(watcher, watch_stand_down_tag);
  watcher = 0;
  if (settle) settle_with_own_daemon();
  return !settle;
}

}  // namespace communicate::detail
