// Spawning a worker group across the hosts of the virtual machine:
// getcompname, cmpshft, shutdown and x_sp_c.
#include <pvm3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "communicate/communicate.h"
#include "journal.h"
#include "layer_state.h"
#include "lifecycle.h"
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

void getcompname(char* name, const std::int32_t& width) {
  if (width <= 0) return;
  std::fill(name, name + width, ' ');
  // gethostname fails when the name and its terminating zero do not fit.
  if (gethostname(name, static_cast<std::size_t>(width)) != 0 ||
      std::memchr(name, '\0', static_cast<std::size_t>(width)) == nullptr) {
    std::fill(name, name + width, ' ');
    std::memcpy(name, "error", static_cast<std::size_t>(std::min<std::int32_t>(5, width)));
    return;
  }
  char* end = static_cast<char*>(std::memchr(name, '\0', static_cast<std::size_t>(width)));
  *end = ' ';
}

void cmpshft(host_list& array, const std::int32_t& ishft, const std::int32_t& ncomp) {
  if (ishft < 0) {
    records::end_with(1, {"ERROR: x_sp_c ishft < 0"});
  }
  // ishft single steps are one rotation by ishft mod ncomp places.
  if (ncomp < 1 || ncomp > host_list::size) return;
  rotate_left(array, ncomp, ishft);
}

void shutdown(const std::int32_t& nproc, const tid_list& tids) {
  const int n = std::clamp<std::int32_t>(nproc, 0, max_members);
  // Slots of failed spawns hold error codes, whose kill fails as expected:
  // libpvm is kept from reporting those failures on standard error.
  const int autoerr = pvm_setopt(PvmAutoErr, 0);
  for (int k = 0; k < n; ++k) info = pvm_kill(tids(k));
  pvm_setopt(PvmAutoErr, autoerr);
  info = pvm_exit();
  records::program_end();
}

void x_sp_c(const name30& exec, const std::int32_t& nproc, const std::int32_t& strt,
            const std::int32_t& shft) {
  static name30 mycomp, comp;
  static host_list host, prmhost;
  static tid_list tids;

  // The journal (PLASMA_JOURNAL) is checked and locked before anything is
  // spawned: a file that cannot be used ends the program here.
  journal::open_from_environment();

  use_job_time_limit();
  // Refused before anything starts: the group could not be held.
  if (nproc < 0 || nproc > max_members)
    records::end_with(1, {"ERROR x_sp_c: nproc out of range", nproc});
  start_master_watch(exec, lifecycle_from_environment().end_with_master);

  getcompname(mycomp);
  const std::int32_t len = mycomp.len_trim();
  records::write_free(1, {"mycomp=", mycomp, " len=", len});

  std::int32_t nhost = 0, narch = 0;
  pvmhostinfo* hostp = nullptr;
  info = pvm_config(&nhost, &narch, &hostp);
  if (info < 0 || nhost < 1) records::end_with(1, {"ERROR x_sp_c: host query failed info=", info});
  if (nhost > max_hosts) records::end_with(1, {"ERROR x_sp_c: more than 256 hosts nhost=", nhost});

  for (int i = 1; i <= nhost; ++i) {
    host(i) = name30::from(hostp[i - 1].hi_name ? hostp[i - 1].hi_name : "");
    prmhost(i) = host(i);
    records::write_free(1, {"nhost=", nhost, " host(", i, ")=", host(i)});
    records::fbuff();
  }

  // The own host comes first. Only as many characters as the shorter name
  // has are compared, so "alpha" and "alpha.lab" are one host.
  for (int i = 1; i <= nhost; ++i) {
    comp = host(i);
    const int clen = comp.len_trim();
    const int lmin = std::min(clen, static_cast<int>(len));
    if (std::memcmp(mycomp.c, comp.c, static_cast<std::size_t>(lmin)) == 0) {
      records::write_free(1, {"I am host(", i, ")=", host(i)});
      records::fbuff();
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
    records::write_free(1, {"prmhost(1)= ", prmhost(1)});
    records::fbuff();
    c_name where(prmhost(1));
    std::int32_t numt = pvm_spawn(task.s, nullptr, PvmTaskHost, where.s, 1, &tids(i - 1));
    info = numt;
    if (numt < 0) tids(i - 1) = numt;  // a refused call writes no slot
    cmpshft(prmhost, shft, nhost);
    numtot += numt;
  }

  if (numtot < nproc) {
    records::write_free(1, {"trouble spawning ", exec});
    records::write_free(1, {" Check tids for error code"});
    records::fbuff();
    shutdown(nproc, tids);
  }
  add2p_info(exec, numtot, tids);
}

}  // namespace communicate
