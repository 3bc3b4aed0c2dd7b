// The group operations of the master's side: the calls that start, address
// and end the members of a group. x_sp_c, x_stids, x_skflg_c, the
// replacement of lost members and the master object all go through one
// group_ops; pvm_group() is the one over PVM, and tests drive the master
// object with a fake of their own (use_group_ops), without a daemon.
// Private to the master's library and its tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "communicate/communicate.h"

namespace communicate::detail {

// A host of the virtual machine: its daemon's task id and its name.
struct vm_host {
  std::int32_t dtid = 0;
  name30 name;
};

class group_ops {
 public:
  virtual ~group_ops() = default;
  // Enrols this process: its task id, or PVM's error code.
  virtual std::int32_t join() = 0;
  // The hosts, in the virtual machine's configuration order; PVM's status
  // (negative: the hosts cannot be asked; out is then empty).
  virtual std::int32_t hosts(std::vector<vm_host>& out) = 0;
  // Tasks running now on the host whose daemon is dtid, of any program (a
  // negative value: unknown).
  virtual std::int32_t tasks_on(std::int32_t dtid) = 0;
  // Starts `count` tasks of `program` on host `where`, in one request:
  // how many started, or PVM's error code when the request was refused as
  // a whole. tids[0..count) get the new ids; a slot whose task failed gets
  // its error code (libpvm's rule), a refused request writes no slot.
  virtual std::int32_t spawn(const char* program, const char* where, std::int32_t count,
                             std::int32_t* tids) = 0;
  // Starts `count` tasks of `program` in one request without a host: the
  // master's daemon spreads them over every host and has them started on
  // all at once. Returns and fills tids as spawn() does; where each task
  // went is host_of's to say.
  virtual std::int32_t spawn_anywhere(const char* program, std::int32_t count,
                                      std::int32_t* tids) = 0;
  // The daemon id of the host the task runs on.
  virtual std::int32_t host_of(std::int32_t tid) = 0;
  // The task-id list (its count, then its ids) to every task of `to`, in
  // one multicast, with tag.
  virtual std::int32_t send_list(std::span<const std::int32_t> list,
                                 std::span<const std::int32_t> to, std::int32_t tag) = 0;
  // The same to one task, in one send.
  virtual std::int32_t send_list_to(std::span<const std::int32_t> list, std::int32_t to,
                                    std::int32_t tag) = 0;
  // The stop notice (the flag 0) with tag.
  virtual std::int32_t send_stop(std::int32_t tid, std::int32_t tag) = 0;
  virtual std::int32_t kill(std::int32_t tid) = 0;
};

// The group operations over PVM. Each call sets the layer's `info` as the
// PVM call it makes did before.
group_ops& pvm_group();

// What the master object uses: pvm_group() unless a test has set its own
// (nullptr: PVM again).
group_ops& farm_group();
void use_group_ops(group_ops* ops);

// PVM's error code in words, for the master object's messages.
std::string pvm_error_text(int code);

// The most tasks one PVM daemon serves. The daemon keeps two open files for
// each task it started (its socket and its output pipe) besides about twenty
// of its own, and waits on them with select(), which takes no file number
// past 1023: its 1024th file ends it ("wrk_fds_add() bad fd"). So about 500
// tasks a host, with a margin.
constexpr std::int32_t max_tasks_per_daemon = 496;

}  // namespace communicate::detail
