// Watching tasks that end. The master watches the members of every group its
// job queue serves, a worker watches its parent: the daemon reports a watched
// task's end (exit, crash, kill, or the loss of its host) as a message of its
// own with a tag of ours, whose body is the task's id. The receives below
// wait for "the message asked for, or such a notice" in one blocking
// pvm_recv, through a match function, so nothing is polled and no other
// message is taken or reordered.
//
// A watch is ended as soon as it is no longer needed (a group's stop notices,
// a worker's stop notice) and, at the latest, when the process exits: the
// daemon is asked to forget it, which it answers with a notice for every
// watched task still running; one call that every daemon answers follows,
// and then every notice that is here is taken, without waiting for more.
// So no notice is left for the program's own receives, and none waits unread
// when the task ends: a task that ends with unread messages has its
// connection to the daemon reset, and the daemon drops what the task sent
// last and has not read yet (stop notices, results). The answer to that call
// also means the daemon has read everything sent before. Nothing here waits
// for a notice: one the program has taken itself would never come again.
// See docs/worker-deaths.md.
//
// The layer holds the watch of the parent and what both watches share: the
// receives and the daemon connection. The master's watch of its members is
// in the master's library (member_watch.cpp), which hooks in here to be
// forgotten with an earlier task and ended at exit.
#include <pvm3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "communicate/communicate.h"
#include "layer_state.h"
#include "records/records.h"

namespace communicate::detail {

namespace {

std::int32_t watched_parent = 0;   // the parent's task id while it is watched

bool notice_tag(int tag) { return tag == member_exit_tag || tag == parent_exit_tag; }

// The match of the receives below: PVM's own rule (sender, tag, context),
// except that a notice of ours is taken only when its tag is asked for by
// name or as `wanted_exit_tag`, never by a wildcard.
int wanted_exit_tag, wanted_context;
bool exit_wanted = false;

}  // namespace
}  // namespace communicate::detail

extern "C" {
static int message_or_exit(int mid, int tid, int tag) {
  using namespace communicate::detail;
  pvmminfo h;
  if (pvm_getminfo(mid, &h) < 0 || h.ctx != wanted_context) return 0;
  if (exit_wanted && h.tag == wanted_exit_tag) return 1;
  if (notice_tag(h.tag) && tag != h.tag) return 0;
  return (tid == -1 || tid == h.src) && (tag == -1 || tag == h.tag) ? 1 : 0;
}
}

namespace communicate::detail {

namespace {

using match_function = int (*)(int, int, int);

// The daemon connection of the task that asked for the watches. A task that
// has left PVM (pvm_exit, by the layer or by the program) has no watches any
// more and must not join again to end them; one that joined again is a new
// task. The socket to the daemon tells them apart: pvm_exit closes it. A
// child forked from the task holds the same socket but is not the task: the
// process id tells it apart, and its exit leaves its parent's watches alone.
struct daemon_socket {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t pid = 0;
};
daemon_socket watcher;

// The master's member watches, when its library is linked and a group has
// been watched.
member_watch_hooks member_hooks;

void end_of_task();

// Ends the watch of the parent; its notice, if here, is taken.
void end_parent_watch() {
  if (watched_parent == 0) return;
  std::int32_t parent = watched_parent;
  watched_parent = 0;
  info = pvm_notify(PvmTaskExit | PvmNotifyCancel, parent_exit_tag, 1, &parent);
  if (info < 0) return;
  settle_with_daemons();
  const int kept = set_message_aside();
  while ((info = pvm_nrecv(-1, parent_exit_tag)) > 0) {
  }
  take_message_back(kept);
}

// At exit, whichever way the process ends (the record layer's normal end or
// fatal path, a return from main, exit): the watches still standing end, so
// that nothing the task sent is lost with its connection.
void end_of_task() {
  if (!same_task()) return;
  // The daemon may be gone by now; libpvm need not say so.
  pvm_setopt(PvmAutoErr, 0);
  if (member_hooks.end != nullptr) member_hooks.end();
  end_parent_watch();
}

}  // namespace

// pvm_recv(tid, msgtype) through the match above. Gives the buffer id
// (negative when the receive failed) and, for a notice with exit_tag, the
// ended task's id in `exited` (else 0).
// With a time limit, pvm_trecv instead: 0 when nothing came in time.
std::int32_t receive_watching(std::int32_t tid, std::int32_t msgtype, bool with_exit,
                              std::int32_t exit_tag, std::int32_t& exited, timeval* limit) {
  exit_wanted = with_exit;
  wanted_exit_tag = exit_tag;
  wanted_context = pvm_getcontext();
  // pvm3.h gets the result type wrong: it is the matcher in use before
  // (0 for PVM's own), which pvm_recvf takes back.
  const auto old = reinterpret_cast<match_function>(
      reinterpret_cast<void (*)()>(pvm_recvf(message_or_exit)));
  const std::int32_t bufid = limit == nullptr ? pvm_recv(tid, msgtype) : pvm_trecv(tid, msgtype, limit);
  pvm_recvf(old);
  exited = 0;
  if (bufid <= 0) return bufid;
  int bytes = 0, tag = 0, src = 0;
  info = pvm_bufinfo(bufid, &bytes, &tag, &src);
  if (with_exit && tag == exit_tag && tag != msgtype) info = pvm_upkint(&exited, 1, 1);
  return bufid;
}

bool same_task() {
  struct stat st;
  return watcher.fd >= 0 && watcher.pid == getpid() && fstat(watcher.fd, &st) == 0 &&
         st.st_dev == watcher.dev && st.st_ino == watcher.ino;
}

// Called before a new watch: forgets the watches of an earlier task, notes
// this one's connection, and makes sure its watches end with the process.
void note_watcher() {
  if (same_task()) return;
  if (watcher.fd >= 0) {
    if (member_hooks.forget != nullptr) member_hooks.forget();
    watched_parent = 0;
    watcher = {};
  }
  int* fds = nullptr;
  struct stat st;
  if (pvm_getfds(&fds) > 0 && fstat(fds[0], &st) == 0) {
    watcher = {fds[0], st.st_dev, st.st_ino, getpid()};
  }
  static bool registered = false;
  if (!registered) registered = std::atexit(end_of_task) == 0;
}

// After a cancel: one call that every daemon of the virtual machine answers.
// A daemon deals with what a task sent in order, so by its answer it has
// read everything this task sent before, the cancel included, and has sent
// the notices the cancel asked for ahead of the answer. A failure (the
// daemon is gone) leaves nothing to wait for either.
void settle_with_daemons() {
  int ntask = 0;
  pvmtaskinfo* tasks = nullptr;
  info = pvm_tasks(0, &ntask, &tasks);
}

// The notices are taken aside from the program's current message (a receive
// frees the active receive buffer): it stays active, as the program left it.
int set_message_aside() { return pvm_setrbuf(0); }
void take_message_back(int kept) {
  const int last = pvm_setrbuf(kept);
  if (last > 0) pvm_freebuf(last);
}

void set_member_watch_hooks(const member_watch_hooks& hooks) { member_hooks = hooks; }

std::int32_t receive_message(std::int32_t tid, const std::int32_t& msgtype) {
  std::int32_t exited = 0;
  return receive_watching(tid, msgtype, false, 0, exited);
}

std::int32_t receive_from_parent(const std::int32_t& msgtype, const char* routine) {
  note_watcher();
  if (watched_parent != mptid) {
    end_parent_watch();
    // A parent that has ended already is reported at once.
    info = pvm_notify(PvmTaskExit, parent_exit_tag, 1, &mptid);
    watched_parent = mptid;
  }
  for (;;) {
    std::int32_t exited = 0;
    const std::int32_t bufid = receive_watching(mptid, msgtype, true, parent_exit_tag, exited);
    info = bufid;
    if (bufid >= 0 && exited == 0) return bufid;
    if (bufid >= 0 && exited != mptid) continue;  // an earlier parent's notice
    // Nothing can come any more: the parent has ended, or the daemon is gone.
    watched_parent = 0;
    if (bufid < 0) {
      records::write_free(1, {"ERROR ", routine, ": receive failed info=", bufid});
    } else {
      records::write_free(1, {routine, ": parent tid=", mptid, " has ended"});
    }
    records::fbuff();
    // Leaving a daemon that is gone fails; libpvm is kept from saying so.
    pvm_setopt(PvmAutoErr, 0);
    info = pvm_exit();
    records::program_end();
  }
}

void unwatch_parent() {
  if (same_task()) end_parent_watch();
}

}  // namespace communicate::detail
