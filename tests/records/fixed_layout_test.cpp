// Fixed-layout fields and records, written into text fields of the exact
// width so that every blank shows.
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/records.h"
#include "support/files.h"
#include "support/scratch.h"

using records::fixed_text;
using records::write_fixed_to;

namespace {

// Checks the layout writer by formatting items into a buffer of exactly the given width and
// comparing the whole result. The buffer starts as question marks, so a position left unwritten
// cannot pass for a blank. Real fields run from a table, while integers, texts and whole records
// are checked call by call. The last two tests do without this helper: one writes into a text
// field's own storage, the other sends records to unit 30 and reads back fort.30.
std::string fixed(std::string_view layout, std::size_t width, std::initializer_list<records::item> items) {
  std::vector<char> f(width, '?');
  write_fixed_to(f, layout, items);
  return std::string(f.begin(), f.end());
}

struct real_row {
  const char* layout;
  double x;
  const char* text;  // exactly the field's width
};

// The limits come from the rounded text: under f10.3, 999999.9994 becomes 999999.999 and just
// fits, while 999999.9995 becomes 1000000.000, eleven characters, and turns to stars. A minus sign
// costs one digit of that range. With 1p one digit stands before the point, so 12345.678 gives
// 1.235E+04 and not 0.1235E+05. A three-digit exponent takes the place of the letter E.
const real_row real_rows[] = {
    {"(f7.2)", 0.5, "   0.50"},
    {"(f7.2)", 99.995, " 100.00"},  // the double lies just above the half
    {"(f7.2)", 12345.678, "*******"},
    {"(f7.2)", -0.001, "   0.00"},  // every digit zero: no sign
    {"(f7.2)", -0.0, "  -0.00"},    // but a negative zero keeps it
    {"(f7.2)", -0.005, "  -0.01"},
    {"(f7.2)", 9.995, "   9.99"},  // the double lies just below the half
    {"(f7.2)", 0.125, "   0.13"},  // an exact half goes away from zero
    {"(f7.2)", -0.125, "  -0.13"},
    {"(f7.2)", 0.0, "   0.00"},
    {"(f7.2)", 9999.994, "9999.99"},
    {"(f7.2)", 9999.995, "*******"},
    {"(f12.3)", 1.0625, "       1.063"},
    {"(f10.3)", 12.3456, "    12.346"},
    {"(f10.3)", -0.0004, "     0.000"},
    {"(f10.3)", 1234567.0, "**********"},
    {"(f10.3)", 999999.9995, "**********"},
    {"(f10.3)", 999999.9994, "999999.999"},
    {"(f10.3)", -99999.9995, "**********"},
    {"(f10.3)", -99999.9994, "-99999.999"},
    {"(f10.3)", 2.5, "     2.500"},
    {"(f10.3)", -2678398.0, "**********"},
    {"(f5.0)", 2.5, "   3."},
    {"(f5.0)", 3.5, "   4."},
    {"(f5.0)", 0.4, "   0."},
    {"(f4.3)", 0.5, ".500"},  // no room for the zero before the point
    {"(f5.3)", 0.5, "0.500"},
    {"(f5.3)", -0.5, "-.500"},
    {"(f3.1)", -0.04, "0.0"},
    {"(f2.1)", 0.04, ".0"},
    {"(F30.1)", 1e22, "     10000000000000000000000.0"},
    {"(f6.2)", std::numeric_limits<double>::infinity(), "   Inf"},
    {"(f10.2)", -std::numeric_limits<double>::infinity(), " -Infinity"},
    {"(f5.1)", std::nan(""), "  NaN"},
    {"(1pe14.7)", 12345.678, " 1.2345678E+04"},
    {"(1pe14.7)", 0.0, " 0.0000000E+00"},
    {"(1pe14.7)", -1e-10, "-1.0000000E-10"},
    {"(1pe14.7)", 1e100, " 1.0000000+100"},
    {"(1pe14.7)", 1e-100, " 1.0000000-100"},
    {"(1pe14.7)", 999999.99, " 9.9999999E+05"},
    {"(1pe14.7)", 999999.996, " 1.0000000E+06"},  // carries into the exponent
    {"(1pe14.7)", -0.0, "-0.0000000E+00"},
    {"(1pe14.7)", 5e-324, " 4.9406565-324"},
    {"(1PE10.3)", 123450.0, " 1.235E+05"},  // an exact half goes away from zero
    {"(1pe8.3)", 12345.678, "********"},
    {"(1p,e9.3)", 12345.678, "1.235E+04"},
    {"(e12.4)", 12345.678, "  0.1235E+05"},
    {"(e10.4)", 12345.678, "0.1235E+05"},
    {"(e9.4)", 12345.678, ".1235E+05"},
    {"(e10.3)", 0.0, " 0.000E+00"},
    {"(e11.3)", -0.05, " -0.500E-01"},
};

TEST(FixedLayout, RealFields) {
  for (const real_row& r : real_rows) {
    // The expected text also sets the buffer width, so a blank lost from a table entry changes the
    // call as well as the comparison.
    const std::string expect = r.text;
    EXPECT_EQ(fixed(r.layout, expect.size(), {r.x}), expect) << r.layout << " of " << r.x;
  }
}

// A number too wide for its field fills it with stars and is not cut short. The sign counts: -100
// needs four columns and INT_MIN eleven.
TEST(FixedLayout, IntegerFields) {
  EXPECT_EQ(fixed("(i3)", 3, {1000}), "***");
  EXPECT_EQ(fixed("(i3)", 3, {-100}), "***");
  EXPECT_EQ(fixed("(i3)", 3, {-99}), "-99");
  EXPECT_EQ(fixed("(i3)", 3, {0}), "  0");
  EXPECT_EQ(fixed("(i3)", 3, {999}), "999");
  EXPECT_EQ(fixed("(I10)", 10, {262146}), "    262146");
  EXPECT_EQ(fixed("(i11)", 11, {INT_MIN}), "-2147483648");
  EXPECT_EQ(fixed("(i10)", 10, {INT_MIN}), "**********");
}

// A text longer than its field keeps its leftmost characters, and a shorter one is set to the
// right. Without a width the field is as long as the item, trailing blanks of a fixed_text
// included.
TEST(FixedLayout, TextFields) {
  EXPECT_EQ(fixed("(a11)", 11, {"elaps time="}), "elaps time=");
  EXPECT_EQ(fixed("(a3)", 3, {"abcdef"}), "abc");
  EXPECT_EQ(fixed("(a8)", 8, {"abc"}), "     abc");
  EXPECT_EQ(fixed("(a)", 3, {"xyz"}), "xyz");
  EXPECT_EQ(fixed("(a)", 5, {fixed_text<5>::from("ab")}), "ab   ");
}

TEST(FixedLayout, WholeRecords) {
  EXPECT_EQ(fixed("(1x,a11,f10.3,a5)", 27, {"elaps time=", 12.3456, " secs"}),
            " elaps time=    12.346 secs");
  // The width is the sum of the parts: 16 for the quoted text, then 7, 2 and 14, which makes 39.
  EXPECT_EQ(fixed("('BEST FIT SO FAR:',f7.2,2x,1pe14.7)", 39, {99.995, 12345.678}),
            "BEST FIT SO FAR: 100.00   1.2345678E+04");
  EXPECT_EQ(fixed("('it''s',i2)", 6, {5}), "it's 5");
  EXPECT_EQ(fixed("(\"say \"\"hi\"\"\",i2)", 10, {5}), "say \"hi\" 5");
  // Blanks and letter case in the layout do not matter outside quoted text.
  EXPECT_EQ(fixed(" ( 1X , I1 , 3X , I1 ) ", 6, {1, 2}), " 1   2");
  EXPECT_EQ(fixed("(3i3)", 9, {1, 2, 3}), "  1  2  3");
  // The record stops at the first value field left without a value; the
  // texts before it are written.
  EXPECT_EQ(fixed("('a=',i2,' b=',i2)", 7, {1}), "a= 1 b=");
  EXPECT_EQ(fixed("('none')", 4, {}), "none");
}

TEST(FixedLayout, TextFieldIsBlankPadded) {
  // The field starts full of x, so the seven blanks after the three-column number must come from
  // the writer.
  auto t = fixed_text<10>::from("xxxxxxxxxx");
  write_fixed_to(std::span<char>(t.c, 10), "(i3)", {5});
  EXPECT_EQ(std::string(t.view()), "  5       ");
}

class FixedLayoutUnit : public test_support::in_scratch_dir {};

TEST_F(FixedLayoutUnit, ItemsLeftOverStartANewRecord) {
  // Items left over run the layout again from its start, so three items under one i3 make three
  // lines. In the next call the slash ends a line within a single pass.
  records::write_fixed(30, "(i3)", {1, 2, 3});
  records::write_fixed(30, "(i1/i1)", {1, 2});
  records::write_fixed(30, "(1x,a11,f10.3,a5)", {"elaps time=", 2.5, " secs"});
  records::close(30);
  EXPECT_EQ(test_support::read_file("fort.30"), "  1\n  2\n  3\n1\n2\n elaps time=     2.500 secs\n");
}

}  // namespace
