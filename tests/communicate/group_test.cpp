// Group-wide data and flag messages between this process as master and
// script_worker groups on a private daemon.
#include <map>
#include <set>
#include <string>

#include "communicate/communicate.h"
#include "layer_master.h"

namespace {

using namespace communicate;
using layer_test::record;
using layer_test::report;
using layer_test::unit1;

class GroupMessages : public layer_test::master {};

// Member m's data slice holds 10m+1 .. 10m+snd_c.
void fill_slices(int members, int per_member) {
  snd_c = per_member;
  for (int m = 0; m < members; ++m)
    for (int k = 1; k <= per_member; ++k) r8_frm_p(m * per_member + k) = 10.0 * m + k;
}

std::map<int, report> reports_by_member(int n) {
  std::map<int, report> by_member;
  for (int k = 0; k < n; ++k) {
    report r;
    EXPECT_TRUE(layer_test::next_report(r)) << "report " << k << " of " << n;
    if (!r.ints.empty()) by_member[r.ints[0]] = r;
  }
  return by_member;
}

TEST_F(GroupMessages, SdatWithFlag5SendsEachMemberItsOwnSlice) {
  spawn(3, {"sdat"});
  fill_slices(3, 2);
  x_sdat_c(2, g, 5);
  auto got = reports_by_member(3);
  ASSERT_EQ(got.size(), 3u);
  for (int m = 0; m < 3; ++m) {
    // me, istat, rcv_p, then the message used up.
    EXPECT_EQ(got[m].ints, (std::vector<int>{m, 5, 2, PvmNoData})) << "member " << m;
    EXPECT_EQ(got[m].reals, (std::vector<double>{10.0 * m + 1, 10.0 * m + 2})) << "member " << m;
  }
  EXPECT_EQ(unit1(), "");
}

TEST_F(GroupMessages, SdatWithFlag0IsAStopNoticeAndWritesNothing) {
  spawn(3, {"sdat"});
  fill_slices(3, 2);
  x_sdat_c(2, g, 0);
  auto got = reports_by_member(3);
  ASSERT_EQ(got.size(), 3u);
  for (int m = 0; m < 3; ++m) {
    // The flag alone: rcv_p untouched (0) and nothing after the flag.
    EXPECT_EQ(got[m].ints, (std::vector<int>{m, 0, 0, PvmNoData})) << "member " << m;
    EXPECT_TRUE(got[m].reals.empty());
  }
  EXPECT_EQ(unit1(), "");
}

TEST_F(GroupMessages, RdatPlacesResultsByMemberAndWritesLinesInArrivalOrder) {
  const auto tids = spawn(3, {"rdat", "2", "0", "1"});
  // The workers pass a token among themselves to answer in the order 2, 0, 1.
  pvm_initsend(0);
  int n = 3;
  pvm_pkint(&n, 1, 1);
  pvm_pkint(const_cast<int*>(tids.data()), 3, 1);
  pvm_mcast(const_cast<int*>(tids.data()), 3, 7);
  fill_slices(3, 2);
  x_sdat_c(2, g, 1);

  x_rdat_c(2, g);

  EXPECT_EQ(rcv_c, 3);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(r8_frm_c(3 * m + 1), 100.0 + m) << "member " << m;
    EXPECT_EQ(r8_frm_c(3 * m + 2), 10.0 * m + 1) << "member " << m;
    EXPECT_EQ(r8_frm_c(3 * m + 3), 10.0 * m + 2) << "member " << m;
  }
  const std::int32_t ip = findelm(g), three = 3, zero = 0;
  std::string expected = record({"ip=", ip}) + record({"p_info(ip)%nproc=", three});
  const std::int32_t order[] = {2, 0, 1};
  for (std::int32_t i = 1; i <= 3; ++i)
    expected += record({"i=", i, "rcv from =", order[i - 1], " rcv_c=", three, " info=", zero});
  EXPECT_EQ(unit1(), expected);
}

TEST_F(GroupMessages, FlagReachesEveryMemberAndRflgLeavesTheJobUnread) {
  spawn(3, {"flag"});
  x_sflg_c(2, g, 42);
  auto flags = reports_by_member(3);
  ASSERT_EQ(flags.size(), 3u);
  for (int m = 0; m < 3; ++m)
    EXPECT_EQ(flags[m].ints, (std::vector<int>{m, 42, PvmNoData, 0})) << "member " << m;

  // x_rflg_p on a job message: the flag, with the count still next in line.
  fill_slices(3, 4);
  x_sdat_c(2, g, 7);
  auto jobs = reports_by_member(3);
  ASSERT_EQ(jobs.size(), 3u);
  for (int m = 0; m < 3; ++m)
    EXPECT_EQ(jobs[m].ints, (std::vector<int>{m, 7, 0, 4})) << "member " << m;
  EXPECT_EQ(unit1(), "");
}

TEST_F(GroupMessages, RiflgReleasesOneMemberAtATimeInMemberOrder) {
  constexpr int n = 4;
  spawn(n, {"iflg"});
  x_riflg_c(2, g);

  std::string expected;
  for (std::int32_t m = 0; m < n; ++m) expected += record({"who=", m});
  EXPECT_EQ(unit1(), expected);
  // Each member entered and left its step before the next one entered.
  std::vector<std::vector<int>> marks;
  for (int k = 0; k < 2 * n; ++k) {
    report r;
    ASSERT_TRUE(layer_test::next_report(r));
    marks.push_back(r.ints);
  }
  for (int m = 0; m < n; ++m) {
    EXPECT_EQ(marks[2 * m], (std::vector<int>{m, 1}));
    EXPECT_EQ(marks[2 * m + 1], (std::vector<int>{m, 2}));
  }
}

}  // namespace
