// The layer's part of spawning: getcompname (which the worker start-up uses
// too) and shutdown. x_sp_c itself, a master's call, is in the master's
// library (spawn_group.cpp), with the rotation of its host list
// (host_rotation.cpp).
#include <pvm3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "communicate/communicate.h"
#include "layer_state.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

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

namespace detail {

void kill_and_leave(const std::int32_t& nproc, const tid_list& tids) {
  const int n = std::clamp<std::int32_t>(nproc, 0, max_members);
  // Slots of failed spawns hold error codes, whose kill fails as expected:
  // libpvm is kept from reporting those failures on standard error.
  const int autoerr = pvm_setopt(PvmAutoErr, 0);
  for (int k = 0; k < n; ++k) info = pvm_kill(tids(k));
  pvm_setopt(PvmAutoErr, autoerr);
  info = pvm_exit();
}

}  // namespace detail

void shutdown(const std::int32_t& nproc, const tid_list& tids) {
  kill_and_leave(nproc, tids);
  records::program_end();
}

}  // namespace communicate
