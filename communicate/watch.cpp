// Watching tasks that end. The master watches the members of every group its
// job queue serves, a worker watches its parent: the daemon reports a watched
// task's end (exit, crash, kill, or the loss of its host) as a message of its
// own with a tag of ours, whose body is the task's id. The receives below
// wait for "the message asked for, or such a notice" in one blocking
// pvm_recv, through a match function, so nothing is polled and no other
// message is taken or reordered.
#include <pvm3.h>

#include <algorithm>

#include "communicate/communicate.h"
#include "communicate/layer_state.h"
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

// The entry still holds the list that is watched (a registry entry can be
// filled anew, and then its old notices must not count for the new list).
bool current(std::int32_t ip) {
  const watched_group& w = watched(ip);
  const procinfo& e = p_info(ip);
  return w.nproc >= 0 && e.status == 1 && w.nproc == e.nproc &&
         std::equal(w.tids.data(), w.tids.data() + w.nproc, e.tids.data());
}

// The match of the receives below: PVM's own rule (sender, tag, context),
// or an exit notice with the tag `exit_tag`.
int wanted_exit_tag, wanted_context;

}  // namespace
}  // namespace communicate::detail

extern "C" {
static int message_or_exit(int mid, int tid, int tag) {
  using namespace communicate::detail;
  pvmminfo h;
  if (pvm_getminfo(mid, &h) < 0 || h.ctx != wanted_context) return 0;
  if (h.tag == wanted_exit_tag) return 1;
  return (tid == -1 || tid == h.src) && (tag == -1 || tag == h.tag) ? 1 : 0;
}
}

namespace communicate::detail {

namespace {

using match_function = int (*)(int, int, int);

// pvm_recv(tid, msgtype), also taking a notice with exit_tag. Gives the
// buffer id (negative when the receive failed) and, for a notice, the ended
// task's id in `exited` (else 0).
std::int32_t receive(std::int32_t tid, std::int32_t msgtype, std::int32_t exit_tag,
                     std::int32_t& exited) {
  wanted_exit_tag = exit_tag;
  wanted_context = pvm_getcontext();
  // pvm3.h gets the result type wrong: it is the matcher in use before
  // (0 for PVM's own), which pvm_recvf takes back.
  const auto old = reinterpret_cast<match_function>(
      reinterpret_cast<void (*)()>(pvm_recvf(message_or_exit)));
  const std::int32_t bufid = pvm_recv(tid, msgtype);
  pvm_recvf(old);
  exited = 0;
  if (bufid < 0) return bufid;
  int bytes = 0, tag = 0, src = 0;
  info = pvm_bufinfo(bufid, &bytes, &tag, &src);
  if (tag == exit_tag && tag != msgtype) info = pvm_upkint(&exited, 1, 1);
  return bufid;
}

std::int32_t watched_parent = 0;

}  // namespace

void watch_members(std::int32_t ip) {
  if (current(ip)) return;
  watched_group& w = watched(ip);
  const procinfo& e = p_info(ip);
  w.nproc = e.nproc;
  w.tids = e.tids;
  w.dead.fill(false);
  // A member that has ended already is reported at once.
  info = pvm_notify(PvmTaskExit, member_exit_tag, w.nproc, w.tids.data());
}

bool member_dead(std::int32_t ip, std::int32_t k) {
  return current(ip) && k >= 0 && k < watched(ip).nproc && watched(ip).dead(k);
}

void note_exit(std::int32_t tid, void (*ended)(std::int32_t ip, std::int32_t k, std::int32_t tid)) {
  for (std::int32_t ip = 1; ip <= nsize; ++ip) {
    if (!current(ip)) continue;
    watched_group& w = watched(ip);
    for (std::int32_t k = 0; k < w.nproc; ++k)
      if (w.tids(k) == tid && !w.dead(k)) {
        w.dead(k) = true;
        ended(ip, k, tid);
      }
  }
}

std::int32_t receive_or_exit(const std::int32_t& msgtype, std::int32_t& exited) {
  return receive(-1, msgtype, member_exit_tag, exited);
}

std::int32_t queued_exit() {
  std::int32_t tid = 0;
  info = pvm_nrecv(-1, member_exit_tag);
  if (info > 0) info = pvm_upkint(&tid, 1, 1);
  return tid;
}

std::int32_t receive_from_parent(const std::int32_t& msgtype, const char* routine) {
  if (watched_parent != mptid) {
    // A parent that has ended already is reported at once.
    info = pvm_notify(PvmTaskExit, parent_exit_tag, 1, &mptid);
    watched_parent = mptid;
  }
  for (;;) {
    std::int32_t exited = 0;
    const std::int32_t bufid = receive(mptid, msgtype, parent_exit_tag, exited);
    info = bufid;
    if (bufid >= 0 && exited == 0) return bufid;
    if (bufid >= 0 && exited != mptid) continue;  // an earlier parent's notice
    // Nothing can come any more: the parent has ended, or the daemon is gone.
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

}  // namespace communicate::detail
