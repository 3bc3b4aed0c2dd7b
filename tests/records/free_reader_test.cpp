// Free-form reading: a file's lines, a series of reads, and what each read
// leaves in its targets and returns.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include <span>

#include <gtest/gtest.h>

#include "records/records.h"
#include "support/files.h"
#include "support/scratch.h"

using records::handles;
using records::read_free;
using test_support::read_file;
using test_support::write_file;

namespace {

// Gives read_free small files and checks the targets and the status it returns: 0 for success, -1
// at end of file, positive for a malformed value. Most tests put their text on unit 20 through
// file and then read one or more times, relying on the unit to keep its place between reads.
// Targets often start with marker values, so one that was skipped can be told from one that was
// filled. The helpers handle everything by default, so a failure comes back as a status and does
// not end the program.
class Reader : public test_support::in_scratch_dir {
 protected:
  // The text is written before the open, so reading starts at the first line of the new contents.
  // A test that calls this again closes unit 20 first.
  void file(const std::string& text) {
    write_file("in.txt", text);
    records::open(20, "in.txt");
  }
  int ints(std::span<std::int32_t> v, handles h = handles::everything) {
    return read_free(20, h, {v});
  }
  int reals(std::span<double> v, handles h = handles::everything) {
    return read_free(20, h, {v});
  }
  // The unit is closed before the base class's teardown, so the next test does not inherit an open
  // unit 20.
  void TearDown() override {
    records::close(20);
    in_scratch_dir::TearDown();
  }
};

TEST_F(Reader, ARunOverTwoLinesLosesTheRestOfTheSecond) {
  // The ten targets take six values from the first line and four from the second. The values 11
  // and 12 are dropped, because the next read starts on a fresh line.
  file("1 2 3 4 5 6\n7 8 9 10 11 12\n13\n");
  std::int32_t v[10] = {};
  EXPECT_EQ(ints(v), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v[i], i + 1);
  std::int32_t w = 0;
  EXPECT_EQ(read_free(20, handles::everything, {w}), 0);
  EXPECT_EQ(w, 13);
}

TEST_F(Reader, EachReadStartsOnTheNextLine) {
  file("3 4 5\n6\n");
  std::int32_t a = 0, b = 0;
  EXPECT_EQ(read_free(20, handles::nothing, {a}), 0);
  EXPECT_EQ(read_free(20, handles::nothing, {b}), 0);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 6);
}

TEST_F(Reader, NullValueKeepsTheTarget) {
  file("1.5,,2.5\n");
  double v[2] = {-1, -2};
  EXPECT_EQ(reals(v), 0);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], -2);
}

TEST_F(Reader, RepeatCount) {
  file("2*0.5 7\n3* 4\n");
  double v[3] = {};
  EXPECT_EQ(reals(v), 0);
  EXPECT_EQ(v[0], 0.5);
  EXPECT_EQ(v[1], 0.5);
  EXPECT_EQ(v[2], 7);
  std::int32_t w[4] = {9, 9, 9, 9};
  EXPECT_EQ(ints(w), 0);  // r* alone: r null values
  EXPECT_EQ(w[0], 9);
  EXPECT_EQ(w[2], 9);
  EXPECT_EQ(w[3], 4);
}

TEST_F(Reader, SlashEndsTheRead) {
  // The slash ends the read with status 0, leaves the last two targets alone and discards the 9
  // after it.
  file("1 2 / 9\n5\n");
  std::int32_t v[4] = {0, 0, -3, -4};
  EXPECT_EQ(ints(v), 0);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], -3);
  EXPECT_EQ(v[3], -4);
  std::int32_t w = 0;
  EXPECT_EQ(read_free(20, handles::everything, {w}), 0);
  EXPECT_EQ(w, 5);
}

TEST_F(Reader, EndOfFileKeepsWhatWasRead) {
  // The last line has no line end, yet its 5 still counts. Only the sixth target meets the end of
  // the file.
  file("1 2 3\n4 5");
  std::int32_t v[10] = {};
  EXPECT_EQ(ints(v, handles::end_of_file), -1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], i + 1);
  EXPECT_EQ(v[5], 0);
}

TEST_F(Reader, EmptyFileEndsAtOnce) {
  records::open(20, "new.txt");
  std::int32_t v = 7;
  EXPECT_EQ(read_free(20, handles::end_of_file, {v}), -1);
  EXPECT_EQ(v, 7);
}

TEST_F(Reader, UnopenedUnitReadsItsDefaultFile) {
  std::int32_t v = 7;
  EXPECT_EQ(read_free(31, handles::everything, {v}), -1);
  EXPECT_EQ(read_file("fort.31"), "");
  records::close(31);
  // A default file that already exists is read from its start, not emptied.
  write_file("fort.32", "42\n");
  EXPECT_EQ(read_free(32, handles::everything, {v}), 0);
  EXPECT_EQ(v, 42);
  records::close(32);
}

TEST_F(Reader, SeparatorsAndBlankLines) {
  // A comma with blanks or line ends around it is one separator; a second
  // comma after it makes a null value.
  file("\n  \t\r\n 1 ,2,\t3\r\n\n ,, 5\n,\n,7\n");
  // The markers -4 and -6 sit where null values fall. After 3, the first comma is the separator
  // and the second makes a null, then 5 is read; the two commas around the next line end do the
  // same before 7.
  std::int32_t v[7] = {0, 0, 0, -4, 0, -6, 0};
  EXPECT_EQ(ints(v), 0);
  const std::int32_t expect[7] = {1, 2, 3, -4, 5, -6, 7};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(v[i], expect[i]) << i;
}

TEST_F(Reader, CommaFirstIsANullValue) {
  file(",2\n");
  std::int32_t v[2] = {-1, -1};
  EXPECT_EQ(ints(v), 0);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[1], 2);
}

TEST_F(Reader, RealForms) {
  // A sign alone can start the exponent, so 1.5-3 is 0.0015 and 2.0+2 is 200. Overflow gives
  // infinity and underflow zero, both with status 0.
  file("1 -2. .5 +3.25e2 1.5D-3 2.5d+2 7E1 1.5-3 2.0+2 -0.0 1e400 1e-400\n");
  double v[12] = {};
  EXPECT_EQ(reals(v), 0);
  const double expect[12] = {1, -2, 0.5, 325, 1.5e-3, 250, 70, 1.5e-3, 200, -0.0, HUGE_VAL, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], expect[i]) << i;
  // The comparison above cannot see the sign, because -0.0 equals 0.0.
  EXPECT_TRUE(std::signbit(v[9]));
}

TEST_F(Reader, ReadsBackWhatTheWriterWrote) {
  const double x[6] = {1.0, -2.5, 0.001, 2.0 / 3.0, 1e300, -1.23456789012345e-100};
  records::write_free(33, {x[0], x[1], x[2], x[3], x[4], x[5]});
  // Closing lets the read below open fort.33 afresh at its first line. The writer keeps 15
  // significant digits, so 2.0 / 3.0 comes back as 0.666666666666667.
  records::close(33);
  double y[6] = {};
  EXPECT_EQ(read_free(33, handles::nothing, {std::span<double>(y)}), 0);
  records::close(33);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], -2.5);
  EXPECT_EQ(y[2], 0.001);
  EXPECT_EQ(y[3], 0.666666666666667);
  EXPECT_EQ(y[4], 1e300);
  EXPECT_EQ(y[5], -1.23456789012345e-100);
}

TEST_F(Reader, MixedTargets) {
  file("3\n1.5 2.5 3.5\n1 2 3\n");
  std::int32_t n = 0;
  double v[3] = {};
  std::int32_t row[3] = {};
  EXPECT_EQ(read_free(20, handles::nothing, {n}), 0);
  // The count needs a read of its own, because this span is built from n before the call starts.
  EXPECT_EQ(read_free(20, handles::nothing, {std::span<double>(v, n)}), 0);
  EXPECT_EQ(read_free(20, handles::end_of_file, {row[0], std::span<std::int32_t>(row + 1, 2)}), 0);
  EXPECT_EQ(v[2], 3.5);
  EXPECT_EQ(row[2], 3);
  EXPECT_EQ(read_free(20, handles::end_of_file, {row[0]}), -1);
}

TEST_F(Reader, AReadOfNoValuesStillTakesALine) {
  file("0\nskipped line\n4\n");
  std::int32_t n = -1, w = 0;
  EXPECT_EQ(read_free(20, handles::nothing, {n}), 0);
  // An empty span takes no value but uses up the line, whose words are not examined as numbers.
  EXPECT_EQ(read_free(20, handles::nothing, {std::span<double>()}), 0);
  EXPECT_EQ(read_free(20, handles::nothing, {w}), 0);
  EXPECT_EQ(w, 4);
}

TEST_F(Reader, MalformedValuesGiveAPositiveStatus) {
  const std::string bad[] = {"1.5\n", "x\n", "1e\n", "+\n", "2147483648\n", "1-\n",
                             "0*3\n", "*3\n", "1 2.\n", "--1\n", std::string(600, '1') + "\n"};
  for (const std::string& text : bad) {
    file(text);
    // Two targets are needed for "1 2." to fail, since its first value is good.
    std::int32_t v[2] = {-9, -9};
    EXPECT_EQ(ints(v), records::iostat_bad_value) << text;
    records::close(20);
  }
  file("1.5.5\n");
  double d = 0;
  EXPECT_EQ(read_free(20, handles::everything, {d}), records::iostat_bad_value);
}

TEST_F(Reader, IntegerLimits) {
  file("2147483647 -2147483648 +12 007\n");
  std::int32_t v[4] = {};
  EXPECT_EQ(ints(v), 0);
  EXPECT_EQ(v[0], 2147483647);
  EXPECT_EQ(v[1], -2147483647 - 1);
  EXPECT_EQ(v[2], 12);
  EXPECT_EQ(v[3], 7);
}

TEST_F(Reader, AFailedReadKeepsEarlierTargets) {
  // The failure at x also drops the 4 behind it, so the next read finds 5.
  file("1 2 x 4\n5\n");
  std::int32_t v[4] = {};
  EXPECT_EQ(ints(v), records::iostat_bad_value);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 0);
  std::int32_t w = 0;
  EXPECT_EQ(read_free(20, handles::everything, {w}), 0);
  EXPECT_EQ(w, 5);
}

TEST_F(Reader, WritingAfterReadingFollowsTheLastLineRead) {
  file("1 2\n3\n4\n");
  std::int32_t v = 0;
  EXPECT_EQ(read_free(20, handles::nothing, {v}), 0);
  records::write_free(20, {"x"});
  records::close(20);
  EXPECT_EQ(read_file("in.txt"), "1 2\n x\n");
}

TEST_F(Reader, LongLinesAcrossBufferRefills) {
  std::string text;
  const int n = 30000;
  // This makes a single line of about 169,000 characters, with a comma after every seventh number,
  // so values and separators can fall across the edge of a buffer.
  for (int i = 0; i < n; ++i) text += std::to_string(i) + (i % 7 == 0 ? "," : " ");
  text += "\n";
  file(text);
  std::vector<std::int32_t> v(n);
  EXPECT_EQ(ints(v), 0);
  for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], i);
}

}  // namespace
