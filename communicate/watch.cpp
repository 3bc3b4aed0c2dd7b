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

// What the daemon was asked to watch for the group in each registry entry:
// the member list as it was then, and which of those members have ended.
struct watched_group {
  std::int32_t nproc = -1;   // -1: nothing watched for this entry
  tid_list tids;
  indexed<bool, 0, max_members - 1> dead;
};
indexed<watched_group, 1, nsize> watched;

std::int32_t watched_parent = 0;   // the parent's task id while it is watched

// The entry still holds the list that is watched (a registry entry can be
// filled anew, and then its old notices must not count for the new list).
bool current(std::int32_t ip) {
  const watched_group& w = watched(ip);
  const procinfo& e = p_info(ip);
  return w.nproc >= 0 && e.status == 1 && w.nproc == e.nproc &&
         std::equal(w.tids.data(), w.tids.data() + w.nproc, e.tids.data());
}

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

// pvm_recv(tid, msgtype) through the match above. Gives the buffer id
// (negative when the receive failed) and, for a notice with exit_tag, the
// ended task's id in `exited` (else 0).
// With a time limit, pvm_trecv instead: 0 when nothing came in time.
std::int32_t receive(std::int32_t tid, std::int32_t msgtype, bool with_exit, std::int32_t exit_tag,
                     std::int32_t& exited, timeval* limit = nullptr) {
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

bool same_task() {
  struct stat st;
  return watcher.fd >= 0 && watcher.pid == getpid() && fstat(watcher.fd, &st) == 0 &&
         st.st_dev == watcher.dev && st.st_ino == watcher.ino;
}

void end_of_task();

// Called before a new watch: forgets the watches of an earlier task, notes
// this one's connection, and makes sure its watches end with the process.
void note_watcher() {
  if (same_task()) return;
  if (watcher.fd >= 0) {
    for (std::int32_t ip = 1; ip <= nsize; ++ip) watched(ip).nproc = -1;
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

// Ends the watches of the entries marked in `ending` (all entries when
// ip_only is 0, else entry ip_only): the daemon forgets them and answers with
// a notice for every member still running, and every notice that is here
// then is taken. A notice for a member of another watched group counts for
// that group, through `ended`.
void end_member_watches(std::int32_t ip_only, ended_fn ended) {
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
        if (w.tids(k) == tid && !w.dead(k)) {
          w.dead(k) = true;
          counted = true;
        }
    }
    if (!counted && ended != nullptr) note_exit(tid, ended);
  }
  take_message_back(kept);
  for (std::int32_t ip = 1; ip <= nsize; ++ip)
    if (ending(ip)) watched(ip).nproc = -1;
}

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
  end_member_watches(0, nullptr);
  end_parent_watch();
}

}  // namespace

void watch_members(std::int32_t ip, ended_fn ended) {
  note_watcher();
  if (current(ip)) return;
  // The entry holds a new list: the old one is no longer watched.
  if (watched(ip).nproc >= 0) end_member_watches(ip, ended);
  watched_group& w = watched(ip);
  const procinfo& e = p_info(ip);
  w.nproc = e.nproc;
  w.tids = e.tids;
  w.dead.fill(false);
  // A member that has ended already is reported at once.
  info = pvm_notify(PvmTaskExit, member_exit_tag, w.nproc, w.tids.data());
}

void renew_member_watch(std::int32_t ip, std::int32_t k) {
  watched_group& w = watched(ip);
  if (w.nproc < 0 || k < 0 || k >= w.nproc) return;
  w.tids(k) = p_info(ip).tids(k);
  w.dead(k) = false;
  // The old task has ended and its notice is in: nothing of it is pending.
  info = pvm_notify(PvmTaskExit, member_exit_tag, 1, &w.tids(k));
}

void unwatch_members(std::int32_t ip, ended_fn ended) {
  if (watched(ip).nproc < 0 || !same_task()) return;
  end_member_watches(ip, ended);
}

bool member_dead(std::int32_t ip, std::int32_t k) {
  return current(ip) && k >= 0 && k < watched(ip).nproc && watched(ip).dead(k);
}

void note_exit(std::int32_t tid, ended_fn ended) {
  for (std::int32_t ip = 1; ip <= nsize; ++ip) {
    watched_group& w = watched(ip);
    // A list that is no longer the entry's is marked, but its ends are no
    // longer news.
    const bool reported = current(ip);
    for (std::int32_t k = 0; k < w.nproc; ++k)
      if (w.tids(k) == tid && !w.dead(k)) {
        w.dead(k) = true;
        if (reported) ended(ip, k, tid);
      }
  }
}

std::int32_t receive_or_exit(const std::int32_t& msgtype, std::int32_t& exited) {
  return receive(-1, msgtype, true, member_exit_tag, exited);
}

std::int32_t receive_or_exit_within(const std::int32_t& msgtype, std::int32_t& exited,
                                   std::chrono::microseconds wait) {
  if (wait.count() < 0) wait = std::chrono::microseconds{0};
  timeval limit{static_cast<time_t>(wait.count() / 1000000),
                static_cast<suseconds_t>(wait.count() % 1000000)};
  return receive(-1, msgtype, true, member_exit_tag, exited, &limit);
}

std::int32_t receive_message(std::int32_t tid, const std::int32_t& msgtype) {
  std::int32_t exited = 0;
  return receive(tid, msgtype, false, 0, exited);
}

std::int32_t queued_exit() {
  std::int32_t tid = 0;
  info = pvm_nrecv(-1, member_exit_tag);
  if (info > 0) info = pvm_upkint(&tid, 1, 1);
  return tid;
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
    const std::int32_t bufid = receive(mptid, msgtype, true, parent_exit_tag, exited);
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
