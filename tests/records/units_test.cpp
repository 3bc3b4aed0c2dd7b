// Units: the default file rule, open and close, delivery order.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "records/records.h"
#include "support/files.h"
#include "support/scratch.h"

using test_support::read_file;
using test_support::write_file;

namespace {

// Units belong to the whole process, not to a case, so a case that connects one closes it before
// it ends; otherwise its file would stay connected into the next case. Files are read back only
// after close or fbuff, as records may still be buffered.
class Units : public test_support::in_scratch_dir {};

TEST_F(Units, FirstWriteCreatesTheDefaultFile) {
  records::write_free(10, {"gen=", 0});
  records::close(10);
  // An integer takes 11 columns, the width of -2147483648, after one separating blank: here 11
  // blanks, then the 0.
  EXPECT_EQ(read_file("fort.10"), " gen=           0\n");
}

TEST_F(Units, DefaultFileReplacesOldContents) {
  // Longer than the new record, so that any leftover of the old contents would show.
  write_file("fort.10", "an old line that is much longer than what this run writes\nand more\n");
  records::write_free(10, {"new"});
  records::close(10);
  EXPECT_EQ(read_file("fort.10"), " new\n");
}

TEST_F(Units, ReconnectingStartsTheFileAgain) {
  records::write_free(10, {"first"});
  records::write_free(10, {"second"});
  records::close(10);
  // The close ended the connection, so this write connects fort.10 afresh and empties it: the
  // first two records are gone.
  records::write_free(10, {"third"});
  records::close(10);
  EXPECT_EQ(read_file("fort.10"), " third\n");
}

TEST_F(Units, ClosingAnUnconnectedUnitDoesNothing) {
  records::close(1);
  records::close(1);
  struct stat st;
  EXPECT_NE(stat("fort.1", &st), 0);
}

TEST_F(Units, OpenCreatesAMissingFileEmpty) {
  records::open(20, "created.txt   ");  // trailing blanks are not part of the name
  records::close(20);
  EXPECT_EQ(read_file("created.txt"), "");
  struct stat st;
  // Tells an empty file from a missing one, which the empty text alone may not.
  EXPECT_EQ(stat("created.txt", &st), 0);
}

TEST_F(Units, OpenLeavesAnExistingFileUnchanged) {
  write_file("table.in", "3\n1 2 3\n");
  // Starts nonzero, so that the 0 checked below must come from open.
  std::int32_t ios = -7;
  records::open(20, "table.in", ios);
  EXPECT_EQ(ios, 0);
  records::close(20);
  EXPECT_EQ(read_file("table.in"), "3\n1 2 3\n");
}

TEST_F(Units, OpenWithStatusReportsFailure) {
  std::int32_t ios = 0;
  records::open(1, "no/such/folder/file", ios);
  EXPECT_EQ(ios, ENOENT);
  // The unit is not connected: a record then goes to its default file.
  records::write_free(1, {"fallback"});
  records::close(1);
  EXPECT_EQ(read_file("fort.1"), " fallback\n");
}

TEST_F(Units, OpeningAConnectedUnitClosesItFirst) {
  records::open(1, "a.txt");
  records::write_free(1, {"to a"});
  records::open(1, "b.txt");
  records::write_free(1, {"to b"});
  records::close(1);
  EXPECT_EQ(read_file("a.txt"), " to a\n");
  EXPECT_EQ(read_file("b.txt"), " to b\n");
}

TEST_F(Units, FbuffDeliversWithoutClosing) {
  records::write_free(10, {"one"});
  records::fbuff();
  EXPECT_EQ(read_file("fort.10"), " one\n");
  records::write_free(10, {"two"});
  records::fbuff();
  // fbuff keeps the connection, so the second record follows the first; a reconnection would have
  // left only the second.
  EXPECT_EQ(read_file("fort.10"), " one\n two\n");
  records::close(10);
}

TEST_F(Units, RecordsStayInOrderAcrossManyBufferFills) {
  std::string expect;
  // Each line is 18 bytes (6 for the text and its blanks, 11 for the number, 1 for the newline),
  // so the file grows to 360000 bytes.
  for (int i = 0; i < 20000; ++i) {
    records::write_free(11, {"line", i});
    const std::string n = std::to_string(i);
    expect += " line " + std::string(11 - n.size(), ' ') + n + "\n";
  }
  records::close(11);
  EXPECT_EQ(read_file("fort.11"), expect);
}

TEST_F(Units, ManyUnitsAtOnce) {
  for (int u = 100; u < 120; ++u) records::write_free(u, {u});
  for (int u = 100; u < 120; ++u) records::close(u);
  for (int u = 100; u < 120; ++u) {
    const std::string n = std::to_string(u);
    EXPECT_EQ(read_file("fort." + n), " " + std::string(11 - n.size(), ' ') + n + "\n");
  }
}

TEST_F(Units, NegativeUnitNumbersAreRefused) {
  std::int32_t ios = 0;
  records::open(-1, "neg.txt", ios);
  EXPECT_EQ(ios, 5006);
  records::close(-1);  // not connected: nothing happens
  std::int32_t v = 0;
  // The status comes back to the caller because the call handles everything.
  EXPECT_EQ(records::read_free(-1, records::handles::everything, {v}), 5006);
}

}  // namespace
