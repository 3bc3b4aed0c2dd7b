// The PVM a farm works on (farm_options::pvm): the daemon that runs for this
// user, or a private one-host daemon that the farm starts for its own life.
// Private to the master's library; see docs/master.md, "Which PVM".
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "communicate/farm.h"

namespace communicate::detail {

// True when this process can reach a PVM daemon without starting one: it is
// a task of one already, or the daemon named by PVM_TMP (and PVM_VMID)
// accepts a connection. Unlike pvm_mytid() it prints nothing and joins
// nothing.
bool pvm_daemon_answers();

// Whether a farm with this choice starts a daemon of its own: private_daemon
// always, automatic when no daemon answers, running never.
bool wants_own_pvm(pvm_choice choice);

// The name a farm on a daemon of its own spawns: the program's base name
// when it is given as a path, else the program.
std::string own_pvm_name(const std::string& program);

// A private one-host daemon. Its folder, in libpvm's PVM_TMP, is the PVM_TMP
// of the daemon and its tasks, so every file they make is in it; the folder's
// name is the daemon's PVM_VMID, and this process finds it by a link to its
// address file beside the folder (PVM_TMP/pvmd.UID.PVM_VMID). Its spawn path
// (ep=) is the worker program's folder (a name without a slash is looked up
// on PATH, as a shell would) and the tasks' working folder (wd=) the
// caller's. A keeper process (/bin/sh, in a session of its own, so a ^C at
// the terminal does not reach it or the daemon) started the daemon and
// waits on a pipe that only this process holds: when the pipe closes, on
// close or when this process ends in any way (SIGKILL included), it kills
// the daemon, ends its tasks, and removes the folder and the link. A child
// forked from this process never holds the pipe and never ends the daemon.
class own_pvm {
 public:
  // Starts the daemon and points this process at it (PVM_VMID); the caller
  // then joins it with pvm_mytid(). Throws farm_error when this process is
  // a task of a daemon already, the program cannot be found or run, or the
  // daemon does not start (nothing is left then).
  static std::unique_ptr<own_pvm> start(const std::string& program);

  // In the process that started it: waits (a few seconds at most) for the
  // daemon's tasks to end after their stop notices, leaves PVM, halts the
  // daemon and waits until it and its files are gone. In a forked child:
  // nothing. Never throws.
  ~own_pvm();
  own_pvm(const own_pvm&) = delete;
  own_pvm& operator=(const own_pvm&) = delete;

  const std::string& folder() const { return folder_; }

 private:
  own_pvm() = default;
  void release() noexcept;

  std::string folder_;      // hostfile and pvmd.out; its base name is PVM_VMID
  std::string vmid_;
  pid_t owner_ = 0;         // the process that started the daemon
  pid_t keeper_ = -1;
  int keeper_pipe_ = -1;    // write end; closed, the keeper halts the daemon
  std::string old_vmid_, old_allow_root_;
  bool had_vmid_ = false, had_allow_root_ = false;

  friend void forget_own_pvm_in_child();
};

}  // namespace communicate::detail
