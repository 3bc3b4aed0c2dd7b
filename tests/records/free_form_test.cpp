// Whole free-form records: the lines they make, line feeds included.
#include <climits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/records.h"
#include "support/expected_records.h"
#include "support/files.h"

using records::fixed_text;
using test_support::record;

namespace {

TEST(FreeForm, Examples) {
  EXPECT_EQ(record({"hey"}), " hey\n");
  EXPECT_EQ(record({"mptid=", 262145}), " mptid=      262145\n");
  EXPECT_EQ(record({"ndens=", 10}), " ndens=          10\n");
  EXPECT_EQ(record({}), " \n");
}

TEST(FreeForm, EightIntegersTakeTwoLines) {
  EXPECT_EQ(record({1, 2, 3, 4, 5, 6, 7, 8}),
            "           1           2           3           4           5           6\n"
            "           7           8\n");
}

TEST(FreeForm, RealsThreeToALine) {
  EXPECT_EQ(record({"densarray=", 1.0, 2.5, 0.001, 300.0, 4.0, 5.0, 6.25, 7.0}),
            " densarray=   1.00000000000000        2.50000000000000     \n"
            "   1.00000000000000D-003   300.000000000000        4.00000000000000     \n"
            "   5.00000000000000        6.25000000000000        7.00000000000000     \n");
}

TEST(FreeForm, FileOpenedWrapsAtColumn80) {
  const std::string path = "/tmp/run_abc/kelp_std262146";
  ASSERT_EQ(path.size(), 27u);
  const auto cffoo = fixed_text<100>::from(path);
  EXPECT_EQ(record({"FILE OPENED:", cffoo}),
            " FILE OPENED:" + path + std::string(40, ' ') + "\n" + " " + std::string(33, ' ') +
                "\n");
}

TEST(FreeForm, BlanksBetweenItems) {
  // A text after a number gets a blank; two texts in a row touch.
  EXPECT_EQ(record({"a", 1, "b", "c"}), " a           1 bc\n");
  EXPECT_EQ(record({"Kill notice from proc =", 7, " has been sent!"}),
            " Kill notice from proc =           7  has been sent!\n");
  EXPECT_EQ(record({-5, 0, INT_MIN, INT_MAX}),
            "          -5           0 -2147483648  2147483647\n");
  EXPECT_EQ(record({"x=", -1.5}), " x=  -1.50000000000000     \n");
}

TEST(FreeForm, ANumberThatDoesNotFitStartsTheNextLine) {
  // Six integers fill 72 columns; a real needs 24 more.
  EXPECT_EQ(record({1, 2, 3, 4, 5, 6, 0.5}),
            "           1           2           3           4           5           6\n"
            "  0.500000000000000     \n");
  // Three reals fill 72 columns, and an integer's 12 would reach 84.
  EXPECT_EQ(record({1.0, 1.0, 1.0, 9}),
            "   1.00000000000000        1.00000000000000        1.00000000000000     \n"
            "           9\n");
  // Exactly 80: a text of 67 characters and an integer end at column 80.
  EXPECT_EQ(record({std::string(67, 't').c_str(), 3}),
            " " + std::string(67, 't') + "           3\n");
}

TEST(FreeForm, TextNeedsRoomForTwoCharacters) {
  const std::string t78(78, 'x');
  // After 79 columns only one is left: the next text starts a new line.
  EXPECT_EQ(record({t78.c_str(), "yz"}), " " + t78 + "\n yz\n");
  // With two columns left, the text starts on the line and breaks at 80.
  const std::string t77(77, 'x');
  EXPECT_EQ(record({t77.c_str(), "yz!"}), " " + t77 + "yz\n !\n");
  // A text after a number at column 78: its blank, one character, then a break.
  const std::string t65(65, 'x');
  EXPECT_EQ(record({t65.c_str(), 1, "ab"}),
            " " + t65 + "           1 a\n b\n");
}

TEST(FreeForm, LongTextBreaksEvery79Characters) {
  const std::string t(200, 'q');
  EXPECT_EQ(record({t.c_str()}), " " + t.substr(0, 79) + "\n " + t.substr(79, 79) +
                                          "\n " + t.substr(158) + "\n");
}

TEST(FreeForm, TextFieldsAreWrittenInFull) {
  const auto host = fixed_text<30>::from("node01");
  EXPECT_EQ(record({"This computer =", host}),
            " This computer =node01" + std::string(24, ' ') + "\n");
  EXPECT_EQ(record({""}), " \n");
}

TEST(FreeForm, ItemsListedAtRunTime) {
  std::vector<records::item> items{"densarray="};
  for (int i = 1; i <= 4; ++i) items.emplace_back(i * 1.5);
  const std::string path = "/tmp/records_free_span." + std::to_string(getpid());
  records::open(77, path);
  records::write_free(77, std::span<const records::item>(items));
  records::close(77);
  EXPECT_EQ(test_support::read_file(path),
            " densarray=   1.50000000000000        3.00000000000000     \n"
            "   4.50000000000000        6.00000000000000     \n");
  unlink(path.c_str());
}

}  // namespace
