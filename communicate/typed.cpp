// Typed message assembly and generic send/receive: a message is packed item
// by item, sent with destin to a whole group or one member, taken with recv
// and unpacked item by item in the same order.
//
// Arrays and texts arrive as spans. A count or stride that would reach past
// the caller's storage is refused before PVM sees it: one record on unit 1
// naming the routine and the values, and the program ends. Packing a short
// item instead would hand the receiver a message it misreads from that item
// on, and unpacking past the storage would overwrite the caller's memory.
#include <pvm3.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "communicate/communicate.h"
#include "group_checks.h"
#include "layer_state.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

namespace {

std::int32_t size_of(std::size_t n) {
  constexpr auto most = std::size_t{std::numeric_limits<std::int32_t>::max()};
  return static_cast<std::int32_t>(n < most ? n : most);
}

// Positions 1, 1 + strd, ..., 1 + (n - 1)·strd all lie in 1 .. size. A
// stride of 0 repeats the first element; a negative one would walk below it.
bool fits(std::int32_t n, std::int32_t strd, std::size_t size) {
  if (n < 0) return false;
  if (n == 0) return true;
  if (size == 0 || (strd < 0 && n > 1)) return false;
  return 1 + std::int64_t{n - 1} * strd <= static_cast<std::int64_t>(size);
}

void check_pack(const char* routine, std::int32_t n, std::int32_t strd, std::size_t size) {
  if (fits(n, strd, size)) return;
  records::end_with(1, {"ERROR ", routine, ": count and stride reach past the storage n=", n,
                        " strd=", strd, " size=", size_of(size)});
}

// A count found in the message that the caller's storage cannot take.
void check_unpack(const char* routine, std::int32_t n, std::size_t size) {
  if (fits(n, 1, size)) return;
  records::end_with(1, {"ERROR ", routine, ": count in the message exceeds the storage n=", n,
                        " size=", size_of(size)});
}

// The count of an array item. When the message has no count left to give,
// the item counts as empty, so that a stale n never drives an unpack.
void unpack_count(std::int32_t& n) {
  info = pvm_upkint(&n, 1, 1);
  if (info < 0) n = 0;
}

// The first packing operation after process start or after a send starts a
// new message; later ones extend it.
void open_send_buffer() {
  if (pkset == 0) {
    info = pvm_initsend(0);
    pkset = 1;
  }
}

}  // namespace

// ---- Packing ----------------------------------------------------------------

void pk_i1(const std::int32_t& i) {
  open_send_buffer();
  info = pvm_pkint(const_cast<std::int32_t*>(&i), 1, 1);
}

void pk_r1(const double& r) {
  open_send_buffer();
  info = pvm_pkdouble(const_cast<double*>(&r), 1, 1);
}

void pk_c1(std::string_view c) {
  check_pack("pk_c1", 1, 1, c.size());
  open_send_buffer();
  info = pvm_pkbyte(const_cast<char*>(c.data()), 1, 1);
}

void pk_in(std::span<const std::int32_t> i, const std::int32_t& n, const std::int32_t& strd) {
  check_pack("pk_in", n, strd, i.size());
  open_send_buffer();
  info = pvm_pkint(const_cast<std::int32_t*>(&n), 1, 1);
  if (n > 0) info = pvm_pkint(const_cast<std::int32_t*>(i.data()), n, strd);
}

void pk_rn(std::span<const double> r, const std::int32_t& n, const std::int32_t& strd) {
  check_pack("pk_rn", n, strd, r.size());
  open_send_buffer();
  info = pvm_pkint(const_cast<std::int32_t*>(&n), 1, 1);
  if (n > 0) info = pvm_pkdouble(const_cast<double*>(r.data()), n, strd);
}

void pk_cn(std::string_view c, const std::int32_t& n, const std::int32_t& strd) {
  check_pack("pk_cn", n, strd, c.size());
  open_send_buffer();
  info = pvm_pkint(const_cast<std::int32_t*>(&n), 1, 1);
  if (n > 0) info = pvm_pkbyte(const_cast<char*>(c.data()), n, strd);
}

// ---- Sending ----------------------------------------------------------------
// With nothing packed since the last send, PVM's send buffer still holds the
// message last sent, so a second destin sends that message again (to another
// group or member, say).

void destin(const std::int32_t& msgtype, const name30& prcn) {
  const std::int32_t ient = group_entry("destin", prcn);
  procinfo& g = p_info(ient);
  info = pvm_mcast(g.tids.data(), g.nproc, msgtype);
  pkset = 0;
}

void destin(const std::int32_t& msgtype, const name30& prcn, const std::int32_t& ip) {
  const std::int32_t ient = group_entry("destin", prcn);
  check_member("destin", ient, ip);
  info = pvm_send(p_info(ient).tids(ip), msgtype);
  pkset = 0;
}

// ---- Receiving --------------------------------------------------------------

void recv(const std::int32_t& msgtype) {
  info = receive_message(-1, msgtype);
}

void recv(const std::int32_t& msgtype, const name30& prcn) {
  const std::int32_t member0 = 0;
  recv(msgtype, prcn, member0);
}

void recv(const std::int32_t& msgtype, const name30& prcn, const std::int32_t& ip) {
  const std::int32_t ient = group_entry("recv", prcn);
  // A slot past the group's members holds 0, which is no task: waiting on it
  // would never end.
  check_member("recv", ient, ip);
  const std::int32_t tid = p_info(ient).tids(ip);
  // A worker waiting for its parent ends when the parent has ended.
  if (tid == mptid && mptid > 0) {
    info = receive_from_parent(msgtype, "recv");
    return;
  }
  info = receive_message(tid, msgtype);
}

void recv(const std::int32_t& msgtype, const name30* prcn, const std::int32_t* ip) {
  if (prcn == nullptr && ip != nullptr) {
    records::write_free(1, {"ERROR communicate:recv logic falure"});
    records::fbuff();
    return;
  }
  if (prcn == nullptr) {
    recv(msgtype);
  } else if (ip == nullptr) {
    recv(msgtype, *prcn);
  } else {
    recv(msgtype, *prcn, *ip);
  }
}

// ---- Unpacking --------------------------------------------------------------

void upk_i1(std::int32_t& i) {
  info = pvm_upkint(&i, 1, 1);
}

void upk_r1(double& r) {
  info = pvm_upkdouble(&r, 1, 1);
}

void upk_c1(std::span<char> c) {
  check_unpack("upk_c1", 1, c.size());
  info = pvm_upkbyte(c.data(), 1, 1);
}

void upk_in(std::span<std::int32_t> i, std::int32_t& n) {
  unpack_count(n);
  check_unpack("upk_in", n, i.size());
  if (n > 0) info = pvm_upkint(i.data(), n, 1);
}

void upk_rn(std::span<double> r, std::int32_t& n) {
  unpack_count(n);
  check_unpack("upk_rn", n, r.size());
  if (n > 0) info = pvm_upkdouble(r.data(), n, 1);
}

void upk_cn(std::span<char> c, std::int32_t& n) {
  unpack_count(n);
  check_unpack("upk_cn", n, c.size());
  if (n > 0) info = pvm_upkbyte(c.data(), n, 1);
}

}  // namespace communicate
