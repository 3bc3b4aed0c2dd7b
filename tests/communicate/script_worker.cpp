// Test worker for the group-wide messages, the typed messages and the task
// start-up. argv[1] names the script it plays; what it observed goes back to
// its parent as plain PVM messages with tag 9 (ints, then reals), built
// without the layer so that a fault of the layer cannot hide in the report.
//
// Also run directly (not spawned) for the cases where the program ends: the
// refusals of the layer and the start-up cases.
#include <pvm3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "communicate/communicate.h"
#include "records/records.h"

using namespace communicate;

namespace {

constexpr int report_tag = 9;
const name30 group = name30::from("script_worker");
const name30 parent = name30::from("parent");

void report(std::vector<int> ints, std::vector<double> reals = {}) {
  pvm_initsend(0);
  int n = static_cast<int>(ints.size());
  pvm_pkint(&n, 1, 1);
  if (n > 0) pvm_pkint(ints.data(), n, 1);
  int m = static_cast<int>(reals.size());
  pvm_pkint(&m, 1, 1);
  if (m > 0) pvm_pkdouble(reals.data(), m, 1);
  pvm_send(pvm_parent(), report_tag);
}

// Status of one more integer unpack: PvmNoData when the message is used up.
int rest_status() {
  int dummy = 0;
  return pvm_upkint(&dummy, 1, 1);
}

void register_parent() {
  tid_list t{};
  t(0) = pvm_parent();
  add2p_info(parent, 1, t);
}

// One job (or stop notice) from x_sdat_c: what x_rdat_p made of it.
void sdat() {
  x_rtids_p(1, group);
  std::int32_t istat = -1;
  x_rdat_p(2, istat);
  std::vector<double> got;
  for (int k = 1; k <= rcv_p && istat != 0; ++k) got.push_back(r8_frm_p(k));
  report({get_me(), istat, rcv_p, rest_status()}, got);
}

// One job from x_sdat_c, answered with x_sdat_p in the order given by
// argv: the member at position 0 answers at once, each later one after a
// token (tag 20) from the one before it. The group's ids come with tag 7.
void rdat(int argc, char** argv) {
  x_rtids_p(1, group);
  std::int32_t istat = 0;
  x_rdat_p(2, istat);
  pvm_recv(pvm_parent(), 7);
  int n = 0;
  pvm_upkint(&n, 1, 1);
  std::vector<int> tids(n);
  pvm_upkint(tids.data(), n, 1);
  std::vector<int> order;
  for (int a = 2; a < argc; ++a) order.push_back(std::atoi(argv[a]));
  std::size_t pos = 0;
  while (pos < order.size() && order[pos] != get_me()) ++pos;
  if (pos > 0) pvm_recv(-1, 20);
  snd_p = rcv_p + 1;
  r8_frm_c(1) = 100 + get_me();
  for (int k = 1; k <= rcv_p; ++k) r8_frm_c(k + 1) = r8_frm_p(k);
  x_sdat_p(2);
  if (pos + 1 < order.size()) {
    pvm_initsend(0);
    pvm_send(tids.at(order[pos + 1]), 20);
  }
}

// Two flag messages: what x_rflg_p returned and what the message still held.
void flag() {
  x_rtids_p(1, group);
  for (int round = 0; round < 2; ++round) {
    std::int32_t flg = -1;
    x_rflg_p(2, flg);
    int next = 0;
    const int st = pvm_upkint(&next, 1, 1);
    report({get_me(), flg, st, next});
  }
}

// The index handshake, with the step between x_riflg_p and x_siflg_p marked
// by two reports (1 = entered, 2 = left) and made long enough that members
// running it together would interleave their marks.
void iflg() {
  x_rtids_p(1, group);
  x_riflg_p(2);
  report({get_me(), 1});
  usleep(100 * 1000);
  report({get_me(), 2});
  x_siflg_p(2);
}

// Typed messages: one multicast [7, 3 reals]; member 2 then one more [8].
void typed_mcast() {
  x_rtids_p(1, group);
  register_parent();
  recv(5, parent);
  std::int32_t a = 0, n = 0;
  double r[4] = {0, 0, 0, 0};
  upk_i1(a);
  upk_rn(r, n);
  report({get_me(), a, n, rest_status()}, {r[0], r[1], r[2], r[3]});
  if (get_me() == 2) {
    recv(5, parent);
    upk_i1(a);
    report({get_me(), a, rest_status()});
  }
}

// Typed messages to member 0: the stride and text items, then the two
// messages of a repeated destin.
void typed_items() {
  x_rtids_p(1, group);
  register_parent();
  if (get_me() == 0) {
    recv(5, parent);
    std::int32_t iv[4] = {-1, -1, -1, -1}, ni = 0, nc = 0, nd = 0;
    char c1[3] = {'-', '-', '-'};
    char c2[6] = {'-', '-', '-', '-', '-', '-'};
    char c3[6] = {'-', '-', '-', '-', '-', '-'};
    double x = 0;
    upk_in(iv, ni);
    upk_c1(c1);
    upk_cn(c2, nc);
    upk_cn(c3, nd);
    upk_r1(x);
    std::vector<int> ints = {ni, iv[0], iv[1], iv[2], iv[3], nc, nd, rest_status()};
    for (char ch : c1) ints.push_back(ch);
    for (char ch : c2) ints.push_back(ch);
    for (char ch : c3) ints.push_back(ch);
    report(ints, {x});
  }
  // The same message sent twice by two destin calls: members 0 and 1 get
  // it; member 0 then gets the next packed message.
  if (get_me() <= 1) {
    std::int32_t v = 0;
    recv(5, parent);
    upk_i1(v);
    report({get_me(), v, rest_status()});
  }
  if (get_me() == 0) {
    std::int32_t v = 0;
    recv(5, parent);
    upk_i1(v);
    report({get_me(), v, rest_status()});
  }
}

// recv from one member: members 1 and 2 send their typed message (tag 6) and
// then report that they did; member 0 sends only when told (tag 8).
void typed_recv() {
  x_rtids_p(1, group);
  register_parent();
  if (get_me() == 0) {
    recv(8, parent);
  }
  pk_i1(get_me());
  destin(6, parent);
  if (get_me() != 0) report({get_me()});
}

// ---- Run directly: cases that end the program ------------------------------

int refuse(std::string_view what) {
  const name30 nobody = name30::from("nobody");
  const name30 trio = name30::from("trio");
  tid_list t{};
  t(0) = 262145;
  t(1) = 262146;
  t(2) = 262147;
  add2p_info(trio, 3, t);
  std::int32_t small[3] = {1, 2, 3};
  double reals[2] = {1, 2};
  char text[2] = {'a', 'b'};
  std::int32_t n = 0;
  if (what == "pk_in") pk_in(small, 2, 3);          // reaches element 4 of 3
  if (what == "pk_in_negative") pk_in(small, -1);
  if (what == "pk_rn") pk_rn(reals, 3);
  if (what == "pk_cn") pk_cn(std::string_view(text, 2), 2, -1);
  if (what == "pk_c1") pk_c1("");
  if (what.starts_with("upk_")) {
    // A message of this process, made the receive buffer: count 3, 3 items.
    pvm_initsend(0);
    std::int32_t three = 3, items[3] = {7, 8, 9};
    double ritems[3] = {7, 8, 9};
    pvm_pkint(&three, 1, 1);
    if (what == "upk_rn") pvm_pkdouble(ritems, 3, 1);
    else if (what == "upk_cn") pvm_pkbyte(const_cast<char*>("xyz"), 3, 1);
    else pvm_pkint(items, 3, 1);
    pvm_setrbuf(pvm_getsbuf());
    std::int32_t two[2] = {0, 0};
    double rtwo[2] = {0, 0};
    if (what == "upk_in") upk_in(two, n);
    if (what == "upk_rn") upk_rn(rtwo, n);
    if (what == "upk_cn") upk_cn(text, n);
  }
  if (what == "destin_nobody") destin(5, nobody);
  if (what == "destin_member") destin(5, trio, 3);
  if (what == "recv_nobody") recv(5, nobody);
  if (what == "recv_member") recv(5, trio, -1);
  if (what == "x_sflg_c_nobody") x_sflg_c(5, nobody, 1);
  if (what == "x_sdat_c_slices") {
    snd_c = 3334;                                    // 3 * 3334 > 10000
    x_sdat_c(5, trio, 1);
  }
  if (what == "x_rdat_c_outside") {
    // A result from "member 5000" of a group made of this task alone.
    tid_list self{};
    self(0) = pvm_mytid();
    const name30 me_alone = name30::from("self");
    add2p_info(me_alone, 1, self);
    pvm_initsend(0);
    std::int32_t idx = 5000, cnt = 2;
    pvm_pkint(&idx, 1, 1);
    pvm_pkint(&cnt, 1, 1);
    pvm_pkdouble(reals, 2, 1);
    pvm_send(pvm_mytid(), 5);
    x_rdat_c(5, me_alone);
  }
  records::write_free(1, {"not refused"});
  records::program_end();
}

// myinit for the executable name argv[2] with the variable named argv[3].
int start(char** argv) {
  myinit(name30::from(argv[2]), parent, fixed_text<70>::from(argv[3]));
  records::write_free(1, {"after myinit"});
  records::program_end();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  if (mode == "refuse" && argc == 3) return refuse(argv[2]);
  if (mode == "start" && argc == 4) return start(argv);
  if (mode == "sdat") sdat();
  else if (mode == "rdat") rdat(argc, argv);
  else if (mode == "flag") flag();
  else if (mode == "iflg") iflg();
  else if (mode == "typed_mcast") typed_mcast();
  else if (mode == "typed_items") typed_items();
  else if (mode == "typed_recv") typed_recv();
  else return 2;
  pvm_exit();
  records::program_end();
}
