// Typed message assembly and generic send/receive between this process and
// script_worker groups on a private daemon; the refusals of the layer, run as
// processes of their own.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "communicate/communicate.h"
#include "layer_master.h"

namespace {

using namespace communicate;
using layer_test::record;
using layer_test::report;
using layer_test::unit1;

// Adds nothing to its base fixture; the derived name only groups the tests below in a suite of
// their own.
class TypedMessages : public layer_test::master {};

// Appends the code of each character to the integers, so that unpacked numbers and text can be
// checked with one vector comparison. head is a copy, so the caller's vector stays as it was.
std::vector<int> ints_and(std::vector<int> head, std::string_view chars) {
  for (char c : chars) head.push_back(c);
  return head;
}

// Checks where one message ends and the next begins: 7 and the three reals go to all four members,
// and 8 must not arrive together with them.
TEST_F(TypedMessages, MulticastToTheGroupThenANewMessageToOneMember) {
  spawn(4, {"typed_mcast"});
  const double x[3] = {1.5, -2.25, 1e-300};
  pk_i1(7);
  pk_rn(x, 3);
  destin(5, g);
  // The next packing starts a new message; it goes to member 2 alone.
  pk_i1(8);
  destin(5, g, 2);

  std::vector<report> first, second;
  // Five reports are due, four for the multicast and one for the single send, in no assumed order.
  // They are told apart by length: member, 7, 3, PvmNoData has four integers, while member, 8,
  // PvmNoData has three.
  for (int k = 0; k < 5; ++k) {
    report r;
    ASSERT_TRUE(layer_test::next_report(r));
    (r.ints.size() == 4 ? first : second).push_back(r);
  }
  // Four reports whose member numbers form the set 0 to 3 mean that each member got the multicast
  // exactly once; a repeated member would leave the set one short.
  ASSERT_EQ(first.size(), 4u);
  std::set<int> members;
  for (const report& r : first) {
    members.insert(r.ints[0]);
    EXPECT_EQ(std::vector<int>(r.ints.begin() + 1, r.ints.end()),
              (std::vector<int>{7, 3, PvmNoData}));
    // 1e-300 is too small for a float, so a passage through single precision would show here as 0.
    // Only three reals were packed; the fourth, 0.0, is not one of them.
    EXPECT_EQ(r.reals, (std::vector<double>{1.5, -2.25, 1e-300, 0.0}));
  }
  EXPECT_EQ(members, (std::set<int>{0, 1, 2, 3}));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].ints, (std::vector<int>{2, 8, PvmNoData}));
}

TEST_F(TypedMessages, StrideTextItemsAndARepeatedDestin) {
  spawn(2, {"typed_items"});
  const std::int32_t i[6] = {11, 12, 13, 14, 15, 16};
  // Three elements at stride 2 are i[0], i[2] and i[4], hence 11, 13, 15 in the expected report.
  pk_in(i, 3, 2);
  pk_c1("abc");
  pk_cn("abc", 2);
  pk_cn("xyz", 3);
  pk_r1(2.5);
  destin(5, g, 0);
  report items;
  ASSERT_TRUE(layer_test::next_report(items));
  // upk_in fills consecutive elements; upk_c1 and upk_cn leave the rest of
  // the text as it was ('-').
  EXPECT_EQ(items.ints, ints_and({3, 11, 13, 15, -1, 2, 3, PvmNoData}, "a--ab----xyz---"));
  EXPECT_EQ(items.reals, (std::vector<double>{2.5}));

  // A second destin with nothing packed sends the same message again.
  pk_i1(21);
  destin(5, g, 0);
  // Nothing is packed between the two calls, so member 1 must get 21 as well; the packing of 22
  // then starts afresh.
  destin(5, g, 1);
  pk_i1(22);
  destin(5, g, 0);
  std::vector<std::vector<int>> got;
  for (int k = 0; k < 3; ++k) {
    report r;
    ASSERT_TRUE(layer_test::next_report(r));
    got.push_back(r.ints);
  }
  // Two members answer independently, so the order of arrival is not fixed. Sorting puts the
  // reports in order of member, then value.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::vector<int>>{
                     {0, 21, PvmNoData}, {0, 22, PvmNoData}, {1, 21, PvmNoData}}));
}

// Member 0 is held back until the messages of members 1 and 2 are under way, so a group receive
// that took the earliest message would give 1 or 2 instead of 0.
TEST_F(TypedMessages, RecvFromTheGroupTakesMember0Only) {
  const auto tids = spawn(3, {"typed_recv"});
  // Members 1 and 2 have sent their message (tag 6) before they report.
  for (int k = 0; k < 2; ++k) {
    report r;
    ASSERT_TRUE(layer_test::next_report(r));
  }
  pk_i1(1);
  destin(8, g, 0);
  ASSERT_TRUE(layer_test::await(6, tids[0]));
  std::int32_t v = -1;
  recv(6, g);
  upk_i1(v);
  EXPECT_EQ(v, 0);
  recv(6, g, 2);
  upk_i1(v);
  EXPECT_EQ(v, 2);
  // Members 0 and 2 have been served by now, so a receive that names no group can only find member
  // 1's message.
  recv(6);
  upk_i1(v);
  EXPECT_EQ(v, 1);
}

TEST_F(TypedMessages, RecvWithAMemberButNoGroupWritesTheLogicRecordAndReturns) {
  // Nothing with tag 6 is on its way: a receive here would never return.
  const std::int32_t ip = 0;
  recv(6, nullptr, &ip);
  EXPECT_EQ(unit1(), record({"ERROR communicate:recv logic falure"}));
}

// Every refusal: one run of script_worker, its unit 1 (fort.1) and exit status.
TEST_F(TypedMessages, CountsStridesGroupsAndMembersOutsideTheStorageAreRefused) {
  const name30 nobody = name30::from("nobody");
  const std::string not_found = record({"ERROR findelm: p_info index corr. to exec not found"});
  const std::int32_t one = 1, two = 2, three = 3, minus1 = -1, zero = 0;
  const std::string_view pk = ": count and stride reach past the storage n=";
  const std::string_view upk = ": count in the message exceeds the storage n=";
  // Expected record of a refused packing. The last element used is at (n-1)*strd: n=2, strd=3
  // needs index 3, but size 3 ends at index 2. The rows also cover a negative count, a negative
  // stride and empty text.
  auto pk_rec = [&](const char* r, std::int32_t n, std::int32_t s, std::int32_t size) {
    return record({"ERROR ", r, pk, n, " strd=", s, " size=", size});
  };
  auto upk_rec = [&](const char* r) {
    return record({"ERROR ", r, upk, three, " size=", two});
  };
  // what is both the case name handed to script_worker and the end of the run's directory name;
  // fort1 is the complete text expected in fort.1.
  struct row {
    std::string what, fort1;
  };
  const std::int32_t i5000 = 5000, i3334 = 3334;
  // Where a row joins several records, their order counts: the lookup's own record stands before
  // that of the routine that called it.
  const std::vector<row> rows = {
      {"pk_in", pk_rec("pk_in", 2, 3, 3)},
      {"pk_in_negative", pk_rec("pk_in", -1, 1, 3)},
      {"pk_rn", pk_rec("pk_rn", 3, 1, 2)},
      {"pk_cn", pk_rec("pk_cn", 2, -1, 2)},
      {"pk_c1", pk_rec("pk_c1", 1, 1, 0)},
      {"upk_in", upk_rec("upk_in")},
      {"upk_rn", upk_rec("upk_rn")},
      {"upk_cn", upk_rec("upk_cn")},
      {"destin_nobody", not_found + record({"ERROR destin: group not registered ", nobody})},
      {"destin_member",
       record({"ERROR destin: member index outside the group ip=", three, " nproc=", three})},
      {"recv_nobody", not_found + record({"ERROR recv: group not registered ", nobody})},
      {"recv_member",
       record({"ERROR recv: member index outside the group ip=", minus1, " nproc=", three})},
      {"x_sflg_c_nobody", not_found + record({"ERROR x_sflg_c: group not registered ", nobody})},
      {"x_sdat_c_slices",
       record({"ERROR x_sdat_c: data slices exceed r8_frm_p nproc=", three, " snd_c=", i3334})},
      {"x_rdat_c_outside",
       record({"ip=", two}) + record({"p_info(ip)%nproc=", one}) +
           record({"i=", one, "rcv from =", i5000, " rcv_c=", two, " info=", zero}) +
           record({"ERROR x_rdat_c: result outside r8_frm_c rcv from =", i5000, " rcv_c=", two})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A directory for each case keeps its fort.1 apart from those of the other runs.
    const std::string dir = layer_test::daemon().dir() + "/refuse_" + r.what;
    std::filesystem::create_directories(dir);
    const auto res =
        test_support::run({test_support::bin_dir() + "/script_worker", "refuse", r.what}, dir, 30);
    EXPECT_FALSE(res.timed_out);
    // A refusal also ends with status 0, so the status alone can't show that the call was refused;
    // the comparison of fort.1 does.
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(test_support::read_file(dir + "/fort.1"), r.fort1);
  }
}

}  // namespace
