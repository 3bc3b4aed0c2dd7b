// x_sp_c, a master's call, over the spawn loop that the master object shares
// (spawn_group.h).
#include "spawn_group.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <pvm3.h>

#include "communicate/master.h"
#include "group_ops.h"
#include "layer_state.h"
#include "lifecycle.h"
#include "master_start.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

namespace {

// A field's text without trailing blanks, zero-terminated, for PVM.
struct c_name {
  char s[name30::width + 1];
  explicit c_name(const name30& n) {
    const int len = n.len_trim();
    std::memcpy(s, n.c, static_cast<std::size_t>(len));
    s[len] = '\0';
  }
};

// The mathematical modulo: never negative for m > 0.
int modulo(long long a, int m) { return static_cast<int>(((a % m) + m) % m); }

void rotate_left(host_list& list, int nhost, int places) {
  std::rotate(list.data(), list.data() + modulo(places, nhost), list.data() + nhost);
}

}  // namespace

namespace detail {

spawn_outcome spawn_across_hosts(const name30& exec, std::int32_t nproc, std::int32_t strt,
                                 std::int32_t shft, tid_list& tids, bool write_records,
                                 std::span<name30> spawned_on) {
  static name30 mycomp, comp;
  static host_list host, prmhost;
  spawn_outcome out;

  getcompname(mycomp);
  const std::int32_t len = mycomp.len_trim();
  if (write_records) records::write_free(1, {"mycomp=", mycomp, " len=", len});

  group_ops& ops = pvm_group();
  std::vector<vm_host> vm;
  info = ops.hosts(vm);
  const auto nhost = std::int32_t(vm.size());
  if (info < 0 || nhost < 1) {
    out.how = spawn_outcome::kind::host_query_failed;
    out.status = info;
    return out;
  }
  if (nhost > max_hosts) {
    out.how = spawn_outcome::kind::too_many_hosts;
    out.status = nhost;
    return out;
  }

  for (int i = 1; i <= nhost; ++i) {
    host(i) = vm[std::size_t(i - 1)].name;
    prmhost(i) = host(i);
    if (write_records) {
      records::write_free(1, {"nhost=", nhost, " host(", i, ")=", host(i)});
      records::fbuff();
    }
  }

  // The own host comes first. Only as many characters as the shorter name
  // has are compared, so "alpha" and "alpha.lab" are one host.
  for (int i = 1; i <= nhost; ++i) {
    comp = host(i);
    const int clen = comp.len_trim();
    const int lmin = std::min(clen, static_cast<int>(len));
    if (std::memcmp(mycomp.c, comp.c, static_cast<std::size_t>(lmin)) == 0) {
      if (write_records) {
        records::write_free(1, {"I am host(", i, ")=", host(i)});
        records::fbuff();
      }
      rotate_left(prmhost, nhost, i - 1);
      break;
    }
  }
  rotate_left(prmhost, nhost, strt);

  // Every spawn is attempted, even after one has failed, so that the record
  // of each slot shows what happened to it.
  tids.fill(0);
  c_name task(exec);
  std::int32_t numtot = 0;
  for (int i = 1; i <= nproc; ++i) {
    if (write_records) {
      records::write_free(1, {"prmhost(1)= ", prmhost(1)});
      records::fbuff();
    }
    if (static_cast<std::size_t>(i) <= spawned_on.size()) spawned_on[std::size_t(i - 1)] = prmhost(1);
    c_name where(prmhost(1));
    std::int32_t numt = ops.spawn(task.s, where.s, 1, &tids(i - 1));
    info = numt;
    if (numt < 0) tids(i - 1) = numt;  // a refused call writes no slot
    cmpshft(prmhost, shft, nhost);
    numtot += numt;
  }
  out.numtot = numtot;
  if (numtot < nproc) out.how = spawn_outcome::kind::some_failed;
  return out;
}

}  // namespace detail

void x_sp_c(const name30& exec, const std::int32_t& nproc, const std::int32_t& strt,
            const std::int32_t& shft) {
  static tid_list tids;

  // The settings are read, and the journal (PLASMA_JOURNAL) checked and
  // locked, before anything is spawned: a value or a file that cannot be
  // used ends the program here.
  start_specified_master();

  // Refused before anything starts: the group could not be held.
  if (nproc < 0 || nproc > max_members)
    records::end_with(1, {"ERROR x_sp_c: nproc out of range", nproc});
  start_master_watch(exec, environment_settings().end_with_master);

  const spawn_outcome out = spawn_across_hosts(exec, nproc, strt, shft, tids, true);
  switch (out.how) {
    case spawn_outcome::kind::host_query_failed:
      // fort.1's record is all the program writes there; a person reading
      // the screen learns what it means.
      if (out.status == PvmSysErr) {
        std::fputs("x_sp_c: no PVM daemon could be reached: start one first (pvm, or "
                   "scripts/pvm-up), with the same PVM_TMP as this program, then run it again\n",
                   stderr);
        std::fflush(stderr);
      }
      records::end_with(1, {"ERROR x_sp_c: host query failed info=", out.status});
    case spawn_outcome::kind::too_many_hosts:
      records::end_with(1, {"ERROR x_sp_c: more than 256 hosts nhost=", out.status});
    case spawn_outcome::kind::some_failed:
      records::write_free(1, {"trouble spawning ", exec});
      records::write_free(1, {" Check tids for error code"});
      records::fbuff();
      // shutdown's end, as an ending after an error record.
      kill_and_leave(nproc, tids);
      records::end_after_error({"trouble spawning ", exec});
    case spawn_outcome::kind::spawned:
      break;
  }
  add2p_info(exec, out.numtot, tids);
}

}  // namespace communicate
