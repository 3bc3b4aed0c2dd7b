// The process-group registry p_info: registration, lookup and the cases that
// would reach outside its 50 entries or 257 slots.
#include <pvm3.h>

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "communicate/communicate.h"
#include "layer_state.h"
#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using namespace communicate;
using test_support::read_lines;

// Unit 1 goes to fort.1 in the folder the process first wrote it from.
class Registry : public ::testing::Test {
 protected:
  // The folder outlives every case: fort.1 stays open to the end of the
  // process, and is removed with it after the last.
  static void SetUpTestSuite() { dir_.emplace("registry", true); }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    // Entry numbers expected in the cases count from 1, so each case must begin with an empty
    // table, whatever ran before it.
    std::memset(&detail::p_info, 0, sizeof detail::p_info);
    // Set back together with the table, so that no case inherits the state an earlier registration
    // left.
    detail::ifst = 1;
  }
  static std::string last_line() {
    const auto lines = read_lines(dir_->path() / "fort.1");
    return lines.empty() ? "" : lines.back();
  }
  // The file gathers records over all cases of the process, so a case compares the count before
  // and after its calls instead of expecting a fixed number.
  static std::size_t line_count() { return read_lines(dir_->path() / "fort.1").size(); }
  // Static because googletest builds a new fixture object for each case; optional because the
  // folder is made only in SetUpTestSuite.
  static inline std::optional<test_support::scratch_dir> dir_;
};

// Fills all 257 slots, beyond the member count a case registers, so that a copy of too many ids
// would show. Slot k holds first + k.
tid_list ids_from(std::int32_t first) {
  tid_list t;
  for (int k = 0; k <= 256; ++k) t(k) = first + k;
  return t;
}

const std::string not_found = " ERROR findelm: p_info index corr. to exec not found";

TEST_F(Registry, FirstRegistrationTakesEntryOneAndInitialisesTheRest) {
  add2p_info(name30::from("kelp"), 3, ids_from(262145));
  const procinfo& e = detail::p_info(1);
  EXPECT_EQ(e.exec, name30::from("kelp"));
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.nproc, 3);
  // The list passed in goes on to slot 256, so the zeros from slot 3 onwards prove that just the
  // three counted ids were taken.
  for (int k = 0; k <= 256; ++k) EXPECT_EQ(e.tids(k), k < 3 ? 262145 + k : 0) << "slot " << k;
  for (int i = 2; i <= nsize; ++i) {
    const procinfo& f = detail::p_info(i);
    EXPECT_EQ(std::string(f.exec.view()), "xxx" + std::string(27, ' ')) << i;
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.nproc, 0);
    // ASSERT ends the case at the first wrong slot; 49 entries of 257 slots could otherwise print
    // thousands of failures.
    for (int k = 0; k <= 256; ++k) ASSERT_EQ(f.tids(k), 0);
  }
  EXPECT_EQ(get_nproc(name30::from("kelp")), 3);
}

TEST_F(Registry, FiftyFitInOrderAndTheFiftyFirstIsRefused) {
  for (int i = 1; i <= nsize; ++i) {
    // Entry i gets the member count i, which lets the check after the refused registration
    // recognise each entry by its number.
    add2p_info(name30::from("g" + std::to_string(i)), i, ids_from(100 * i));
    EXPECT_EQ(findelm(name30::from("g" + std::to_string(i))), i);
  }
  const std::size_t before = line_count();
  add2p_info(name30::from("g51"), 5, ids_from(0));
  EXPECT_EQ(line_count(), before + 1);
  EXPECT_EQ(last_line(), " ERROR newelm: no more new elements");
  EXPECT_EQ(newelm(), 0);
  // Nothing was overwritten; the new name is not there.
  for (int i = 1; i <= nsize; ++i) EXPECT_EQ(detail::p_info(i).nproc, i);
  EXPECT_EQ(findelm(name30::from("g51")), 0);
  EXPECT_EQ(get_nproc(name30::from("g51")), 0);
}

TEST_F(Registry, LookupIgnoresTrailingBlanksButNotLetterCase) {
  add2p_info(name30::from("kelp"), 48, ids_from(1));
  struct row {
    const char* name;
    std::int32_t found;
  };
  for (const row r : {row{"kelp", 1}, row{"kelp ", 1}, row{"kelp                          ", 1},
                      row{"KELP", 0}, row{"Kelp", 0}, row{" kelp", 0}, row{"kel", 0}}) {
    EXPECT_EQ(findelm(name30::from(r.name)), r.found) << '"' << r.name << '"';
    if (r.found == 0) { EXPECT_EQ(last_line(), not_found); }
  }
}

TEST_F(Registry, DuplicatesResolveToTheLowerEntry) {
  // Occupies entry 1, so that the 2 expected below can only mean the first of the two equal names.
  add2p_info(name30::from("other"), 1, ids_from(7));
  add2p_info(name30::from("kelp"), 4, ids_from(10));
  add2p_info(name30::from("kelp"), 9, ids_from(20));
  EXPECT_EQ(findelm(name30::from("kelp")), 2);
  EXPECT_EQ(get_nproc(name30::from("kelp")), 4);
  EXPECT_EQ(detail::p_info(3).nproc, 9);
}

TEST_F(Registry, LookupBeforeAnyRegistrationReportsAndGivesZero) {
  const std::size_t before = line_count();
  EXPECT_EQ(findelm(name30::from("kelp")), 0);
  EXPECT_EQ(get_nproc(name30::from("kelp")), 0);
  EXPECT_EQ(line_count(), before + 2);
  EXPECT_EQ(last_line(), not_found);
}

TEST_F(Registry, MemberCountsTheEntryCannotHoldAreRefused) {
  // One below the range, one above the 257 slots, and one far above.
  for (std::int32_t n : {-1, 258, 100000}) {
    add2p_info(name30::from("big"), n, ids_from(1));
    // The number is right-adjusted in 12 columns: 258 follows nine blanks, -1 ten.
    EXPECT_EQ(last_line(), " ERROR add2p_info: nproc out of range" +
                               std::string(12 - std::to_string(n).size(), ' ') +
                               std::to_string(n));
    EXPECT_EQ(newelm(), 1) << "no entry was taken";
  }
  // The largest count that fits: the last id, 5 + 256 = 261, lands in slot 256.
  add2p_info(name30::from("full"), 257, ids_from(5));
  EXPECT_EQ(detail::p_info(1).tids(256), 5 + 256);
}

}  // namespace
