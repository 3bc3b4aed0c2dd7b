// cmpshft, the rotation of x_sp_c's host list: part of the master's library,
// beside x_sp_c (spawn_group.cpp), which is its one user.
#include <algorithm>

#include "communicate/master.h"
#include "records/records.h"

namespace communicate {

namespace {

// The mathematical modulo: never negative for m > 0.
int modulo(long long a, int m) { return static_cast<int>(((a % m) + m) % m); }

void rotate_left(host_list& list, int nhost, int places) {
  std::rotate(list.data(), list.data() + modulo(places, nhost), list.data() + nhost);
}

}  // namespace

void cmpshft(host_list& array, const std::int32_t& ishft, const std::int32_t& ncomp) {
  if (ishft < 0) {
    records::end_with(1, {"ERROR: x_sp_c ishft < 0"});
  }
  // ishft single steps are one rotation by ishft mod ncomp places.
  if (ncomp < 1 || ncomp > host_list::size) return;
  rotate_left(array, ncomp, ishft);
}

}  // namespace communicate
