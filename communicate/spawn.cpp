// The layer's part of spawning: getcompname (which the worker start-up uses
// too), cmpshft and shutdown. x_sp_c itself, a master's call, is in the
// master's library (spawn_group.cpp).
#include <pvm3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "communicate/communicate.h"
#include "layer_state.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

namespace {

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

}  // namespace communicate
